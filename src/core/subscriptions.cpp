/*
 * Keeps blocklist subscriptions as two texts: the user's list file, one command a line, and a
 * tab-separated record of how each list last fared. parseSubscriptions turns the first into lines
 * that formatSubscriptions can write back with comments and rejected lines kept, and setLists
 * swaps the lists between the two. parseListStates and formatListStates do the same for the
 * record. The list's address, compared exactly, ties everything together: listHealth joins both
 * sides by it, and the cache file names are hashed from it. Apart from readListHealth, which reads
 * both files from disk, the functions work on the values they are given.
 */
#include "core/subscriptions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/open_file.h"
#include "core/text_util.h"

namespace tq {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) { return trimBlanks(s); }

// The next blank-separated word, taken off the front of s.
std::string_view takeWord(std::string_view& s) {
    // Trimming before and after the cut means an empty s afterwards really says that no word
    // follows, and what is left can serve as a list name as it stands. With nothing left the word
    // is empty. The views point into the caller's text, which must outlive them.
    s = trim(s);
    std::size_t n = 0;
    while (n < s.size() && !isBlank(s[n])) ++n;
    const std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    s = trim(s);
    return w;
}

std::string lower(std::string_view s) { return asciiLower(s); }

// Reads the first word of a list line in any letter case; -1 means it is neither form, which makes
// parseSubscriptions reject the line.
int flagOf(std::string_view word) {
    const std::string w = lower(word);
    if (w == "on" || w == "1" || w == "yes" || w == "enabled") return 1;
    if (w == "off" || w == "0" || w == "no" || w == "disabled") return 0;
    return -1;
}

// Tabs and line ends would break the state file's lines.
std::string clean(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

// Splits at CR, LF or the pair CR LF, which counts as one end. Blank lines are kept, so index + 1
// is the line number that goes into badLines. A line end at the very end of the text adds no
// further empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        from = end + 1;
    }
    return lines;
}

// Matches against the words listHealthStateWord writes, so the two cannot drift apart. A state
// added to the enum must also join this list, or its word reads back as New, as unknown words do.
ListHealthState stateOfWord(std::string_view word) {
    for (const ListHealthState st :
         {ListHealthState::Ok, ListHealthState::Failed, ListHealthState::Held, ListHealthState::New})
        if (word == listHealthStateWord(st)) return st;
    return ListHealthState::New;
}

} // namespace

// These words are stored in the state file; changing one makes existing records read as New.
std::string_view listHealthStateWord(ListHealthState state) {
    switch (state) {
    case ListHealthState::Ok: return "ok";
    case ListHealthState::Failed: return "failed";
    case ListHealthState::Held: return "held";
    case ListHealthState::New: break;
    }
    return "new";
}

// The first failure waits the base time and each further one doubles it: base, 2x, 4x, up to the
// normal interval. The loop stops once the interval is reached, so a large failure count cannot
// overflow the product.
std::int64_t retryDelaySeconds(int failures, std::int64_t intervalSeconds) {
    std::int64_t wait = kRetryBaseSeconds;
    for (int i = 1; i < failures && wait < intervalSeconds; ++i) wait *= 2;
    return std::min(wait, intervalSeconds);
}

bool listCheckDue(const ListState* state, std::int64_t nowEpoch, std::int64_t intervalSeconds) {
    // A last check that lies in the future means the clock was set back; checking at once avoids
    // waiting until the clock has caught up.
    if (!state || state->lastCheckEpoch <= 0 || nowEpoch < state->lastCheckEpoch) return true;
    // After failures the stored retry time decides. Without one, the plain interval below applies.
    if (state->failures > 0 && state->nextCheckEpoch > 0) return nowEpoch >= state->nextCheckEpoch;
    return nowEpoch - state->lastCheckEpoch >= intervalSeconds;
}

bool isListUrl(std::string_view url) {
    const std::string l = lower(url.substr(0, 8));
    std::size_t hostAt = 0;
    if (l.starts_with("http://")) hostAt = 7;
    else if (l.starts_with("https://")) hostAt = 8;
    else return false;
    if (url.size() <= hostAt || url[hostAt] == '/' || url[hostAt] == ':') return false;
    // A blank would split the address into two words in the subscription file. The cast keeps
    // bytes above 127 from counting as negative and being refused as control characters.
    return std::none_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
}

