/*
 * Reads one blocklist line at a time into views of its name, start and end, without copying the
 * line. ListLineParser::parse tries a quick pass for the common name:start-end form, then
 * comments, then the DAT, bare range, CIDR and single address forms, and hands what is left to
 * parseRangeLine. That order matters, since a DAT name may hold a colon and a row may start like a
 * comment. Texts made from numbers live in the parser and last until its next line.
 */
#include "core/range_line.h"

#include <cstring>

#include "core/ip_address.h"

namespace tq {

ParsedLine parseRangeLine(std::string_view line) {
    ParsedLine r;
    if (line.empty()) {
        r.kind = LineKind::Skip;
        return r;
    }
    if (line == "**END**") {
        r.kind = LineKind::End;
        return r;
    }
    const std::size_t colon = line.rfind(':');
    std::string_view addr = line;
    if (colon != std::string_view::npos) {
        r.name = line.substr(0, colon);
        addr = line.substr(colon + 1);
    }
    const void* dashPtr = addr.empty() ? nullptr : std::memchr(addr.data(), '-', addr.size());
    if (dashPtr == nullptr) {
        r.kind = LineKind::Error;
        return r;
    }
    const auto dash = static_cast<std::size_t>(static_cast<const char*>(dashPtr) - addr.data());
    r.start = addr.substr(0, dash);
    std::string_view rest = addr.substr(dash + 1);
    const std::size_t dash2 = rest.find('-');
    r.end = dash2 == std::string_view::npos ? rest : rest.substr(0, dash2);
    r.kind = r.end.size() > kMaxEndTextLength ? LineKind::Error : LineKind::Range;
    return r;
}

std::string formatRangeLine(std::string_view name, std::string_view start, std::string_view end) {
    std::string s;
    s.reserve(name.size() + start.size() + end.size() + 2);
    s.append(name).append(1, ':').append(start).append(1, '-').append(end);
    return s;
}

namespace {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(std::string_view s, std::size_t& i) {
    while (i < s.size() && isBlank(s[i])) ++i;
}

// Four octets of one to three decimal digits, each 0..255, joined by dots; nothing
// before it is skipped. Advances i past the address on success.
bool readAddress(std::string_view s, std::size_t& i, std::uint32_t& value) {
    // Works on local copies and writes i and value only at the end, so a failed read leaves both
    // as the caller had them.
    const char* p = s.data() + i;
    const char* const e = s.data() + s.size();
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (p == e || *p != '.') return false;
            ++p;
        }
        if (p == e || !isDigit(*p)) return false;
        unsigned octet = static_cast<unsigned>(*p++ - '0');
        if (p != e && isDigit(*p)) {
            octet = octet * 10 + static_cast<unsigned>(*p++ - '0');
            if (p != e && isDigit(*p)) {
                octet = octet * 10 + static_cast<unsigned>(*p++ - '0');
                // Only a third digit can take an octet past 255, so the check sits here; a fourth
                // digit fails the address too. "010" reads as 10.
                if ((p != e && isDigit(*p)) || octet > 255) return false;
            }
        }
        v = (v << 8) | octet;
    }
    i = static_cast<std::size_t>(p - s.data());
    value = v;
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool isComment(std::string_view line) {
    std::size_t i = 0;
    skipBlanks(line, i);
    // A line of blanks alone is no comment; it ends up in parseRangeLine, which finds no dash and
    // makes it an error line.
    if (i >= line.size()) return false;
    return line[i] == '#' || (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/');
}

// After the last colon: blanks, a dotted address, blanks, "-", blanks, a dotted
// address, blanks, and nothing else. What tells a row whose name starts with "#"
// or "//" from a comment; a comment that merely holds a colon ("# see http://x:80/",
// "// updated 12:00") has no such tail.
bool endsInAddressRange(std::string_view line) {
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::uint32_t a = 0, b = 0;
    std::size_t i = colon + 1;
    skipBlanks(line, i);
    if (!readAddress(line, i, a)) return false;
    skipBlanks(line, i);
    if (i >= line.size() || line[i] != '-') return false;
    ++i;
    skipBlanks(line, i);
    if (!readAddress(line, i, b)) return false;
    skipBlanks(line, i);
    return i == line.size();
}

// The program's own grammar, exactly as it always read, with the numbers of a range.
ParsedLine ownGrammar(std::string_view line) {
    ParsedLine r = parseRangeLine(line);
    // Skip, End and Error results keep their zero numbers and format None.
    if (r.kind == LineKind::Range) {
        r.format = LineFormat::P2P;
        r.startNumber = parseAddress(r.start);
        r.endNumber = parseAddress(r.end);
    }
    return r;
}

enum class Ranged { No, Dat, Bare };

// "first - last , level [, name]" (DAT), or "first - last" alone (a bare range),
// read in one pass since both start alike.
Ranged readDat(std::string_view s, std::uint32_t& first, std::uint32_t& last, std::uint64_t& level,
               std::string_view& name) {
    std::size_t i = 0;
    skipBlanks(s, i);
    if (i >= s.size() || !isDigit(s[i])) return Ranged::No;
    if (!readAddress(s, i, first)) return Ranged::No;
    skipBlanks(s, i);
    if (i >= s.size() || s[i] != '-') return Ranged::No;
    ++i;
    skipBlanks(s, i);
    if (!readAddress(s, i, last)) return Ranged::No;
    skipBlanks(s, i);
    if (i == s.size()) return Ranged::Bare;
    if (s[i] != ',') return Ranged::No;
    ++i;
    skipBlanks(s, i);
    const std::size_t digits = i;
    level = 0;
    while (i < s.size() && isDigit(s[i])) {
        // Stops growing once it has seven digits but still consumes the rest, so a long level
        // cannot overflow and stays far above kDatMaxBlockLevel.
        if (level < 1000000) level = level * 10 + static_cast<unsigned>(s[i] - '0');
        ++i;
    }
    // A comma with no level after it does not make a DAT line.
    if (i == digits) return Ranged::No;
    skipBlanks(s, i);
    if (i == s.size()) {
        name = {};
        return Ranged::Dat;
    }
    if (s[i] != ',') return Ranged::No;
    // Everything after the second comma is the name, further commas and colons included.
    name = trimBlanks(s.substr(i + 1));
    return Ranged::Dat;
}

} // namespace

ParsedLine ListLineParser::parse(std::string_view line) {
    ParsedLine r;
    if (line.empty()) return r; // skip
    // The program's own lines, the bulk of most lists, in one pass: a name that does
    // not start like a DAT line or a comment, the last colon, two plain addresses and
    // nothing else. parseRangeLine and parseAddress give exactly this for such a line.
    const char c0 = line[0];
    // A line starting with a digit is left for readDat first, even when it is a row whose name
    // starts with a digit; if readDat turns it down, its colon sends it to ownGrammar at the end.
    if (!isDigit(c0) && !isBlank(c0) && c0 != '#' && c0 != '/') {
        const std::size_t colon = line.rfind(':');
        if (colon != std::string_view::npos) {
            std::size_t i = colon + 1;
            std::uint32_t a = 0, b = 0;
            if (readAddress(line, i, a) && i < line.size() && line[i] == '-') {
                const std::size_t endAt = i + 1;
                std::size_t j = endAt;
                // readAddress takes at most 15 characters, so the end text is within the
                // kMaxEndTextLength limit that parseRangeLine checks.
                if (readAddress(line, j, b) && j == line.size()) {
                    r.kind = LineKind::Range;
                    r.format = LineFormat::P2P;
                    r.name = line.substr(0, colon);
                    r.start = line.substr(colon + 1, i - colon - 1);
                    r.end = line.substr(endAt);
                    r.startNumber = a;
                    r.endNumber = b;
                    return r;
                }
            }
        }
    }
    if (isComment(line)) {
        if (endsInAddressRange(line)) return ownGrammar(line);
        r.comment = true;
        return r;
    }
    // Builds a range from numbers, with its texts written into start_ and end_, which the next
    // such line overwrites. An empty name becomes a view of listName_, so setListName also ends
    // the life of r.name.
    auto madeRange = [&](std::uint32_t first, std::uint32_t last, std::string_view name, LineFormat format) {
        r.kind = LineKind::Range;
        r.format = format;
        r.name = name.empty() ? std::string_view(listName_) : name;
        r.start = std::string_view(start_, formatIPv4(first, start_));
        r.end = std::string_view(end_, formatIPv4(last, end_));
        r.startNumber = first;
        r.endNumber = last;
    };

    std::uint32_t first = 0, last = 0;
    std::uint64_t level = 0;
    std::string_view datName;
    const Ranged ranged = readDat(line, first, last, level, datName);
    if (ranged == Ranged::Bare) {
        madeRange(first, last, {}, LineFormat::BareRange);
        return r;
    }
    if (ranged == Ranged::Dat) {
        madeRange(first, last, datName, LineFormat::Dat);
        // The texts and numbers made above stay and only the kind changes: level 127 loads, 128 is
        // reported as allowed.
        if (level > static_cast<std::uint64_t>(kDatMaxBlockLevel)) {
            r.kind = LineKind::Skip;
            r.allowed = true;
        }
        return r;
    }

    // Lines with a colon belong to the program's own grammar, so the forms below are tried only
    // without one.
    if (std::memchr(line.data(), ':', line.size()) == nullptr) {
        std::size_t i = 0;
        skipBlanks(line, i);
        if (readAddress(line, i, first)) {
            std::size_t j = i;
            if (j < line.size() && line[j] == '/') {
                ++j;
                unsigned bits = 0;
                // At most two digits are taken, so "/240" leaves a 0 behind, which fails the test
                // for the end of the line.
                const std::size_t digits = j;
                while (j < line.size() && isDigit(line[j]) && j - digits < 2) bits = bits * 10 + static_cast<unsigned>(line[j++] - '0');
                std::size_t k = j;
                skipBlanks(line, k);
                if (j > digits && bits <= 32 && k == line.size()) {
                    const std::uint32_t hostMask = bits == 0 ? 0xFFFFFFFFu : (bits == 32 ? 0u : (0xFFFFFFFFu >> bits));
                    madeRange(first & ~hostMask, (first & ~hostMask) | hostMask, {}, LineFormat::Cidr);
                    return r;
                }
            } else {
                skipBlanks(line, j);
                if (j == line.size()) {
                    madeRange(first, first, {}, LineFormat::Single);
                    return r;
                }
                if (line[j] == '-') {
                    ++j;
                    skipBlanks(line, j);
                    if (readAddress(line, j, last)) {
                        skipBlanks(line, j);
                        if (j == line.size()) {
                            madeRange(first, last, {}, LineFormat::BareRange);
                            return r;
                        }
                    }
                }
            }
        }
    }

    // "**END**" gets here too, since none of the forms above matches it.
    return ownGrammar(line);
}

} // namespace tq
