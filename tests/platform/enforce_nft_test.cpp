// The nftables backend against the real kernel. Every test runs in a forked child
// inside network namespaces of its own, which vanish with the child, so nothing
// is ever installed in the machine's namespace and nothing is left on failure.

#include "platform/linux/enforce_backend.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using tq::MergedRange;
using namespace tq::enforce;
using namespace std::chrono_literals;

// NFLOG group given to the backends whose events the tests read. One number serves every test
// because each runs in its own network namespace, and groups are separate in each of those.
constexpr unsigned kGroup = 7301;

std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// Takes both values in host order and converts them here, so callers never mix byte orders. Port 0
// lets the kernel pick a free port on bind, and address 0 binds to every local address.
sockaddr_in endpoint(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

void bringUp(const char* ifname) {
    // The socket is only a handle for the ioctls and ties them to the namespace the caller is in
    // at this moment.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    // The current flags are read first because SIOCSIFFLAGS writes the whole set; setting IFF_UP
    // alone would clear the others.
    ioctl(s, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ioctl(s, SIOCSIFFLAGS, &ifr);
    close(s);
}

// Enters a new network namespace with loopback up.
bool enterNewNetns() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    bringUp("lo");
    return true;
}

// Runs body in a forked child inside a fresh network namespace; the child's
// failures are printed by the child and counted here through its exit status.
void inOwnNetns(const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!enterNewNetns()) {
            std::fprintf(stderr, "cannot enter a new network namespace: %s\n", std::strerror(errno));
            _exit(2);
        }
        // An ASSERT that fails inside body returns from body alone, so control still reaches the
        // exit below and its locals, backends included, are destroyed first.
        body();
        std::fflush(nullptr);
        // _exit keeps the child from returning into the test runner and going on with the
        // remaining tests; it does not flush stdio, hence the flush before it. Status 1 means a
        // failed check, 2 that no namespace could be entered.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the test child died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test child failed (its messages are above)";
}

// Why these tests cannot run here, or nothing when they can.
std::optional<std::string> unavailable() {
    // The static makes the probe run once per process; later tests reuse the stored answer. It
    // forks because entering a namespace in the parent would move the test runner itself.
    static const std::optional<std::string> why = [] () -> std::optional<std::string> {
        int fds[2];
        // The pipe carries the reason out of the child as text. No bytes at all means the tests
        // can run.
        if (pipe(fds) != 0) return std::string("no pipe");
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string reason;
            if (!enterNewNetns()) {
                reason = std::string("cannot create a network namespace (needs root or CAP_SYS_ADMIN): ") +
                         std::strerror(errno);
            } else if (auto b = makeNftBackend(BackendOptions{}, reason); b) {
                // A backend was made, so whatever text may be in the reason must not be taken for
                // a failure.
                reason.clear();
            }
            if (!reason.empty() && write(fds[1], reason.data(), reason.size()) < 0) _exit(1);
            _exit(0);
        }
        // The parent has to drop its copy of the write end, or the read loop below would never see
        // end of file and would hang once the child has exited.
        close(fds[1]);
        std::string reason;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) reason.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        // Reaped only after the pipe is drained, so a child still writing its reason is never
        // waited for while nobody reads.
        waitpid(pid, nullptr, 0);
        if (reason.empty()) return std::nullopt;
        return reason;
    }();
    return why;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. It goes before inOwnNetns: a skip inside the forked child would not reach the parent's
// result.
#define SKIP_WITHOUT_NFTABLES()                                                    \
    do {                                                                           \
        if (auto why = unavailable()) GTEST_SKIP() << "nftables backend: " << *why; \
    } while (0)

// Can return null after recording a failure, so callers check the pointer with ASSERT_TRUE before
// using it. The backend acts on the namespace the caller is in, so call this only after entering
// the right one.
std::unique_ptr<Backend> makeBackend(bool forward = false) {
    BackendOptions o;
    o.nflogGroup = kGroup;
    o.forward = forward;
    std::string why;
    auto b = makeNftBackend(o, why);
    EXPECT_TRUE(b) << why;
    return b;
}

// Loads a bare list of ranges; tests that need the port 80 exception call load with a Policy
// instead.
void load(Backend& b, const std::vector<MergedRange>& pieces) {
    std::string error;
    EXPECT_TRUE(b.load(pieces, error)) << error;
}