// Builds a name from the host and the last path part: host "h" with path "/lists/ads.txt?v=2"
// gives "h ads.txt". Query and fragment are cut first, so a slash inside them is not taken for a
// path separator. A path of slashes alone leaves just the host. Expects an address that isListUrl
// accepts.
std::string defaultListName(std::string_view url) {
    std::string_view rest = url.substr(std::min(url.find("://") + 3, url.size()));
    const std::size_t slash = rest.find('/');
    std::string name(rest.substr(0, slash));
    if (slash != std::string_view::npos) {
        std::string_view path = rest.substr(slash);
        const std::size_t q = path.find_first_of("?#");
        path = path.substr(0, q);
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const std::size_t last = path.rfind('/');
        if (last != std::string_view::npos && last + 1 < path.size()) {
            name += ' ';
            name += path.substr(last + 1);
        }
    }
    return name;
}

std::vector<Subscription> SubscriptionFile::lists() const {
    std::vector<Subscription> out;
    for (const Line& l : lines)
        if (l.kind == Line::Kind::List) out.push_back(l.list);
    return out;
}

std::vector<Subscription> SubscriptionFile::enabledLists() const {
    std::vector<Subscription> out;
    for (const Line& l : lines)
        if (l.kind == Line::Kind::List && l.list.enabled) out.push_back(l.list);
    return out;
}

bool SubscriptionFile::anyEnabled() const {
    return std::any_of(lines.begin(), lines.end(),
                       [](const Line& l) { return l.kind == Line::Kind::List && l.list.enabled; });
}

// New lists fill the places of the old list lines in order, so comments keep their position among
// them. With old lines comment, A, B and new lists X, Y, Z the result is comment, X, Y, Z; with X
// alone, B's line disappears.
void SubscriptionFile::setLists(const std::vector<Subscription>& lists) {
    std::vector<Line> kept;
    std::size_t next = 0;
    for (Line& l : lines) {
        if (l.kind == Line::Kind::Other) {
            kept.push_back(std::move(l));
        } else if (next < lists.size()) {
            kept.push_back({Line::Kind::List, lists[next++], {}});
        }
    }
    for (; next < lists.size(); ++next) kept.push_back({Line::Kind::List, lists[next], {}});
    lines = std::move(kept);
}

