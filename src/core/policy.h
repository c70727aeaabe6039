#pragma once

// What is blocked, as one value every enforcer takes: the window's guard, the kernel
// backends, the sweep of open connections, tqtool and the service. Built here and
// nowhere else, so the paths cannot drift apart.

#include <cstdint>
#include <span>
#include <vector>

#include "core/address_set.h"
#include "core/merge_ranges.h"

namespace tq {

class RangeTable;

// Addresses the look-up never answers, whatever range holds them.
inline constexpr std::uint32_t kExemptAddresses[] = {0x00000000u, 0x7F000001u}; // 0.0.0.0, 127.0.0.1

// The port the "allow port 80" option lets through.
inline constexpr std::uint16_t kHttpPort = 80;

struct Policy {
    // The refused addresses: sorted, disjoint pieces, each naming the table row (1-based,
    // as sent) that holds it. Empty when blocking is off.
    std::vector<MergedRange> pieces;
    // Connections to port 80 of a listed address, and the packets that answer them, pass.
    bool allowHttp = false;
    // Blocking off: nothing is refused (pieces is empty).
    bool blockingOn = true;
    // Also report the TCP connections let through (the connection log is on), so the log
    // holds the same lines whoever enforces.
    bool reportAllowed = false;
};

// The pieces with every address of `out` and the exempt addresses taken away; a piece
// that loses an inside part is split, both parts keeping its row.
std::vector<MergedRange> cutPieces(std::span<const MergedRange> pieces, const AddressSet* out);

// The table's ranges, minus the allow-list (nullptr: none), minus the exempt addresses.
Policy makePolicy(const RangeTable& table, const AddressSet* allowed, bool allowHttp, bool blockingOn);

// The piece holding the address, or nullptr.
const MergedRange* findPiece(std::span<const MergedRange> pieces, std::uint32_t address);

enum class Verdict : std::uint8_t {
    Pass,        // not listed
    AllowedHttp, // listed, but to port 80 with the option on
    Refuse,
};

// What every enforcer decides for a connection to address:port (the remote end).
Verdict verdictFor(const Policy& policy, std::uint32_t address, std::uint16_t port);

} // namespace tq