// Non-blocking so that countAccepted can stop when the queue is empty. The kernel completes
// handshakes into the backlog by itself, so a client's connect succeeds although no thread is
// accepting.
int tcpListener(std::uint32_t address, std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = endpoint(address, port);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
    EXPECT_EQ(listen(s, 16), 0);
    return s;
}

// Also used for senders, with port 0. The bound address then fixes the source address of what is
// sent.
int udpSocket(std::uint32_t address, std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in sa = endpoint(address, port);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
    return s;
}

// Result of a TCP connect as an errno (0: connected); ETIMEDOUT when nothing
// answers within `wait`.
int tcpConnect(std::uint32_t to, std::uint16_t port, std::chrono::milliseconds wait = 5s,
               std::uint32_t from = 0) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (from != 0) {
        const sockaddr_in local = endpoint(from, 0);
        bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    const sockaddr_in sa = endpoint(to, port);
    int err = 0;
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        err = errno;
        // The socket is non-blocking, so EINPROGRESS only means the handshake has begun. The
        // socket turns writable on success and on failure alike, and SO_ERROR then tells them
        // apart: 0 for connected, ECONNREFUSED for a reset.
        if (err == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(wait.count())) == 1) {
                socklen_t len = sizeof err;
                getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
            } else {
                err = ETIMEDOUT;
            }
        }
    }
    close(s);
    return err;
}