// Reads the file line by line without giving up on errors: a line it cannot use keeps its text and
// its 1-based number goes into badLines. If several valid "every" lines occur, the last one sets
// the interval.
SubscriptionFile parseSubscriptions(std::string_view text) {
    SubscriptionFile file;
    const std::vector<std::string_view> raw = splitLines(text);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string_view line = raw[i];
        std::string_view rest = trim(line);
        SubscriptionFile::Line out;
        out.text = std::string(line);
        if (rest.empty() || rest.front() == '#') {
            file.lines.push_back(std::move(out));
            continue;
        }
        const std::string_view first = takeWord(rest);
        if (lower(first) == "every") {
            const std::string_view number = takeWord(rest);
            int hours = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), hours);
            // "every 6", "every 6h", "every 6 hours".
            const std::string_view unit =
                end == number.data() + number.size() ? rest : number.substr(std::size_t(end - number.data()));
            // For "6h" the digits end inside the word, so the unit is "h" and nothing may follow;
            // for "6 hours" the whole word is the number and the unit is the rest. "6h x" is
            // rejected, as is a unit that does not begin with h.
            if (ec == std::errc() && (unit.empty() || rest.empty() || end == number.data() + number.size()) &&
                hours >= 1 &&
                hours <= kMaxIntervalHours && (unit.empty() || lower(unit).starts_with('h'))) {
                file.intervalHours = hours;
                file.intervalGiven = true;
                // Marks the line as replaceable by formatSubscriptions. A rejected "every" line
                // goes without the mark and is written back as the user typed it.
                out.interval = true;
            } else {
                file.badLines.push_back(i + 1);
            }
            file.lines.push_back(std::move(out));
            continue;
        }
        const int flag = flagOf(first);
        const std::string_view url = takeWord(rest);
        if (flag < 0 || !isListUrl(url)) {
            file.badLines.push_back(i + 1);
            file.lines.push_back(std::move(out));
            continue;
        }
        // Settings of the list stand between the address and the name.
        bool bad = false;
        // Options may come in any order, and a repeated one overrides the earlier. Words are taken
        // from the copy probe, and rest moves on only after a complete option, so the first word
        // that is no option is still in rest and begins the name.
        for (;;) {
            std::string_view probe = rest;
            const std::string_view word = takeWord(probe);
            if (lower(word) == "sha256") {
                const std::string_view sums = takeWord(probe);
                // Once the option word is there, a wrong value spoils the whole line instead of
                // turning into part of the name; the same goes for a short minisign key.
                if (!isListUrl(sums)) {
                    bad = true;
                    break;
                }
                out.list.sha256Url = std::string(sums);
                rest = probe;
                continue;
            }
            if (lower(word) == "minisign") {
                const std::string_view key = takeWord(probe);
                if (key.size() < 40) { // base64 of 42 bytes: 56 characters
                    bad = true;
                    break;
                }
                out.list.minisignKey = std::string(key);
                rest = probe;
                continue;
            }
            if (lower(word) != "shrink") break;
            std::string_view number = takeWord(probe);
            if (number.ends_with('%')) number.remove_suffix(1);
            int percent = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), percent);
            // "shrink 150%" begins with a digit but is out of range, so the line is bad; "shrink
            // rays" leaves the loop with both words still in rest, as the name.
            if (ec != std::errc() || end != number.data() + number.size() || percent < 0 || percent > 100) {
                // "shrink" without a number is the first word of the name.
                bad = !number.empty() && number.front() >= '0' && number.front() <= '9';
                break;
            }
            out.list.shrinkPercent = percent;
            rest = probe;
        }
        if (bad) {
            file.badLines.push_back(i + 1);
            file.lines.push_back(std::move(out));
            continue;
        }
        out.kind = SubscriptionFile::Line::Kind::List;
        // A list line is written from its fields, so its original text and spacing are not needed
        // any more.
        out.text.clear();
        out.list.enabled = flag == 1;
        out.list.url = std::string(url);
        out.list.name = rest.empty() ? defaultListName(url) : std::string(rest);
        file.lines.push_back(std::move(out));
    }
    return file;
}

// Writes the lines in their order, each ended by CR LF. Unusable lines and comments go out as
// read, list lines are rebuilt in the word order parseSubscriptions expects: flag, address,
// options, name.
std::string formatSubscriptions(const SubscriptionFile& file) {
    std::string out;
    bool intervalWritten = false;
    for (const SubscriptionFile::Line& l : file.lines) {
        if (l.kind == SubscriptionFile::Line::Kind::Other) {
            if (l.interval) {
                // The interval line is rewritten with the value in force.
                if (intervalWritten) continue;
                intervalWritten = true;
                // Further interval lines are dropped, so the value stands once, where the first
                // one was. With 24 hours and intervalGiven off, not even that one is written.
                if (file.intervalGiven || file.intervalHours != 24)
                    out += "every " + std::to_string(file.intervalHours) + "\r\n";
                continue;
            }
            out += l.text;
        } else {
            out += l.list.enabled ? "on  " : "off ";
            out += clean(l.list.url);
            out += ' ';
            // Only a percentage that differs from the default is written, which keeps ordinary
            // lines short.
            if (l.list.shrinkPercent != kDefaultShrinkPercent)
                out += "shrink " + std::to_string(l.list.shrinkPercent) + "% ";
            if (!l.list.sha256Url.empty()) out += "sha256 " + clean(l.list.sha256Url) + ' ';
            if (!l.list.minisignKey.empty()) out += "minisign " + clean(l.list.minisignKey) + ' ';
            out += clean(l.list.name);
        }
        out += "\r\n";
    }
    // The file had no interval line to replace, so the value is added at the end.
    if (!intervalWritten && (file.intervalGiven || file.intervalHours != 24))
        out += "every " + std::to_string(file.intervalHours) + "\r\n";
    return out;
}

