// tqtool allow PATH ADDR|FIRST-LAST --for DURATION|ever, tqtool allow PATH --list: let an
// address or range through for a while (or for good) without editing a list.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/folder_policy.h"
#include "core/ip_address.h"
#include "core/open_file.h"
#include "core/temporary_allow.h"
#include "platform/file_ops.h"
#include "tqtool.h"

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tqtool allow PATH ADDRESS|FIRST-LAST --for DURATION|ever [--apply [--socket PATH]]\n"
                 "       tqtool allow PATH --list\n"
                 "Lets an address or a range of the program folder (or configuration folder) PATH\n"
                 "through although a list holds it: for DURATION (30s, 15m, 1h, 2d), kept in\n"
                 "PATH/allow-for.txt until it ends, or for ever (added to PATH/allow.p2p). A running\n"
                 "tqtool enforce PATH takes it in force within a second, and back at its end.\n"
                 "--apply then sets PATH as the kernel blocking service's system list (tqtool apply\n"
                 "PATH): the service lets it through at once and refuses it again when it ends.\n"
                 "--list prints the allows in force and when each ends.\n"
                 "Exit status: 0 done, 1 a file cannot be written, 2 bad arguments.\n");
}

std::string isoTime(std::int64_t epoch) {
    using namespace std::chrono;
    const sys_seconds t{seconds(epoch)};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

std::string spanText(const tq::Span& s) {
    return s.first == s.last ? tq::addressText(s.first) : tq::addressText(s.first) + "-" + tq::addressText(s.last);
}

int runAllow(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    const bool list = argc == 3 && std::string(argv[2]) == "--list";
    bool apply = false;
    const char* socket = nullptr;
    bool good = list || (argc >= 5 && std::string(argv[3]) == "--for");
    for (int i = 5; good && !list && i < argc; ++i) {
        if (std::string(argv[i]) == "--apply") apply = true;
        else if (std::string(argv[i]) == "--socket" && i + 1 < argc) socket = argv[++i];
        else good = false;
    }
    if (!good || (socket && !apply)) {
        usage(stderr);
        return 2;
    }
    // The service takes the allow with the list: tqtool apply PATH, as a shell would run it.
    const auto applied = [&]() {
        if (!apply) return 0;
        std::string socketText = socket ? socket : "";
        std::vector<char*> args{const_cast<char*>("apply"), argv[1]};
        if (socket) args.insert(args.end(), {const_cast<char*>("--socket"), socketText.data()});
        args.push_back(nullptr);
        return tqtool::runSubcommand("apply", static_cast<int>(args.size() - 1), args.data());
    };
    const std::filesystem::path folder = tqtool::pathArg(argv[1]);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "tqtool allow: %s: not a folder\n", argv[1]);
        return 2;
    }
    const std::int64_t now = tq::epochNow();
    std::vector<tq::TemporaryAllow> allows = tq::readTemporaryAllows(folder);
    if (list) {
        for (const tq::TemporaryAllow& a : allows)
            if (a.expiresEpoch > now)
                std::printf("%s until %s\n", spanText(a.span).c_str(), isoTime(a.expiresEpoch).c_str());
        return 0;
    }
    const auto span = tq::parseAllowTarget(argv[2]);
    if (!span) {
        std::fprintf(stderr, "tqtool allow: %s: not an address or a range (a.b.c.d or a.b.c.d-e.f.g.h)\n", argv[2]);
        return 2;
    }
    const std::string duration = argv[4];
    std::string error;
    const tq::FileWriter write = tq::platform::systemFileWriter();
    if (duration == "ever") {
        // For good: a line of the allow-list, after what it holds.
        if (!tq::addToAllowList(folder, *span, "Allowed with tqtool", write, error)) {
            std::fprintf(stderr, "tqtool allow: %s\n", error.c_str());
            return 1;
        }
        std::printf("allowed %s for good (%s)\n", spanText(*span).c_str(), (folder / "allow.p2p").string().c_str());
        return applied();
    }
    const auto seconds = tq::parseDuration(duration);
    if (!seconds) {
        std::fprintf(stderr, "tqtool allow: %s: not a duration (30s, 15m, 1h, 2d or ever)\n", duration.c_str());
        return 2;
    }
    if (!tq::addTemporaryAllow(folder, *span, now + *seconds, now, write, error)) {
        std::fprintf(stderr, "tqtool allow: %s\n", error.c_str());
        return 1;
    }
    std::printf("allowed %s until %s\n", spanText(*span).c_str(), isoTime(now + *seconds).c_str());
    std::fflush(stdout);
    return applied();
}

const tqtool::Register reg({"allow", "let an address or range through for a while, without editing a list", runAllow});

} // namespace
