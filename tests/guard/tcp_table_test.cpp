/*
 * Checks how the address and port fields of a connection row turn into text and numbers and back,
 * and how the fake provider reads, sorts and fails.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "guard/tcp_table.h"
#include "platform/fake/fake_tcp_provider.h"

namespace {

// Copies the bytes in memory order, so the tests hold whatever the machine's byte order.
std::uint32_t fieldOfBytes(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    const unsigned char b[4] = {b0, b1, b2, b3};
    std::uint32_t f;
    std::memcpy(&f, b, 4);
    return f;
}

TEST(TcpRecord, AddressFieldInMemoryOrderGivesDottedText) {
    tq::platform::FakeTcpProvider p;
    EXPECT_EQ(p.addrToText(fieldOfBytes(0xC0, 0xA8, 0x01, 0x0A)).view(), "192.168.1.10");
    EXPECT_EQ(p.addrToText(fieldOfBytes(255, 255, 255, 255)).view(), "255.255.255.255");
    EXPECT_EQ(p.addrToText(0).view(), "0.0.0.0");
}

TEST(TcpRecord, PortFieldGivesHostOrderNumber) {
    tq::platform::FakeTcpProvider p;
    struct Case {
        unsigned char hi, lo;
        std::uint32_t port;
    };
    // The high byte comes first in memory: 0x1A, 0xE1 is 26 * 256 + 225 = 6881. The other two
    // bytes stay zero.
    for (const Case c : {Case{0x00, 0x50, 80}, Case{0xFF, 0xFF, 65535}, Case{0x1A, 0xE1, 6881}, Case{0, 0, 0}}) {
        EXPECT_EQ(p.portNumber(fieldOfBytes(c.hi, c.lo, 0, 0)), c.port);
        EXPECT_EQ(tq::numberToPortField(c.port), fieldOfBytes(c.hi, c.lo, 0, 0));
    }
}

TEST(TcpRecord, AddrTextKeepsAtMost32Characters) {
    const tq::AddrText t(std::string(40, 'x'));
    EXPECT_EQ(t.view().size(), 32u);
}

TEST(FakeProvider, ReadsWholeTableOfAnySizeAndSortsOnRequest) {
    tq::platform::FakeTcpProvider p;
    std::vector<tq::MIB_TCPROW> rows;
    // Local ports fall from 40000 to 35001, so an unsorted read would fail the order check below.
    for (unsigned i = 0; i < 5000; ++i) rows.push_back(p.row("10.0.0.1", 40000 - i % 20000, "10.0.1.2", 80 + i));
    p.setRows(rows);
    tq::MIB_TCPTABLE t;
    ASSERT_TRUE(p.readTable(t, true));
    ASSERT_EQ(t.dwNumEntries, 5000u);
    for (std::size_t i = 1; i < t.table.size(); ++i)
        ASSERT_LE(tq::portFieldToNumber(t.table[i - 1].dwLocalPort), tq::portFieldToNumber(t.table[i].dwLocalPort));
    p.failReads(1);
    // The table still holds 5000 rows from the first read; a failed one must empty it, not leave
    // old rows behind.
    EXPECT_FALSE(p.readTable(t, false));
    EXPECT_EQ(t.dwNumEntries, 0u);
    EXPECT_TRUE(t.table.empty());
}

} // namespace
