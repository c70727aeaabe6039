#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

class RangeTable;

// A run of addresses first..last.
struct AddressInterval {
    std::uint32_t first;
    std::uint32_t last;
};

// The addresses the table's rows hold, as sorted intervals that neither overlap
// nor touch (overlapping and adjacent ranges joined). Built from mergeRanges, so
// it holds exactly the addresses the kernel enforcement holds.
std::vector<AddressInterval> unionIntervals(const RangeTable& table);

// Longest name a joined range gets.
inline constexpr std::size_t kUnionNameLimit = 255;

// The union with names: each interval named by the names of the rows inside it,
// each name once, in table order, joined with "; ". A name that would pass the
// limit is left out whole and the name ends in "; ..." instead; a single name over
// the limit is cut (never inside a UTF-8 character) and ends in "...".
class RangeUnion {
public:
    std::size_t size() const { return intervals_.size(); }
    const AddressInterval& interval(std::size_t i) const { return intervals_[i]; }
    std::string_view name(std::size_t i) const {
        return std::string_view(names_).substr(nameAt_[i], nameAt_[i + 1] - nameAt_[i]);
    }

private:
    friend RangeUnion unionRanges(const RangeTable& table, std::size_t nameLimit);
    std::vector<AddressInterval> intervals_;
    std::vector<std::size_t> nameAt_; // size() + 1 offsets into names_
    std::string names_;
};

RangeUnion unionRanges(const RangeTable& table, std::size_t nameLimit = kUnionNameLimit);

// Merge Overlapping: replaces the table's rows by the union of their ranges (texts
// in canonical form), then sorts the table by its current sort column. Returns the
// number of rows now in the table.
std::size_t mergeOverlapping(RangeTable& table);

// One CIDR block: base address and prefix length.
struct CidrBlock {
    std::uint32_t base;
    unsigned prefix;
};

// Calls f(CidrBlock) for the fewest CIDR blocks that together hold exactly
// first..last (first <= last), in address order; no block is wider than
// /minPrefix (hash:net sets, for example, take no /0).
template <typename F>
void forEachCidr(std::uint32_t first, std::uint32_t last, unsigned minPrefix, F&& f) {
    std::uint64_t at = first;
    const std::uint64_t stop = static_cast<std::uint64_t>(last) + 1;
    const std::uint64_t widest = std::uint64_t{1} << (32 - (minPrefix > 32 ? 32 : minPrefix));
    while (at < stop) {
        std::uint64_t size = at == 0 ? (std::uint64_t{1} << 32) : (at & (~at + 1)); // alignment of at
        while (size > widest || at + size > stop) size >>= 1;
        unsigned prefix = 32;
        for (std::uint64_t s = size; s > 1; s >>= 1) --prefix;
        f(CidrBlock{static_cast<std::uint32_t>(at), prefix});
        at += size;
    }
}

} // namespace tq
