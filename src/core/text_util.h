#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// Wide sums (address totals) that no list can overflow.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Plain decimal text of a number (minus sign when negative, no grouping).
std::string decimal(std::int64_t v);
void appendDecimal(std::string& out, std::int64_t v);
void appendDecimal(std::string& out, Int128 v);

// Key text of a number: its decimal text with "0000000000" in front, cut to the
// last ten characters, so that text order of keys in 0..9999999999 is numeric order.
std::string keyText(std::int64_t v);
// Writes the ten key characters into out.
void keyChars(std::int64_t v, char out[10]);

// Numeric reading of a key text: leading blanks and zeros are skipped, then an
// optional sign and the decimal digits that follow are read; anything else ends
// the number. "0016909056" gives 16909056, "00000000-5" gives -5, "" gives 0.
std::int64_t keyValue(std::string_view text);

// True when text is exactly keyText(keyValue(text)).
bool isCanonicalKey(std::string_view text, std::int64_t value);

// ASCII case-insensitive three-way compare of two byte texts.
int compareNoCase(std::string_view a, std::string_view b);

// The text without the blanks, tabs and carriage returns around it.
std::string_view trimBlanks(std::string_view s);
// The text with ASCII capitals made small (other bytes as they are).
std::string asciiLower(std::string_view s);

} // namespace tq
