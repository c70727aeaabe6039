// tqtool history DB [...]: the refusal history searched from a shell, for scripts too.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "core/ip_address.h"
#include "history/history_store.h"
#include "tqtool.h"

namespace {

namespace h = tq::history;

// Both outcomes share this text: a request for help sends it to stdout with exit status 0, while
// wrong arguments send it to stderr with status 2, so a script reading stdout never takes it for
// results.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tqtool history DB [--since TIME] [--until TIME] [--addr ADDRESS] [--name TEXT]\n"
                 "                         [--comm PROCESS] [--limit N] [--top ranges|addrs|procs] [--json]\n"
                 "Prints the refusals stored in the history database DB, newest first, or with --top the\n"
                 "ranges, addresses or processes refused most often.\n"
                 "  TIME     a UTC date and time (2026-12-16, 2026-12-16T08:30, 2026-12-16T08:30:00Z),\n"
                 "           or how long ago (30s, 15m, 1h, 2d)\n"
                 "  --name   rows whose range name holds TEXT, in any case\n"
                 "  --limit  at most N rows (default 1000; for --top, 10)\n"
                 "  --json   one JSON array: time, dir, proto, addr, port, pid, comm, name, count\n"
                 "Exit status: 0 done, 1 the database cannot be read, 2 bad arguments.\n");
}

// Wall-clock time rather than a steady clock, because parseTime subtracts from it to get a date in
// epoch milliseconds.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A time argument as milliseconds since the epoch (UTC).
std::optional<std::int64_t> parseTime(const std::string& text) {
    // How long ago: a number and one of s, m, h, d.
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would make a good number look out of range.
    errno = 0;
    const long long amount = std::strtoll(text.c_str(), &end, 10);
    // Exactly one character must follow the number. '15m' passes and gives 15 * 60000 = 900000 ms
    // before now; '2026-12-16' stops at the first '-' with more text behind it, so it goes on to
    // the date form below.
    if (end != text.c_str() && end[0] != '\0' && end[1] == '\0' && errno == 0 && amount >= 0 && *end != '-') {
        const std::int64_t unit = *end == 's' ? 1000 : *end == 'm' ? 60'000 : *end == 'h' ? 3'600'000
                                  : *end == 'd' ? 86'400'000 : 0;
        // The cap of 100 years, 36500 for 'd', keeps amount * unit far inside 64 bits. An unknown
        // letter leaves unit at 0 and falls through to the date form, where '15x' fills one field
        // only and is refused.
        if (unit != 0 && amount <= 100LL * 365 * 86'400'000 / unit) return nowMs() - amount * unit;
    }
    int y = 0, mo = 0, d = 0, hh = 0, mm = 0, ss = 0;
    char tail[4] = {};
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%3s", &y, &mo, &d, &hh, &mm, &ss, tail);
    const bool zulu = std::strcmp(tail, "Z") == 0 || tail[0] == '\0';
    // n counts the fields filled. A date alone gives 3 and leaves the time at 00:00:00. Second 60
    // is let in for leap seconds and comes out as the first second of the next minute.
    if (n < 3 || !zulu || mo < 1 || mo > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60 || y < 1970)
        return std::nullopt;
    if (n == 4) return std::nullopt; // an hour without minutes
    // Days since the epoch of a civil date (proleptic Gregorian).
    const int yy = y - (mo <= 2);
    // The year is counted from March, so a leap day falls at its end. Calendar eras of 400 years
    // have equal length, 146097 days; plain division is enough because years before 1970 were
    // refused above.
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    // Days since 1 March, from month lengths that repeat as 153 days per five months. For
    // 2026-12-16: (153 * 9 + 2) / 5 + 15 = 290.
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. The same date has era 5 and doe
    // 9786, so 730485 + 9786 - 719468 = 20803 days.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return ((days * 24 + hh) * 60 + mm) * 60'000 + ss * 1000LL;
}