// errno of one datagram sent from `s` (0: sent).
int udpSend(int s, std::uint32_t to, std::uint16_t port) {
    // A drop in the sender's own output hook comes back as EPERM. A result of 0 says only that the
    // datagram left this socket; a filter on another host or on the input side may still discard
    // it, so tests count at the receiver too.
    const sockaddr_in sa = endpoint(to, port);
    return sendto(s, "x", 1, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 1 ? 0 : errno;
}

// Empties the queue while counting, so a second call sees only what arrived in between. Callers
// sleep briefly first, since a count of 0 proves nothing while a packet may still be on its way.
int countDatagrams(int s) {
    int n = 0;
    char buf[64];
    while (recv(s, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    return n;
}

// Takes and closes each finished connection until accept4 fails on the empty queue. The listener
// must be non-blocking or the last call would wait forever.
int countAccepted(int listener) {
    int n = 0;
    for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) close(c);
    return n;
}

// Returns as soon as atLeast events are held, or with fewer after about three seconds; it records
// no failure itself, so callers check the content. Each poll waits 100 ms at most, which lets the
// deadline be noticed when no event comes.
std::vector<BlockEvent> waitEvents(Backend& b, std::size_t atLeast) {
    std::vector<BlockEvent> events;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (events.size() < atLeast && std::chrono::steady_clock::now() < until) {
        pollfd p{b.eventFd(), POLLIN, 0};
        poll(&p, 1, 100);
        b.drainEvents(events);
    }
    return events;
}

// The port is the remote side's in both directions: the destination port for Out, and the sender's
// source port for In, such as 40001 in the veth test.
bool hasEvent(const std::vector<BlockEvent>& events, Direction d, Protocol p, std::uint32_t remote,
              std::uint16_t port) {
    for (const BlockEvent& e : events) {
        if (e.direction == d && e.protocol == p && e.remote == remote && e.port == port) return true;
    }
    return false;
}

// Output of a command (run through the shell with a fixed text) in the current namespace.
std::string commandOutput(const char* command) {
    // The shell inherits the caller's namespace, so nft run from here lists the tables of the test
    // and not those of the machine.
    std::string out;
    FILE* f = popen(command, "r");
    if (!f) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

int countTables() {
    const std::string out = commandOutput("nft list tables 2>&1");
    int n = 0;
    // Each match moves the search on by one character, so every occurrence is counted once; two
    // tables left side by side would give 2.
    for (std::size_t at = 0; (at = out.find("table inet thornquill", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Pieces for n disjoint ranges spread over 127.1.0.0 and up (routed to loopback),
// plus the extra ones given.
std::vector<MergedRange> manyPieces(std::uint32_t n, std::vector<MergedRange> extra) {
    std::vector<MergedRange> pieces;
    const std::uint32_t base = ip("127.1.0.0");
    for (std::uint32_t i = 0; i < n; ++i) pieces.push_back({base + i * 8, base + i * 8 + 3, i + 1});
    pieces.insert(pieces.end(), extra.begin(), extra.end());
    std::sort(pieces.begin(), pieces.end(), [](const MergedRange& a, const MergedRange& b) { return a.first < b.first; });
    return pieces;
}

// Puts the list's boundaries to the test with addresses just inside and just outside each edge,
// then checks the same outcome from three sides: the sender's errno, what the receivers got, and
// the reported events.
TEST(NftBackend, RefusesOutboundToListedAddressesAndLeavesOthersAlone) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        auto b = makeBackend();
        ASSERT_TRUE(b);
        EXPECT_STREQ(b->name(), "nft");
        const std::uint32_t listed = ip("127.0.0.5"), open = ip("127.0.0.6");
        // Neighbouring pieces, a range at the bottom and one that runs to the top.
        load(*b, {{ip("0.0.0.0"), ip("0.255.255.255"), 1},
                  {ip("127.0.0.5"), ip("127.0.0.5"), 2},
                  {ip("127.0.0.10"), ip("127.0.0.14"), 3},
                  {ip("127.0.0.15"), ip("127.0.0.20"), 4},
                  {ip("127.0.0.250"), ip("255.255.255.255"), 5}});
        const int tcpListed = tcpListener(listed, 8077), tcpOpen = tcpListener(open, 8077);
        const int tcpEdge = tcpListener(ip("127.0.0.21"), 8077);
        const int udpListed = udpSocket(listed, 8078), udpOpen = udpSocket(open, 8078);
        const int sender = udpSocket(ip("127.0.0.1"), 0);

        // A refused connect is answered by a reset at once, not left to time out.
        EXPECT_EQ(tcpConnect(listed, 8077), ECONNREFUSED);
        EXPECT_EQ(tcpConnect(ip("127.0.0.20"), 8077), ECONNREFUSED);
        EXPECT_EQ(tcpConnect(open, 8077), 0);
        EXPECT_EQ(tcpConnect(ip("127.0.0.21"), 8077), 0);
        EXPECT_EQ(udpSend(sender, listed, 8078), EPERM);
        EXPECT_EQ(udpSend(sender, open, 8078), 0);
        EXPECT_EQ(udpSend(sender, ip("127.0.0.254"), 8078), EPERM);
        EXPECT_EQ(udpSend(sender, ip("127.0.0.249"), 8078), 0);

        // A dual-stack socket reaching the listed address through a mapped address.
        const int s6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The kernel sends to a mapped address as IPv4, so the packet has to meet the same rule
        // although the socket is IPv6.
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = htons(8078);
        inet_pton(AF_INET6, "::ffff:127.0.0.5", &mapped.sin6_addr);
        EXPECT_EQ(sendto(s6, "x", 1, 0, reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped), -1);
        close(s6);

        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(countAccepted(tcpListed), 0);
        EXPECT_EQ(countAccepted(tcpOpen), 1);
        EXPECT_EQ(countAccepted(tcpEdge), 1);
        EXPECT_EQ(countDatagrams(udpListed), 0);
        EXPECT_EQ(countDatagrams(udpOpen), 1);

        // Each refusal is reported through NFLOG with the address and port.
        const auto events = waitEvents(*b, 4);
        EXPECT_TRUE(hasEvent(events, Direction::Out, Protocol::Tcp, listed, 8077));
        EXPECT_TRUE(hasEvent(events, Direction::Out, Protocol::Tcp, ip("127.0.0.20"), 8077));
        EXPECT_TRUE(hasEvent(events, Direction::Out, Protocol::Udp, listed, 8078));
        for (const BlockEvent& e : events) {
            EXPECT_NE(e.remote, open);
            // This backend reports events without a process id, and the field stays 0.
            EXPECT_EQ(e.pid, 0u);
        }

        // The listener is still open, so the connect that now succeeds shows that the table alone
        // had been refusing it.
        b->remove();
        EXPECT_EQ(countTables(), 0);
        EXPECT_EQ(tcpConnect(listed, 8077), 0);
    });
}

// Network namespaces beside the test child's own: each lives while its descriptor
// is open. The descriptors are not closed on exec, so ip(8) can name them as
// /proc/self/fd/N. Sockets keep the namespace they were made in.
int openCurrentNetns() {
    // /proc/self stands for the process's main thread, so this gives the caller's namespace only
    // when called from that thread.
    return open("/proc/self/ns/net", O_RDONLY);
}

// A new namespace with loopback up; the caller stays in `home`.
int makeNetns(int home) {
    // The descriptor must be opened before going back to `home`: once the caller leaves, nothing
    // else holds the new namespace and it would vanish. On failure to create one the caller has
    // not moved, and -1 is returned.
    if (!enterNewNetns()) return -1;
    const int fd = openCurrentNetns();
    setns(home, CLONE_NEWNET);
    return fd;
}

// True only for exit status 0, so commands are chained with && to make any failing step count. The
// command runs in the caller's current namespace and inherits its open descriptors.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string nsPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Runs fn inside `ns`, then returns to `home`.
template <class F>
auto within(int ns, int home, F fn) {
    // Sockets that fn opens stay in `ns` after the return and can be used from `home`. Commands
    // started by fn run in `ns` as well.
    setns(ns, CLONE_NEWNET);
    auto result = fn();
    setns(home, CLONE_NEWNET);
    return result;
}

// Waits until a TCP connect to `to` is answered at all (a closed port answers
// with a reset), i.e. the new links carry packets.
bool waitForPath(std::uint32_t to) {
    // At most 50 tries of 100 ms, about five seconds. Call it before a list naming `to` is loaded,
    // because the filter also answers with a reset and would be mistaken for a working path.
    for (int i = 0; i < 50; ++i) {
        if (tcpConnect(to, 1, 100ms) == ECONNREFUSED) return true;
    }
    return false;
}

// Two namespaces joined by a veth pair: "here" (the test child's own) runs the
// backend with 198.18.0.1, "there" is the peer with 198.18.0.2 and 198.18.0.3.
TEST(NftBackend, PortEightyExceptionAcceptsConnectionsToThePortOnly) {
    // Stays on loopback. Both listeners share one listed address, so the port is the only thing
    // that can decide between accepted and refused.
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        auto b = makeBackend();
        ASSERT_TRUE(b);
        const std::uint32_t listed = ip("127.0.0.5");
        tq::Policy policy;
        policy.pieces = {{listed, listed, 1}};
        policy.allowHttp = true;
        std::string error;
        ASSERT_TRUE(b->load(policy, error)) << error;
        const int web = tcpListener(listed, 80), other = tcpListener(listed, 8077);
        const int udpWeb = udpSocket(listed, 80);
        const int sender = udpSocket(ip("127.0.0.1"), 0);
        EXPECT_EQ(tcpConnect(listed, 80), 0);
        EXPECT_EQ(tcpConnect(listed, 8077), ECONNREFUSED);
        // The exception covers UDP to port 80 as well as TCP.
        EXPECT_EQ(udpSend(sender, listed, 80), 0);
        EXPECT_EQ(udpSend(sender, listed, 8078), EPERM);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(countAccepted(web), 1);
        EXPECT_EQ(countAccepted(other), 0);
        EXPECT_EQ(countDatagrams(udpWeb), 1);

        policy.allowHttp = false; // the exception goes with the option
        // The same pieces are loaded again with only the option changed, so the refusals that
        // follow show that a reload also drops the old exception.
        ASSERT_TRUE(b->load(policy, error)) << error;
        EXPECT_EQ(tcpConnect(listed, 80), ECONNREFUSED);
        EXPECT_EQ(udpSend(sender, listed, 80), EPERM);
        for (const int s : {web, other, udpWeb, sender}) close(s);
    });
}

// For the service: the table outlives its backend, the next backend takes it over, and an
// empty list leaves nothing behind.
TEST(NftBackend, AnOutlivingTableStaysAfterItsBackendAndIsTakenOver) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        BackendOptions o;
        o.nflogGroup = kGroup;
        // Without this flag destroying a backend removes its table, as the crash test checks at
        // its end.
        o.outlive = true;
        const std::uint32_t listed = ip("127.0.0.5");
        const int listener = tcpListener(listed, 8077);
        std::string why;
        {
            auto first = makeNftBackend(o, why);
            ASSERT_TRUE(first) << why;
            // The namespace is new, so there is no earlier table to take over.
            EXPECT_FALSE(first->adopted());
            load(*first, {{listed, listed, 1}});
        }
        // No backend exists at this point. The listener is open, so the refusal can only come from
        // the table left in the kernel.
        EXPECT_EQ(tcpConnect(listed, 8077), ECONNREFUSED) << "the table went with its backend";
        auto next = makeNftBackend(o, why);
        ASSERT_TRUE(next) << why;
        EXPECT_TRUE(next->adopted());
        EXPECT_TRUE(next->persistent());
        EXPECT_EQ(tcpConnect(listed, 8077), ECONNREFUSED);
        load(*next, {{listed, listed, 1}, {ip("127.0.0.9"), ip("127.0.0.9"), 2}});
        EXPECT_EQ(tcpConnect(listed, 8077), ECONNREFUSED);
        // Even with outlive set, an empty list takes the table away, so the backend made after the
        // reset below finds nothing to adopt.
        load(*next, {});
        EXPECT_EQ(tcpConnect(listed, 8077), 0);
        next.reset();
        auto last = makeNftBackend(o, why);
        ASSERT_TRUE(last) << why;
        EXPECT_FALSE(last->adopted()) << "an empty list left its table behind";
        close(listener);
    });
}

