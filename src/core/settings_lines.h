#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tq {

// The settings file's text: sixteen lines, one option each.
inline constexpr int kSettingsLineCount = 16;
using SettingsLines = std::array<std::string, kSettingsLineCount>;

// The first sixteen lines of the file's bytes; a line ends at LF, and a CR at its end
// is dropped. Lines the file does not reach are empty; anything after the sixteenth is ignored.
SettingsLines splitSettingsLines(std::string_view data);

// The number at the start of a line after any blanks: an optional sign and the digits
// that follow; whatever comes after is ignored ("150%" reads 150, " 1 " reads 1, "" reads 0).
// A longer number than an int holds reads as the largest int (with its sign).
long long leadingNumber(std::string_view line);

// A flag or integer line: the number with one blank before and one after (" 1 ").
std::string numberLine(long long value);

// Line 4 bounds: above 100 becomes 100, below 0 becomes 10.
int boundAggression(long long value);

} // namespace tq
