/*
 * Covers allows that end at a set time and allows added for good. The first tests work on text and
 * numbers alone, with the current time passed in as an argument. The AllowFiles tests use a real
 * folder and hand the code a writer that counts its calls, so they can tell a refused change from
 * a written one. The last test finds the row of a RangeTable that an address belongs to.
 */
#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "core/open_file.h"
#include "core/range_table.h"
#include "core/temporary_allow.h"

#include <filesystem>
#include <fstream>

namespace {

// The result is not checked, so pass only whole, well-formed addresses.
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
    // A bad line costs only itself: the two good ones are kept in their order, whichever line
    // ending they have.
    ASSERT_EQ(allows.size(), 2u);
    EXPECT_EQ(allows[0], (tq::TemporaryAllow{{ip("192.0.2.1"), ip("192.0.2.1")}, 100}));
    EXPECT_EQ(allows[1], (tq::TemporaryAllow{{ip("198.51.100.0"), ip("198.51.100.255")}, 200}));
    // Round trip: the formatter must write lines the parser accepts, with the same end times and
    // spans.
    EXPECT_EQ(tq::parseTemporaryAllows(tq::formatTemporaryAllows(allows)), allows);
}

TEST(TemporaryAllow, WhatIsAllowedFollowsTheClock) {
    const std::vector<tq::TemporaryAllow> allows{{{ip("192.0.2.1"), ip("192.0.2.1")}, 100},
                                                 {{ip("192.0.2.5"), ip("192.0.2.9")}, 200}};
    EXPECT_TRUE(tq::activeAllows(allows, 99).contains(ip("192.0.2.1")));
    EXPECT_FALSE(tq::activeAllows(allows, 100).contains(ip("192.0.2.1"))) << "ends at its time";
    EXPECT_TRUE(tq::activeAllows(allows, 150).contains(ip("192.0.2.7")));
    // Both have ended at 200, since an allow holds only while the time is less than its end.
    EXPECT_TRUE(tq::activeAllows(allows, 200).empty());
    EXPECT_EQ(tq::nextExpiry(allows, 0), 100);
    // An end equal to the time asked about is already past, so 100 gives 200. With nothing left to
    // end the answer is 0.
    EXPECT_EQ(tq::nextExpiry(allows, 100), 200);
    EXPECT_EQ(tq::nextExpiry(allows, 200), 0);
}

TEST(TemporaryAllow, DurationsAndTargets) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // A duration is a whole number above 0 with one unit: 15m is 15 * 60 = 900. The last case
    // would come to about 8.6e15 seconds, which still fits 64 bits, so it is refused by a lower
    // limit than the type's.
    for (const Case& c : {Case{"30s", 30}, Case{"15m", 900}, Case{"1h", 3600}, Case{"2d", 172800}, Case{"0s", {}},
                          Case{"1", {}}, Case{"h", {}}, Case{"-1h", {}}, Case{"1w", {}}, Case{"1.5h", {}},
                          Case{"99999999999d", {}}})
        EXPECT_EQ(tq::parseDuration(c.text), c.seconds) << c.text;
    // A single address becomes a span whose two ends are the same.
    EXPECT_EQ(tq::parseAllowTarget("192.0.2.1"), (tq::Span{ip("192.0.2.1"), ip("192.0.2.1")}));
    EXPECT_EQ(tq::parseAllowTarget("192.0.2.1-192.0.2.9"), (tq::Span{ip("192.0.2.1"), ip("192.0.2.9")}));
    // Refused in turn: ends in the wrong order, three parts, a missing end, a part above 255,
    // nothing at all, and letters.
    for (const char* bad : {"192.0.2.9-192.0.2.1", "192.0.2", "192.0.2.1-", "256.0.0.1", "", "a.b.c.d"})
        EXPECT_FALSE(tq::parseAllowTarget(bad)) << bad;
}

} // namespace

