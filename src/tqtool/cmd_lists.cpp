// tqtool lists FOLDER [--json]: how each subscribed list stands, from lists.txt and the
// state file the updates keep. Reads only; needs no network and no Qt.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/open_file.h"
#include "core/subscriptions.h"
#include "core/system_config.h"
#include "tqtool.h"

namespace {

namespace fs = std::filesystem;

// Printed through "%s" on both the help path (stdout) and the bad-argument path (stderr).
const char kUsage[] = "Usage: tqtool lists FOLDER [--json]\n";

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Zero or a negative time means unknown and gives a bare null; a known time is a quoted string.
// The caller must therefore add no quotes of its own.
std::string jsonTime(std::int64_t epoch) { return epoch > 0 ? jsonString(tq::isoUtc(epoch)) : "null"; }

// Writes one object per line, with the separator in front of each object, so no comma follows the
// last one. An empty vector gives '[]' on one line.
std::string json(const std::vector<tq::ListHealth>& lists) {
    std::string out = "[";
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const tq::ListHealth& h = lists[i];
        out += i ? ",\n " : "\n ";
        // Unknown values become null rather than a number that could be misread: ranges below 0,
        // an HTTP status of 0 or less, an empty error. Zero ranges is a real count and stays 0.
        // The next check appears in the table only.
        out += "{\"name\": " + jsonString(h.list.name) + ", \"url\": " + jsonString(h.list.url) +
               ", \"enabled\": " + (h.list.enabled ? "true" : "false") +
               ", \"state\": " + jsonString(tq::listHealthStateWord(h.state)) +
               ", \"ranges\": " + (h.ranges >= 0 ? std::to_string(h.ranges) : "null") +
               ", \"delta\": " + std::to_string(h.delta) + ", \"last_success\": " + jsonTime(h.lastSuccessEpoch) +
               ", \"last_check\": " + jsonTime(h.lastCheckEpoch) +
               ", \"http_status\": " + (h.httpStatus > 0 ? std::to_string(h.httpStatus) : "null") +
               ", \"error\": " + (h.error.empty() ? "null" : jsonString(h.error)) + "}";
    }
    return out + (lists.empty() ? "]\n" : "\n]\n");
}

// Works in two passes: every cell is made into text first, then the widest cell of each column
// sets the padding. The header is row 0, so it counts towards the widths like any other row.
std::string table(const std::vector<tq::ListHealth>& lists) {
    std::vector<std::vector<std::string>> rows{
        {"NAME", "ON", "STATE", "RANGES", "CHANGE", "LAST SUCCESS", "LAST CHECK", "HTTP", "NEXT CHECK", "ERROR"}};
    // The table's counterpart of jsonTime, with '-' where JSON has null, so no cell is left blank.
    const auto time = [](std::int64_t t) { return t > 0 ? tq::isoUtc(t) : std::string("-"); };
    for (const tq::ListHealth& h : lists) {
        // The cells must match the header in number and order, since width has one entry per
        // header cell and is indexed by every row. A rise gets an explicit '+'; to_string already
        // supplies the minus sign of a fall.
        rows.push_back({h.list.name, h.list.enabled ? "on" : "off", std::string(tq::listHealthStateWord(h.state)),
                        h.ranges >= 0 ? std::to_string(h.ranges) : "-",
                        h.delta > 0 ? "+" + std::to_string(h.delta) : std::to_string(h.delta), time(h.lastSuccessEpoch),
                        time(h.lastCheckEpoch), h.httpStatus > 0 ? std::to_string(h.httpStatus) : "-",
                        time(h.nextCheckEpoch), h.error.empty() ? "-" : h.error});
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    std::string out;
    for (const auto& r : rows) {
        std::string line;
        // Each cell is filled to its column's width plus two blanks. With 'off' somewhere in the
        // ON column the width is 3, so 'on' gets 3 - 2 + 2 = 3 blanks.
        for (std::size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            // The last column (the error) is not padded: no trailing blanks.
            if (c + 1 < r.size()) line += std::string(width[c] - r[c].size() + 2, ' ');
        }
        out += line + '\n';
    }
    return out;
}

// The exit status tells only whether the arguments were usable. A list whose last update failed
// still ends in 0, so a script has to read the state column or key.
int runLists(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("%s"
                    "Prints how each list of FOLDER/lists.txt stands after its last update: on or off,\n"
                    "state (ok, failed, held = a suspect download waits for 'tqtool update FOLDER\n"
                    "--accept NAME', new = never fetched), the ranges of the copy in force and their\n"
                    "change at the last update, the last success, the last check, the last HTTP\n"
                    "status, the next scheduled check and the last error. Times are UTC.\n"
                    "For a configuration folder the state of its lists folder is read.\n"
                    "  --json  one JSON array of objects with the keys name, url, enabled, state,\n"
                    "          ranges, delta, last_success, last_check, http_status, error\n"
                    "          (times as ISO 8601 UTC strings; null when unknown)\n"
                    "Exit status 0, or 2 for bad arguments.\n",
                    kUsage);
        return 0;
    }
    const char* folder = nullptr;
    bool asJson = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) asJson = true;
        else if (!folder && argv[i][0] != '-') folder = argv[i];
        else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    std::error_code ec;
    // No folder given and a path that is not a folder both end in 2, but with different messages.
    // The ec form keeps a path that cannot be examined from throwing.
    if (!folder || !fs::is_directory(tqtool::pathArg(folder), ec)) {
        if (folder) std::fprintf(stderr, "tqtool: '%s' is not a folder\n", folder);
        else std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    const fs::path dir = tqtool::pathArg(folder);
    fs::path stateFolder = dir;
    // Only the state file moves with the configured lists folder; lists.txt is read from the
    // folder named on the command line in both cases.
    if (tq::isConfigFolder(dir)) stateFolder = tq::readSystemConfig(dir).listsDir;
    std::string lists;
    std::string state;
    // The results of both reads are ignored, so a file that cannot be read is not an error of this
    // command.
    tq::readWholeFile(dir / std::string(tq::kSubscriptionsFileName), lists);
    tq::readWholeFile(stateFolder / std::string(tq::kCacheFolderName) / std::string(tq::kListStateFileName), state);
    const std::vector<tq::ListHealth> health =
        tq::listHealth(tq::parseSubscriptions(lists), tq::parseListStates(state));
    const std::string out = asJson ? json(health) : table(health);
    // Both forms are built whole as one string and written by length, so text from the lists is
    // never used as a printf format.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// Gives the command's name, summary and entry function to the registry object at start-up.
const tqtool::Register reg({"lists", "show how each subscribed list stands (health)", runLists});

} // namespace
