/*
 * Checks how mergeRanges turns the rows of a RangeTable into pieces that are sorted, disjoint and
 * tied to a source row. A randomized test compares the pieces with the rows one address at a time,
 * and a fixed test covers keys outside the 32-bit address space.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/ip_address.h"
#include "core/merge_ranges.h"
#include "core/range_table.h"

namespace {

// Random overlapping, nested, adjacent and reversed ranges in a small address window,
// checked address by address against the rows themselves.
TEST(MergeRanges, PiecesHoldExactlyTheListedAddressesEachInsideItsRow) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        tq::RangeTable t;
        const int rows = static_cast<int>(rng() % 12);
        for (int i = 0; i < rows; ++i) {
            const std::int64_t a = 1000 + static_cast<std::int64_t>(rng() % 200);
            // The offset runs from -5 to 34. A reversed row such as 1010 to 1007 holds no address,
            // so it must not yield a piece.
            const std::int64_t b = a + static_cast<std::int64_t>(rng() % 40) - 5;  // sometimes reversed
            t.addRange("r", tq::addressText(a), tq::addressText(b), a, b);
        }
        const std::vector<tq::MergedRange> m = tq::mergeRanges(t);
        for (std::size_t i = 0; i < m.size(); ++i) {
            ASSERT_LE(m[i].first, m[i].last);
            if (i > 0) {
                ASSERT_GT(m[i].first, m[i - 1].last);  // sorted and disjoint
            }
            // Rows count from 1. These two asserts stop the test before a bad position reaches the
            // key look-ups below.
            ASSERT_GE(m[i].row, 1u);
            ASSERT_LE(m[i].row, t.count());
            EXPECT_LE(t.startKeyNumber(m[i].row), m[i].first);
            EXPECT_GE(t.endKeyNumber(m[i].row), m[i].last);
        }
        // Starts lie in 1000..1199 and ends reach at most 1233, so this window covers all rows
        // with a margin on both sides.
        for (std::int64_t addr = 990; addr < 1260; ++addr) {
            bool listed = false;
            for (std::size_t p = 1; p <= t.count(); ++p)
                listed = listed || (t.startKeyNumber(p) <= addr && addr <= t.endKeyNumber(p));
            bool inPiece = false;
            for (const auto& r : m) inPiece = inPiece || (r.first <= addr && addr <= r.last);
            ASSERT_EQ(listed, inPiece) << "round " << round << " address " << addr;
        }
    }
}

TEST(MergeRanges, KeysBeyondTheAddressSpaceAreCut) {
    tq::RangeTable t;
    t.addRange("wide", "x", "y", -50, 0x1FFFFFFFFLL);
    // Both keys lie above 0xFFFFFFFF, so nothing is left of this row after the cut.
    t.addRange("none", "x", "y", 0x100000005LL, 0x100000009LL);
    const auto m = tq::mergeRanges(t);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].first, 0u);
    EXPECT_EQ(m[0].last, 0xFFFFFFFFu);
    // Only the piece is cut; the row it points to keeps its wide end key.
    EXPECT_EQ(t.endKeyNumber(m[0].row), 0x1FFFFFFFFLL);
}

} // namespace
