/*
 * Holds what the subcommands share: start-up registrations land in one list, and runSubcommand
 * finds a name there and hands its arguments over. The load helpers write status text to stdout
 * and failures to stderr.
 */
#include "tqtool.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_path.h"

namespace tqtool {

// Built on the first call, so a Register object in any source file can add to it during static
// initialisation, whatever order the files come in.
std::vector<Subcommand>& registry() {
    static std::vector<Subcommand> r;
    return r;
}

Register::Register(Subcommand c) { registry().push_back(c); }

int runSubcommand(const char* name, int argc, char** argv) {
    for (const Subcommand& c : registry())
        if (std::strcmp(c.name, name) == 0) return c.run(argc, argv);
    std::fprintf(stderr, "tqtool: %s is not part of this build\n", name);
    return 1;
}

std::filesystem::path pathArg(const char* arg) {
    return tq::filePath(arg);
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

int loadFailure(const tq::ReloadResult& r, const char* file) {
    if (r.opened && r.error.empty()) return 0;
    // Flushed first, so status text already printed comes out ahead of the error when both streams
    // share a terminal.
    std::fflush(stdout);
    if (!r.opened)
        std::fprintf(stderr, "tqtool: cannot open blocklist '%s': %s\n", file, r.error.c_str());
    else
        std::fprintf(stderr, "tqtool: reading blocklist '%s' stopped early: %s\n", file, r.error.c_str());
    return 1;
}

tq::BannerSites bannerSites() { return {TQ_MIRROR_URL, TQ_HOMEPAGE_URL, TQ_FORUM_URL}; }

void PrintingHost::appendStatus(std::string_view text) {
    if (!quiet) std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintingHost::setCounter(int, std::string_view) {}

} // namespace tqtool
