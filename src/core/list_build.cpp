/*
 * Merges subscribed lists with the user's own ranges into one sorted active list, and takes edits
 * made directly in that list back into the user's files. The link between builds is a copy of the
 * last build's bytes: what differs between it and the active list counts as an edit.
 * buildActiveList reads the sources, absorbs edits, adds the custom rows, cuts out the allow-list,
 * sorts and writes. leaveListMode absorbs edits too, then makes the custom list the active one.
 * The helpers around them read, filter, split and judge list text.
 */
#include "core/list_build.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <unordered_set>

#include "core/blocklist_reader.h"
#include "core/ip_address.h"
#include "core/open_file.h"
#include "core/range_line.h"

namespace tq {

namespace fs = std::filesystem;

namespace {

bool addressOf(std::string_view text, std::uint32_t& out) {
    const std::int64_t v = parseAddress(text);
    if (v < 0 || v > 0xFFFFFFFFLL) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Both ends go into the hash beside the name, so the ranges of a list that gives them all one name
// still spread over the buckets.
struct TripleHash {
    std::size_t operator()(const NamedRange& r) const {
        return std::hash<std::string>()(r.name) ^ (std::size_t{r.first} * 0x9E3779B97F4A7C15ULL) ^ r.last;
    }
};

// Appends to `base` the rows of `more` it does not hold already (same name and addresses).
std::vector<NamedRange> missingFrom(const std::vector<NamedRange>& base, const std::vector<NamedRange>& more) {
    // The set also takes each row it lets through, so a row repeated within `more` comes out once.
    // `base` itself is not changed; the caller joins the result to it.
    std::unordered_set<NamedRange, TripleHash> have(base.begin(), base.end());
    std::vector<NamedRange> out;
    for (const NamedRange& r : more)
        if (have.insert(r).second) out.push_back(r);
    return out;
}

// Text that is about to be extended must end its last line first, or the first added range would
// run into it. Empty text stays empty, so a new file does not begin with a blank line.
std::string withLineEnd(std::string text) {
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
    return text;
}

struct Files {
    fs::path active, custom, allow, lastBuild;
    explicit Files(const fs::path& folder)
        : active(folder / kActiveListFileName), custom(folder / kCustomListFileName),
          allow(folder / kAllowListFileName), lastBuild(folder / "cache" / kLastBuildFileName) {}
    // The path is copied first because concat changes the path it is called on. The pending record
    // lies in the same folder as the final one, so putting it in place is a plain rename.
    fs::path pendingBuild() const { return fs::path(lastBuild).concat(".new"); }
};

// Takes the user's changes of thornset.p2p into custom.p2p and allow.p2p (see the
// header). `listCover` holds the addresses the subscribed lists name.
// `listCover` is asked only when there are changes to take.
bool absorbUserChanges(const Files& f, const std::function<AddressSet()>& listCover, const FileWriter& write,
                       BuildReport& report) {
    std::string activeBytes;
    const bool haveActive = readWholeFile(f.active, activeBytes);
    std::string lastBytes;
    bool haveLast = readWholeFile(f.lastBuild, lastBytes);
    // A build that stopped between writing thornset.p2p and its record: the record
    // waits beside it. It counts when thornset.p2p holds exactly that build.
    std::error_code ec;
    const fs::path pending = f.pendingBuild();
    if (fs::exists(pending, ec)) {
        std::string pendingBytes;
        if (haveActive && readWholeFile(pending, pendingBytes) && pendingBytes == activeBytes) {
            fs::rename(pending, f.lastBuild, ec);
            lastBytes = std::move(pendingBytes);
            haveLast = true;
        } else {
            // A record that differs from the active list is no basis for finding edits, so it is
            // dropped and the older record, if there is one, stays the reference.
            fs::remove(pending, ec);
        }
    }

    std::vector<NamedRange> custom;
    // haveCustom says that the file opened, not that it holds ranges. Only when it did not open is
    // custom.p2p created below, empty or as a whole copy of the active list.
    const bool haveCustom = readRanges(f.custom, "", custom);
    std::string customBytes;
    if (haveCustom) readWholeFile(f.custom, customBytes);

    std::string err;
    if (!haveLast) {
        // No build on record: thornset.p2p is the user's own list.
        if (!haveActive) {
            if (!haveCustom && !write(f.custom, "", err)) {
                report.error = "cannot write " + f.custom.string() + ": " + err;
                return false;
            }
            return true;
        }
        if (!haveCustom) {
            // Moved whole, bytes as they stand.
            if (!write(f.custom, activeBytes, err)) {
                report.error = "cannot write " + f.custom.string() + ": " + err;
                return false;
            }
        } else {
            std::vector<NamedRange> active;
            readRanges(f.active, "", active);
            // Only the missing rows are added behind the existing text, so the comments and the
            // spelling already in custom.p2p stay as they are.
            const std::vector<NamedRange> extra = missingFrom(custom, active);
            if (!extra.empty() && !write(f.custom, withLineEnd(customBytes) + formatRanges(extra), err)) {
                report.error = "cannot write " + f.custom.string() + ": " + err;
                return false;
            }
        }
        report.tookOverActiveList = true;
        return true;
    }

    // A build is on record: only the difference is the user's.
    if (!haveActive || activeBytes == lastBytes) return true;
    // A missing thornset.p2p has already returned above, so it never counts as the user removing
    // every range. From here on both texts exist and differ.
    std::vector<NamedRange> active;
    std::vector<NamedRange> last;
    readRanges(f.active, "", active);
    readRanges(f.lastBuild, "", last);
    const AddressSet activeSet = AddressSet::fromRanges(active);
    const AddressSet lastSet = AddressSet::fromRanges(last);
    std::vector<NamedRange> added = subtractAddresses(active, lastSet);
    const AddressSet removed = lastSet.minus(activeSet);
    report.editsAdded = added.size();
    report.editsRemoved = removed.spans().size();

    // custom.p2p: loses the removed addresses, gains the added ranges.
    const AddressSet customSet = AddressSet::fromRanges(custom);
    std::string newCustom;
    // Rows the custom list already holds are filtered out here, ahead of both branches, so neither
    // writes them twice.
    added = missingFrom(custom, added);
    if (!customSet.intersect(removed).empty()) {
        // A cut can shorten or split rows, so the whole file is formatted anew from the parsed
        // ranges. When ranges are only added, the other branch keeps the old text and extends it.
        subtractAddressesInPlace(custom, removed);
        custom.insert(custom.end(), added.begin(), added.end());
        newCustom = formatRanges(custom);
    } else if (!added.empty()) {
        newCustom = withLineEnd(customBytes) + formatRanges(added);
    }

    // allow.p2p gains the removed addresses a list names. It never loses any: only the
    // user changes it (the Allow window), so a broad range typed by mistake cannot
    // take the local networks off it. The allow-list wins, here as in the look-up.
    std::string allowBytes;
    readWholeFile(f.allow, allowBytes);
    const AddressSet allowSet = readAddressSet(f.allow);
    // Removed addresses that a subscribed list names would come back with the next build, so they
    // go on the allow-list, less those it already holds. With the empty cover that leaveListMode
    // passes, nothing is added here.
    const AddressSet toAllow = removed.intersect(listCover()).minus(allowSet);
    std::vector<NamedRange> allowAdded;
    for (const Span& s : toAllow.spans()) allowAdded.push_back({std::string(kRemovedByUserName), s.first, s.last});
    const std::string newAllow = allowAdded.empty() ? std::string() : withLineEnd(allowBytes) + formatRanges(allowAdded);
    const bool allowChanged = !allowAdded.empty();

    // When this write or the next one fails, the callers stop before touching thornset.p2p or its
    // record, so the same difference is found again next time.
    if (!newCustom.empty() && !write(f.custom, newCustom, err)) {
        report.error = "cannot write " + f.custom.string() + ": " + err;
        return false;
    }
    if (allowChanged && !write(f.allow, newAllow, err)) {
        report.error = "cannot write " + f.allow.string() + ": " + err;
        return false;
    }
    return true;
}

} // namespace

namespace {

// One parsed line (any list format); false at the end marker.
bool takeLine(const ParsedLine& p, std::string_view defaultName, std::vector<NamedRange>& out, std::size_t& bad) {
    // Only the end marker stops the caller's loop. A skipped line and a bad one both return true,
    // so one unreadable line does not cost the rest of the list.
    if (p.kind == LineKind::End) return false;
    if (p.kind == LineKind::Skip) return true;
    NamedRange r;
    if (p.kind != LineKind::Range || !addressOf(p.start, r.first) || !addressOf(p.end, r.last) || r.last < r.first) {
        ++bad;
        return true;
    }
    r.name = p.name.empty() ? std::string(defaultName) : std::string(p.name);
    out.push_back(std::move(r));
    return true;
}

} // namespace

// Appends to `out` without clearing it, which lets buildActiveList gather all its sources in one
// vector. False means only that the file did not open, and then `errors` is left untouched; damage
// further in still gives true.
bool readRanges(const fs::path& file, std::string_view defaultName, std::vector<NamedRange>& out,
                std::size_t* errors) {
    BlocklistReader reader;
    if (!reader.open(file)) return false;
    reader.setListName(defaultName);
    // About 40 bytes a line in the lists people use.
    const std::size_t hint = reader.textSizeHint() / 40;
    // Reserving only when room is short keeps the single large reservation that buildActiveList
    // makes for all its sources.
    if (out.capacity() < out.size() + hint) out.reserve(out.size() + hint);
    std::size_t bad = 0;
    ParsedLine p;
    while (reader.next(p))
        if (!takeLine(p, defaultName, out, bad)) break;
    // A damaged or oversized packed list: what was read counts, the rest is an error.
    if (reader.failed()) ++bad;
    if (errors) *errors = bad;
    return true;
}

// The in-memory counterpart of readRanges: it appends to `out` too and counts bad lines through
// the same takeLine.
void readRangesFromText(std::string_view text, std::string_view defaultName, std::vector<NamedRange>& out,
                        std::size_t* errors) {
    std::size_t bad = 0;
    std::size_t from = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    ListLineParser parser(defaultName);
    while (from < text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string_view::npos) end = text.size();
        if (!takeLine(parser.parse(text.substr(from, end - from)), defaultName, out, bad)) break;
        // A CR LF pair is one line end. In "a\r\nb" the search stops at 1, this step moves to 2
        // and the next line starts at 3; without it the LF would be taken for an empty line.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        from = end + 1;
    }
    if (errors) *errors = bad;
}

std::string withoutRangeLines(std::string_view text, const std::vector<NamedRange>& rows) {
    std::string out;
    out.reserve(text.size());
    std::vector<NamedRange> line;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string_view::npos) end = text.size();
        // `end` stops before the line end and `next` goes past it: the first bounds what is
        // parsed, the second what is copied. For "a\r\nb" they are 1 and 3, so kept lines retain
        // their own line ends.
        std::size_t next = end;
        if (next < text.size() && text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ++next;
        if (next < text.size()) ++next;
        line.clear();
        readRangesFromText(text.substr(from, end - from), "", line);
        // A line goes only if it parses to one range equal to a given row. Comments, blank lines
        // and unreadable lines give no range and stay. The search is linear, so the cost grows
        // with lines times rows.
        const bool drop = line.size() == 1 && std::find(rows.begin(), rows.end(), line.front()) != rows.end();
        if (!drop) out.append(text.substr(from, next - from));
        from = next;
    }
    return out;
}