// Sets up the two-namespace network and owns both namespace descriptors. A constructor cannot
// return failure, so users must check ok() before anything else, and must build the pair before
// loading a list, since its path check connects to 198.18.0.2.
class VethPair {
public:
    VethPair() {
        // The home namespace is opened first because makeNetns needs it to find the way back.
        here_ = openCurrentNetns();
        there_ = makeNetns(here_);
        if (there_ < 0) return;
        // The peer end is created directly inside the other namespace through its descriptor path,
        // so only the near end is configured here. The && chain stops at the first failing step
        // and leaves ok_ false.
        ok_ = shell("ip link add tqa type veth peer name tqb netns " + nsPath(there_) +
                    " && ip addr add 198.18.0.1/24 dev tqa && ip link set tqa up") &&
              within(there_, here_, [] {
                  return shell("ip addr add 198.18.0.2/24 dev tqb && ip addr add 198.18.0.3/24 dev tqb && "
                               "ip link set tqb up");
              }) &&
              waitForPath(ip("198.18.0.2"));
    }
    ~VethPair() {
        if (there_ >= 0) close(there_);
        if (here_ >= 0) close(here_);
    }
    bool ok() const { return ok_; }
    // Sockets made between these two calls live in the peer's namespace.
    void enterThere() const { setns(there_, CLONE_NEWNET); }
    // Must follow each enterThere; otherwise later sockets and backends would be made on the
    // peer's side.
    void leaveThere() const { setns(here_, CLONE_NEWNET); }

private:
    int here_ = -1;
    int there_ = -1;
    // True only once the addresses are set and a packet has gone across and been answered.
    bool ok_ = false;
};

