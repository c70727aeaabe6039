#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "core/range_table.h"
#include "guard/poll_tick.h"
#include "guard_test_util.h"
#include "platform/fake/fake_tcp_provider.h"

namespace {

using tq::platform::FakeTcpProvider;

struct Shower : tq::ShowTarget {
    int shown = 0;
    void showWindowAndIcon() override { ++shown; }
};

class PollTickTest : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    tq::RangeTable table;
    FakeTcpProvider provider;
    tqtest::Options options;
    tqtest::Status status;
    tqtest::Counter counter;
    tqtest::Notice notice;
    tqtest::FixedClock clock;
    Shower shower;
    tq::ConnectionLog log{dir.path() / "connlog.txt", provider, options, clock, tq::platform::systemFileOps()};
    tq::GuardPass pass{provider, table, options, status, counter, notice, clock, log};
    tq::PollTick poll{provider, pass, dir.path() / "unhide", shower};

    std::filesystem::path unhide() const { return dir.path() / "unhide"; }
    void writeUnhide(const std::string& content) { std::ofstream(unhide(), std::ios::binary) << content; }
};

TEST_F(PollTickTest, PassRunsOnEveryTickWithRowsAndNeverOnAnEmptyTable) {
    poll.tick();
    poll.tick();
    EXPECT_EQ(provider.reads(), 2);
    EXPECT_EQ(provider.sortedReads(), 0);
    provider.setRows({FakeTcpProvider::row("0.0.0.0", 22, "0.0.0.0", 0, 2)});
    poll.tick();
    poll.tick();
    EXPECT_EQ(provider.sortedReads(), 2);
    provider.failReads(1);
    poll.tick();
    EXPECT_EQ(provider.sortedReads(), 2);
}

// A provider whose change mark stays put until the test moves it, as the Linux one does
// while no connection opens.
struct MarkedProvider : FakeTcpProvider {
    std::uint64_t mark = 1;
    std::uint64_t changeMark() override { return mark; }
    bool tellsChanges() const override { return true; }
};

TEST_F(PollTickTest, WhileTheMarkStaysAndThePassIsSettledTicksNeitherReadNorPass) {
    MarkedProvider marked;
    tq::ConnectionLog mlog{dir.path() / "connlog.txt", marked, options, clock, tq::platform::systemFileOps()};
    tq::GuardPass mpass{marked, table, options, status, counter, notice, clock, mlog};
    tq::PollTick mpoll{marked, mpass, unhide(), shower};
    table.addRange("Evil net", "6.6.6.0", "6.6.6.255");
    marked.setRows({FakeTcpProvider::row("192.168.0.2", 50000, "8.8.8.8", 443)});
    mpoll.tick(); // the address is looked up
    mpoll.tick(); // a quiet pass: settled
    EXPECT_EQ(marked.sortedReads(), 2);
    for (int i = 0; i < 5; ++i) mpoll.tick();
    EXPECT_EQ(marked.reads(), 4) << "nothing changed: no read";
    EXPECT_EQ(mpoll.tickCount(), 7) << "the ticks still count";
    // A new connection moves the mark: the next tick reads and blocks it.
    marked.setRows({FakeTcpProvider::row("192.168.0.2", 50000, "8.8.8.8", 443),
                    FakeTcpProvider::row("192.168.0.2", 50001, "6.6.6.7", 6881)});
    ++marked.mark;
    mpoll.tick();
    EXPECT_EQ(marked.deletions().size(), 1u);
    // A pass that did something is not settled: the next tick reads again, mark or no mark.
    const int reads = marked.reads();
    mpoll.tick();
    EXPECT_EQ(marked.reads(), reads + 2);
    // A change on the guard's side (an edit that lists the clean address) needs no new mark.
    mpoll.tick();
    const int settledReads = marked.reads();
    mpoll.tick();
    ASSERT_EQ(marked.reads(), settledReads);
    table.addRange("Added later", "8.8.8.0", "8.8.8.255");
    mpoll.tick();
    EXPECT_EQ(marked.deletions().size(), 2u);
}

