#include "core/merge_ranges.h"

#include <algorithm>

#include "core/range_table.h"

namespace tq {

std::vector<MergedRange> mergeRanges(const RangeTable& table) {
    constexpr std::int64_t kTop = 0xFFFFFFFFLL;
    const std::size_t n = table.count();
    std::vector<MergedRange> rows;
    rows.reserve(n);
    for (std::size_t pos = 1; pos <= n; ++pos) {
        const std::int64_t s = std::max<std::int64_t>(table.startKeyNumber(pos), 0);
        const std::int64_t e = std::min(table.endKeyNumber(pos), kTop);
        if (s > e) continue;
        rows.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(pos)});
    }
    // Start order; among equal starts the widest first, so it takes the piece whole.
    std::sort(rows.begin(), rows.end(), [](const MergedRange& a, const MergedRange& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.last != b.last) return a.last > b.last;
        return a.row < b.row;
    });
    std::vector<MergedRange> out;
    out.reserve(rows.size());
    for (const MergedRange& r : rows) {
        if (out.empty() || r.first > out.back().last) {
            out.push_back(r);
        } else if (r.last > out.back().last) {
            // Only the part beyond what is already covered is new.
            out.push_back({out.back().last + 1, r.last, r.row});
        }
    }
    return out;
}

} // namespace tq