TEST(NftBackend, DropsInboundFromListedSourceAndRefusesSendsToIt) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        VethPair veth;
        ASSERT_TRUE(veth.ok()) << "could not set up the veth pair with ip(8)";
        const std::uint32_t here = ip("198.18.0.1"), listed = ip("198.18.0.2"), clean = ip("198.18.0.3");
        auto b = makeBackend();
        ASSERT_TRUE(b);
        load(*b, {{listed, listed, 1}});

        const int listener = tcpListener(here, 9001);
        const int inbox = udpSocket(here, 9000);
        veth.enterThere();
        // Bound inside the peer's namespace and used after leaving it: the sends below still start
        // from the peer.
        const int fromListed = udpSocket(listed, 40001), fromClean = udpSocket(clean, 40002);
        const int peerInbox = udpSocket(listed, 9002);
        const int peerListener = tcpListener(listed, 9003);
        veth.leaveThere();

        // Inbound: the listed source reaches nothing, the clean one everything.
        EXPECT_EQ(udpSend(fromListed, here, 9000), 0);  // leaves the peer, dropped on arrival
        EXPECT_EQ(udpSend(fromClean, here, 9000), 0);
        veth.enterThere();
        // A dropped SYN gets no answer, so this call uses up its whole wait; it is kept short for
        // that reason. The clean source gets longer because it returns as soon as it is answered.
        const int synFromListed = tcpConnect(here, 9001, 700ms, listed);
        const int synFromClean = tcpConnect(here, 9001, 2s, clean);
        veth.leaveThere();
        EXPECT_EQ(synFromListed, ETIMEDOUT);
        EXPECT_EQ(synFromClean, 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(countDatagrams(inbox), 1);
        EXPECT_EQ(countAccepted(listener), 1);

        // Outbound over the wire: nothing reaches the listed peer.
        const int sender = udpSocket(here, 0);
        EXPECT_EQ(udpSend(sender, listed, 9002), EPERM);
        // The peer does listen on 9003, so the refusal is the local filter's reset and not that of
        // a closed port.
        EXPECT_EQ(tcpConnect(listed, 9003), ECONNREFUSED);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(countDatagrams(peerInbox), 0);
        EXPECT_EQ(countAccepted(peerListener), 0);

        const auto events = waitEvents(*b, 3);
        EXPECT_TRUE(hasEvent(events, Direction::In, Protocol::Udp, listed, 40001));
        EXPECT_TRUE(hasEvent(events, Direction::Out, Protocol::Udp, listed, 9002));
        // The connect used a source port chosen by the kernel, so hasEvent cannot be given one;
        // the events are searched without looking at the port.
        bool tcpIn = false;
        for (const BlockEvent& e : events) {
            tcpIn = tcpIn || (e.direction == Direction::In && e.protocol == Protocol::Tcp && e.remote == listed);
            EXPECT_NE(e.remote, clean);
        }
        EXPECT_TRUE(tcpIn);
    });
}

