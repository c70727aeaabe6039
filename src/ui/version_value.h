#pragma once

#include <optional>
#include <string_view>

namespace tq {

// Numeric value of a blocklist version text: the decimal number at the start of
// "0" + text (digits, an optional fraction, an optional exponent), blanks and
// tabs anywhere ignored, reading stopped at the first character that cannot
// continue the number. "" and "abc" are 0, "1.10" is 1.1, "12b" is 12.
// Empty when the number cannot be represented (for example "1e999").
std::optional<double> versionValue(std::string_view text);

// True when the server's version is newer than the stored one, or when either
// value cannot be read.
bool versionIsNewer(std::string_view stored, std::string_view server);

} // namespace tq