namespace {

// Gives each test an empty folder named after it, removed again by the destructor.
class AllowFiles : public ::testing::Test {
protected:
    AllowFiles() {
        dir_ = std::filesystem::temp_directory_path() /
               ("tq_allow_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~AllowFiles() override { std::filesystem::remove_all(dir_); }
    std::string read(const char* name) const {
        std::string text;
        tq::readWholeFile(dir_ / name, text);
        return text;
    }
    // Writes as the program does, counting the writes.
    tq::FileWriter writer() {
        // The writer captures this, so it must not be used after the fixture is gone. It replaces
        // the whole file, so callers have to pass the complete new content.
        return [this](const std::filesystem::path& file, std::string_view bytes, std::string&) {
            ++writes_;
            std::ofstream(file, std::ios::binary) << bytes;
            return true;
        };
    }
    std::filesystem::path dir_;
    int writes_ = 0;
};

TEST_F(AllowFiles, AnAllowForAWhileJoinsTheFileAndEndedOnesLeave) {
    std::ofstream(dir_ / "allow-for.txt") << "100 10.0.0.1 10.0.0.1\n5000 10.0.0.2 10.0.0.9\n";
    std::string error;
    // 7000 is the end of the new allow and 200 the current time. The row ending at 100 is dropped
    // in the same write, the one ending at 5000 stays, and the new one goes last.
    ASSERT_TRUE(tq::addTemporaryAllow(dir_, {ip("10.1.0.0"), ip("10.1.0.255")}, 7000, 200, writer(), error));
    EXPECT_EQ(tq::readTemporaryAllows(dir_),
              (std::vector<tq::TemporaryAllow>{{{ip("10.0.0.2"), ip("10.0.0.9")}, 5000},
                                               {{ip("10.1.0.0"), ip("10.1.0.255")}, 7000}}));
}

TEST_F(AllowFiles, ForGoodALineIsAddedAfterWhatTheAllowListHolds) {
    std::string error;
    // No allow-list yet: one is made.
    ASSERT_TRUE(tq::addToAllowList(dir_, {ip("10.0.0.5"), ip("10.0.0.5")}, "Home: NAS", writer(), error));
    // A colon separates name and range in this format, so the one in the name becomes a blank,
    // giving two blanks in a row.
    EXPECT_EQ(read("allow.p2p"), "Home  NAS:10.0.0.5-10.0.0.5\r\n");
    // This file has no line break at its end. One must be added first, or the Office row would run
    // on from the Printer row.
    std::ofstream(dir_ / "allow.p2p", std::ios::binary) << "Printer:10.0.0.7-10.0.0.7";
    ASSERT_TRUE(tq::addToAllowList(dir_, {ip("10.2.0.0"), ip("10.2.255.255")}, "Office", writer(), error));
    EXPECT_EQ(read("allow.p2p"), "Printer:10.0.0.7-10.0.0.7\r\nOffice:10.2.0.0-10.2.255.255\r\n");
    // An allow-list that cannot be read is never replaced by the one new line.
    std::filesystem::remove(dir_ / "allow.p2p");
    // A folder in place of the file makes a path that exists but cannot be read as a file.
    std::filesystem::create_directory(dir_ / "allow.p2p");
    const int before = writes_;
    EXPECT_FALSE(tq::addToAllowList(dir_, {ip("10.0.0.5"), ip("10.0.0.5")}, "x", writer(), error));
    // The unchanged count shows that the writer was not even called.
    EXPECT_EQ(writes_, before);
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST(TemporaryAllow, TheWholeRangeIsTheNarrowestRowHoldingTheAddress) {
    tq::RangeTable table;
    table.addRange("Wide", "10.0.0.0", "10.255.255.255");
    table.addRange("Narrow", "10.1.2.0", "10.1.2.255");
    table.addRange("Elsewhere", "172.16.0.0", "172.16.0.255");
    const auto held = tq::narrowestRangeHolding(table, ip("10.1.2.3"));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->name, "Narrow");
    EXPECT_EQ(held->span, (tq::Span{ip("10.1.2.0"), ip("10.1.2.255")}));
    EXPECT_EQ(tq::narrowestRangeHolding(table, ip("10.9.0.1"))->name, "Wide");
    EXPECT_FALSE(tq::narrowestRangeHolding(table, ip("192.168.0.1")).has_value());
}

} // namespace
