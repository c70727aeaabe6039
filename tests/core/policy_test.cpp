/*
 * Checks the path from a range table to a verdict on a connection, and the counting of repeated
 * flows. makePolicy turns the table and an optional allow-list into pieces, findPiece searches
 * them for an address, and verdictFor combines that with the port. cutPieces is tested on
 * hand-made pieces, FlowCounter on hand-set times. Pieces refer to rows by position, so the table
 * must keep its order while a policy is compared with it.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/flow_counter.h"
#include "core/ip_address.h"
#include "core/policy.h"
#include "core/range_table.h"

namespace {

constexpr std::uint32_t kLoop = 0x7F000000u; // 127.0.0.0

// What the policy refuses is exactly what the window's look-up names: random tables
// around 127.0.0.1 and 0.0.0.0, random allow-lists, every address checked both ways.
TEST(Policy, RefusesExactlyWhatTheLookUpNames) {
    std::mt19937 rng(11);
    for (int round = 0; round < 150; ++round) {
        const std::uint32_t base = round % 2 ? kLoop : 0u;
        tq::RangeTable t;
        for (int i = 0, rows = static_cast<int>(rng() % 8); i < rows; ++i) {
            const std::int64_t a = std::int64_t{base} + static_cast<std::int64_t>(rng() % 60);
            const std::int64_t b = a + static_cast<std::int64_t>(rng() % 20);
            t.addRange("r" + std::to_string(i), tq::addressText(a), tq::addressText(b), a, b);
        }
        std::vector<tq::Span> allowSpans;
        for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) {
            const std::uint32_t a = base + static_cast<std::uint32_t>(rng() % 60);
            // Spans hold one to four addresses and may overlap each other.
            allowSpans.push_back({a, a + static_cast<std::uint32_t>(rng() % 4)});
        }
        const tq::AddressSet allowed = tq::AddressSet::fromSpans(allowSpans);
        t.findRangeName("1.2.3.4"); // the look-up sorts the table; rows are named after that
        const tq::Policy p = tq::makePolicy(t, &allowed, false, true);
        for (std::size_t i = 1; i < p.pieces.size(); ++i) ASSERT_GT(p.pieces[i].first, p.pieces[i - 1].last);
        // Rows end at base + 78 at most and allowed spans at base + 62, so 90 addresses also cover
        // the unlisted space behind them.
        for (std::uint32_t addr = base; addr < base + 90; ++addr) {
            // The look-up knows nothing of the allow-list, so allowed addresses are taken out
            // here. Row names are "r" plus a number and cannot be mistaken for "nomatch".
            const bool named = t.findRangeName(tq::addressText(addr)) != "nomatch" && !allowed.contains(addr);
            const tq::MergedRange* piece = tq::findPiece(p.pieces, addr);
            ASSERT_EQ(named, piece != nullptr) << tq::addressText(addr) << " round " << round;
            if (piece) {
                EXPECT_LE(t.startKeyNumber(piece->row), addr);
                EXPECT_GE(t.endKeyNumber(piece->row), addr);
            }
        }
    }
}

TEST(Policy, CutSplitsAPieceAndKeepsItsRow) {
    const std::vector<tq::MergedRange> pieces = {{kLoop, kLoop + 255, 4}, {kLoop + 300, kLoop + 300, 5}};
    // The second span covers the whole one-address piece of row 5, which must therefore vanish
    // instead of leaving an empty piece.
    const tq::AddressSet out = tq::AddressSet::fromSpans({{kLoop + 10, kLoop + 19}, {kLoop + 300, kLoop + 300}});
    const std::vector<tq::MergedRange> want = {
        {kLoop, kLoop, 4}, {kLoop + 2, kLoop + 9, 4}, {kLoop + 20, kLoop + 255, 4}}; // .1 is exempt
    EXPECT_EQ(tq::cutPieces(pieces, &out), want);
    // The whole address space, cut at both exempt addresses and nothing else.
    const std::vector<tq::MergedRange> all = {{0, 0xFFFFFFFFu, 1}};
    const std::vector<tq::MergedRange> wantAll = {{1, kLoop, 1}, {kLoop + 2, 0xFFFFFFFFu, 1}};
    EXPECT_EQ(tq::cutPieces(all, nullptr), wantAll);
}

TEST(Policy, VerdictsForPortAndBlocking) {
    tq::RangeTable t;
    t.addRange("Bad", "10.1.0.0", "10.1.0.255", 0x0A010000, 0x0A0100FF);
    struct Case {
        bool allowHttp, blockingOn;
        std::uint32_t address;
        std::uint16_t port;
        tq::Verdict want;
    } cases[] = {
        {false, true, 0x0A010005, 80, tq::Verdict::Refuse},
        {true, true, 0x0A010005, 80, tq::Verdict::AllowedHttp},
        {true, true, 0x0A010005, 443, tq::Verdict::Refuse},
        {true, true, 0x0A020005, 80, tq::Verdict::Pass},
        {false, false, 0x0A010005, 443, tq::Verdict::Pass},
    };
    for (const Case& c : cases) {
        // The HTTP and blocking switches are fixed when a policy is made, so each case builds its
        // own from the same table.
        const tq::Policy p = tq::makePolicy(t, nullptr, c.allowHttp, c.blockingOn);
        EXPECT_EQ(tq::verdictFor(p, c.address, c.port), c.want) << c.address << ":" << c.port;
        // With blocking off the policy carries no pieces at all, so even a listed address passes.
        if (!c.blockingOn) {
            EXPECT_TRUE(p.pieces.empty());
        }
    }
}

TEST(FlowCounter, RepeatsWithinAMinuteRaiseTheFlowsOwnCount) {
    constexpr std::int64_t s = 1'000'000'000;
    tq::FlowCounter f;
    const tq::FlowKey syn{1, 6, 40000, 0x0A010005};
    EXPECT_TRUE(f.note(syn, 0).fresh);
    for (std::int64_t t : {1, 3, 7}) EXPECT_FALSE(f.note(syn, t * s).fresh); // SYN retries
    // The quiet time runs from the last sighting, not the first: 66 s is 59 s after the packet at
    // 7 s. The notes at 0, 1, 3, 7 and 66 s make five.
    EXPECT_EQ(f.note(syn, 66 * s).count, 5u);       // within a minute of the last one
    EXPECT_TRUE(f.note({0, 6, 40000, 0x0A010005}, 66 * s).fresh); // other direction
    EXPECT_TRUE(f.note({1, 17, 40000, 0x0A010005}, 66 * s).fresh); // other protocol
    EXPECT_TRUE(f.note(syn, 127 * s).fresh);        // quiet for over a minute: a new flow
    // This counts flows begun, not distinct keys: syn counts twice because it came back after 61 s
    // of quiet, plus the other direction and the other protocol.
    EXPECT_EQ(f.flows(), 4u);

    // Beyond its memory the counter still counts every new flow, and forgets expired ones.
    tq::FlowCounter small(s, 4);
    // Only four flows fit, yet addresses 4 to 9 are still reported as fresh and counted.
    for (std::uint32_t a = 0; a < 10; ++a) EXPECT_TRUE(small.note({0, 17, 53, a}, 0).fresh);
    EXPECT_EQ(small.tracked(), 4u);
    // The quiet time here is one second, so at 5 s the four remembered flows have expired and make
    // room; only this new one stays tracked, and the total becomes 10 + 1.
    EXPECT_TRUE(small.note({0, 17, 53, 99}, 5 * s).fresh);
    EXPECT_EQ(small.tracked(), 1u);
    EXPECT_EQ(small.flows(), 11u);
}

} // namespace