TEST(NftBackend, ReloadUnderTrafficLeavesNoGap) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        auto b = makeBackend();
        ASSERT_TRUE(b);
        const std::uint32_t target = ip("127.0.0.5");
        const std::uint32_t onlyFirst = ip("127.0.0.30"), onlySecond = ip("127.0.0.31");
        // Large enough to span many messages and make the swap take a while.
        const auto first = manyPieces(30000, {{target, target, 1}, {onlyFirst, onlyFirst, 2}});
        const auto second = manyPieces(15000, {{target, target, 1}, {onlySecond, onlySecond, 2}});
        // In force before the traffic starts, so from the first datagram on no send to the target
        // may succeed.
        load(*b, first);
        const int inbox = udpSocket(target, 8078);
        const int sender = udpSocket(ip("127.0.0.1"), 0);
        std::atomic<bool> stop{false};
        std::atomic<long> refused{0}, passed{0};
        std::thread traffic([&] {
            // Any errno counts as refused, and only a successful send counts as passed. A single
            // success would mean that a swap left the target reachable for a moment.
            while (!stop) {
                (udpSend(sender, target, 8078) == 0 ? passed : refused)++;
            }
        });
        // Loads second, first, second, first, so the first list is the one left in force. The
        // target is in both and must stay refused throughout.
        for (int i = 0; i < 4; ++i) load(*b, i % 2 == 0 ? second : first);
        stop = true;
        traffic.join();
        // Shows that the traffic thread really was sending; without it a thread that never got to
        // run would also leave passed at 0.
        EXPECT_GT(refused.load(), 0);
        EXPECT_EQ(passed.load(), 0);
        EXPECT_EQ(countDatagrams(inbox), 0);
        // The last load (the first list) is the one in force, and alone.
        const int probe = udpSocket(ip("127.0.0.1"), 0);
        EXPECT_EQ(udpSend(probe, onlyFirst, 9), EPERM);
        EXPECT_EQ(udpSend(probe, onlySecond, 9), 0);
        // The last address of the last full message of elements is in force too.
        EXPECT_EQ(udpSend(probe, first[29999].last, 9), EPERM);
        // A swap that added a table beside the old one would refuse the target too, but would show
        // up here as 2.
        EXPECT_EQ(countTables(), 1);
    });
}

