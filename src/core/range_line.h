#pragma once

#include <string>
#include <string_view>

namespace tq {

enum class LineKind { End, Skip, Error, Range };

// One parsed blocklist line. The views point into the line given to ParseRangeLine.
struct ParsedLine {
    LineKind kind = LineKind::Skip;
    std::string_view name;
    std::string_view start;
    std::string_view end;
};

// Longest accepted end address text (the length of 255.255.255.255).
inline constexpr std::size_t kMaxEndTextLength = 15;

// Parses one line without its line end: "**END**" ends the list, an empty line is
// skipped, otherwise name (up to the last colon) and the first two dash-separated
// pieces of the rest. An end text over 15 characters, or an address part without
// a dash, makes the line an error line.
ParsedLine ParseRangeLine(std::string_view line);

// name ":" start "-" end, nothing added or trimmed.
std::string FormatRangeLine(std::string_view name, std::string_view start, std::string_view end);

} // namespace tq
