/*
 * Feeds made-up TCP rows and rejections to a connection log under a fixed clock and compares both
 * the pending text and the file with exact expected text. A connection adds a dated line unless
 * its address is still remembered, while a rejection adds a line without touching the count or the
 * remembered addresses. A flush, called directly or set off by the count, appends the pending text
 * and an empty line to the file, then clears the pending text even if the write failed. Faulty
 * folders show what is said in the status box when that happens.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "platform/file_ops.h"
#include "../support/write_faults.h"
#include "core/ip_address.h"
#include "guard/connection_log.h"
#include "guard_test_util.h"
#include "platform/fake/fake_tcp_provider.h"

namespace {

using tq::platform::FakeTcpProvider;

class ConnectionLogTest : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    FakeTcpProvider provider;
    tqtest::Options options;
    tqtest::FixedClock clock;
    // Declared last because members are built in order of declaration and this initialiser uses
    // the ones above it.
    tq::ConnectionLog log{dir.path() / "connlog.txt", provider, options, clock, tq::platform::systemFileOps()};

    // Only the remote side varies, as that is the address the log writes and remembers.
    static tq::MIB_TCPROW to(std::uint32_t addr, unsigned port = 6881) {
        return FakeTcpProvider::row("10.9.9.9", 50000, tq::addressText(addr).c_str(), port);
    }
    std::string file() const { return tqtest::readFile(dir.path() / "connlog.txt"); }
    static std::string line(std::uint32_t addr) { return "03-15-2004, 14:05:09, " + tq::addressText(addr) + "\r\n"; }
};

TEST_F(ConnectionLogTest, KeyIsTheLittleEndianSignedReadingOfTheAddressBytes) {
    struct Case {
        const char* addr;
        std::int32_t key;
    };
    for (const Case c : {Case{"1.2.3.4", 67305985}, Case{"10.0.0.128", -2147483638}, Case{"0.0.0.1", 16777216},
                         Case{"255.255.255.255", -1}, Case{"11.2.3.4", 67305995}})
        EXPECT_EQ(tq::ConnectionLog::addressKey(tq::numberToAddrField(static_cast<std::uint32_t>(tq::parseAddress(c.addr)))),
                  c.key)
            << c.addr;
}

TEST_F(ConnectionLogTest, LineFormWithAndWithoutPorts) {
    log.logConnection(to(0x01020304));
    // The option is changed after the log was built and still takes effect, so the log must read
    // it at each call rather than once.
    options.c11 = true;
    log.logConnection(to(0x0B020304, 443));
    EXPECT_EQ(log.pendingText(), "03-15-2004, 14:05:09, 1.2.3.4\r\n03-15-2004, 14:05:09, 11.2.3.4:443\r\n");
    // The port differs from the first time, which shows that memory goes by address alone.
    log.logConnection(to(0x01020304, 1)); // remembered: no line
    EXPECT_EQ(log.pendingCount(), 2);
}

TEST_F(ConnectionLogTest, FlushesAt32ThenEvery31AndRejectionsDoNotCount) {
    std::string expected, firstBatch;
    // The count stands at 1 after a flush, not 0, so the first flush comes at connection 32 and
    // the next only 31 later, at 63.
    for (std::uint32_t i = 1; i <= 63; ++i) {
        log.logConnection(to(0x0A000000 + i));
        expected += line(0x0A000000 + i);
        if (i == 5) {
            // If this rejection were counted, the first flush would come at connection 31 and the
            // check there would fail.
            log.logRejection("6.6.6.6", "Bad range");
            expected += "Rejected: 6.6.6.6 - Bad range (03-15-2004 @ 14:05:09)\r\n";
        }
        if (i == 31) { EXPECT_FALSE(std::filesystem::exists(dir.path() / "connlog.txt")); }
        if (i == 32) {
            EXPECT_EQ(file(), expected + "\r\n");
            EXPECT_EQ(log.pendingText(), "");
            // The empty line that ends the first batch stays in the file, so it belongs to the
            // text expected at the second flush.
            expected += "\r\n";
            firstBatch = expected;
        }
        if (i == 62) { EXPECT_EQ(file(), firstBatch); }
    }
    EXPECT_EQ(file(), expected + "\r\n");
    EXPECT_EQ(log.pendingCount(), 1);
}

TEST_F(ConnectionLogTest, FlushAppendsToExistingFileAndEmptyFlushAddsAnEmptyLine) {
    { std::ofstream(dir.path() / "connlog.txt", std::ios::binary) << "old\r\n"; }
    // Nothing is pending, yet the flush still writes its closing CR LF, which gives the empty line
    // after "old".
    log.flush();
    log.logConnection(to(0x01020304));
    log.flush();
    EXPECT_EQ(file(), "old\r\n\r\n" + line(0x01020304) + "\r\n");
}

TEST_F(ConnectionLogTest, UnwritableFileLosesTheBatchQuietly) {
    tq::ConnectionLog lost(dir.path() / "missing-folder" / "connlog.txt", provider, options, clock,
                          tq::platform::systemFileOps());
    lost.logConnection(to(0x01020304));
    lost.flush();
    EXPECT_EQ(lost.pendingText(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing-folder"));
}

// The log holds the user's connection history: created owner-only; an existing file
// keeps the permissions it has.
TEST_F(ConnectionLogTest, NewLogIsOwnerOnly) {
    if (!tqtest::kSystemKeepsModes) GTEST_SKIP() << "this system keeps no file modes";
    log.logConnection(to(0x01020304));
    log.flush();
    EXPECT_EQ(tqtest::fileMode(dir.path() / "connlog.txt"), 0600u);
}

// A batch that cannot be written is lost, said once in the status box (not at every
// batch), and said again after a batch got through.
TEST_F(ConnectionLogTest, WriteFaultsAreReportedOnce) {
    for (const auto fault : {tqtest::WriteFault::FullDisk, tqtest::WriteFault::ReadOnlyFolder,
                             tqtest::WriteFault::FailingClose}) {
        tqtest::FaultFolder folder(fault, {{"connlog.txt", "old\r\n"}});
        if (!folder.ready()) {
            std::cout << "[ SKIPPED  ] " << tqtest::faultName(fault) << ": cannot be set up here\n";
            continue;
        }
        tqtest::Status status;
        tq::ConnectionLog l(folder.path() / "connlog.txt", provider, options, clock, folder.ops(), &status);
        // Two batches, each more than the old file's last block has room for, so a full disk bites.
        for (int batch = 0; batch < 2; ++batch) {
            l.logConnection(to(0x01020304u + static_cast<std::uint32_t>(batch)));
            // Each of these lines is 146 bytes long, so they add 14600 bytes to a batch.
            for (int i = 0; i < 100; ++i) l.logRejection("1.2.3.4", std::string(100, 'n'));
            l.flush();
        }
        const std::string said = status.take();
        if (folder.oldFilesWritable()) {
            // The log appends to its file in place: a folder that only refuses new files
            // does not stop it, so both batches are in the file and nothing is said.
            EXPECT_EQ(said, "");
            const std::string written = tqtest::readFile(folder.path() / "connlog.txt");
            EXPECT_TRUE(written.starts_with("old\r\n")) << written;
            EXPECT_NE(written.find("1.2.3.5"), std::string::npos) << written;
            EXPECT_EQ(l.pendingText(), "");
            continue;
        }
        EXPECT_TRUE(said.starts_with("Connection log could not be written: cannot ")) << said;
        EXPECT_NE(said.find(folder.file("connlog.txt") + ": "), std::string::npos) << said;
        // The first CR LF is also the last two characters, so two failed batches produced one
        // message.
        EXPECT_EQ(said.find("\r\n"), said.size() - 2) << "once: " << said;
        // A close fails after the bytes have been handed over, so in that case the old file may
        // have grown.
        if (fault != tqtest::WriteFault::FailingClose) {
            EXPECT_TRUE(folder.unchanged()) << tqtest::faultName(fault);
        }
        EXPECT_EQ(l.pendingText(), "");
        if (fault == tqtest::WriteFault::FailingClose) {
            // One flush that succeeds makes the log ready to report again, and the next failure
            // must then be said. Both flushes have nothing pending but still write their empty
            // line, so the file is really opened and closed.
            folder.ops().failClose = 0;
            l.flush();
            folder.ops().failClose = EIO;
            l.flush();
            EXPECT_TRUE(status.take().starts_with("Connection log could not be written: "));
        }
    }
}

TEST_F(ConnectionLogTest, ForgetsAnAddressOnceNewerEntriesPushItPastTheLimit) {
    // Newer addresses a.b.c.100 all have ten-digit keys, twelve characters an entry;
    // " 67305985 " (1.2.3.4) stays whole while 12 * newer + 10 <= 8000.
    for (const int newer : {665, 666}) {
        // A fresh folder and log for each round, so no address is remembered from the round
        // before.
        tqtest::TempDir folder;
        const auto path = folder.path() / std::to_string(newer);
        tq::ConnectionLog l(path, provider, options, clock, tq::platform::systemFileOps());
        l.logConnection(to(0x01020304));
        for (int i = 0; i < newer; ++i) l.logConnection(to(static_cast<std::uint32_t>(0x01000064 + (i << 8))));
        // Writes a second line only if the address was forgotten. With 665 newer entries the text
        // takes 7990 characters and the old entry is whole; with 666 it would take 8002, so the
        // cut damages that entry and it no longer matches.
        l.logConnection(to(0x01020304));
        l.flush();
        const std::string all = tqtest::readFile(path);
        std::size_t times = 0;
        // The comma in front and the CR LF behind make this match the full address at the end of a
        // line.
        for (auto at = all.find(", 1.2.3.4\r\n"); at != std::string::npos; at = all.find(", 1.2.3.4\r\n", at + 1)) ++times;
        EXPECT_EQ(times, newer == 665 ? 1u : 2u) << newer;
    }
}

TEST_F(ConnectionLogTest, RejectionLineLeavesCountAndAddressesAlone) {
    log.logRejection("1.2.3.4", "Name");
    EXPECT_EQ(log.pendingCount(), 0);
    // The address was only rejected before, so it is not remembered and this connection still gets
    // its line and its count.
    log.logConnection(to(0x01020304));
    EXPECT_EQ(log.pendingCount(), 1);
}

} // namespace