UseListSplit splitUseList(std::string_view tableLines, const std::vector<NamedRange>& lastBuild,
                          const std::vector<NamedRange>& custom) {
    using Key = std::tuple<std::string, std::uint32_t, std::uint32_t>;
    const auto key = [](const NamedRange& r) { return Key{r.name, r.first, r.last}; };
    // The lists' rows, counted: the last build less the user's own rows.
    std::map<Key, std::size_t> listed;
    // Rows are counted rather than kept in a set because a build may hold the same row more than
    // once: two in the last build and one left in the table give one entry in removedListed.
    for (const NamedRange& r : lastBuild) ++listed[key(r)];
    for (const NamedRange& r : custom) {
        // A custom row takes back one count, so a row that only the user contributed is later
        // treated as the user's. The test for > 0 keeps the unsigned count from wrapping when the
        // custom list repeats a row more often than the build does.
        const auto it = listed.find(key(r));
        if (it != listed.end() && it->second > 0) --it->second;
    }
    UseListSplit split;
    split.customText.reserve(tableLines.size());
    std::vector<NamedRange> line;
    std::size_t from = 0;
    while (from < tableLines.size()) {
        std::size_t end = tableLines.find_first_of("\r\n", from);
        if (end == std::string_view::npos) end = tableLines.size();
        std::size_t next = end;
        if (next < tableLines.size() && tableLines[next] == '\r' && next + 1 < tableLines.size() &&
            tableLines[next + 1] == '\n')
            ++next;
        if (next < tableLines.size()) ++next;
        line.clear();
        readRangesFromText(tableLines.substr(from, end - from), "", line);
        bool theLists = false;
        if (line.size() == 1) {
            const auto it = listed.find(key(line.front()));
            // Each match uses up one count, so a further copy of the same row beyond the lists'
            // number falls to the user's text.
            if (it != listed.end() && it->second > 0) {
                --it->second;
                theLists = true;
            }
        }
        // Whatever is not a list's row is kept as the user's, comments and unreadable lines
        // included. Empty lines are dropped, and each kept line gets CR LF whatever it ended with
        // before.
        if (!theLists && end > from) {
            split.customText.append(tableLines.substr(from, end - from));
            split.customText.append("\r\n");
        }
        from = next;
    }
    // Counts still left belong to list rows that no longer stand in the table. The map's order
    // returns them by name, then start, then end.
    for (const auto& [k, left] : listed)
        for (std::size_t i = 0; i < left; ++i)
            split.removedListed.push_back({std::get<0>(k), std::get<1>(k), std::get<2>(k)});
    return split;
}

