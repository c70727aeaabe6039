#pragma once

#include <cstdint>
#include <vector>

namespace tq {

class RangeTable;

// One piece of the listed address space: every address first..last is held by the
// row at `row` (1-based table position), so an event on any of them can name it.
struct MergedRange {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t row;
    friend bool operator==(const MergedRange&, const MergedRange&) = default;
};

// The table's ranges as sorted, disjoint pieces that together hold exactly the
// addresses some row holds (start key <= address <= end key, keys cut to 0..2^32-1).
// Overlapping rows are cut where the next row reaches beyond the current one, so
// each piece lies inside its own row. Rows whose keys hold no address are left out.
std::vector<MergedRange> mergeRanges(const RangeTable& table);

} // namespace tq