// Whole seconds only: the milliseconds of a stored time are cut off, not rounded. The result has
// the form that parseTime accepts, so a printed time can be given back to --since or --until.
std::string isoTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Parses all arguments before touching the database, so a bad option ends with 2 even when DB does
// not exist. Options may come in any order after DB, and a repeated one overrides the earlier.
int runHistory(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    h::Query query;
    std::optional<h::TopKind> top;
    bool json = false;
    bool limitGiven = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Captures arg by reference, so the message names the option even after i has moved on to
        // its value. It returns 2 to let the caller report and leave in one statement.
        const auto bad = [&](const char* why) {
            std::fprintf(stderr, "tqtool history: %s: %s\n", arg.c_str(), why);
            return 2;
        };
        // Tested before hasValue because --json takes no value and may stand last. The options
        // after that test can read argv[++i] without checking again.
        if (arg == "--json") {
            json = true;
        } else if (!hasValue) {
            usage(stderr);
            return 2;
        } else if (arg == "--since" || arg == "--until") {
            const auto t = parseTime(argv[++i]);
            if (!t) return bad("not a time (2026-12-16, 2026-12-16T08:30:00Z, 30s, 15m, 1h, 2d)");
            (arg == "--since" ? query.sinceMs : query.untilMs) = *t;
        } else if (arg == "--addr") {
            // Only the plain dotted form: the address is compared as stored.
            const std::int64_t a = tq::parseAddress(argv[++i]);
            // The number is turned back into text and must equal the argument, so another spelling
            // of an address is refused rather than searched.
            if (a > 0xFFFFFFFFLL || tq::addressText(a) != argv[i]) return bad("not an IPv4 address (a.b.c.d)");
            query.remoteAddr = static_cast<std::uint32_t>(a);
        } else if (arg == "--name") {
            query.nameContains = argv[++i];
        } else if (arg == "--comm") {
            query.comm = argv[++i];
        } else if (arg == "--limit") {
            char* end = nullptr;
            const long long n = std::strtoll(argv[++i], &end, 10);
            // The range test also covers the odd cases of strtoll: an empty argument gives 0, and
            // an overflowing number gives the largest long long.
            if (*end != '\0' || n < 1 || n > 10'000'000) return bad("not a count from 1 to 10000000");
            query.limit = static_cast<std::size_t>(n);
            limitGiven = true;
        } else if (arg == "--top") {
            const std::string kind = argv[++i];
            if (kind == "ranges") top = h::TopKind::Ranges;
            else if (kind == "addrs") top = h::TopKind::Addresses;
            else if (kind == "procs") top = h::TopKind::Processes;
            else return bad("give ranges, addrs or procs");
        } else {
            usage(stderr);
            return 2;
        }
    }
    const std::filesystem::path file = tqtool::pathArg(argv[1]);
    // Only read: a database that is not there is not made.
    std::error_code ec;
    // With ec this does not throw; a path that cannot be examined counts as absent.
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::fprintf(stderr, "tqtool history: %s: no such history database\n", argv[1]);
        return 1;
    }
    std::string error;
    const auto store = h::Store::open(file, &error);
    if (!store) {
        std::fprintf(stderr, "tqtool history: %s\n", error.c_str());
        return 1;
    }
    if (top) {
        // The filters in query apply to the ranking too. limitGiven is needed because query.limit
        // alone cannot tell a default from a limit the user typed.
        const auto rows = store->top(*top, query, limitGiven ? query.limit : 10);
        if (json) std::printf("[");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The comma goes before each object but the first, so an empty result still makes a
            // valid array, [].
            if (json)
                std::printf("%s{\"key\":%s,\"count\":%lld}", i ? "," : "", jsonText(rows[i].key).c_str(),
                            static_cast<long long>(rows[i].count));
            else std::printf("%10lld  %s\n", static_cast<long long>(rows[i].count), rows[i].key.c_str());
        }
        if (json) std::printf("]\n");
        return 0;
    }
    const auto rows = store->search(query);
    if (json) std::printf("[");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const h::Refusal& r = rows[i];
        const std::string addr = tq::addressText(r.remoteAddr);
        if (json) {
            std::printf("%s{\"time\":%s,\"dir\":%s,\"proto\":%s,\"addr\":%s,\"port\":%d,\"pid\":%lld,\"comm\":%s,"
                        "\"name\":%s,\"count\":%lld}",
                        i ? "," : "", jsonText(isoTime(r.timeMs)).c_str(), jsonText(r.dir).c_str(),
                        jsonText(r.proto).c_str(), jsonText(addr).c_str(), r.remotePort,
                        static_cast<long long>(r.pid), jsonText(r.comm).c_str(), jsonText(r.name).c_str(),
                        static_cast<long long>(r.count));
        } else {
            // An empty process name is shown as '-' so the words after it keep their positions for
            // scripts that split on blanks.
            std::printf("%s %-3s %-3s %s:%d pid %lld %s  %s  x%lld\n", isoTime(r.timeMs).c_str(), r.dir.c_str(),
                        r.proto.c_str(), addr.c_str(), r.remotePort, static_cast<long long>(r.pid),
                        r.comm.empty() ? "-" : r.comm.c_str(), r.name.c_str(), static_cast<long long>(r.count));
        }
    }
    if (json) std::printf("]\n");
    return 0;
}

// runHistory is private to its anonymous namespace; this object, built at start-up, is what hands
// out its address.
const tqtool::Register reg({"history", "search the refusal history database", runHistory});

} // namespace