TEST(NftBackend, LoadAfterACrashReplacesTheLeftoverTable) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        const std::uint32_t old = ip("127.0.0.7"), fresh = ip("127.0.0.8"), kept = ip("127.0.0.5");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t crashing = fork();
        ASSERT_GE(crashing, 0);
        // This process inherits the namespace, so its table lands where the parent can see it. It
        // reports only after load has returned, and then waits in pause with its backend alive, so
        // that the kill comes after the table is complete.
        if (crashing == 0) {
            auto b = makeBackend();
            std::string error;
            const bool ok = b && b->load(manyPieces(20000, {{old, old, 1}, {kept, kept, 2}}), error);
            if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        ASSERT_EQ(answer, 'y');
        // SIGKILL runs no destructor, so the backend has no chance to remove its table. The wait
        // that follows makes sure the process is gone before the leftover is examined.
        kill(crashing, SIGKILL);
        waitpid(crashing, nullptr, 0);

        const int probe = udpSocket(ip("127.0.0.1"), 0);
        EXPECT_EQ(udpSend(probe, old, 9), EPERM) << "the crashed run's table stays in force";
        EXPECT_EQ(countTables(), 1);

        // The new run takes over without a moment in which the address both lists
        // hold is reachable.
        auto b = makeBackend();
        ASSERT_TRUE(b);
        const int inbox = udpSocket(kept, 8078);
        std::atomic<bool> stop{false};
        std::atomic<long> passed{0};
        std::thread traffic([&] {
            const int s = udpSocket(ip("127.0.0.1"), 0);
            while (!stop) {
                if (udpSend(s, kept, 8078) == 0) ++passed;
            }
            close(s);
        });
        // `old` is only in the leftover list, `fresh` only in the new one and `kept` in both.
        // `kept` must be refused before, during and after the load, while the other two change
        // places.
        load(*b, manyPieces(20000, {{fresh, fresh, 1}, {kept, kept, 2}}));
        stop = true;
        traffic.join();
        EXPECT_EQ(passed.load(), 0);
        EXPECT_EQ(countDatagrams(inbox), 0);
        EXPECT_EQ(countTables(), 1);
        EXPECT_EQ(udpSend(probe, old, 9), 0);
        EXPECT_EQ(udpSend(probe, fresh, 9), EPERM);
        b.reset();  // a clean stop removes everything
        EXPECT_EQ(countTables(), 0);
        EXPECT_EQ(udpSend(probe, fresh, 9), 0);
        EXPECT_EQ(udpSend(probe, kept, 9), 0);
    });
}

TEST(NftBackend, ForwardChainOnlyWhenAsked) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        // The first backend is destroyed at the end of its round, so the second starts without a
        // table and its forward chain cannot be a remnant.
        for (const bool forward : {false, true}) {
            auto b = makeBackend(forward);
            ASSERT_TRUE(b);
            load(*b, {{ip("127.0.0.9"), ip("127.0.0.9"), 1}});
            const std::string ruleset = commandOutput("nft list table inet thornquill 2>&1");
            EXPECT_NE(ruleset.find("hook output"), std::string::npos) << ruleset;
            EXPECT_NE(ruleset.find("hook input"), std::string::npos) << ruleset;
            // Comparing with the flag checks both cases: the chain must be absent for false and
            // present for true.
            EXPECT_EQ(ruleset.find("hook forward") != std::string::npos, forward) << ruleset;
        }
    });
}

TEST(NftBackend, SaysWhyWithoutTheRight) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        // Give up CAP_NET_ADMIN, keep everything else.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the call uses two 32-bit words, so the array needs two entries.
        // CAP_NET_ADMIN is number 12 and sits in the first.
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        // Only the effective set is reduced, which is the one the kernel checks. The change dies
        // with the forked child.
        data[0].effective &= ~(1u << CAP_NET_ADMIN);
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
        std::string why;
        EXPECT_FALSE(makeNftBackend(BackendOptions{}, why));
        EXPECT_NE(why.find("CAP_NET_ADMIN"), std::string::npos) << why;
    });
}

TEST(NftBackend, LeftoverTableOfAnotherShapeIsReplaced) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        // As another version might have left it: a set without intervals, another priority.
        ASSERT_TRUE(shell("nft add table inet thornquill && "
                          "nft add set inet thornquill blocked '{ type ipv4_addr; }' && "
                          "nft add element inet thornquill blocked '{ 127.0.0.7 }' && "
                          "nft add chain inet thornquill output '{ type filter hook output priority 10; }' && "
                          "nft add rule inet thornquill output ip daddr @blocked drop"));
        const int probe = udpSocket(ip("127.0.0.1"), 0);
        // Confirms that the handmade table really blocks before the load; otherwise the later
        // success for the same address would prove nothing.
        ASSERT_EQ(udpSend(probe, ip("127.0.0.7"), 9), EPERM);
        auto b = makeBackend();
        ASSERT_TRUE(b);
        load(*b, {{ip("127.0.0.8"), ip("127.0.0.9"), 1}});
        EXPECT_EQ(countTables(), 1);
        EXPECT_EQ(udpSend(probe, ip("127.0.0.7"), 9), 0);
        // The upper end of the new range is refused, so the set now holds intervals, which the
        // leftover one could not.
        EXPECT_EQ(udpSend(probe, ip("127.0.0.9"), 9), EPERM);
    });
}

