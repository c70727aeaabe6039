/*
 * Checks address sets and the subtraction of a set from named ranges, first on worked examples and
 * then on random input. Ranges include both ends. The random test keeps one flag per address of a
 * small window, works out the answer address by address and compares it with the pieces and with
 * the set operations. Spans become a merged set first, and that set is what is cut out of the
 * rows.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/address_set.h"

namespace tq {
namespace {

// Every test draws its addresses from a small window so that a plain array of
// flags can serve as the model of the address space.
constexpr std::uint32_t kBase = 4000000000u;
// The window lies above 2^31, where signed 32-bit comparisons would go wrong, and its end still
// fits into 32 bits.
constexpr std::uint32_t kWidth = 300;

// Ranges must lie inside the window, since the offset from kBase is used as an unchecked index.
// The 64-bit counter can step past a last address of 0xFFFFFFFF without wrapping to 0.
std::vector<bool> modelOf(const std::vector<NamedRange>& ranges) {
    std::vector<bool> m(kWidth, false);
    for (const NamedRange& r : ranges)
        for (std::uint64_t a = r.first; a <= r.last; ++a) m[a - kBase] = true;
    return m;
}

TEST(AddressSet, MergesOverlappingAndAdjacentSpansAndAnswersLookUps) {
    // The input is unsorted on purpose. 5..9 and 10..12 only touch and become 5..12, 20..30 and
    // 25..40 overlap and become 20..40, and the reversed span 50..49 is dropped.
    const AddressSet s = AddressSet::fromSpans({{20, 30}, {5, 9}, {10, 12}, {25, 40}, {50, 49}, {100, 100}});
    EXPECT_EQ(s.spans(), (std::vector<Span>{{5, 12}, {20, 40}, {100, 100}}));
    EXPECT_TRUE(s.contains(5));
    EXPECT_TRUE(s.contains(12));
    EXPECT_FALSE(s.contains(13));
    EXPECT_TRUE(s.contains(100));
    EXPECT_FALSE(s.contains(101));
    EXPECT_EQ(s.addressCount(), 8u + 21u + 1u);
    const AddressSet all = AddressSet::fromSpans({{0, 0xFFFFFFFFu}, {7, 9}});
    // The full space holds 2^32 addresses, one more than a 32-bit count can express.
    EXPECT_EQ(all.addressCount(), 4294967296ULL);
    EXPECT_TRUE(all.contains(0xFFFFFFFFu));
}

// Row b is swallowed whole and leaves no piece. Row c loses both ends of the address space, where
// first - 1 or last + 1 would wrap. The cut count is 3, the rows that lost something, not the 4
// excluded spans or the 5 pieces left.
TEST(AddressSet, SubtractionSplitsLikeExcludeAnIpAndKeepsNames) {
    const std::vector<NamedRange> rows{{"a", 0x0A000000, 0x0A0000FF}, {"b", 7, 7}, {"c", 0, 0xFFFFFFFFu}};
    const AddressSet out = AddressSet::fromSpans({{0x0A000005, 0x0A000005}, {7, 7}, {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}});
    std::size_t cut = 0;
    const std::vector<NamedRange> got = subtractAddresses(rows, out, &cut);
    EXPECT_EQ(cut, 3u);
    EXPECT_EQ(got, (std::vector<NamedRange>{{"a", 0x0A000000, 0x0A000004},
                                            {"a", 0x0A000006, 0x0A0000FF},
                                            {"c", 1, 6},
                                            {"c", 8, 0x0A000004},
                                            {"c", 0x0A000006, 0xFFFFFFFEu}}));
}

TEST(AddressSet, SubtractionMatchesABruteForceModel) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<std::uint32_t> at(kBase, kBase + kWidth - 1);
    std::uniform_int_distribution<std::uint32_t> len(0, 40);
    for (int round = 0; round < 300; ++round) {
        std::vector<NamedRange> rows;
        std::vector<Span> allowed;
        const int nRows = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < nRows; ++i) {
            const std::uint32_t a = at(rng);
            // Names are unique within a round, so pieces can be traced to their row even where
            // rows overlap. The end is clipped to the window to keep the model's indexes valid.
            rows.push_back({"r" + std::to_string(i), a, std::min(a + len(rng), kBase + kWidth - 1)});
        }
        const int nAllowed = static_cast<int>(rng() % 6);
        for (int i = 0; i < nAllowed; ++i) {
            const std::uint32_t a = at(rng);
            allowed.push_back({a, std::min(a + len(rng), kBase + kWidth - 1)});
        }
        const AddressSet out = AddressSet::fromSpans(allowed);
        const std::vector<NamedRange> got = subtractAddresses(rows, out);

        // Per name: exactly the addresses of that row that the allow-list does not hold.
        for (const NamedRange& row : rows) {
            std::vector<bool> want(kWidth, false);
            // The expected flags come from the raw allowed spans and not from the merged set, so a
            // merging error shows as well.
            for (std::uint64_t a = row.first; a <= row.last; ++a) {
                bool isAllowed = false;
                for (const Span& s : allowed) isAllowed = isAllowed || (a >= s.first && a <= s.last);
                want[a - kBase] = !isAllowed;
            }
            std::vector<NamedRange> pieces;
            for (const NamedRange& g : got)
                if (g.name == row.name) pieces.push_back(g);
            EXPECT_EQ(modelOf(pieces), want) << "round " << round << " row " << row.name;
            // Pieces never touch each other: each was split at an allowed address.
            for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_GT(pieces[i].first, pieces[i - 1].last + 1);
        }
        // Set arithmetic agrees with the same model.
        const AddressSet rowSet = AddressSet::fromRanges(rows);
        std::vector<bool> want = modelOf(rows);
        std::vector<bool> inOut(kWidth, false);
        for (const Span& s : allowed)
            for (std::uint64_t a = s.first; a <= s.last; ++a) inOut[a - kBase] = true;
        for (std::uint32_t i = 0; i < kWidth; ++i) {
            EXPECT_EQ(rowSet.minus(out).contains(kBase + i), want[i] && !inOut[i]);
            EXPECT_EQ(rowSet.intersect(out).contains(kBase + i), want[i] && inOut[i]);
            EXPECT_EQ(rowSet.unite(out).contains(kBase + i), want[i] || inOut[i]);
        }
    }
}

} // namespace
} // namespace tq
