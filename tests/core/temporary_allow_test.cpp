#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "core/temporary_allow.h"

namespace {

std::uint32_t ip(const char* text) { return static_cast<std::uint32_t>(tq::parseAddress(text)); }

TEST(TemporaryAllow, FileLinesRoundTripAndBadLinesAreSkipped) {
    const std::string text = "100 192.0.2.1 192.0.2.1\n"
                             "200 198.51.100.0 198.51.100.255\r\n"
                             "nonsense\n"
                             "300 192.0.2.9 192.0.2.1\n"     // first above last
                             "-5 192.0.2.1 192.0.2.1\n"      // no negative time
                             "400 192.0.2.1 192.0.2.1 x\n"   // a fourth field
                             "500 1.2.3 1.2.3.4\n";          // not a whole address
    const auto allows = tq::parseTemporaryAllows(text);
    ASSERT_EQ(allows.size(), 2u);
    EXPECT_EQ(allows[0], (tq::TemporaryAllow{{ip("192.0.2.1"), ip("192.0.2.1")}, 100}));
    EXPECT_EQ(allows[1], (tq::TemporaryAllow{{ip("198.51.100.0"), ip("198.51.100.255")}, 200}));
    EXPECT_EQ(tq::parseTemporaryAllows(tq::formatTemporaryAllows(allows)), allows);
}

TEST(TemporaryAllow, WhatIsAllowedFollowsTheClock) {
    const std::vector<tq::TemporaryAllow> allows{{{ip("192.0.2.1"), ip("192.0.2.1")}, 100},
                                                 {{ip("192.0.2.5"), ip("192.0.2.9")}, 200}};
    EXPECT_TRUE(tq::activeAllows(allows, 99).contains(ip("192.0.2.1")));
    EXPECT_FALSE(tq::activeAllows(allows, 100).contains(ip("192.0.2.1"))) << "ends at its time";
    EXPECT_TRUE(tq::activeAllows(allows, 150).contains(ip("192.0.2.7")));
    EXPECT_TRUE(tq::activeAllows(allows, 200).empty());
    EXPECT_EQ(tq::nextExpiry(allows, 0), 100);
    EXPECT_EQ(tq::nextExpiry(allows, 100), 200);
    EXPECT_EQ(tq::nextExpiry(allows, 200), 0);
}

TEST(TemporaryAllow, DurationsAndTargets) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    for (const Case& c : {Case{"30s", 30}, Case{"15m", 900}, Case{"1h", 3600}, Case{"2d", 172800}, Case{"0s", {}},
                          Case{"1", {}}, Case{"h", {}}, Case{"-1h", {}}, Case{"1w", {}}, Case{"1.5h", {}},
                          Case{"99999999999d", {}}})
        EXPECT_EQ(tq::parseDuration(c.text), c.seconds) << c.text;
    EXPECT_EQ(tq::parseAllowTarget("192.0.2.1"), (tq::Span{ip("192.0.2.1"), ip("192.0.2.1")}));
    EXPECT_EQ(tq::parseAllowTarget("192.0.2.1-192.0.2.9"), (tq::Span{ip("192.0.2.1"), ip("192.0.2.9")}));
    for (const char* bad : {"192.0.2.9-192.0.2.1", "192.0.2", "192.0.2.1-", "256.0.0.1", "", "a.b.c.d"})
        EXPECT_FALSE(tq::parseAllowTarget(bad)) << bad;
}

} // namespace