bool listText(const fs::path& file, std::string& out, std::string& error) {
    out.clear();
    BlocklistReader reader;
    if (!reader.open(file)) {
        error = reader.error();
        return false;
    }
    // A plain file is read whole in one go. A packed one has to come through the reader, which
    // hands out lines without their ends, so the loop below puts CR LF back.
    if (reader.compression() == ListCompression::None) {
        reader.close();
        if (readWholeFile(file, out)) return true;
        error = "cannot read " + file.string();
        return false;
    }
    out.reserve(reader.textSizeHint());
    std::string_view line;
    while (reader.nextLine(line)) {
        out += line;
        out += "\r\n";
    }
    // nextLine returns false for damaged data just as for the end of the file; only failed() tells
    // them apart. On failure `out` still holds the part that was read.
    if (reader.failed()) {
        error = reader.error();
        return false;
    }
    return true;
}

// Gives the first reason that applies, or an empty string when none does.
std::string suspectListReason(std::string_view text, std::size_t ranges, std::size_t badLines,
                              std::int64_t previousRanges, int shrinkPercent) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // No list format starts with markup: a web page (a login, an error, a moved notice).
    if (first != std::string_view::npos && text[first] == '<') return "the download is a web page, not a list";
    if (ranges == 0) return "the download holds no ranges";
    // A tie passes: 50 bad lines beside 50 ranges are accepted, 51 beside 50 are not.
    if (badLines > ranges)
        return "most lines are not ranges (" + std::to_string(badLines) + " of " + std::to_string(badLines + ranges) +
               ")";
    // Multiplying instead of dividing avoids rounding. With 1000 ranges before and a limit of 50
    // percent, 499 give 49900 < 50000 and are refused, while 500 pass. Without a previous count
    // the test is skipped.
    if (previousRanges > 0 &&
        static_cast<std::int64_t>(ranges) * 100 < previousRanges * static_cast<std::int64_t>(shrinkPercent))
        return "the list shrank from " + std::to_string(previousRanges) + " to " + std::to_string(ranges) +
               " ranges (below " + std::to_string(shrinkPercent) + "%)";
    return {};
}