TEST_F(PollTickTest, IdleTicksCountTowardsTheSignalFileCheck) {
    writeUnhide("x");
    poll.countIdleTicks(2000);
    EXPECT_EQ(poll.tickCount(), tq::PollTick::kUnhideTicks - 1) << "the check stays with a tick that runs";
    EXPECT_EQ(shower.shown, 0);
    poll.tick();
    EXPECT_EQ(shower.shown, 1);
    poll.countIdleTicks(10);
    EXPECT_EQ(poll.tickCount(), 10);
}

TEST_F(PollTickTest, TicksDuringALoadAreSkippedWhole) {
    provider.setRows({FakeTcpProvider::row("0.0.0.0", 22, "0.0.0.0", 0, 2)});
    {
        tq::LoadScope outer(poll);
        {
            tq::LoadScope nested(poll); // a download reloads inside the first load
        }
        poll.tick();
        EXPECT_TRUE(poll.loadInProgress());
        EXPECT_EQ(provider.reads(), 0);
        // A load that cannot go on (a dialog runs inside it) does not hold the guard.
        poll.tickDuringLoad();
        EXPECT_EQ(provider.sortedReads(), 1);
        EXPECT_EQ(poll.tickCount(), 1);
    }
    poll.tick();
    EXPECT_EQ(provider.sortedReads(), 2);
    EXPECT_EQ(poll.tickCount(), 2);
}

TEST_F(PollTickTest, UnhideIsCheckedOnEvery900thTickOnly) {
    writeUnhide("x");
    for (int i = 1; i < 900; ++i) poll.tick();
    EXPECT_TRUE(std::filesystem::exists(unhide()));
    EXPECT_EQ(shower.shown, 0);
    poll.tick();
    EXPECT_EQ(shower.shown, 1);
    EXPECT_FALSE(std::filesystem::exists(unhide()));
    EXPECT_EQ(poll.tickCount(), 0);
}

TEST_F(PollTickTest, UnhideCheckCases) {
    struct Case {
        const char* what;
        bool exists;
        std::string content;
        int shows;
    };
    for (const Case& c : {Case{"missing", false, "", 0}, Case{"empty", true, "", 0}, Case{"one byte", true, "1", 1},
                          Case{"text", true, "show\r\n", 1}}) {
        shower.shown = 0;
        if (c.exists) writeUnhide(c.content);
        poll.checkUnhide();
        EXPECT_EQ(shower.shown, c.shows) << c.what;
        EXPECT_FALSE(std::filesystem::exists(unhide())) << c.what << ": no file is left behind";
    }
}

// A second start that signals while the first signal is being handled (here: from inside
// the showing) is kept for the next check, not deleted with the one already seen.
TEST_F(PollTickTest, SignalWrittenDuringTheCheckIsKeptForTheNext) {
    struct Resignaller : tq::ShowTarget {
        std::filesystem::path file;
        int shown = 0;
        void showWindowAndIcon() override {
            if (++shown == 1) std::ofstream(file, std::ios::binary) << "SHOW";
        }
    } again;
    again.file = unhide();
    tq::PollTick twice(provider, pass, unhide(), again);
    writeUnhide("SHOW");
    twice.checkUnhide();
    EXPECT_EQ(again.shown, 1);
    EXPECT_TRUE(std::filesystem::exists(unhide()));
    twice.checkUnhide();
    EXPECT_EQ(again.shown, 2);
    EXPECT_FALSE(std::filesystem::exists(unhide()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "unhide.taken"));
}

TEST_F(PollTickTest, UnreachableFolderDoesNotStopThePoll) {
    // A plain file where the folder should be: the signal file can be neither opened nor created.
    std::ofstream(dir.path() / "notafolder") << "x";
    tq::PollTick blocked(provider, pass, dir.path() / "notafolder" / "unhide", shower);
    provider.setRows({FakeTcpProvider::row("0.0.0.0", 22, "0.0.0.0", 0, 2)});
    for (int i = 0; i < 1800; ++i) blocked.tick();
    EXPECT_EQ(shower.shown, 0);
    EXPECT_EQ(provider.sortedReads(), 1800);
}

} // namespace
