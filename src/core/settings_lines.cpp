/*
 * Cuts the settings text into its fixed line positions and converts the numbers on them:
 * leadingNumber skips the blank that numberLine puts in front, so a written number within int
 * range reads back unchanged.
 */
#include "core/settings_lines.h"

#include <limits>

namespace tq {

SettingsLines splitSettingsLines(std::string_view data) {
    SettingsLines out;
    std::size_t start = 0;
    for (std::size_t line = 0; line < out.size() && start < data.size(); ++line) {
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::size_t stop = end;
        if (stop > start && data[stop - 1] == '\r') --stop;
        out[line].assign(data.substr(start, stop - start));
        // When no LF is left, end is data.size(), so start passes the end and the loop stops; the
        // remaining entries stay empty.
        start = end + 1;
    }
    return out;
}

long long leadingNumber(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    long long value = 0;
    // Capping after each digit keeps value at or below the int limit, so the next multiplication
    // by ten fits a long long.
    constexpr long long cap = std::numeric_limits<int>::max();
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > cap) value = cap; // a silly long number stays a large number, never overflows
    }
    return negative ? -value : value;
}

std::string numberLine(long long value) {
    return " " + std::to_string(value) + " ";
}

int boundAggression(long long value) {
    if (value > 100) return 100;
    if (value < 0) return 10;
    return static_cast<int>(value);
}

} // namespace tq