// A file that does not open gives the same empty set as an empty file; a caller that must tell
// them apart has to open it first.
AddressSet readAddressSet(const fs::path& file) {
    std::vector<NamedRange> rows;
    readRanges(file, "", rows);
    return AddressSet::fromRanges(rows);
}

std::string formatRanges(const std::vector<NamedRange>& ranges) {
    std::string out;
    std::size_t bytes = 0;
    // Beside the name a row takes at most 34 bytes: two addresses of up to 15 characters, the
    // colon, the dash and CR LF.
    for (const NamedRange& r : ranges) bytes += r.name.size() + 34;
    out.reserve(bytes);
    char a[16];
    char b[16];
    for (const NamedRange& r : ranges) {
        out += r.name;
        out += ':';
        // formatIPv4 writes no terminating zero, so the length it returns is what bounds the
        // append.
        out.append(a, formatIPv4(r.first, a));
        out += '-';
        out.append(b, formatIPv4(r.last, b));
        out += "\r\n";
    }
    return out;
}

// The record of the last build is the only mark of list mode, which is why leaveListMode removes
// it.
bool listModeActive(const fs::path& folder) { return fs::exists(Files(folder).lastBuild); }

BuildReport buildActiveList(const fs::path& folder, const std::vector<BuildSource>& sources,
                            const FileWriter& write) {
    BuildReport report;
    const Files f(folder);

    std::vector<NamedRange> rows;
    {
        // One allocation for all sources: about 40 bytes a line.
        std::uintmax_t bytes = 0;
        std::error_code ec;
        for (const BuildSource& s : sources) {
            const std::uintmax_t n = fs::file_size(s.file, ec);
            if (!ec) bytes += n;
        }
        // Only a hint: 3,600,000 bytes of sources reserve 100,000 + 1,024 rows. Packed sources can
        // hold more rows than their size suggests, and then the vector grows.
        rows.reserve(static_cast<std::size_t>(bytes / 36 + 1024));
    }
    for (const BuildSource& s : sources) {
        // A source that does not open is reported by name and the build goes on without its
        // ranges.
        if (!readRanges(s.file, s.name, rows)) report.unreadable.push_back(s.name);
    }
    // This has to come before custom.p2p and allow.p2p are read below, since it may rewrite both.
    // At this point `rows` holds the subscribed lists alone, which is just what the cover must
    // describe.
    if (!absorbUserChanges(f, [&rows] { return AddressSet::fromRanges(rows); }, write, report)) return report;

    std::vector<NamedRange> custom;
    readRanges(f.custom, "", custom);
    report.customRanges = custom.size();
    // The names are moved out, so `custom` is spent after this line; its size was taken before.
    rows.insert(rows.end(), std::make_move_iterator(custom.begin()), std::make_move_iterator(custom.end()));

    // The cut comes after the custom rows have joined, so the allow-list wins over the user's own
    // ranges as well as over the lists.
    subtractAddressesInPlace(rows, readAddressSet(f.allow), &report.allowCuts);
    // Sorted by start, then end, then source order, through 16-byte keys: the rows
    // with their names never move.
    struct Key {
        std::uint32_t first;
        std::uint32_t last;
        std::uint64_t index;
    };
    std::vector<Key> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys[i] = {rows[i].first, rows[i].last, i};
    // std::sort does not keep equal elements in order, so the index decides between equal ranges
    // and the result is fixed for a given input.
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        return x.first != y.first ? x.first < y.first : x.last != y.last ? x.last < y.last : x.index < y.index;
    });
    std::string bytes;
    {
        std::size_t size = 0;
        for (const NamedRange& r : rows) size += r.name.size() + 34;
        bytes.reserve(size);
        char a[16];
        char b[16];
        for (const Key& k : keys) {
            bytes += rows[k.index].name;
            bytes += ':';
            bytes.append(a, formatIPv4(k.first, a));
            bytes += '-';
            bytes.append(b, formatIPv4(k.last, b));
            bytes += "\r\n";
        }
    }
    report.ranges = rows.size();

    // thornset.p2p and its record change together: the record is written beside its
    // place first and moved there once thornset.p2p holds the build, so a stop in
    // between is recognised at the next build (see absorbUserChanges) and never
    // taken for changes of the user.
    std::error_code ec;
    fs::create_directories(f.lastBuild.parent_path(), ec);
    std::string err;
    const fs::path pending = f.pendingBuild();
    if (!write(pending, bytes, err)) {
        report.error = "cannot write " + pending.string() + ": " + err;
        return report;
    }
    if (!write(f.active, bytes, err)) {
        // The active list was not replaced, so the pending record would describe a build that is
        // not in place. The older record stays the one to compare with.
        fs::remove(pending, ec);
        report.error = "cannot write " + f.active.string() + ": " + err;
        return report;
    }
    fs::rename(pending, f.lastBuild, ec);
    // The pending record stays behind after a failed rename. thornset.p2p holds the same bytes, so
    // the next build can still adopt it.
    if (ec) {
        report.error = "cannot write " + f.lastBuild.string() + ": " + ec.message();
        return report;
    }
    report.ok = true;
    return report;
}

