#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/tcp_table_bytes.h"

namespace {

// A TCP table as GetTcpTable fills its buffer on a Windows machine, written out byte
// for byte from that layout: the count, then rows of state, local address, local
// port, remote address, remote port. Port fields hold the port's two bytes in network
// order, and Windows leaves the upper two bytes as they happen to be (here 0xCD 0xAB),
// so the guard must look at the low two only.
const std::vector<unsigned char> kRecorded = {
    0x03, 0x00, 0x00, 0x00,                           // 3 rows
    // LISTEN (2) on 0.0.0.0:445, no remote end
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xBD, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // ESTABLISHED (5) 192.168.1.20:50123 -> 203.0.113.7:443
    0x05, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x14, 0xC3, 0xCB, 0xCD, 0xAB,
    0xCB, 0x00, 0x71, 0x07, 0x01, 0xBB, 0xCD, 0xAB,
    // TIME_WAIT (11) 127.0.0.1:5000 -> 127.0.0.2:49999
    0x0B, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x13, 0x88, 0x00, 0x00,
    0x7F, 0x00, 0x00, 0x02, 0xC3, 0x4F, 0x00, 0x00,
    // the rest of a larger buffer than the table needed
    0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
};

struct Expected {
    std::uint32_t state, local, localPort, remote, remotePort;
};

TEST(TcpTableBytes, RecordedTableGivesTheRowsTheGuardReads) {
    tq::MIB_TCPTABLE t;
    ASSERT_TRUE(tq::platform::tcpTableFromBytes(kRecorded.data(), kRecorded.size(), t));
    ASSERT_EQ(t.dwNumEntries, 3u);
    ASSERT_EQ(t.table.size(), 3u);
    const Expected expected[] = {
        {2, 0x00000000, 445, 0x00000000, 0},
        {5, 0xC0A80114, 50123, 0xCB007107, 443},
        {11, 0x7F000001, 5000, 0x7F000002, 49999},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = t.table[i];
        const auto& e = expected[i];
        EXPECT_EQ(r.dwState, e.state) << i;
        EXPECT_EQ(tq::addrFieldToNumber(r.dwLocalAddr), e.local) << i;
        EXPECT_EQ(tq::portFieldToNumber(r.dwLocalPort), e.localPort) << i;
        EXPECT_EQ(tq::addrFieldToNumber(r.dwRemoteAddr), e.remote) << i;
        EXPECT_EQ(tq::portFieldToNumber(r.dwRemotePort), e.remotePort) << i;
    }
}

// A buffer shorter than its count says is a failed read, never rows made of what
// lies beyond it.
TEST(TcpTableBytes, ShortBufferIsAFailedRead) {
    tq::MIB_TCPTABLE t;
    t.table.resize(7);
    t.dwNumEntries = 7;
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, kRecorded.size() - 8 - 1, std::size_t{4 + 20}}) {
        EXPECT_FALSE(tq::platform::tcpTableFromBytes(kRecorded.data(), size, t)) << size;
        EXPECT_EQ(t.dwNumEntries, 0u) << size;
        EXPECT_TRUE(t.table.empty()) << size;
    }
    const unsigned char huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_FALSE(tq::platform::tcpTableFromBytes(huge, sizeof huge, t));
    const unsigned char none[] = {0, 0, 0, 0};
    ASSERT_TRUE(tq::platform::tcpTableFromBytes(none, sizeof none, t));
    EXPECT_EQ(t.dwNumEntries, 0u);
}

} // namespace