SubscriptionFile newSubscriptionFile(const std::vector<Subscription>& lists) {
    // Parsing the heading turns it into ordinary kept lines, and setLists then appends the lists
    // below it. The "every N" in it stands behind a #, so it sets no interval.
    SubscriptionFile f = parseSubscriptions("# Thornquill blocklist subscriptions, one list a line:\r\n"
                                            "#   on|off  URL  [shrink N%]  [sha256 URL]  [minisign KEY]  name\r\n"
                                            "# \"every N\" updates the lists every N hours (default 24).\r\n");
    f.setLists(lists);
    return f;
}

// --- state -----------------------------------------------------------------------------

std::vector<ListState> parseListStates(std::string_view text) {
    std::vector<ListState> states;
    for (const std::string_view line : splitLines(text)) {
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> f;
        std::size_t from = 0;
        // Splits at every tab and keeps empty fields, because a column is known only by its
        // position.
        while (true) {
            const std::size_t tab = line.find('\t', from);
            f.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        // Seven columns are the least a record can have; a shorter line, or one without an
        // address, is skipped.
        if (f.size() < 7 || f[0].empty()) continue;
        ListState s;
        s.url = std::string(f[0]);
        s.lastUpdate = std::string(f[1]);
        // from_chars leaves its target untouched when it finds no number or one that is too large,
        // so such a field keeps its initial value.
        std::from_chars(f[2].data(), f[2].data() + f[2].size(), s.lastCheckEpoch);
        s.etag = std::string(f[3]);
        s.lastModified = std::string(f[4]);
        // -1 stands for an unknown count; formatListStates writes it as an empty field, which ends
        // up here again.
        if (f[5].empty() ||
            std::from_chars(f[5].data(), f[5].data() + f[5].size(), s.rangeCount).ec != std::errc())
            s.rangeCount = -1;
        s.lastError = std::string(f[6]);
        // Columns the line does not reach are passed over, so a record with only some of the later
        // columns still reads.
        const auto number = [&](std::size_t i, auto& value) {
            if (i < f.size()) std::from_chars(f[i].data(), f[i].data() + f[i].size(), value);
        };
        if (f.size() > 7) {
            s.state = stateOfWord(f[7]);
            number(8, s.rangeDelta);
            number(9, s.lastSuccessEpoch);
            number(10, s.httpStatus);
            number(11, s.nextCheckEpoch);
            number(12, s.failures);
        } else {
            // An older file: its columns tell how the list stood.
            s.state = !s.lastError.empty()  ? ListHealthState::Failed
                      : !s.lastUpdate.empty() ? ListHealthState::Ok
                                              : ListHealthState::New;
            // A record without an error had its last check succeed, so that time also serves as
            // the last success. For a failed one, a single failure is assumed, since the older
            // columns hold no count.
            if (s.state == ListHealthState::Ok) s.lastSuccessEpoch = s.lastCheckEpoch;
            if (s.state == ListHealthState::Failed) s.failures = 1;
        }
        // A later line for the same address replaces the earlier record in its place, so each
        // address occurs once.
        if (ListState* old = findState(states, s.url)) *old = std::move(s);
        else states.push_back(std::move(s));
    }
    return states;
}

// The column order must match the indexes in parseListStates; new columns belong at the end. The
// heading begins with # and is skipped on reading. Texts go through clean, because a tab inside
// one would shift all columns after it.
std::string formatListStates(const std::vector<ListState>& states) {
    std::string out = "# url\tlast update\tchecked at\tETag\tLast-Modified\tranges\tlast error\tstate\tchange"
                      "\tlast success\tHTTP status\tnext check\tfailures\r\n";
    for (const ListState& s : states) {
        out += clean(s.url);
        out += '\t';
        out += clean(s.lastUpdate);
        out += '\t';
        out += std::to_string(s.lastCheckEpoch);
        out += '\t';
        out += clean(s.etag);
        out += '\t';
        out += clean(s.lastModified);
        out += '\t';
        if (s.rangeCount >= 0) out += std::to_string(s.rangeCount);
        out += '\t';
        out += clean(s.lastError);
        out += '\t';
        out += listHealthStateWord(s.state);
        for (const std::int64_t n : {s.rangeDelta, s.lastSuccessEpoch, std::int64_t{s.httpStatus}, s.nextCheckEpoch,
                                     std::int64_t{s.failures}}) {
            out += '\t';
            out += std::to_string(n);
        }
        out += "\r\n";
    }
    return out;
}

// The pointer leads into the vector and is good only until the vector grows or is rearranged.
ListState* findState(std::vector<ListState>& states, std::string_view url) {
    for (ListState& s : states)
        if (s.url == url) return &s;
    return nullptr;
}

const ListState* findState(const std::vector<ListState>& states, std::string_view url) {
    for (const ListState& s : states)
        if (s.url == url) return &s;
    return nullptr;
}

// Gives "list-", sixteen hex digits and ".dat", the same for the same address on every run.
// Changing the hash or the format would leave files stored under the old names unfound.
std::string cacheFileName(std::string_view url) {
    // FNV-1a, 64 bits: stable across runs and systems.
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : url) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed and give
        // a different name there than on other platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "list-";
    // Takes four bits at a time from the top, shifts 60 down to 0, so leading zeros are kept and
    // the length is fixed.
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xf];
    name += ".dat";
    return name;
}

