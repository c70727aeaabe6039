/*
 * Reloads a blocklist from small temporary files and checks the table, the counters, the status
 * text and the order of calls to the host. The fake host logs the calls as texts, so one
 * comparison covers both what was called and when. A reload clears the status, announces itself,
 * fills and sorts the table with a progress point every 25 ranges, and then runs the guard pass,
 * the timer and the settings. The table is shared: a host that reports row counts needs its table
 * pointer set before the reload. Throttling is tested with clocks moved by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "core/yield_throttle.h"

using tq::Column;

namespace {

// The three addresses differ so that the banner test can check their order.
const tq::BannerSites kSites{"http://mirror.example/", "http://home.example/", "http://forum.example/"};

// Records every call the load makes outside the core, in order.
struct FakeHost : tq::ReloadHost {
    std::string status;
    std::vector<std::string> events;
    // The third counter starts at "0", which lets a test see that a reload leaves it alone.
    std::string counters[3] = {"", "", "0"};
    tq::RangeTable* table = nullptr;
    void clearStatus() override { status.clear(); events.push_back("clear"); }
    void appendStatus(std::string_view t) override { status.append(t); }
    void setCounter(int i, std::string_view t) override { counters[i] = std::string(t); }
    // The text is logged without a prefix, so progress shows up as "Status: Loading (25)" among
    // the other events.
    void setManagerStatus(std::string_view t) override { events.emplace_back(t); }
    void showBlockingOn() override { events.push_back("on"); }
    void tableFirstUse() override { events.push_back("manager"); }
    void hideManager() override { events.push_back("hide"); }
    // The row count is taken at the moment of the pass, which proves that the table was filled
    // before it. Without a table it reads 0.
    void runGuardPass() override { events.push_back("pass rows=" + std::to_string(table ? table->count() : 0)); }
    void enablePollTimer() override { events.push_back("timer"); }
    void loadAndSaveSettings() override { events.push_back("settings"); }
    void yield() override { events.push_back("yield"); }
};

class ReloadTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The test's name is part of the folder, so different tests do not share files.
        dir = std::filesystem::temp_directory_path() /
              ("tq_reload_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& content) {
        auto p = dir / "thornset.p2p";
        // Binary mode keeps the line endings as the test wrote them. The temporary stream closes
        // at the end of this statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static std::string ranges(int n, int firstOctet = 10) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "Range " + std::to_string(i) + ":" + std::to_string(firstOctet) + ".0." + std::to_string(i / 256) + "." +
                 std::to_string(i % 256) + "-" + std::to_string(firstOctet) + ".1." + std::to_string(i / 256) + "." +
                 std::to_string(i % 256) + "\r\n";
        return s;
    }
};

} // namespace

TEST_F(ReloadTest, StatusTextWithErrors) {
    // Three lines are errors: the one without a range, the one with text after its end address and
    // the one without a dash. The blank lines are not counted.
    std::string content = "bad line one\r\n" + ranges(500) + "x:1.2.3.4-255.255.255.255 comment\r\n\r\n" + ranges(500, 11) +
                          "\r\nno dash:1.2.3.4\r\n";
    FakeHost host;
    tq::RangeTable t;
    host.table = &t;
    auto r = tq::reloadBlocklist(t, write(content), host, kSites);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.rows, 1000u);
    EXPECT_EQ(r.errors, 3u);
    // Each range spans 65536 addresses: end - start = 65536.
    const std::string total = std::to_string(1000ll * 65536);
    // The error note stands directly before the success text, with no break between them.
    EXPECT_EQ(host.status, tq::reloadBanner(kSites) + "(List import errors: 3)Successfully loaded " + total +
                               " IPs from 1000 profiles.\r\n\r\n");
    EXPECT_EQ(tq::reloadBanner(kSites),
              "Thornquill v1.99b pr14\r\nhttp://mirror.example/\r\nhttp://home.example/\r\nhttp://forum.example/\r\n\r\n"
              "UDP support for XP soon.\r\nCheck Tools Menu for Blocklist Manager.\r\n\r\n");
    EXPECT_EQ(host.counters[0], "1000");
    EXPECT_EQ(host.counters[1], total);
    EXPECT_EQ(host.counters[2], "0"); // the blocked counter is left alone
    // Sorted by start key afterwards.
    EXPECT_EQ(t.field(1, Column::StartIp), "10.0.0.0");
    // Rows count from 1, so row 1000 is the last line of the second block, number 499 of the 11.x
    // ranges.
    EXPECT_EQ(t.field(1000, Column::StartIp), "11.0.1.243");
    EXPECT_TRUE(t.sorted());
    EXPECT_TRUE(t.visible());
}

TEST_F(ReloadTest, StepOrderAndProgressRhythm) {
    // The cases sit around the step of 25: just below it, exactly on it, and one past the second
    // step.
    struct Case {
        int lines;
        std::vector<std::string> loadingTexts;
    } cases[] = {
        {24, {}},
        {25, {"Status: Loading (25)"}},
        {51, {"Status: Loading (25)", "Status: Loading (50)"}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        tq::RangeTable t;
        host.table = &t;
        // Empty lines between ranges change nothing.
        std::string content = ranges(c.lines);
        // Two blank lines come first, so the 24-range file has 26 lines and still shows no
        // progress: the rhythm counts ranges, not lines.
        content.insert(0, "\r\n\r\n");
        tq::reloadBlocklist(t, write(content), host, kSites);
        std::vector<std::string> loading;
        for (const auto& e : host.events)
            if (e.rfind("Status: Loading", 0) == 0) loading.push_back(e);
        EXPECT_EQ(loading, c.loadingTexts) << c.lines;
        // The steps after reading, in order.
        std::vector<std::string> tail(host.events.end() - 7, host.events.end());
        // The pass must see the full row count, and hiding the manager comes last, after timer and
        // settings.
        EXPECT_EQ(tail, (std::vector<std::string>{"yield", "yield", "pass rows=" + std::to_string(c.lines), "yield", "timer",
                                                  "settings", "hide"}))
            << c.lines;
        EXPECT_EQ(host.events[0], "clear");
        EXPECT_EQ(host.events[1], "on");
        EXPECT_EQ(host.events[2], "yield");
        EXPECT_EQ(host.events[3], "manager");
    }
}

// With a gap of 15 from 1000, the throttle is not due at 1014 and is due at 1015. Asking again
// changes nothing; only turned() starts a new gap, which is over by 1115.
TEST(YieldThrottle, DueOnceTheGapHasPassedSinceTheLastTurn) {
    std::int64_t now = 1000;
    // The clock is captured by reference, so adding to now moves the throttle's time.
    tq::YieldThrottle throttle([&] { return now; }, 15);
    EXPECT_FALSE(throttle.due());
    now += 14;
    EXPECT_FALSE(throttle.due());
    now += 1;
    EXPECT_TRUE(throttle.due());
    EXPECT_TRUE(throttle.due()) << "asking does not count as a turn";
    throttle.turned();
    EXPECT_FALSE(throttle.due());
    now += 100;
    EXPECT_TRUE(throttle.due());
    EXPECT_TRUE(tq::progressDue(nullptr)) << "no throttle: every point is due";
}

// With a clock that moves 1 ms per progress point and a gap of 10 ms, only every tenth
// point shows its text and yields; the texts that are shown and the totals stay exact.
TEST_F(ReloadTest, ThrottledProgressKeepsCountsExact) {
    struct ClockedHost : FakeHost {
        // Stands before throttle because members are initialized in order, and the clock must not
        // read now before it is set.
        std::int64_t now = 0;
        tq::YieldThrottle throttle{[this] { return now; }, 10};
        // Asking for progress is what moves the clock here, so time passes per progress point and
        // not per line.
        bool progressDue() override {
            ++now;
            return throttle.due();
        }
        // A yield ends the gap. Without turned(), points would stay due from the tenth on and each
        // later text would show.
        void yield() override {
            FakeHost::yield();
            throttle.turned();
        }
    } host;
    tq::RangeTable t;
    host.table = &t;
    // 875 ranges give 35 progress points. The 10th, 20th and 30th fall on 250, 500 and 750; the
    // 35th comes just 5 ms after the last turn and stays silent, but its ranges are still counted.
    tq::reloadBlocklist(t, write(ranges(25 * 35)), host, kSites);
    std::vector<std::string> loading;
    for (const auto& e : host.events)
        if (e.rfind("Status: Loading", 0) == 0) loading.push_back(e);
    EXPECT_EQ(loading, (std::vector<std::string>{"Status: Loading (250)", "Status: Loading (500)",
                                                 "Status: Loading (750)"}));
    EXPECT_EQ(host.counters[0], "875");
    EXPECT_EQ(host.counters[1], std::to_string(875ll * 65536));
    EXPECT_EQ(t.count(), 875u);
}

TEST_F(ReloadTest, EndMarkerAndKeys) {
    FakeHost host;
    tq::RangeTable t;
    // Reading stops at the end marker, so the valid range after it is not loaded.
    tq::reloadBlocklist(t, write("Example:1.2.3.0-1.2.3.255\r\nsingle:5.5.5.5-5.5.5.5\r\n**END**\r\nafter:9.9.9.9-9.9.9.9\r\n"), host,
                        kSites);
    ASSERT_EQ(t.count(), 2u);
    EXPECT_EQ(t.field(1, Column::StartKey), "0016909056");
    EXPECT_EQ(t.field(1, Column::EndKey), "0016909311");
    // Size counts both ends, 16909311 - 16909056 + 1 = 256, while the total below adds up plain
    // differences, 255 + 0.
    EXPECT_EQ(t.field(1, Column::Size), "0000000256");
    EXPECT_EQ(host.counters[1], "255"); // a single-address range adds 0
    // With no errors the success text follows the banner directly, without an error note.
    EXPECT_TRUE(host.status.ends_with("Manager.\r\n\r\nSuccessfully loaded 255 IPs from 2 profiles.\r\n\r\n")) << host.status;
}

// The old row is gone and the sorted flag reset although nothing could be read. The reload ends
// after "manager": no guard pass, timer, settings or success text.
TEST_F(ReloadTest, MissingFileStopsAfterClearing) {
    FakeHost host;
    tq::RangeTable t;
    t.addRange("old", "1.0.0.0", "1.0.0.1");
    t.setSorted(true);
    auto r = tq::reloadBlocklist(t, dir / "missing.p2p", host, kSites);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(t.count(), 0u);
    EXPECT_FALSE(t.sorted());
    EXPECT_EQ(host.status, tq::reloadBanner(kSites));
    EXPECT_EQ(host.events, (std::vector<std::string>{"clear", "on", "yield", "manager"}));
}

// Only the filling is marked for the guard: the pass, the timer and the settings (which
// may run an update check with its message boxes and downloads) come after the mark.
TEST_F(ReloadTest, TheFillMarkCoversOnlyTheFillingOfTheTable) {
    struct MarkingHost : FakeHost {
        // The old row is still present when the mark begins, so clearing the table falls inside
        // it. The mark ends with the table sorted, so sorting does too. Both methods use table
        // unchecked, so it must be set.
        void fillBegins() override { events.push_back("fill+ rows=" + std::to_string(table->count())); }
        void fillEnds() override { events.push_back("fill- sorted=" + std::to_string(table->sorted())); }
    };
    for (const bool missing : {false, true}) {
        MarkingHost host;
        tq::RangeTable t;
        host.table = &t;
        // Gives the opening mark a row to report, which shows that it comes before the clearing.
        t.addRange("old", "1.0.0.0", "1.0.0.1");
        const auto file = missing ? dir / "missing.p2p" : write(ranges(30));
        tq::reloadBlocklist(t, file, host, kSites);
        std::vector<std::string> marked;
        bool inside = false;
        for (const auto& e : host.events) {
            if (e.starts_with("fill")) inside = e.starts_with("fill+");
            // The closing event has already turned inside off, so it is let in by its name; events
            // after it are left out.
            if (inside || e.starts_with("fill")) marked.push_back(e);
        }
        EXPECT_FALSE(inside) << "the mark ends also when the file is missing";
        if (missing) {
            EXPECT_EQ(marked, (std::vector<std::string>{"fill+ rows=1", "fill- sorted=0"}));
        } else {
            EXPECT_EQ(marked, (std::vector<std::string>{"fill+ rows=1", "Status: Loading (25)", "yield",
                                                        "fill- sorted=1"}));
            // Eight events instead of seven, to show that the mark closes before the first step
            // after the filling.
            std::vector<std::string> tail(host.events.end() - 8, host.events.end());
            EXPECT_EQ(tail, (std::vector<std::string>{"fill- sorted=1", "yield", "yield", "pass rows=30", "yield",
                                                      "timer", "settings", "hide"}));
        }
    }
}

// Files with bare line feeds load like those with carriage returns, and the end address of the
// last row carries no trace of the line ending.
TEST_F(ReloadTest, LoneLineFeedEndsALine) {
    FakeHost host;
    tq::RangeTable t;
    const auto r = tq::reloadBlocklist(t, write("a:1.0.0.0-1.0.0.1\nb:2.0.0.0-2.0.0.1\n"), host, kSites);
    ASSERT_EQ(t.count(), 2u);
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(t.field(1, Column::Name), "a");
    EXPECT_EQ(t.field(2, Column::Name), "b");
    EXPECT_EQ(t.field(2, Column::EndIp), "2.0.0.1");
}
