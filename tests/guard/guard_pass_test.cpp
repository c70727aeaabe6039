/*
 * Runs a GuardPass over scripted connection rows and checks what comes out: deletions asked of the
 * provider, status text, block counter, notices and pending log lines. A typical test sets rows
 * and options, calls runPass once or several times and compares the recorders, so what one pass
 * remembers for the next is tested as much as a single pass. The fixture connects the pass, the
 * log and the recorders to the same provider, options and clock, and a change made between two
 * passes is expected to show in the following one. Status text and deletions pile up across
 * passes; take() is what separates the text of one step from the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/file_ops.h"
#include "core/range_table.h"
#include "guard/guard_pass.h"
#include "guard_test_util.h"
#include "platform/fake/fake_tcp_provider.h"

namespace {

using tq::platform::FakeTcpProvider;

class GuardPassTest : public ::testing::Test {
protected:
    // Declaration order matters from here down: log is built from dir, provider, options and
    // clock, and pass from nearly all of them, so both must come last. Destruction runs the other
    // way, which removes the folder after the log that points into it is gone.
    tqtest::TempDir dir;
    tq::RangeTable table;
    FakeTcpProvider provider;
    tqtest::Options options;
    tqtest::Status status;
    tqtest::Counter counter;
    tqtest::Notice notice;
    tqtest::FixedClock clock;
    tq::ConnectionLog log{dir.path() / "connlog.txt", provider, options, clock, tq::platform::systemFileOps()};
    tq::GuardPass pass{provider, table, options, status, counter, notice, clock, log};

    void SetUp() override {
        table.addRange("Evil net", "6.6.6.0", "6.6.6.255");
        table.addRange("Bad host", "1.2.3.4", "1.2.3.4");
        table.addRange("Loopback", "127.0.0.0", "127.255.255.255");
    }
    // The local end is fixed, so rows of one test differ just in remote address and port.
    static tq::MIB_TCPROW to(const char* addr, unsigned port = 6881) {
        return FakeTcpProvider::row("192.168.0.2", 50000, addr, port);
    }
    // The date and time are those of FixedClock, which lets whole lines be compared. The status
    // line leaves the port out; the notice text checked below carries it.
    static std::string rejected(const char* addr, const char* name) {
        return std::string("Connection Rejected: ") + addr + " - " + name + " (03-15-2004 @ 14:05:09)\r\n";
    }
};

TEST_F(GuardPassTest, DeletesListedConnectionAndReportsTheBlock) {
    provider.setRows({to("6.6.6.7"), to("8.8.8.8")});
    // c3 turns the connection log on and c7 the live warnings; without them the notice and log
    // checks below would find nothing.
    options.c3 = options.c7 = true;
    pass.runPass();
    ASSERT_EQ(provider.deletions().size(), 1u);
    const tq::MIB_TCPROW& d = provider.deletions()[0];
    // The deletion request is the row as it was read with the state replaced. The four address and
    // port fields identify the connection, so all of them must come through unchanged.
    const tq::MIB_TCPROW want = to("6.6.6.7");
    EXPECT_EQ(d.dwState, tq::MIB_TCP_STATE_DELETE_TCB);
    EXPECT_EQ(std::tie(d.dwLocalAddr, d.dwLocalPort, d.dwRemoteAddr, d.dwRemotePort),
              std::tie(want.dwLocalAddr, want.dwLocalPort, want.dwRemoteAddr, want.dwRemotePort));
    EXPECT_EQ(status.take(), rejected("6.6.6.7", "Evil net"));
    EXPECT_EQ(counter.shown, std::vector<std::uint64_t>{1});
    EXPECT_EQ(notice.shown, std::vector<std::string>{"Rejected: 6.6.6.7:6881 - Evil net (03-15-2004 @ 14:05:09)\r\n"});
    EXPECT_EQ(log.pendingText(), "03-15-2004, 14:05:09, 6.6.6.7\r\n"
                                 "Rejected: 6.6.6.7 - Evil net (03-15-2004 @ 14:05:09)\r\n"
                                 "03-15-2004, 14:05:09, 8.8.8.8\r\n");
    pass.runPass(); // the connection is gone, the clean one is remembered
    EXPECT_EQ(status.take(), "");
    EXPECT_EQ(counter.shown.size(), 1u);
}

TEST_F(GuardPassTest, ListeningRowsAreNeitherLoggedNorLookedUp) {
    // The last argument, 2, is the listening state. With c3 and c12 on, a logged or looked-up row
    // would leave text behind, so the empty results show that the row was passed over before
    // either step.
    provider.setRows({FakeTcpProvider::row("0.0.0.0", 80, "0.0.0.0", 0, 2)});
    options.c3 = options.c12 = true;
    pass.runPass();
    EXPECT_EQ(status.text, "");
    EXPECT_EQ(log.pendingText(), "");
    EXPECT_EQ(pass.cleanAddresses().entries(), 0u);
}

TEST_F(GuardPassTest, CleanAddressesAreLookedUpOnceIncludingLoopback) {
    provider.setRows({to("127.0.0.1"), to("8.8.8.8"), to("8.8.8.8", 443)});
    options.c12 = true;
    pass.runPass();
    pass.runPass();
    // The order is numeric, 8 before 127, although the rows were set the other way round and a
    // comparison as text would put 127 first.
    EXPECT_EQ(status.text, "Checking: 8.8.8.8\r\nChecking: 127.0.0.1\r\n"); // table order: by remote address
    EXPECT_TRUE(provider.deletions().empty());
    EXPECT_TRUE(pass.cleanAddresses().contains("127.0.0.1"));
}

TEST_F(GuardPassTest, BlockingOffLogsButNeitherLooksUpNorDeletes) {
    provider.setRows({to("6.6.6.7"), to("8.8.8.8")});
    options.c2 = false;
    options.c3 = options.c12 = true;
    pass.runPass();
    EXPECT_EQ(status.text, "");
    EXPECT_TRUE(provider.deletions().empty());
    // An address that was not looked up must not be remembered as clean; otherwise it would pass
    // unchecked once blocking is turned on again.
    EXPECT_EQ(pass.cleanAddresses().entries(), 0u);
    EXPECT_EQ(log.pendingCount(), 2);
}

TEST_F(GuardPassTest, Port80ExceptionIsReportedEveryPassAndNeverDeletes) {
    provider.setRows({to("6.6.6.7", 80)});
    options.c10 = true;
    const std::string allowed = "Exclusive Allowed (port 80): 6.6.6.7 - Evil net (03-15-2004 @ 14:05:09)\r\n";
    pass.runPass();
    pass.runPass();
    // The allowed row is neither deleted nor remembered as clean, so it is found and reported
    // again by the second pass.
    EXPECT_EQ(status.take(), allowed + allowed);
    EXPECT_TRUE(provider.deletions().empty());
    // Turning the exception off is enough to have the same row blocked at the next pass, with no
    // edit of the table or the rows.
    options.c10 = false;
    pass.runPass();
    EXPECT_EQ(status.take(), rejected("6.6.6.7", "Evil net"));
    EXPECT_EQ(provider.deletions().size(), 1u);
}

TEST_F(GuardPassTest, CleanBufferMatchesWholeEntriesOnly) {
    provider.setRows({to("11.2.3.45"), to("1.2.3.4")});
    pass.runPass();
    EXPECT_EQ(status.take(), rejected("1.2.3.4", "Bad host"));
}

TEST_F(GuardPassTest, AllowHttpChangeAndEveryTableChangeForgetCleanAddresses) {
    provider.setRows({to("8.8.8.8")});
    options.c12 = true;
    pass.runPass();
    EXPECT_EQ(status.take(), "Checking: 8.8.8.8\r\n");
    options.c10 = true; // a change of the port-80 option
    pass.runPass();
    EXPECT_EQ(status.take(), "Checking: 8.8.8.8\r\n");
    // With the option left as it is, the address is remembered again and the third pass stays
    // silent. The lookup after the change was therefore a single one.
    pass.runPass();
    EXPECT_EQ(status.take(), "");
    // An edit that lists the address blocks it at the very next pass.
    table.addRange("Added later", "8.8.8.0", "8.8.8.255");
    pass.runPass();
    // Both lines come from one pass: the edit made it forget the clean address, the new lookup is
    // shown, and this time it finds the added range.
    EXPECT_EQ(status.take(), "Checking: 8.8.8.8\r\n" + rejected("8.8.8.8", "Added later"));
}

// A pass that did nothing over some rows settles the guard: the same rows with nothing else
// changed would do nothing again. Every change of what a pass reads unsettles it, and the
// next pass then does what a pass always does.
TEST_F(GuardPassTest, AQuietPassSettlesAndEveryChangeOfWhatThePassReadsUnsettlesIt) {
    // Each case gets a guard of its own, since a remembered address or a settled state carried
    // over from the case before would change what the pass after the change does.
    struct Rig {
        FakeTcpProvider provider;
        tq::RangeTable table;
        tqtest::Options options;
        tqtest::Status status;
        tqtest::Counter counter;
        tqtest::Notice notice;
        tqtest::FixedClock clock;
        // Declared before pass, which is constructed with it; the constructor's initializer list
        // fills it in because it needs the file path.
        tq::ConnectionLog log;
        tq::GuardPass pass{provider, table, options, status, counter, notice, clock, log};
        explicit Rig(const std::filesystem::path& file)
            : log(file, provider, options, clock, tq::platform::systemFileOps()) {
            table.addRange("Evil net", "6.6.6.0", "6.6.6.255");
        }
    };
    struct Case {
        const char* what;
        std::function<void(Rig&)> change;
        std::string status; // what the pass after the change writes
        std::string log;    // what it adds to the pending log
    };
    const std::vector<Case> cases = {
        {"rows", [](Rig& r) { r.provider.setRows({to("8.8.8.8"), to("6.6.6.7")}); }, rejected("6.6.6.7", "Evil net"),
         ""},
        {"a table edit", [](Rig& r) { r.table.addRange("Added later", "8.8.8.0", "8.8.8.255"); },
         rejected("8.8.8.8", "Added later"), ""},
        {"show checked", [](Rig& r) { r.options.c12 = true; }, "", ""},
        {"clean addresses forgotten",
         [](Rig& r) {
             // Looking up a clean address is silent unless c12 is on, so the option is needed to
             // make the effect of forgetting visible.
             r.options.c12 = true;
             r.pass.forgetCleanAddresses();
         },
         "Checking: 8.8.8.8\r\n", ""},
        {"the port-80 option", [](Rig& r) { r.options.c12 = r.options.c10 = true; }, "Checking: 8.8.8.8\r\n", ""},
        {"connection log on", [](Rig& r) { r.options.c3 = true; }, "", "03-15-2004, 14:05:09, 8.8.8.8\r\n"},
        {"blocking off", [](Rig& r) { r.options.c2 = false; }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(dir.path() / "connlog.txt");
        r.provider.setRows({to("8.8.8.8")});
        r.pass.runPass(); // looks 8.8.8.8 up: no quiet pass
        EXPECT_FALSE(r.pass.settled());
        r.pass.runPass();
        // The first pass did a lookup and so could not settle. The second finds the address
        // remembered and does nothing, which is the condition for settling; the third shows that a
        // quiet pass keeps the state.
        EXPECT_TRUE(r.pass.settled());
        r.pass.runPass();
        EXPECT_TRUE(r.pass.settled());
        EXPECT_EQ(r.status.take(), "");
        c.change(r);
        // New rows are the exception: settled() speaks of the same rows being read again, and the
        // guard learns of others by reading them. Whoever skips passes on the strength of
        // settled() must watch the provider for changes as well.
        if (std::string_view(c.what) != "rows") {
            EXPECT_FALSE(r.pass.settled());
        }
        r.pass.runPass();
        EXPECT_EQ(r.status.take(), c.status);
        EXPECT_EQ(r.log.pendingText(), c.log);
    }
}

// An address newly logged elsewhere (a connection the kernel let through) may push one the
// rows hold out of the logged-address buffer: the guard is no longer settled.
TEST_F(GuardPassTest, AnAddressLoggedOutsideAPassUnsettlesTheGuard) {
    // With logging on, the first pass both logs and looks up the address, and the second has
    // nothing left to do.
    options.c3 = true;
    provider.setRows({to("8.8.8.8")});
    pass.runPass();
    pass.runPass();
    // An assertion rather than an expectation, because the check after the outside call means
    // nothing unless the guard was settled before it.
    ASSERT_TRUE(pass.settled());
    log.logConnection(to("9.9.9.9"));
    EXPECT_FALSE(pass.settled());
}

TEST_F(GuardPassTest, OnceTheCleanBufferIsFullNewCleanAddressesAreLookedUpEveryPass) {
    std::vector<tq::MIB_TCPROW> rows;
    for (int i = 0; i < 4000; ++i) { // fifteen-character addresses: 17-character entries
        // Both varying parts stay at three digits, 100 to 139 and 100 to 199, so the addresses are
        // distinct and equally long. That makes the arithmetic on the buffer below exact.
        const std::string a = "200.200." + std::to_string(100 + i / 100) + "." + std::to_string(100 + i % 100);
        rows.push_back(to(a.c_str()));
    }
    provider.setRows(rows);
    options.c12 = true;
    const auto checked = [&] {
        std::size_t n = 0;
        // Searching on from at + 1 finds the next occurrence; clearing the text afterwards makes
        // each call count the lookups of one pass.
        for (auto at = status.text.find("Checking: "); at != std::string::npos; at = status.text.find("Checking: ", at + 1)) ++n;
        status.text.clear();
        return n;
    };
    pass.runPass();
    EXPECT_EQ(checked(), 4000u);
    // 4000 entries of 17 characters would take 68000, so the text stops at 60000: 3529 whole
    // entries (59993 characters) and 7 characters of the next.
    EXPECT_EQ(pass.cleanAddresses().textLength(), 60000u);
    for (int i = 0; i < 2; ++i) {
        pass.runPass();
        // 4000 - 3529 = 471 addresses do not fit and are looked up again in each pass. The entry
        // cut off after 7 characters must count among them and not as remembered.
        EXPECT_EQ(checked(), 4000u - 60000u / 17) << "only the whole entries are remembered";
    }
}

TEST_F(GuardPassTest, RefusedDeletionIsReportedOnceAndNeverCountedAsBlock) {
    provider.setRows({to("6.6.6.7"), to("1.2.3.4")});
    bool refuse = true;
    // The policy captures refuse by reference, so flipping the variable later changes the
    // provider's answer without installing a new policy.
    provider.setDeletePolicy([&](const tq::MIB_TCPROW&) { return refuse ? tq::DeleteResult::Refused : tq::DeleteResult::Deleted; });
    options.c3 = options.c7 = true;
    for (int i = 0; i < 3; ++i) pass.runPass();
    EXPECT_EQ(status.take(), "Block failed: 1.2.3.4 - Bad host (03-15-2004 @ 14:05:09)\r\n"
                             "Block failed: 6.6.6.7 - Evil net (03-15-2004 @ 14:05:09)\r\n");
    // Two rows in three passes make six attempts. The fake records refused requests too, which
    // shows that just the message is held back, not the attempt.
    EXPECT_EQ(provider.deletions().size(), 6u); // still tried every pass
    EXPECT_TRUE(counter.shown.empty());
    EXPECT_TRUE(notice.shown.empty());
    EXPECT_EQ(log.pendingText().find("Rejected"), std::string::npos);
    // The log gets the failures too, once per address, between the connection lines.
    EXPECT_EQ(log.pendingText(), "03-15-2004, 14:05:09, 1.2.3.4\r\n"
                                 "Block failed: 1.2.3.4 - Bad host (03-15-2004 @ 14:05:09)\r\n"
                                 "03-15-2004, 14:05:09, 6.6.6.7\r\n"
                                 "Block failed: 6.6.6.7 - Evil net (03-15-2004 @ 14:05:09)\r\n");
    refuse = false;
    pass.runPass();
    EXPECT_EQ(status.take(), rejected("1.2.3.4", "Bad host") + rejected("6.6.6.7", "Evil net"));
    // The counter is handed the running total after each block, hence 1 and then 2. The six
    // refusals before must not have raised it.
    EXPECT_EQ(counter.shown, (std::vector<std::uint64_t>{1, 2}));
    // After a success a new refusal is news again.
    refuse = true;
    // The same address on another port. Its earlier failure was reported already, but the
    // successful deletion in between cleared that memory, so two passes give one new line.
    provider.setRows({to("6.6.6.7", 1000)});
    pass.runPass();
    pass.runPass();
    EXPECT_EQ(status.take(), "Block failed: 6.6.6.7 - Evil net (03-15-2004 @ 14:05:09)\r\n");
}

// Connections that ended on their own are no blocks: rows in time-wait or closed are
// not even tried, and a deletion the platform answers with "already gone" is not
// reported. The connection log still lists every one of them.
TEST_F(GuardPassTest, EndedConnectionsAreLoggedButNeitherDeletedNorCounted) {
    struct Case {
        // The state the row is read with, the provider's answer to a deletion, and how many
        // deletions should be attempted.
        std::uint32_t state;
        tq::DeleteResult answer;
        std::size_t tried;
    };
    const Case cases[] = {
        {11, tq::DeleteResult::Deleted, 0}, // time-wait
        {1, tq::DeleteResult::Deleted, 0},  // closed
        {5, tq::DeleteResult::Gone, 1},     // established at the read, gone at the deletion
    };
    for (const Case& c : cases) {
        // A fresh provider and guard per case, because deletions, counts and logged addresses
        // would otherwise add up over the loop. Options and clock come from the fixture.
        FakeTcpProvider fake;
        tqtest::Status said;
        tqtest::Counter blocked;
        tqtest::Notice notices;
        tq::ConnectionLog connLog{dir.path() / "connlog.txt", fake, options, clock, tq::platform::systemFileOps()};
        tq::GuardPass guard{fake, table, options, said, blocked, notices, clock, connLog};
        options.c3 = options.c7 = true;
        fake.setRows({FakeTcpProvider::row("192.168.0.2", 50000, "6.6.6.7", 6881, c.state)});
        fake.setDeletePolicy([&](const tq::MIB_TCPROW&) { return c.answer; });
        guard.runPass();
        // For the first two states the answer is Deleted, so an attempt would have been counted
        // and announced; zero attempts show that the state alone stops them.
        EXPECT_EQ(fake.deletions().size(), c.tried) << c.state;
        EXPECT_EQ(said.text, "") << c.state;
        EXPECT_TRUE(blocked.shown.empty()) << c.state;
        EXPECT_TRUE(notices.shown.empty()) << c.state;
        EXPECT_EQ(guard.blockedCount(), 0u);
        EXPECT_EQ(connLog.pendingText(), "03-15-2004, 14:05:09, 6.6.6.7\r\n") << c.state;
    }
}

TEST_F(GuardPassTest, MissingRightToDeleteIsSaidOnceAtStart) {
    // No rows are set, so the message does not depend on a connection that would need closing. Two
    // passes print it once.
    provider.setMayDelete(false);
    pass.runPass();
    pass.runPass();
    EXPECT_EQ(status.text, "Cannot close connections: grant the right to close connections\r\n");
}

TEST_F(GuardPassTest, TwoBlocksInOnePassLeaveTheSecondNotice) {
    provider.setRows({to("6.6.6.7"), to("6.6.6.8")});
    options.c7 = true;
    pass.runPass();
    ASSERT_EQ(notice.shown.size(), 2u);
    EXPECT_EQ(notice.shown.back(), "Rejected: 6.6.6.8:6881 - Evil net (03-15-2004 @ 14:05:09)\r\n");
}

TEST_F(GuardPassTest, FailedReadDoesNothing) {
    provider.setRows({to("6.6.6.7")});
    // The next read fails once. The row is listed and logging is on, so working on the rows in
    // spite of the failure would show in the deletions or the log.
    provider.failReads(1);
    options.c3 = true;
    pass.runPass();
    EXPECT_TRUE(provider.deletions().empty());
    EXPECT_EQ(log.pendingText(), "");
}

TEST_F(GuardPassTest, LookupSetsTheTableBackToStartKeyOrder) {
    // Sorts the table by another column first, as a list view might. One lookup is enough to put
    // it back to column 3, so code that shows the table cannot count on its own order surviving a
    // pass.
    table.setSortColumn(0);
    table.setSorted(true);
    provider.setRows({to("8.8.8.8")});
    pass.runPass();
    EXPECT_EQ(table.sortColumn(), 3);
    EXPECT_TRUE(table.sorted());
}

} // namespace

namespace {

TEST_F(GuardPassTest, AnAllowedAddressIsNeverAnsweredWhateverTheTableHolds) {
    // The allow-list holds one address of a listed range; a row typed in the manager
    // afterwards (table edits do not touch the allow-list) does not block it either.
    const tq::AddressSet allowed = tq::AddressSet::fromSpans({{0x06060607u, 0x06060607u}});
    pass.setAllowList(&allowed);
    table.addRange("Typed later", "6.6.6.7", "6.6.6.7");
    provider.setRows({to("6.6.6.7"), to("6.6.6.8")});
    pass.runPass();
    ASSERT_EQ(provider.deletions().size(), 1u);
    EXPECT_EQ(status.take(), rejected("6.6.6.8", "Evil net"));

    // The allow-list emptied: the address is looked up again and blocked.
    pass.setAllowList(nullptr);
    provider.setRows({to("6.6.6.7")});
    pass.runPass();
    // deletions() keeps the one from the first half, so 2 means exactly one more.
    EXPECT_EQ(provider.deletions().size(), 2u);
}

} // namespace