std::string heldFileName(std::string_view url) {
    std::string name = cacheFileName(url);
    // Relies on cacheFileName ending in a four-character extension; both names share the hash, so
    // they can be matched up.
    name.replace(name.size() - 4, 4, ".held");
    return name;
}

// Gives one entry for each list in file order, switched off or not. A list without a record keeps
// the default values, and records whose address is no longer subscribed are left out.
std::vector<ListHealth> listHealth(const SubscriptionFile& subs, const std::vector<ListState>& states) {
    std::vector<ListHealth> out;
    const std::int64_t interval = std::int64_t{subs.intervalHours} * 3600;
    for (const Subscription& list : subs.lists()) {
        ListHealth h;
        h.list = list;
        if (const ListState* s = findState(states, list.url)) {
            h.state = s->state;
            h.ranges = s->rangeCount;
            h.delta = s->rangeDelta;
            h.lastSuccessEpoch = s->lastSuccessEpoch;
            h.lastCheckEpoch = s->lastCheckEpoch;
            h.httpStatus = s->httpStatus;
            h.error = s->lastError;
            h.failures = s->failures;
            // Only an enabled list that was checked before gets a next time. The choice mirrors
            // listCheckDue: the stored retry time after failures, otherwise last check plus
            // interval, so the time shown agrees with when the check falls due.
            if (list.enabled && s->lastCheckEpoch > 0)
                h.nextCheckEpoch = s->failures > 0 && s->nextCheckEpoch > 0 ? s->nextCheckEpoch
                                                                            : s->lastCheckEpoch + interval;
        }
        out.push_back(std::move(h));
    }
    return out;
}

std::vector<ListHealth> readListHealth(const std::filesystem::path& folder) {
    std::string lists;
    std::string state;
    readWholeFile(folder / std::string(kSubscriptionsFileName), lists);
    readWholeFile(folder / std::string(kCacheFolderName) / std::string(kListStateFileName), state);
    // An empty subscription text gives an empty result; an empty state text gives every list with
    // default health values.
    return listHealth(parseSubscriptions(lists), parseListStates(state));
}

std::string isoUtc(std::int64_t epoch) {
    // Civil date from days since 1970 (proleptic Gregorian), without the C library's
    // time zone state.
    std::int64_t days = epoch / 86400;
    std::int64_t secs = epoch % 86400;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 gives day 0 and second
    // -1, which becomes day -1 and second 86399, or 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0. With years beginning in March the leap day comes last, so
    // month lengths follow one formula.
    days += 719468;
    // An era is 400 years or 146097 days. The subtraction for negative days makes the division
    // round down, so doe stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. Epoch 0 has days 719468, era 4 and doe
    // 135080, which gives yoe 369 and doy 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. For doy 306 it is 10, so day is 306 - 306 + 1 = 1 and
    // month is 10 - 9 = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one: 369 + 1600
    // + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buf;
}

} // namespace tq
