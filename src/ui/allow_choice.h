#pragma once

// "Allow this" from where a block is shown: for how long, and for the address alone or
// the whole range that holds it. Toolkit-free, so every view offers the same choices.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tq {

enum class AllowLength { QuarterHour, Hour, UntilRestart, Always };

struct AllowChoice {
    AllowLength length;
    std::string_view caption;
    std::int64_t seconds; // 0: no expiry of its own (until restart, always)
};

inline constexpr std::array<AllowChoice, 4> kAllowChoices{{
    {AllowLength::QuarterHour, "Allow for 15 minutes", 15 * 60},
    {AllowLength::Hour, "Allow for 1 hour", 60 * 60},
    {AllowLength::UntilRestart, "Allow until restart", 0},
    {AllowLength::Always, "Allow always", 0},
}};

struct AllowRequest {
    std::uint32_t address = 0;
    bool wholeRange = false; // the range of the active list that holds the address
    AllowLength length = AllowLength::Hour;
};

// The address a status line or log line is about: its first dotted IPv4 address (the
// one after "Connection Rejected: " and the like), never 0.0.0.0 or 127.0.0.1, which
// are not refused; nullopt for a line without one.
std::optional<std::uint32_t> refusedAddressInLine(std::string_view line);

} // namespace tq
