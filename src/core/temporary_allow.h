#pragma once

// Allows that end by themselves ("allow for an hour"): kept in a file of their own in the
// program folder until they expire, and cut out of what is refused like the allow-list.
// One allow a line: "EXPIRES FIRST LAST", EXPIRES in seconds since 1970 (UTC).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_set.h"
#include "core/list_build.h"

namespace tq {

inline constexpr std::string_view kTemporaryAllowFileName = "allow-for.txt";

struct TemporaryAllow {
    Span span;
    std::int64_t expiresEpoch = 0;
    friend bool operator==(const TemporaryAllow&, const TemporaryAllow&) = default;
};

// Lines that are not "EXPIRES FIRST LAST" are skipped.
std::vector<TemporaryAllow> parseTemporaryAllows(std::string_view text);
std::string formatTemporaryAllows(const std::vector<TemporaryAllow>& allows);
// The folder's file (none: no allows; a file over 1 MB is not read).
std::vector<TemporaryAllow> readTemporaryAllows(const std::filesystem::path& folder);

// The addresses allowed at `now`.
AddressSet activeAllows(const std::vector<TemporaryAllow>& allows, std::int64_t now);
// The first expiry after `now`, when what is allowed changes next; 0: never.
std::int64_t nextExpiry(const std::vector<TemporaryAllow>& allows, std::int64_t now);

// "30s", "15m", "1h", "2d" in seconds (at most ten years); nullopt for anything else.
std::optional<std::int64_t> parseDuration(std::string_view text);
// "a.b.c.d" or "a.b.c.d-e.f.g.h" (first not above last); nullopt for anything else.
std::optional<Span> parseAllowTarget(std::string_view text);

// Adds an allow of span until `expires` to the folder's file, written whole through
// `write`; allows ended by `now` leave it. False with the reason when it cannot be written.
bool addTemporaryAllow(const std::filesystem::path& folder, const Span& span, std::int64_t expires, std::int64_t now,
                       const FileWriter& write, std::string& error);
// Adds "name:first-last" to the folder's allow-list, after what it holds. An allow-list
// that is there but cannot be read is left alone (false), never replaced by the one line.
bool addToAllowList(const std::filesystem::path& folder, const Span& span, std::string_view name,
                    const FileWriter& write, std::string& error);

class RangeTable;
struct HoldingRange {
    Span span;
    std::string name;
};
// The narrowest of the table's ranges that holds the address (what "the whole range"
// means where a refusal is shown); nullopt when none does. A walk over the rows: for a
// click, not for every packet.
std::optional<HoldingRange> narrowestRangeHolding(const RangeTable& table, std::uint32_t address);

} // namespace tq
