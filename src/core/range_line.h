#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

enum class LineKind { End, Skip, Error, Range };

// Which grammar a list line was read with.
enum class LineFormat { None, P2P, Dat, Cidr, BareRange, Single };

// One parsed blocklist line. The views point into the line given to the parser, or
// into the parser itself (texts it made), and are valid until its next line.
struct ParsedLine {
    LineKind kind = LineKind::Skip;
    std::string_view name;
    std::string_view start;
    std::string_view end;
    // Filled by ListLineParser for a range: the numbers of start and end (parseAddress).
    std::int64_t startNumber = 0;
    std::int64_t endNumber = 0;
    LineFormat format = LineFormat::None;
    // A DAT line whose level marks the range as allowed: kind is Skip, the range is
    // in start/end and the numbers, and it is not to be loaded.
    bool allowed = false;
    // A comment line (starts with # or // and does not read as a row): kind is Skip.
    bool comment = false;
};

// Longest accepted end address text (the length of 255.255.255.255).
inline constexpr std::size_t kMaxEndTextLength = 15;

// Parses one line without its line end: "**END**" ends the list, an empty line is
// skipped, otherwise name (up to the last colon) and the first two dash-separated
// pieces of the rest. An end text over 15 characters, or an address part without
// a dash, makes the line an error line.
ParsedLine parseRangeLine(std::string_view line);

// name ":" start "-" end, nothing added or trimmed.
std::string formatRangeLine(std::string_view name, std::string_view start, std::string_view end);

// Highest DAT level that still blocks; above it the range is allowed.
inline constexpr int kDatMaxBlockLevel = 127;

// Reads the lines of any list format, detected line by line, so mixed files work:
//   - "**END**" and empty lines as parseRangeLine;
//   - a line starting (after blanks) with "#" or "//" is a comment and is skipped,
//     unless after its last colon come two dotted addresses "first-last" (blanks
//     around them allowed) and nothing else: a name may start that way, so such a
//     line is read as a row of the program's own grammar ("#1 Bad Corp:1.2.3.0-1.2.3.255");
//   - DAT "first - last , level , name" (blanks optional, name optional): a level
//     above 127 is an allowed range and is skipped;
//   - any other line with a colon: the program's own grammar, parseRangeLine, with
//     every result it gives (names, texts as written, error lines);
//   - CIDR "a.b.c.d/n", a bare range "first-last", a single address "a.b.c.d";
//   - anything else: parseRangeLine again, so lines without a colon that are none
//     of the above keep what they always gave (an error line, or a range with an
//     empty name and the texts as written).
// Addresses of the new forms are four decimal octets 0..255 of one to three
// digits (zero padding reads as decimal), with blanks allowed around them. Their
// rows get canonical texts made from the numbers; the name is the DAT name, else
// the list name given here (empty unless set).
class ListLineParser {
public:
    explicit ListLineParser(std::string_view listName = {}) : listName_(listName) {}
    void setListName(std::string_view name) { listName_.assign(name); }
    const std::string& listName() const { return listName_; }

    ParsedLine parse(std::string_view line);

private:
    std::string listName_;
    char start_[16] = {};
    char end_[16] = {};
};

} // namespace tq
