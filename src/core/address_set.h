#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// Addresses first..last, both included.
struct Span {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// A range with its name, as the list builder carries it.
struct NamedRange {
    std::string name;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    friend bool operator==(const NamedRange&, const NamedRange&) = default;
};

// A set of IPv4 addresses kept as sorted, disjoint, non-adjacent spans, so a look-up
// is one binary search and set arithmetic is a merge walk.
class AddressSet {
public:
    AddressSet() = default;
    // Any spans, overlapping or not, in any order.
    static AddressSet fromSpans(std::vector<Span> spans);
    static AddressSet fromRanges(const std::vector<NamedRange>& ranges);

    bool empty() const { return spans_.empty(); }
    bool contains(std::uint32_t address) const;
    const std::vector<Span>& spans() const { return spans_; }
    // Number of addresses held (up to 2^32).
    std::uint64_t addressCount() const;

    AddressSet unite(const AddressSet& other) const;
    AddressSet minus(const AddressSet& other) const;
    AddressSet intersect(const AddressSet& other) const;

    friend bool operator==(const AddressSet&, const AddressSet&) = default;

private:
    std::vector<Span> spans_;
};

// Every range with the addresses of `out` taken away: a range that loses its
// start or end is trimmed, one that loses an inside part is split into pieces that
// keep its name, one that loses everything is dropped. The order of the ranges is
// kept; pieces of one range follow each other in address order. `cut` (optional)
// receives the number of ranges that were changed or dropped.
std::vector<NamedRange> subtractAddresses(const std::vector<NamedRange>& ranges, const AddressSet& out,
                                          std::size_t* cut = nullptr);

// The same, in place.
void subtractAddressesInPlace(std::vector<NamedRange>& ranges, const AddressSet& out, std::size_t* cut = nullptr);

} // namespace tq
