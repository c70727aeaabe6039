#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#endif

#include "platform/large_pages.h"
#include "tqtool.h"

namespace tqtool {
std::vector<Subcommand>& registry();
}

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: tqtool COMMAND [ARGS...]\n"
                 "The command-line companion of Thornquill, for scripting blocklists.\n\n"
                 "Commands:\n");
    auto cmds = tqtool::registry();
    std::sort(cmds.begin(), cmds.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const auto& c : cmds) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out, "\nRun 'tqtool COMMAND --help' for the arguments of a command.\n");
}

} // namespace

namespace {

int run(int argc, char** argv) {
    tq::platform::installLargePageAdvice();
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
        usage(stdout);
        return 0;
    }
    for (const auto& c : tqtool::registry()) {
        if (std::strcmp(c.name, argv[1]) == 0) return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "tqtool: unknown command '%s'\n\n", argv[1]);
    usage(stderr);
    return 2;
}

} // namespace

#ifdef _WIN32
// Windows hands the arguments over wide: they are taken as UTF-8 from here on, so a
// path with letters outside the code page reaches the file calls whole.
int wmain(int argc, wchar_t** wargv) {
    // The texts carry their own CR LF: text mode would turn each into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    std::vector<char*> argv;
    for (int i = 0; i < argc; ++i) {
        std::string& a = args[static_cast<std::size_t>(i)];
        const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        a.resize(n > 0 ? static_cast<std::size_t>(n) : 1);
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
        a.resize(std::char_traits<char>::length(a.c_str()));
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
