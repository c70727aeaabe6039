#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// Number of a dotted address text. Fields are plain decimal digits with optional
// blanks around them and are not limited to 0..255; fields after the fourth are
// ignored. Any text that cannot be read gives 0, as does a result beyond int64.
std::int64_t parseAddress(std::string_view text);

// Dotted text of an address number. Values outside 0..4294967295 use their low 32 bits.
std::string addressText(std::int64_t number);

// Writes the dotted text of a 32-bit address into out (at least 16 bytes) and
// returns its length. Used where a text must be made without allocating.
std::size_t formatIPv4(std::uint32_t value, char* out);

} // namespace tq
