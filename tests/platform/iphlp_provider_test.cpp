// The IP Helper provider against the system's own TCP table, with real sockets on
// 127.0.0.2 ... 127.0.0.254. Under wine the table comes from the Linux host's, which is
// enough to check the read, the row layout and the texts; wine's SetTcpEntry does
// nothing, so the deletion is not covered here.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <vector>

#include "platform/windows/iphlp_tcp_provider.h"

namespace {

class Winsock {
public:
    Winsock() {
        WSADATA data;
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ok_) WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

class Socket {
public:
    Socket() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

sockaddr_in loopback(const char* address, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

unsigned short portOf(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool bindTo(const Socket& s, const char* address) {
    const sockaddr_in at = loopback(address, 0);
    return bind(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

// A listener on address with a port of the system's choice; 0 when it cannot be made.
unsigned short listenOn(const Socket& s, const char* address, int backlog) {
    if (!bindTo(s, address) || listen(s.get(), backlog) != 0) return 0;
    return portOf(s.get());
}

bool connectTo(const Socket& s, const char* address, unsigned short port) {
    const sockaddr_in at = loopback(address, port);
    return connect(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

TEST(IphlpTcpProvider, ReadsAnOpenLoopbackConnection) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    Socket server;
    const unsigned short serverPort = listenOn(server, "127.0.0.61", 1);
    ASSERT_NE(serverPort, 0);
    Socket client;
    ASSERT_TRUE(bindTo(client, "127.0.0.60"));
    ASSERT_TRUE(connectTo(client, "127.0.0.61", serverPort));
    Socket accepted(accept(server.get(), nullptr, nullptr));
    ASSERT_NE(accepted.get(), INVALID_SOCKET);
    const unsigned short clientPort = portOf(client.get());

    tq::platform::IphlpTcpProvider provider;
    tq::MIB_TCPTABLE table;
    ASSERT_TRUE(provider.readTable(table, true));
    EXPECT_EQ(table.dwNumEntries, table.table.size());
    const tq::MIB_TCPROW* found = nullptr;
    for (const auto& row : table.table) {
        if (provider.addrToText(row.dwRemoteAddr).view() == "127.0.0.61" &&
            provider.portNumber(row.dwRemotePort) == serverPort && provider.portNumber(row.dwLocalPort) == clientPort)
            found = &row;
    }
    ASSERT_NE(found, nullptr) << "the client's row is missing from " << table.dwNumEntries << " rows";
    EXPECT_EQ(found->dwState, 5u);   // ESTABLISHED
    EXPECT_EQ(provider.addrToText(found->dwLocalAddr).view(), "127.0.0.60");
    EXPECT_EQ(tq::addrFieldToNumber(found->dwRemoteAddr), 0x7F00003Du);
    EXPECT_EQ(tq::portFieldToNumber(found->dwRemotePort), serverPort);
}

// A table larger than the first buffer is read whole: the provider asks again.
TEST(IphlpTcpProvider, GrowsItsBufferForALargeTable) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    Socket server;
    const unsigned short serverPort = listenOn(server, "127.0.0.62", 128);
    ASSERT_NE(serverPort, 0);
    constexpr int kClients = 100;   // more than the provider's first buffer holds
    std::vector<std::unique_ptr<Socket>> sockets;
    for (int i = 0; i < kClients; ++i) {
        sockets.push_back(std::make_unique<Socket>());
        ASSERT_TRUE(bindTo(*sockets.back(), "127.0.0.63")) << i;
        ASSERT_TRUE(connectTo(*sockets.back(), "127.0.0.62", serverPort)) << i;
        sockets.push_back(std::make_unique<Socket>(accept(server.get(), nullptr, nullptr)));
    }
    tq::platform::IphlpTcpProvider provider;
    tq::MIB_TCPTABLE table;
    ASSERT_TRUE(provider.readTable(table, false));
    int ours = 0;
    for (const auto& row : table.table) {
        const auto local = provider.addrToText(row.dwLocalAddr), remote = provider.addrToText(row.dwRemoteAddr);
        if (row.dwState == 5 && ((local.view() == "127.0.0.63" && remote.view() == "127.0.0.62") ||
                                 (local.view() == "127.0.0.62" && remote.view() == "127.0.0.63")))
            ++ours;
    }
    EXPECT_EQ(ours, 2 * kClients);   // each connection once from either end
}

} // namespace