BuildReport leaveListMode(const fs::path& folder, const FileWriter& write) {
    BuildReport report;
    const Files f(folder);
    // Without a record the folder is not in list mode; that is a success, and no file is touched.
    if (!fs::exists(f.lastBuild)) {
        report.ok = true;
        return report;
    }
    // Without lists, taking a range out of the user's own list is enough.
    if (!absorbUserChanges(f, [] { return AddressSet(); }, write, report)) return report;
    std::string customBytes;
    // Read after the edits were absorbed, so they are part of what becomes the active list.
    readWholeFile(f.custom, customBytes);
    std::string err;
    if (!write(f.active, customBytes, err)) {
        report.error = "cannot write " + f.active.string() + ": " + err;
        return report;
    }
    std::error_code ec;
    // The record goes only after the active list was written; if that write fails, the folder is
    // still in list mode.
    fs::remove(f.lastBuild, ec);
    if (ec) {
        report.error = "cannot remove " + f.lastBuild.string() + ": " + ec.message();
        return report;
    }
    std::vector<NamedRange> rows;
    readRanges(f.custom, "", rows);
    // With no subscribed lists left, every range is the user's own, so both counts are equal.
    report.ranges = report.customRanges = rows.size();
    report.ok = true;
    return report;
}

} // namespace tq