// A gateway: client --- router (the backend, forwarding) --- servers.
TEST(NftBackend, GatewayRefusesForwardedTrafficToAndFromListedAddresses) {
    SKIP_WITHOUT_NFTABLES();
    inOwnNetns([] {
        const int router = openCurrentNetns();
        // The child's own namespace acts as the router, and makeNetns brings the caller back to it
        // both times.
        const int client = makeNetns(router), servers = makeNetns(router);
        ASSERT_TRUE(client >= 0 && servers >= 0);
        ASSERT_TRUE(shell("ip link add rc type veth peer name cc netns " + nsPath(client) +
                          " && ip link add rs type veth peer name ss netns " + nsPath(servers) +
                          " && ip addr add 198.18.1.1/24 dev rc && ip addr add 198.18.2.1/24 dev rs"
                          " && ip link set rc up && ip link set rs up"
                          " && echo 1 > /proc/sys/net/ipv4/ip_forward"));
        ASSERT_TRUE(within(client, router, [] {
            return shell("ip addr add 198.18.1.2/24 dev cc && ip link set cc up && "
                         "ip route add default via 198.18.1.1");
        }));
        ASSERT_TRUE(within(servers, router, [] {
            return shell("ip addr add 198.18.2.2/24 dev ss && ip addr add 198.18.2.3/24 dev ss && "
                         "ip link set ss up && ip route add default via 198.18.2.1");
        }));
        const std::uint32_t me = ip("198.18.1.2"), listed = ip("198.18.2.2"), clean = ip("198.18.2.3");
        ASSERT_TRUE(within(client, router, [&] { return waitForPath(clean); }));

        auto b = makeBackend(true);
        ASSERT_TRUE(b);
        load(*b, {{listed, listed, 1}});

        setns(servers, CLONE_NEWNET);
        const int inboxListed = udpSocket(listed, 9000), inboxClean = udpSocket(clean, 9000);
        // Bound to every address, so this one listener stands behind both servers. Only the
        // connect to the clean one may be counted.
        const int listener = tcpListener(0, 9001);
        const int fromListed = udpSocket(listed, 40001), fromClean = udpSocket(clean, 40002);
        setns(client, CLONE_NEWNET);
        const int inbox = udpSocket(me, 9002);
        const int sender = udpSocket(me, 0);
        // The client's datagrams leave it; the gateway stops the one to the listed server.
        EXPECT_EQ(udpSend(sender, listed, 9000), 0);
        EXPECT_EQ(udpSend(sender, clean, 9000), 0);
        // The gateway answers a connect to the listed server with a reset.
        EXPECT_EQ(tcpConnect(listed, 9001, 5s), ECONNREFUSED);
        EXPECT_EQ(tcpConnect(clean, 9001, 5s), 0);
        setns(router, CLONE_NEWNET);
        // Both server sockets can send from here because they keep their namespace. The sends
        // succeed at the source, and the gateway drops the listed one on the way.
        EXPECT_EQ(udpSend(fromListed, me, 9002), 0);
        EXPECT_EQ(udpSend(fromClean, me, 9002), 0);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(countDatagrams(inboxListed), 0);
        EXPECT_EQ(countDatagrams(inboxClean), 1);
        EXPECT_EQ(countAccepted(listener), 1);
        EXPECT_EQ(countDatagrams(inbox), 1);

        const auto events = waitEvents(*b, 3);
        // On forwarded traffic the direction follows the listed side: Out when it is the
        // destination, In when it is the source.
        EXPECT_TRUE(hasEvent(events, Direction::Out, Protocol::Udp, listed, 9000));
        EXPECT_TRUE(hasEvent(events, Direction::Out, Protocol::Tcp, listed, 9001));
        EXPECT_TRUE(hasEvent(events, Direction::In, Protocol::Udp, listed, 40001));

        // The port-80 exception holds behind the gateway too, and only for port 80.
        setns(servers, CLONE_NEWNET);
        const int web = tcpListener(0, 80);
        setns(client, CLONE_NEWNET);
        tq::Policy withHttp;
        withHttp.pieces = {{listed, listed, 1}};
        withHttp.allowHttp = true;
        std::string error;
        ASSERT_TRUE(b->load(withHttp, error)) << error;
        // A finished connect needs the server's reply, whose source is the listed address, so this
        // covers the way back through the gateway as well as the way out.
        EXPECT_EQ(tcpConnect(listed, 80, 5s), 0);
        EXPECT_EQ(tcpConnect(listed, 9001, 5s), ECONNREFUSED);
        setns(router, CLONE_NEWNET);
        close(web);
        close(client);
        close(servers);
        close(router);
    });
}

} // namespace
