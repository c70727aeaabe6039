// The Linux provider against real connections on loopback addresses of its own
// (127.0.0.2 ... 127.0.0.254). Deleting needs CAP_NET_ADMIN; without it those
// tests skip and say why. A guard pass sees every connection of the machine, and
// ctest runs these cases in parallel with each other and with tqtool.guard, so
// each case keeps to addresses of its own; only 127.0.0.5 and 127.0.0.171 are
// ever listed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "core/range_table.h"
#include "guard/guard_pass.h"
#include "../guard/guard_test_util.h"
#include "platform/linux/netlink_tcp_provider.h"
#include "../support/loopback.h"

namespace {

using tq::platform::NetlinkTcpProvider;

class Sock {
public:
    explicit Sock(int fd = -1) : fd_(fd) {}
    ~Sock() {
        if (fd_ >= 0) ::close(fd_);
    }
    Sock(Sock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Sock& operator=(Sock&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

using tqtest::v4;

sockaddr_in6 mapped(const char* addr, unsigned port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, (std::string("::ffff:") + addr).c_str(), &a.sin6_addr);
    return a;
}

template <typename A>
void bindOrDie(int fd, const A& a) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
}

struct Listener {
    Sock sock;
    unsigned port = 0;
    std::string addr;
};

Listener listenOn(const char* addr) {
    Listener l{Sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0, addr};
    bindOrDie(l.sock.fd(), v4(addr, 0));
    EXPECT_EQ(::listen(l.sock.fd(), 4096), 0);
    sockaddr_in got{};
    socklen_t len = sizeof got;
    ::getsockname(l.sock.fd(), reinterpret_cast<sockaddr*>(&got), &len);
    l.port = ntohs(got.sin_port);
    return l;
}

// A connected pair: the client bound to `from`, the accepted end of the listener.
struct Conn {
    Sock client, server;
    // Closing with a reset leaves no TIME_WAIT socket behind for later runs to see.
    void resetOnClose() const {
        const linger hard{1, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::setsockopt(server.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
};

Conn connectV4(const Listener& l, const char* from) {
    Conn c{Sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), Sock()};
    bindOrDie(c.client.fd(), v4(from, 0));
    const auto to = v4(l.addr.c_str(), l.port);
    EXPECT_EQ(::connect(c.client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    c.server = Sock(::accept4(l.sock.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    return c;
}

Conn connectMapped(const Listener& l, const char* from) {
    Conn c{Sock(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)), Sock()};
    const int zero = 0;
    ::setsockopt(c.client.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    bindOrDie(c.client.fd(), mapped(from, 0));
    const auto to = mapped(l.addr.c_str(), l.port);
    EXPECT_EQ(::connect(c.client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    c.server = Sock(::accept4(l.sock.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    return c;
}

// The errno a read on the socket ends with: 0 while it is open and healthy
// (data sent from the other end arrives), else why it failed.
int readState(const Conn& c) {
    if (::send(c.server.fd(), "x", 1, MSG_NOSIGNAL) != 1) return errno;
    pollfd p{c.client.fd(), POLLIN, 0};
    ::poll(&p, 1, 2000);
    char b;
    const ssize_t n = ::recv(c.client.fd(), &b, 1, MSG_DONTWAIT);
    return n == 1 ? 0 : (n == 0 ? -1 : errno);
}

std::uint32_t field(const char* addr) { return v4(addr, 0).sin_addr.s_addr; }

std::uint16_t localPort(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

const tq::MIB_TCPROW* findRow(const tq::MIB_TCPTABLE& t, const char* local, unsigned lport, const char* remote,
                              unsigned rport) {
    for (const auto& r : t.table)
        if (r.dwLocalAddr == field(local) && tq::portFieldToNumber(r.dwLocalPort) == lport &&
            r.dwRemoteAddr == field(remote) && tq::portFieldToNumber(r.dwRemotePort) == rport)
            return &r;
    return nullptr;
}

#define REQUIRE_NET_ADMIN(provider)                                                                              \
    if (!(provider).mayDelete()) GTEST_SKIP() << "needs CAP_NET_ADMIN to close connections (run as root)"

TEST(NetlinkProvider, ReadsLoopbackConnectionsListenersAndMappedOnesSorted) {
    NetlinkTcpProvider provider;
    Listener l = listenOn("127.0.0.2");
    Conn a = connectV4(l, "127.0.0.30");
    Conn b = connectMapped(l, "127.0.0.31");
    tq::MIB_TCPTABLE t;
    ASSERT_TRUE(provider.readTable(t, true));
    EXPECT_EQ(t.dwNumEntries, t.table.size());
    const auto* listener = findRow(t, "127.0.0.2", l.port, "0.0.0.0", 0);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->dwState, 2u);
    const auto* client = findRow(t, "127.0.0.30", localPort(a.client.fd()), "127.0.0.2", l.port);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->dwState, 5u);
    EXPECT_NE(findRow(t, "127.0.0.2", l.port, "127.0.0.30", localPort(a.client.fd())), nullptr);
    EXPECT_NE(findRow(t, "127.0.0.31", localPort(b.client.fd()), "127.0.0.2", l.port), nullptr)
        << "a dual-stack socket talking to an IPv4 peer is an IPv4 row";
    for (std::size_t i = 1; i < t.table.size(); ++i) {
        const auto& p = t.table[i - 1];
        const auto& q = t.table[i];
        const auto key = [](const tq::MIB_TCPROW& r) {
            return std::make_tuple(tq::addrFieldToNumber(r.dwLocalAddr), tq::portFieldToNumber(r.dwLocalPort),
                                   tq::addrFieldToNumber(r.dwRemoteAddr), tq::portFieldToNumber(r.dwRemotePort));
        };
        ASSERT_LE(key(p), key(q)) << "row " << i;
    }
}

TEST(NetlinkProvider, IdleReadsAreServedFromTheCopyWithoutADump) {
    NetlinkTcpProvider provider;
    tq::MIB_TCPTABLE t;
    ASSERT_TRUE(provider.readTable(t, false));
    const auto before = provider.stats();
    for (int i = 0; i < 20; ++i) {
        ::usleep(1000);
        ASSERT_TRUE(provider.readTable(t, false));
    }
    const auto after = provider.stats();
    EXPECT_EQ(after.counterChecks - before.counterChecks, 20u) << "each read past the reuse window looks at the counters";
    // A close and an open in one interval can leave the socket summary as it was: the
    // opened-connection counters are read at least every fifth look all the same.
    EXPECT_GE(after.opensReads - before.opensReads, 4u);
    // Other programs on this machine may open connections meanwhile, but not before every read.
    EXPECT_LT(after.dumps - before.dumps, 10u) << "the counters must be read right, or every read dumps";
}

TEST(NetlinkProvider, SeesANewConnectionAtTheNextReadAndForgetsDeletedRowsAtOnce) {
    NetlinkTcpProvider provider;
    REQUIRE_NET_ADMIN(provider);
    Listener l = listenOn("127.0.0.3");
    tq::MIB_TCPTABLE t;
    ASSERT_TRUE(provider.readTable(t, false));
    ASSERT_TRUE(provider.readTable(t, false));
    Conn c = connectV4(l, "127.0.0.32");
    const unsigned port = localPort(c.client.fd());
    ::usleep(1000); // past the window in which two reads share one look at the counters
    ASSERT_TRUE(provider.readTable(t, false));
    const auto* row = findRow(t, "127.0.0.32", port, "127.0.0.3", l.port);
    ASSERT_NE(row, nullptr) << "the opened connection moved the counters";
    tq::MIB_TCPROW doomed = *row;
    doomed.dwState = tq::MIB_TCP_STATE_DELETE_TCB;
    EXPECT_EQ(provider.deleteRow(doomed), tq::DeleteResult::Deleted);
    ASSERT_TRUE(provider.readTable(t, false));
    EXPECT_EQ(findRow(t, "127.0.0.32", port, "127.0.0.3", l.port), nullptr);
    EXPECT_NE(readState(c), 0);
}

TEST(NetlinkProvider, DeletingAConnectionThatClosedByItselfSaysGoneAndSparesTheListener) {
    NetlinkTcpProvider provider;
    REQUIRE_NET_ADMIN(provider);
    Listener l = listenOn("127.0.0.4");
    tq::MIB_TCPTABLE t;
    unsigned port = 0;
    {
        Conn c = connectV4(l, "127.0.0.33");
        port = localPort(c.client.fd());
        ASSERT_TRUE(provider.readTable(t, false));
        c.resetOnClose();
    }
    // The accepted end's four-tuple now leads the kernel's look-up to the listener.
    const auto* row = findRow(t, "127.0.0.4", l.port, "127.0.0.33", port);
    ASSERT_NE(row, nullptr);
    tq::MIB_TCPROW doomed = *row;
    doomed.dwState = tq::MIB_TCP_STATE_DELETE_TCB;
    // The kernel finds no such socket: it ended on its own, which is no deletion of ours.
    EXPECT_EQ(provider.deleteRow(doomed), tq::DeleteResult::Gone);
    Conn again = connectV4(l, "127.0.0.33");
    EXPECT_EQ(readState(again), 0) << "the listener must survive";
}

class GuardOnLoopback : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    tq::RangeTable table;
    NetlinkTcpProvider provider;
    tqtest::Options options;
    tqtest::Status status;
    tqtest::Counter counter;
    tqtest::Notice notice;
    tqtest::FixedClock clock;
    tq::ConnectionLog log{dir.path() / "connlog.txt", provider, options, clock, tq::platform::systemFileOps()};
    tq::GuardPass pass{provider, table, options, status, counter, notice, clock, log};
};

TEST_F(GuardOnLoopback, OnePassAbortsListedConnectionsAndLeavesTheOthersOpen) {
    REQUIRE_NET_ADMIN(provider);
    table.addRange("Listed loopback host", "127.0.0.5", "127.0.0.5");
    std::vector<Listener> listeners;
    std::vector<Conn> conns;
    for (int i = 2; i <= 9; ++i) listeners.push_back(listenOn(("127.0.0." + std::to_string(i)).c_str()));
    for (auto& l : listeners) conns.push_back(connectV4(l, "127.0.0.40"));
    Conn dual = connectMapped(listeners[3], "127.0.0.41"); // 127.0.0.5 through a dual-stack socket
    pass.runPass();
    for (std::size_t i = 0; i < conns.size(); ++i) {
        const int state = readState(conns[i]);
        if (listeners[i].addr == "127.0.0.5")
            EXPECT_TRUE(state == ECONNABORTED || state == ECONNRESET) << "listed connection: " << std::strerror(state);
        else
            EXPECT_EQ(state, 0) << listeners[i].addr << ": " << std::strerror(state);
    }
    const int dualState = readState(dual);
    EXPECT_TRUE(dualState == ECONNABORTED || dualState == ECONNRESET) << std::strerror(dualState);
    EXPECT_EQ(counter.shown.size(), 2u);
    const std::string line = "Connection Rejected: 127.0.0.5 - Listed loopback host (03-15-2004 @ 14:05:09)\r\n";
    EXPECT_EQ(status.text, line + line);
}

// A connection that ended by itself (here in time-wait, to a listed address) is still
// logged but neither deleted nor counted; no special right is needed to see that.
TEST_F(GuardOnLoopback, AListedConnectionInTimeWaitIsLoggedButNotBlocked) {
    table.addRange("Listed loopback host", "127.0.0.171", "127.0.0.171");
    options.c3 = true;
    Listener l = listenOn("127.0.0.171");
    unsigned port = 0;
    {
        Conn c = connectV4(l, "127.0.0.172");
        port = localPort(c.client.fd());
        ::shutdown(c.client.fd(), SHUT_WR); // the client closes first and so keeps the time-wait
        ::usleep(20000);
    }
    tq::MIB_TCPTABLE t;
    const tq::MIB_TCPROW* row = nullptr;
    for (int i = 0; i < 200 && !row; ++i) {
        provider.invalidate();
        ASSERT_TRUE(provider.readTable(t, true));
        row = findRow(t, "127.0.0.172", port, "127.0.0.171", l.port);
        if (row && row->dwState != tq::MIB_TCP_STATE_TIME_WAIT) row = nullptr;
        if (!row) ::usleep(10000);
    }
    ASSERT_NE(row, nullptr) << "no time-wait row for the closed connection";
    const auto destroysBefore = provider.stats().destroys;
    pass.runPass();
    EXPECT_EQ(provider.stats().destroys, destroysBefore) << "an ended connection is not deleted";
    EXPECT_EQ(status.text.find("127.0.0.171"), std::string::npos) << status.text;
    EXPECT_TRUE(counter.shown.empty());
    EXPECT_NE(log.pendingText().find(", 127.0.0.171\r\n"), std::string::npos) << log.pendingText();
}

// Root without CAP_NET_ADMIN (a container, a restricted service) is told which
// capability is missing; an ordinary user how to get it.
TEST(NetlinkProviderRights, TheHintNamesTheMissingCapabilityForRoot) {
    const std::string root = tq::platform::deleteRightHintFor(true, "/opt/tq/thornquill");
    EXPECT_NE(root.find("CAP_NET_ADMIN"), std::string::npos) << root;
    EXPECT_EQ(root.find("run as root"), std::string::npos) << root;
    EXPECT_EQ(tq::platform::deleteRightHintFor(false, "/opt/tq/thornquill"),
              "run as root, or give the program the right with: setcap cap_net_admin+ep /opt/tq/thornquill");
    // The real process: root whose thread drops the capability from its effective set.
    if (::geteuid() != 0) GTEST_SKIP() << "the check of a real process as root without CAP_NET_ADMIN needs root";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
    const __user_cap_data_struct saved[2] = {caps[0], caps[1]};
    caps[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
    NetlinkTcpProvider provider;
    const bool may = provider.mayDelete();
    const std::string hint = provider.deleteRightHint();
    caps[0] = saved[0];
    caps[1] = saved[1];
    ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
    EXPECT_FALSE(may);
    EXPECT_NE(hint.find("without the capability CAP_NET_ADMIN"), std::string::npos) << hint;
}

// The open-file limit goes back only once every socket of the test is closed.
class OpenFileLimit {
public:
    OpenFileLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~OpenFileLimit() {
        if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    bool raiseTo(rlim_t want) {
        if (saved_.rlim_cur >= want) return true;
        const rlimit raised{want, std::max(want, saved_.rlim_max)};
        raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        return raised_;
    }

private:
    rlimit saved_{};
    bool raised_ = false;
};

TEST(NetlinkProviderLarge, ReadsSeveralThousandRowsWhole) {
    // Declared first, so it is undone last: after the listener, the connections and
    // the provider have closed their descriptors.
    OpenFileLimit limit;
    const rlim_t want = 12000;
    if (!limit.raiseTo(want)) GTEST_SKIP() << "cannot raise the open-file limit to " << want;
    constexpr int kConns = 2500;
    Listener l = listenOn("127.0.0.6");
    std::vector<Conn> conns;
    conns.reserve(kConns);
    for (int i = 0; i < kConns; ++i) conns.push_back(connectV4(l, i % 2 ? "127.0.0.34" : "127.0.0.35"));
    NetlinkTcpProvider provider;
    tq::MIB_TCPTABLE t;
    ASSERT_TRUE(provider.readTable(t, true));
    const auto ours = [](std::uint32_t a) {
        return a == field("127.0.0.6") || a == field("127.0.0.34") || a == field("127.0.0.35");
    };
    // Established rows only: closed connections of earlier runs may linger in TIME_WAIT.
    const auto mine = std::count_if(t.table.begin(), t.table.end(), [&](const tq::MIB_TCPROW& r) {
        return ours(r.dwLocalAddr) && (r.dwRemoteAddr == 0 ? r.dwState == 2 : ours(r.dwRemoteAddr) && r.dwState == 5);
    });
    EXPECT_EQ(mine, 2 * kConns + 1);
    for (const auto& c : conns) c.resetOnClose();
    EXPECT_GT(t.dwNumEntries, 801u);
}

} // namespace
