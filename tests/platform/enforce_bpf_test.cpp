// The eBPF backend on the real kernel. Every case runs in a network namespace of
// its own (the test process leaves the machine's namespace first) and attaches
// only to a cgroup2 folder it makes, holding one child of its own: a socket
// factory. A socket belongs to the cgroup of the process that made it, so the
// factory's sockets, handed over through SCM_RIGHTS, are the guarded ones, and the
// test process's own sockets are the unguarded peers. Needs root (CAP_BPF,
// CAP_NET_ADMIN, CAP_SYS_ADMIN for the namespace); skips without.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/cgroup2.h"
#include "platform/linux/enforce_backend.h"

namespace {

namespace enf = tq::enforce;
using namespace std::chrono_literals;

// Builds the address in host order with the first part in the top byte, so ip(127, 0, 0, 79) is
// 0x7F00004F. Ranges can then be compared and stepped as plain numbers; v4() and mapped() turn
// them into network order.
constexpr std::uint32_t ip(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

constexpr std::uint32_t kListed = ip(127, 0, 0, 79);
constexpr std::uint32_t kClean = ip(127, 0, 0, 81);
constexpr std::uint32_t kApp = ip(127, 0, 0, 82);

sockaddr_in v4(std::uint32_t addr, unsigned port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(addr);
    return a;
}

// Builds ::ffff:a.b.c.d, the form in which an IPv6 socket addresses an IPv4 peer: ten zero bytes,
// two of 0xff, then the address in network order. For kListed the last four bytes are 7f 00 00 4f.
sockaddr_in6 mapped(std::uint32_t addr, unsigned port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr.s6_addr[10] = 0xff;
    a.sin6_addr.s6_addr[11] = 0xff;
    const std::uint32_t be = htonl(addr);
    std::memcpy(&a.sin6_addr.s6_addr[12], &be, 4);
    return a;
}

// Changes the pointer's type and nothing else. The caller passes sizeof of its own object beside
// it, because the size differs between the two families.
template <typename A>
const sockaddr* sa(const A& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

// Owns one descriptor, with -1 for none. It can be moved but not copied, so a descriptor is closed
// by one owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // The swap leaves the old descriptor with the source, which closes it when it is destroyed.
    // For an assignment from a temporary, as in SetUp, that is at the end of the statement.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // Clearing the number keeps a later reset or the destructor from closing it again, when
        // the kernel may already have given it to another file.
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads back the port the kernel chose for a bind to port 0. The storage starts zeroed, so a
// failed getsockname gives port 0.
unsigned localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A peer socket of the test process (not in the guarded cgroup), bound to addr.
Fd peer(int type, std::uint32_t addr, unsigned port = 0) {
    Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const auto a = v4(addr, port);
    EXPECT_EQ(::bind(s.get(), sa(a), sizeof a), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) {
        // The kernel completes handshakes for a listening socket by itself, up to the backlog, so
        // a connect can succeed although most tests do not call accept.
        EXPECT_EQ(::listen(s.get(), 16), 0);
    }
    return s;
}

// Packets the namespace's loopback has carried.
std::uint64_t loopbackPackets() {
    // This path follows the process's network namespace, so the counter covers the traffic of the
    // test and not that of the machine.
    std::ifstream in("/proc/self/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo") continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t bytes = 0, packets = 0;
        // The first two columns are received bytes and received packets: for "lo: 840 10" the
        // result is 10. On loopback a packet that was sent is also received, so one direction is
        // enough.
        fields >> bytes >> packets;
        return packets;
    }
    return 0;
}

// For a listener, readable means that a connection waits to be accepted. A timeout and a failed
// poll both give false.
bool readable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

// Takes the datagrams off the queue while counting, so a second call starts from zero. It does not
// block, and one longer than the buffer still counts once.
int datagramsWaiting(int fd) {
    int n = 0;
    char buf[64];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    return n;
}

// Numbers the ranges from 1 in the order given and neither sorts nor merges them. That lets the
// test of malformed lists pass its ranges through unchanged.
std::vector<tq::MergedRange> listOf(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    std::vector<tq::MergedRange> out;
    std::uint32_t row = 1;
    for (auto [first, last] : ranges) out.push_back({first, last, row++});
    return out;
}

// Programs attached directly to the cgroup for one hook.
std::uint32_t attachedCount(int cgroupFd, bpf_attach_type type) {
    std::uint32_t ids[16];
    // Goes in as the capacity of ids and comes back as the number of programs found.
    std::uint32_t count = 16;
    std::uint32_t flags = 0;
    // A failed query gives 999, which matches neither 0 nor 1, the counts the tests compare with,
    // so it cannot pass for an empty hook.
    if (bpf_prog_query(cgroupFd, type, 0, &flags, ids, &count) != 0) return 999;
    return count;
}

const bpf_attach_type kHooks[] = {BPF_CGROUP_INET4_CONNECT, BPF_CGROUP_UDP4_SENDMSG, BPF_CGROUP_INET6_CONNECT,
                                  BPF_CGROUP_UDP6_SENDMSG, BPF_CGROUP_INET_INGRESS, BPF_CGROUP_INET_EGRESS};

bool setLoopbackUp() {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return false;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    return ::ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

// The order in SetUp matters. The namespace comes before the fork, so that the factory's sockets
// live in it too; the cgroup folder comes before the factory, which moves itself in; the backend
// comes last, since it needs the folder's path. A missing privilege or kernel feature skips the
// test instead of failing it.
class BpfEnforce : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: CAP_BPF, CAP_NET_ADMIN and a network namespace";
        const std::string root = tq::platform::findCgroup2Mount();
        if (root.empty()) GTEST_SKIP() << "no cgroup2 hierarchy is mounted";
        // A namespace for each test gives it unused ports, port 80 among them, and a packet
        // counter that no other process moves.
        if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
        ASSERT_TRUE(setLoopbackUp()) << std::strerror(errno);
        static int serial = 0;
        // The process id separates simultaneous runs, the serial number the tests of one run.
        cgroup_ = root + "/tq-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        if (::mkdir(cgroup_.c_str(), 0755) != 0) {
            // errno is saved before other calls can change it. The emptied path tells TearDown
            // that there is no folder to remove.
            const int err = errno;
            cgroup_.clear();
            GTEST_SKIP() << "cannot make a cgroup2 folder under " << root << ": " << std::strerror(err);
        }
        cgroupFd_ = Fd(::open(cgroup_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        startFactory();
        std::string why;
        backend_ = enf::makeBpfBackend(options(), why);
        if (!backend_) GTEST_SKIP() << "eBPF backend unavailable: " << why;
    }

    // Also runs after a skip in SetUp, so each step copes with a member that was not set. The
    // hooks go first, then closing the control socket ends the factory, and it is waited for
    // because a cgroup with a live process in it cannot be removed.
    void TearDown() override {
        backend_.reset();
        control_.reset(); // the factory ends when its control socket closes
        if (factory_ > 0) {
            int status = 0;
            ::waitpid(factory_, &status, 0);
        }
        if (!cgroup_.empty()) {
            EXPECT_EQ(::rmdir(cgroup_.c_str()), 0) << cgroup_ << ": " << std::strerror(errno);
        }
    }

    // The factory: moves itself into the cgroup, then answers each request (a
    // domain and a type) with a new socket.
    void startFactory() {
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries, so a request of two ints arrives whole, and a
        // closed peer shows up as a receive of 0 bytes.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child first closes the parent's end. Its own copy would otherwise keep the pair
        // open, and it would not notice when the test lets go.
        if (pid == 0) {
            ::close(pair[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string procs = cgroup_ + "/cgroup.procs";
            const int p = ::open(procs.c_str(), O_WRONLY);
            // Writing 0 to cgroup.procs moves the writing process itself. It has to happen before
            // the first socket is made, because a socket takes its cgroup at creation.
            if (p < 0 || ::write(p, "0", 1) != 1) ::_exit(1);
            ::close(p);
            int req[2];
            // Anything but a full request ends the loop, including the 0 that follows when the
            // control socket closes.
            while (::recv(pair[1], req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
                int fd = ::socket(req[0], req[1] | SOCK_CLOEXEC, 0);
                char cbuf[CMSG_SPACE(sizeof(int))] = {};
                // The number sent as ordinary data is mere payload which guarded() throws away;
                // the usable descriptor travels in the control message and gets a new number in
                // the receiver.
                iovec iov{&fd, sizeof fd};
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = cbuf;
                msg.msg_controllen = sizeof cbuf;
                cmsghdr* c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
                // The message holds its own reference to the socket, so the child can close its
                // copy at once and the test is left as the sole owner. If socket() failed, passing
                // -1 fails here and the child ends.
                if (::sendmsg(pair[1], &msg, 0) < 0) ::_exit(1);
                ::close(fd);
            }
            ::_exit(0);
        }
        ::close(pair[1]);
        control_ = Fd(pair[0]);
        factory_ = pid;
    }

    // A socket made inside the guarded cgroup.
    Fd guarded(int domain, int type) {
        // Sends the two ints the factory expects and then blocks for its answer. One request is
        // answered before the next is sent, so replies cannot be mixed up.
        const int req[2] = {domain, type};
        if (::send(control_.get(), req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) return Fd();
        int fd = -1;
        char cbuf[CMSG_SPACE(sizeof(int))] = {};
        int dummy = 0;
        iovec iov{&dummy, sizeof dummy};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = cbuf;
        msg.msg_controllen = sizeof cbuf;
        // Close-on-exec is a property of the descriptor and does not travel with the socket, so it
        // is asked for again on receipt.
        if (::recvmsg(control_.get(), &msg, MSG_CMSG_CLOEXEC) < 0) return Fd();
        // Without a descriptor in the reply, as when the factory has ended, fd stays -1 and the
        // caller gets an empty Fd.
        if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        return Fd(fd);
    }

    enf::BackendOptions options() const {
        enf::BackendOptions o;
        o.cgroupPath = cgroup_;
        return o;
    }

    // For tests that need ranges and no policy flags. A load replaces the list in force as a
    // whole; it does not add to it.
    void load(const std::vector<tq::MergedRange>& pieces) {
        std::string error;
        ASSERT_TRUE(backend_->load(pieces, error)) << error;
    }

    // Waits until at least n events came, or the time passed.
    std::vector<enf::BlockEvent> events(std::size_t n, std::chrono::milliseconds wait = 1000ms) {
        std::vector<enf::BlockEvent> out;
        // To show that nothing more comes, a test asks for one event more than it expects:
        // events(2, 300ms) with a single event returns that one after the full wait. One drain may
        // also bring more than n.
        const auto until = std::chrono::steady_clock::now() + wait;
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            // Short waits let the loop look at the deadline again. The result does not matter,
            // since a drain without events leaves the list as it was.
            readable(backend_->eventFd(), 50ms);
            backend_->drainEvents(out);
        }
        return out;
    }

    std::string cgroup_;
    Fd cgroupFd_;
    Fd control_;
    pid_t factory_ = -1;
    std::unique_ptr<enf::Backend> backend_;
};

// The port-80 option: a connection to port 80 of a listed address, and the packets that
// answer it, pass; every other port stays refused; with the option off port 80 is refused too.
TEST_F(BpfEnforce, PortEightyExceptionLetsTheConnectionAndItsAnswersThrough) {
    Fd web = peer(SOCK_STREAM, kListed, 80);
    // TCP and UDP ports are separate, so both sockets can hold port 80 at the same address.
    Fd webUdp = peer(SOCK_DGRAM, kListed, 80);
    Fd other = peer(SOCK_STREAM, kListed);
    tq::Policy policy;
    policy.pieces = listOf({{kListed, kListed}});
    policy.allowHttp = true;
    std::string error;
    ASSERT_TRUE(backend_->load(policy, error)) << error;

    Fd tcp = guarded(AF_INET, SOCK_STREAM);
    const auto to80 = v4(kListed, 80);
    ASSERT_EQ(::connect(tcp.get(), sa(to80), sizeof to80), 0) << std::strerror(errno);
    Fd served(::accept(web.get(), nullptr, nullptr));
    ASSERT_GE(served.get(), 0);
    ASSERT_EQ(::send(served.get(), "answer", 6, 0), 6);
    // The answer's source address is listed, so a check by address alone would drop it on the way
    // in; its source port is what lets it pass.
    ASSERT_TRUE(readable(tcp.get(), 1000ms)) << "the answer from port 80 was dropped";
    char buf[16] = {};
    EXPECT_EQ(::recv(tcp.get(), buf, sizeof buf, 0), 6);

    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    // Connecting a UDP socket sends no packet. It sets the peer and runs the connect hook, so the
    // send that follows meets the egress check without an address of its own.
    ASSERT_EQ(::connect(udp.get(), sa(to80), sizeof to80), 0) << std::strerror(errno);
    ASSERT_EQ(::send(udp.get(), "q", 1, 0), 1);
    ASSERT_TRUE(readable(webUdp.get(), 1000ms));
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // The sender's address is taken from the datagram, because the guarded socket was not bound by
    // hand and its port is not known beforehand.
    ASSERT_EQ(::recvfrom(webUdp.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 1);
    ASSERT_EQ(::sendto(webUdp.get(), "r", 1, 0, reinterpret_cast<sockaddr*>(&from), fromLen), 1);
    EXPECT_TRUE(readable(udp.get(), 1000ms)) << "the UDP answer from port 80 was dropped";

    Fd elsewhere = guarded(AF_INET, SOCK_STREAM);
    const auto toOther = v4(kListed, localPort(other.get()));
    // errno is cleared first so that an EPERM from an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(::connect(elsewhere.get(), sa(toOther), sizeof toOther), -1);
    EXPECT_EQ(errno, EPERM);
    // The TCP connect to port 80 is reported as let through (the window says so in its
    // status box), the datagram is not; the connect elsewhere is the one refusal.
    const auto got = events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].allowed);
    EXPECT_EQ(got[0].protocol, enf::Protocol::Tcp);
    EXPECT_EQ(got[0].remote, kListed);
    EXPECT_EQ(got[0].port, 80);
    EXPECT_FALSE(got[1].allowed);
    EXPECT_EQ(got[1].port, localPort(other.get()));

    // The ranges stay as they were and one flag changes, so the refusal that follows can come from
    // nothing else.
    policy.allowHttp = false;
    ASSERT_TRUE(backend_->load(policy, error)) << error;
    Fd refused = guarded(AF_INET, SOCK_STREAM);
    errno = 0;
    EXPECT_EQ(::connect(refused.get(), sa(to80), sizeof to80), -1);
    EXPECT_EQ(errno, EPERM);
}

// A UDP socket connected before the list came into force never passes the connect and
// send hooks again: its datagrams are dropped on the way out.
TEST_F(BpfEnforce, ASocketConnectedBeforeTheListIsCutOffOnEgress) {
    Fd receiver = peer(SOCK_DGRAM, kListed);
    const auto to = v4(kListed, localPort(receiver.get()));
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    ASSERT_EQ(::connect(udp.get(), sa(to), sizeof to), 0);
    load(listOf({{ip(1, 1, 1, 1), ip(1, 1, 1, 1)}})); // hooks attached, the peer not listed yet
    ASSERT_EQ(::send(udp.get(), "a", 1, 0), 1);
    ASSERT_TRUE(readable(receiver.get(), 1000ms));
    // Also takes "a" off the queue, so that the check after the second load can see nothing but
    // "b" or "c".
    EXPECT_EQ(datagramsWaiting(receiver.get()), 1);

    // The results of the two sends below are left unchecked; what counts is that nothing reaches
    // the receiver and that the drop is reported with the peer's address and port.
    load(listOf({{kListed, kListed}}));
    ::send(udp.get(), "b", 1, 0);
    ::send(udp.get(), "c", 1, 0);
    EXPECT_FALSE(readable(receiver.get(), 200ms)) << "a datagram of the old socket left";
    const auto got = events(2);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].direction, enf::Direction::Out);
    EXPECT_EQ(got[0].protocol, enf::Protocol::Udp);
    EXPECT_EQ(got[0].remote, kListed);
    EXPECT_EQ(got[0].port, localPort(receiver.get()));
}

// With the connection log on, the connections let through are reported too (for the log),
// marked as such, those opened from outside as well; datagrams are not, and with the log
// off nothing but refusals comes.
TEST_F(BpfEnforce, ConnectsLetThroughAreReportedOnlyForTheLog) {
    Fd open = peer(SOCK_STREAM, kClean);
    Fd udpPeer = peer(SOCK_DGRAM, kClean);
    tq::Policy policy;
    policy.pieces = listOf({{kListed, kListed}});
    policy.reportAllowed = true;
    std::string error;
    ASSERT_TRUE(backend_->load(policy, error)) << error;
    Fd tcp = guarded(AF_INET, SOCK_STREAM);
    const auto to = v4(kClean, localPort(open.get()));
    ASSERT_EQ(::connect(tcp.get(), sa(to), sizeof to), 0);
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    const auto udpTo = v4(kClean, localPort(udpPeer.get()));
    ASSERT_EQ(::sendto(udp.get(), "x", 1, 0, sa(udpTo), sizeof udpTo), 1);
    // Asks for two although one is expected, so the full 300 ms pass and an event for the datagram
    // would have time to show up.
    auto got = events(2, 300ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].allowed);
    EXPECT_EQ(got[0].remote, kClean);
    EXPECT_EQ(got[0].port, localPort(open.get()));
    // The factory made the socket, but the test process calls connect. The cgroup decides whether
    // the hook applies, while the event names the caller.
    EXPECT_EQ(got[0].pid, static_cast<std::uint32_t>(::getpid()));

    // A connection opened from outside to a guarded listener is reported by its opening
    // segment, with the peer's address and port.
    Fd listener = guarded(AF_INET, SOCK_STREAM);
    const auto listenAt = v4(kClean, 0);
    ASSERT_EQ(::bind(listener.get(), sa(listenAt), sizeof listenAt), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    // Made by the test process and so outside the cgroup: its connect passes no guarded connect
    // hook, and the one event must come from the listener's incoming side.
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto from = v4(kClean, 0);
    ASSERT_EQ(::bind(client.get(), sa(from), sizeof from), 0) << std::strerror(errno);
    const auto toListener = v4(kClean, localPort(listener.get()));
    ASSERT_EQ(::connect(client.get(), sa(toListener), sizeof toListener), 0) << std::strerror(errno);
    got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].allowed);
    EXPECT_EQ(got[0].direction, enf::Direction::In);
    EXPECT_EQ(got[0].remote, kClean);
    EXPECT_EQ(got[0].port, localPort(client.get()));

    policy.reportAllowed = false;
    ASSERT_TRUE(backend_->load(policy, error)) << error;
    Fd again = guarded(AF_INET, SOCK_STREAM);
    ASSERT_EQ(::connect(again.get(), sa(to), sizeof to), 0);
    // Same target as the first connect, which was reported, so the silence comes from the flag
    // alone.
    EXPECT_TRUE(events(1, 200ms).empty());
}

// A bpffs of the test's own, in a mount namespace of its own (the machine's pins are
// neither seen nor touched); removed at the end.
class OwnBpffs {
public:
    OwnBpffs() {
        char tmpl[] = "/tmp/tq-bpffs-XXXXXX";
        // The order counts: first a mount namespace of its own, then all mounts in it made
        // private, or the mount below could spread back to the machine. If a step fails, dir_
        // stays empty and ready() is false.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !::mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        if (::mount("bpf", dir_.c_str(), "bpf", 0, nullptr) != 0) {
            ::rmdir(dir_.c_str());
            dir_.clear();
        }
    }
    // The lazy unmount works even while something on the file system is still in use, and it
    // uncovers the folder so that rmdir can take it away.
    ~OwnBpffs() {
        if (dir_.empty()) return;
        ::umount2(dir_.c_str(), MNT_DETACH);
        ::rmdir(dir_.c_str());
    }
    bool ready() const { return !dir_.empty(); }
    // Names a subfolder that is not created here; the backend makes it when a list comes into
    // force and takes it away again.
    std::string pinDir() const { return dir_ + "/thornquill"; }

private:
    std::string dir_;
};

// What is pinned outlives the process that put it in force (killed, not stopped), the
// next backend adopts it without a moment unprotected and can replace it, and remove()
// takes it away with its pins.
TEST_F(BpfEnforce, APinnedListOutlivesItsProcessAndIsAdopted) {
    // Declared before the adopting backend, so it is destroyed after it, and the pins' file system
    // outlasts their user.
    OwnBpffs fs;
    if (!fs.ready()) GTEST_SKIP() << "cannot mount a bpffs of the test's own";
    Fd listed = peer(SOCK_STREAM, kListed), clean = peer(SOCK_STREAM, kClean);
    const auto toListed = v4(kListed, localPort(listed.get()));
    const auto toClean = v4(kClean, localPort(clean.get()));
    // Takes a new socket for each try, because one that has connected cannot be used for another
    // attempt. The result is fixed before the socket closes, so the close cannot disturb errno.
    const auto connectErrno = [&](const sockaddr_in& to) {
        Fd s = guarded(AF_INET, SOCK_STREAM);
        errno = 0;
        return ::connect(s.get(), sa(to), sizeof to) == 0 ? 0 : errno;
    };
    enf::BackendOptions o = options();
    o.pinDir = fs.pinDir();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto b = enf::makeBpfBackend(o, error);
        // The child must find nothing to adopt, as no list has been pinned yet. An exit with 1
        // marks a failed step, and the parent tells it from the kill by WIFSIGNALED.
        if (!b || b->adopted() || !b->load(listOf({{kListed, kListed}}), error)) ::_exit(1);
        ::raise(SIGKILL); // a crash: nothing is removed
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before its list was in force";
    EXPECT_EQ(connectErrno(toListed), EPERM) << "the list went with its process";

    std::string why;
    auto adopted = enf::makeBpfBackend(o, why);
    ASSERT_TRUE(adopted) << why;
    EXPECT_TRUE(adopted->adopted());
    EXPECT_TRUE(adopted->persistent());
    // Refused before the new backend has loaded anything, so the rule at work is still the dead
    // process's.
    EXPECT_EQ(connectErrno(toListed), EPERM);
    std::string error;
    ASSERT_TRUE(adopted->load(listOf({{kClean, kClean}}), error)) << error;
    EXPECT_EQ(connectErrno(toClean), EPERM);
    EXPECT_EQ(connectErrno(toListed), 0);
    // The adopted event buffer reports the refusals of the adopted hooks.
    std::vector<enf::BlockEvent> got;
    // At most 20 waits of 50 ms, about one second. The loop is written out because events() reads
    // the fixture's own backend and not this one.
    for (int i = 0; i < 20 && got.empty(); ++i) {
        readable(adopted->eventFd(), 50ms);
        adopted->drainEvents(got);
    }
    ASSERT_FALSE(got.empty());
    // The buffer may still hold refusals of kListed from before the swap; the latest is the one
    // for kClean.
    EXPECT_EQ(got.back().remote, kClean);

    // Pins exist while something is in force: an empty list takes them away, the next
    // list brings them back.
    struct stat st;
    // The vector type is spelled out because load also takes a Policy.
    ASSERT_TRUE(adopted->load(std::vector<tq::MergedRange>{}, error)) << error;
    EXPECT_NE(::stat(o.pinDir.c_str(), &st), 0) << "pins stayed with nothing in force";
    EXPECT_EQ(connectErrno(toClean), 0);
    ASSERT_TRUE(adopted->load(listOf({{kClean, kClean}}), error)) << error;
    EXPECT_EQ(::stat((o.pinDir + "/link_connect4").c_str(), &st), 0);
    EXPECT_EQ(connectErrno(toClean), EPERM);

    adopted->remove();
    EXPECT_EQ(connectErrno(toClean), 0) << "remove() left the hooks attached";
    EXPECT_NE(::stat(o.pinDir.c_str(), &st), 0) << "the pins are still there";
}

TEST_F(BpfEnforce, ConnectAndSendToListedAddressRefusedBeforeAnyPacket) {
    load(listOf({{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}, {kListed, kListed + 1}, {ip(200, 0, 0, 0), ip(200, 0, 0, 0)}}));
    Fd listener = peer(SOCK_STREAM, kListed);
    Fd receiver = peer(SOCK_DGRAM, kListed);
    const unsigned tcpPort = localPort(listener.get());
    const unsigned udpPort = localPort(receiver.get());
    Fd tcp = guarded(AF_INET, SOCK_STREAM);
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    Fd connectedUdp = guarded(AF_INET, SOCK_DGRAM);
    ASSERT_GE(tcp.get(), 0);

    // Read right before the refused calls. An unchanged count afterwards shows that they were
    // stopped before a packet was made, not dropped on arrival.
    const std::uint64_t before = loopbackPackets();
    const auto tcpTo = v4(kListed, tcpPort);
    const auto udpTo = v4(kListed, udpPort);
    errno = 0;
    EXPECT_EQ(::connect(tcp.get(), sa(tcpTo), sizeof tcpTo), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(::sendto(udp.get(), "x", 1, 0, sa(udpTo), sizeof udpTo), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(::connect(connectedUdp.get(), sa(udpTo), sizeof udpTo), -1);
    EXPECT_EQ(errno, EPERM);

    EXPECT_EQ(loopbackPackets(), before);
    EXPECT_FALSE(readable(listener.get(), 100ms)) << "a connection reached the listed peer";
    EXPECT_EQ(datagramsWaiting(receiver.get()), 0);

    // Events come in the order of the calls: the TCP connect, the sendto, then the connect of the
    // UDP socket.
    const auto got = events(3);
    ASSERT_EQ(got.size(), 3u);
    // A thread name takes at most 16 bytes with its terminator, so the text ends in any case.
    char comm[17] = {};
    ::prctl(PR_GET_NAME, comm);
    EXPECT_EQ(got[0].direction, enf::Direction::Out);
    EXPECT_EQ(got[0].protocol, enf::Protocol::Tcp);
    EXPECT_EQ(got[0].remote, kListed);
    EXPECT_EQ(got[0].port, tcpPort);
    EXPECT_EQ(got[0].pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(got[0].comm, comm);
    EXPECT_EQ(got[1].protocol, enf::Protocol::Udp);
    EXPECT_EQ(got[1].port, udpPort);
    EXPECT_EQ(got[2].protocol, enf::Protocol::Udp);
}

// The hooks look an address up among the pieces of its /16 only: pieces that reach into
// it from far below or above, that end or start right at the address, and many small ones
// within it must all be found, and the neighbours of a piece must not.
TEST_F(BpfEnforce, TheLookUpFindsAnAddressWhateverShapeTheListHas) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> everyOther; // 127.0.0.1, .3, ... .255 and 127.0.1.1
    // Steps by two through 129 single addresses. kListed ends in 79, an odd number, and so is one
    // of them, with unlisted neighbours on both sides.
    for (std::uint32_t a = ip(127, 0, 0, 1); a <= ip(127, 0, 1, 1); a += 2) everyOther.push_back({a, a});
    const auto many = [&] {
        std::vector<tq::MergedRange> out;
        // The row is computed before the element is added, so rows run from 1 to 129.
        for (const auto& [f, l] : everyOther) out.push_back({f, l, static_cast<std::uint32_t>(out.size() + 1)});
        return out;
    };
    const struct {
        const char* what;
        std::vector<tq::MergedRange> list;
        bool refused;
    } cases[] = {
        {"the one address", listOf({{kListed, kListed}}), true},
        {"a piece from far below ending at it",
         listOf({{ip(1, 0, 0, 0), ip(126, 255, 0, 0)}, {ip(126, 255, 0, 1), kListed}}), true},
        {"a piece from it to far above", listOf({{kListed, ip(200, 0, 0, 0)}}), true},
        {"a piece over the whole space but its neighbour", listOf({{0, kListed - 1}, {kListed + 1, 0xFFFFFFFFu}}),
         false},
        {"pieces in other /16s only",
         listOf({{ip(10, 0, 0, 79), ip(10, 0, 0, 79)}, {ip(127, 1, 0, 0), ip(127, 1, 255, 255)}}), false},
        {"many small pieces around it", many(), true},
        {"an empty list", {}, false},
    };
    Fd receiver = peer(SOCK_DGRAM, kListed);
    const auto to = v4(kListed, localPort(receiver.get()));
    for (const auto& c : cases) {
        // Each list is loaded over the one before it, so a remnant of an earlier case would show
        // up in a later one, above all after a refused case.
        load(c.list);
        Fd udp = guarded(AF_INET, SOCK_DGRAM);
        errno = 0;
        const auto sent = ::sendto(udp.get(), "x", 1, 0, sa(to), sizeof to);
        if (c.refused) {
            EXPECT_EQ(sent, -1) << c.what;
            EXPECT_EQ(errno, EPERM) << c.what;
        } else {
            EXPECT_EQ(sent, 1) << c.what << ": " << std::strerror(errno);
        }
    }
}

TEST_F(BpfEnforce, UnlistedTrafficUntouched) {
    load(listOf({{kListed, kListed}}));
    Fd listener = peer(SOCK_STREAM, kClean);
    Fd receiver = peer(SOCK_DGRAM, kClean);
    Fd tcp = guarded(AF_INET, SOCK_STREAM);
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    const auto tcpTo = v4(kClean, localPort(listener.get()));
    const auto udpTo = v4(kClean, localPort(receiver.get()));
    EXPECT_EQ(::connect(tcp.get(), sa(tcpTo), sizeof tcpTo), 0) << std::strerror(errno);
    // The listener turns readable once the handshake is complete, so both directions of the
    // connection got through.
    EXPECT_TRUE(readable(listener.get(), 1s));
    EXPECT_EQ(::sendto(udp.get(), "x", 1, 0, sa(udpTo), sizeof udpTo), 1) << std::strerror(errno);
    EXPECT_TRUE(readable(receiver.get(), 1s));

    // Inbound from an unlisted source reaches a guarded socket.
    Fd inbound = guarded(AF_INET, SOCK_DGRAM);
    const auto at = v4(kApp, 0);
    ASSERT_EQ(::bind(inbound.get(), sa(at), sizeof at), 0);
    const auto to = v4(kApp, localPort(inbound.get()));
    // The receiver is bound to kClean, which makes that the source address the incoming check
    // sees.
    EXPECT_EQ(::sendto(receiver.get(), "y", 1, 0, sa(to), sizeof to), 1);
    EXPECT_TRUE(readable(inbound.get(), 1s));
    EXPECT_TRUE(events(1, 200ms).empty());
}

TEST_F(BpfEnforce, InboundFromListedSourceDropped) {
    load(listOf({{kListed, kListed}}));
    Fd app = guarded(AF_INET, SOCK_DGRAM);
    Fd appListener = guarded(AF_INET, SOCK_STREAM);
    const auto at = v4(kApp, 0);
    ASSERT_EQ(::bind(app.get(), sa(at), sizeof at), 0);
    ASSERT_EQ(::bind(appListener.get(), sa(at), sizeof at), 0);
    ASSERT_EQ(::listen(appListener.get(), 16), 0);
    const auto udpTo = v4(kApp, localPort(app.get()));
    const auto tcpTo = v4(kApp, localPort(appListener.get()));

    Fd listedPeer = peer(SOCK_DGRAM, kListed);
    // The sends succeed although nothing arrives: the sender is outside the cgroup, and the drop
    // happens at the receiving socket, which tells it nothing.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(::sendto(listedPeer.get(), "x", 1, 0, sa(udpTo), sizeof udpTo), 1);
    // Non-blocking, because the opening segment is dropped without a reply and a blocking connect
    // would sit through the kernel's retries.
    Fd listedTcp(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const auto from = v4(kListed, 0);
    ASSERT_EQ(::bind(listedTcp.get(), sa(from), sizeof from), 0);
    ::connect(listedTcp.get(), sa(tcpTo), sizeof tcpTo);

    EXPECT_FALSE(readable(app.get(), 300ms)) << "a datagram from a listed source arrived";
    // A short wait is enough here, as the check before it has already given the connection 300 ms.
    EXPECT_FALSE(readable(appListener.get(), 10ms)) << "a connection from a listed source arrived";
    pollfd w{listedTcp.get(), POLLOUT, 0};
    // A connecting socket becomes writable when it succeeds or fails, so a poll result of 0 means
    // it is still waiting for an answer.
    EXPECT_EQ(::poll(&w, 1, 0), 0) << "the handshake from a listed source completed";

    const auto got = events(6);
    // Five datagrams and one opening segment make six. The kernel repeats an unanswered segment,
    // so there may be more, which is why the TCP count below is a minimum and the UDP count exact.
    ASSERT_GE(got.size(), 6u);
    int udpIn = 0, tcpIn = 0;
    for (const auto& e : got) {
        EXPECT_EQ(e.direction, enf::Direction::In);
        EXPECT_EQ(e.remote, kListed);
        // An arriving packet has no calling process, so incoming events carry 0 as the process id.
        EXPECT_EQ(e.pid, 0u);
        if (e.protocol == enf::Protocol::Udp && e.port == localPort(listedPeer.get())) ++udpIn;
        if (e.protocol == enf::Protocol::Tcp && e.port == localPort(listedTcp.get())) ++tcpIn;
    }
    EXPECT_EQ(udpIn, 5);
    EXPECT_GE(tcpIn, 1);

    // The same socket still hears an unlisted source.
    Fd cleanPeer = peer(SOCK_DGRAM, kClean);
    EXPECT_EQ(::sendto(cleanPeer.get(), "y", 1, 0, sa(udpTo), sizeof udpTo), 1);
    EXPECT_TRUE(readable(app.get(), 1s));
}

TEST_F(BpfEnforce, MappedAddressOnDualStackSocketRefused) {
    load(listOf({{kListed, kListed}}));
    Fd listener = peer(SOCK_STREAM, kClean);
    Fd receiver = peer(SOCK_DGRAM, kListed);
    Fd tcp6 = guarded(AF_INET6, SOCK_STREAM);
    Fd udp6 = guarded(AF_INET6, SOCK_DGRAM);
    Fd clean6 = guarded(AF_INET6, SOCK_STREAM);
    const std::uint64_t before = loopbackPackets();
    // Nothing listens on this TCP port. Had the connect got past the hook, the error would be
    // ECONNREFUSED instead of EPERM.
    const auto tcpTo = mapped(kListed, 9);
    const auto udpTo = mapped(kListed, localPort(receiver.get()));
    errno = 0;
    EXPECT_EQ(::connect(tcp6.get(), sa(tcpTo), sizeof tcpTo), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(::sendto(udp6.get(), "x", 1, 0, sa(udpTo), sizeof udpTo), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(loopbackPackets(), before);
    EXPECT_EQ(datagramsWaiting(receiver.get()), 0);
    const auto got = events(2);
    ASSERT_EQ(got.size(), 2u);
    // The event carries the plain IPv4 address taken out of the mapped form, so both families
    // report a peer alike.
    EXPECT_EQ(got[0].remote, kListed);
    EXPECT_EQ(got[0].port, 9u);

    const auto cleanTo = mapped(kClean, localPort(listener.get()));
    // The same kind of IPv6 socket reaches an IPv4 listener, so the refusals above were due to the
    // address and not to the family.
    EXPECT_EQ(::connect(clean6.get(), sa(cleanTo), sizeof cleanTo), 0) << std::strerror(errno);
}

TEST_F(BpfEnforce, ReloadUnderTrafficLeavesNoGap) {
    // Two lists of different sizes that both hold the address under fire; the
    // second also holds kClean, which shows that the swaps take effect.
    std::vector<tq::MergedRange> small = listOf({{kListed, kListed}});
    std::vector<tq::MergedRange> large;
    for (std::uint32_t i = 0; i < 5000; ++i) large.push_back({ip(20, 0, 0, 0) + i * 4, ip(20, 0, 0, 0) + i * 4 + 1, i + 1});
    large.push_back({kListed, kClean, 5001});
    load(small);

    Fd receiver = peer(SOCK_DGRAM, kListed);
    const auto to = v4(kListed, localPort(receiver.get()));
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    const std::uint64_t before = loopbackPackets();
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0}, refused{0};
    // The sender runs on another CPU than the swaps where it can, so that sends
    // fall between the system calls of a swap.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ::sched_getaffinity(0, sizeof mine, &mine);
    // Takes the first two CPUs the process may use. With just one, the second entry stays -1, and
    // pin() then leaves the sender where it is.
    int cpus[2] = {-1, -1};
    for (int c = 0, found = 0; c < CPU_SETSIZE && found < 2; ++c)
        if (CPU_ISSET(static_cast<std::size_t>(c), &mine)) cpus[found++] = c;
    // Gives the thread its CPU set back however the test ends; otherwise the later tests would
    // inherit the pinning.
    struct Restore {
        cpu_set_t set;
        ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
    } restore{mine};
    auto pin = [](int cpu) {
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(cpu), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    };
    std::atomic<bool> running{false};
    std::thread sender([&] {
        pin(cpus[1]);
        running = true;
        // Sends without a pause. A send that failed for a reason other than EPERM counts as
        // neither sent nor refused.
        while (!stop.load()) {
            if (::sendto(udp.get(), "x", 1, 0, sa(to), sizeof to) == 1)
                ++sent;
            else if (errno == EPERM)
                ++refused;
        }
    });
    // Destroying a thread that is still joinable ends the program. Declared after the flag and the
    // thread, this runs before either of them is gone.
    struct Joiner { // also when an assertion leaves early
        std::atomic<bool>& stop;
        std::thread& t;
        ~Joiner() {
            stop = true;
            if (t.joinable()) t.join();
        }
    } joiner{stop, sender};

    // The swaps start once the sender is known to run, so that even the first one happens under
    // traffic.
    pin(cpus[0]);
    while (!running) std::this_thread::yield();
    std::string error;
    // Each swap waits for the kernel's grace period, which a busy machine (or a
    // sanitizer build) stretches; a hundred swaps or eight seconds, whichever first.
    const auto until = std::chrono::steady_clock::now() + 8s;
    int swaps = 0;
    for (; swaps < 100 && std::chrono::steady_clock::now() < until; ++swaps) {
        // The small list is in force at the start, so swap 0 loads the large one, swap 1 the small
        // one, and each changes the list.
        ASSERT_TRUE(backend_->load(swaps % 2 ? small : large, error)) << error;
        std::vector<enf::BlockEvent> drained;
        // The refusals are read and thrown away, so the event buffer does not fill up under the
        // steady sending.
        backend_->drainEvents(drained);
    }
    // A slow machine (sanitizers, a busy CPU) makes fewer swaps; a few are enough to prove the point.
    EXPECT_GE(swaps, 4);
    // The loop may stop after an odd or an even number of swaps; this load settles which list the
    // last check meets.
    ASSERT_TRUE(backend_->load(large, error)) << error;
    std::this_thread::sleep_for(20ms);
    stop = true;
    // Joined before the counters are read, so they are final. The joiner then finds nothing left
    // to join.
    sender.join();
    EXPECT_EQ(sent.load(), 0) << "sends got through during a swap";
    // No send getting through would also hold for an idle sender; more refusals than swaps show
    // that it was busy.
    EXPECT_GT(refused.load(), swaps);
    EXPECT_EQ(datagramsWaiting(receiver.get()), 0);
    EXPECT_EQ(loopbackPackets(), before);

    // The last list (the large one) is the one in force.
    Fd probe = guarded(AF_INET, SOCK_DGRAM);
    // The large list alone holds kClean, so a refusal here proves which one is active.
    const auto clean = v4(kClean, 9);
    errno = 0;
    EXPECT_EQ(::sendto(probe.get(), "x", 1, 0, sa(clean), sizeof clean), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(BpfEnforce, KilledEnforcerLeavesNothingAndARestartAttachesOneSet) {
    // The fixture's own backend goes first, so the counts that follow show the child's hooks
    // alone.
    backend_->remove();
    for (auto h : kHooks) ASSERT_EQ(attachedCount(cgroupFd_.get(), h), 0u);

    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::string why, error;
        auto b = enf::makeBpfBackend(options(), why);
        const auto pieces = listOf({{kListed, kListed}});
        if (!b || !b->load(pieces, error)) ::_exit(1);
        // Written after the load has succeeded, so the byte tells the parent that the list is in
        // force. The child then sleeps until it is killed and does no cleaning up.
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its writing end, so if the child dies early this read returns 0
    // instead of blocking for good.
    const bool up = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (up) {
        for (auto h : kHooks) EXPECT_EQ(attachedCount(cgroupFd_.get(), h), 1u);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked after the kill and the wait, so that a failure leaves no child behind in the cgroup,
    // where it would block the folder's removal.
    ASSERT_TRUE(up) << "the enforcing child did not start";
    // These options name no pin folder, so nothing but the process held the hooks, and they went
    // when it died.
    for (auto h : kHooks) EXPECT_EQ(attachedCount(cgroupFd_.get(), h), 0u) << "left behind by the killed process";

    std::string why;
    backend_ = enf::makeBpfBackend(options(), why);
    ASSERT_TRUE(backend_) << why;
    load(listOf({{kListed, kListed}}));
    // The second load has to reuse the hooks already attached; a second set would make the counts
    // below 2.
    load(listOf({{kListed, kListed}}));
    for (auto h : kHooks) EXPECT_EQ(attachedCount(cgroupFd_.get(), h), 1u);
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    const auto to = v4(kListed, 9);
    errno = 0;
    EXPECT_EQ(::sendto(udp.get(), "x", 1, 0, sa(to), sizeof to), -1);
    EXPECT_EQ(errno, EPERM);

    // With an explicit remove the hooks go while the backend object still lives.
    backend_->remove();
    for (auto h : kHooks) EXPECT_EQ(attachedCount(cgroupFd_.get(), h), 0u);
}

TEST_F(BpfEnforce, UnsortedOrOverlappingPiecesRefusedAndTheListInForceKept) {
    load(listOf({{kListed, kListed}}));
    const std::vector<std::vector<tq::MergedRange>> bad = {
        listOf({{kClean, kClean}, {kListed, kListed}}),         // out of order
        listOf({{kListed, kClean}, {kClean, kClean + 1}}),      // overlapping
        listOf({{kClean, kListed}}),                            // first above last
    };
    for (const auto& pieces : bad) {
        std::string error;
        // Calls the backend directly, because the fixture's load() treats a refused list as a test
        // failure.
        EXPECT_FALSE(backend_->load(pieces, error));
        EXPECT_NE(error.find("not sorted and disjoint"), std::string::npos) << error;
    }
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    const auto to = v4(kListed, 9);
    errno = 0;
    // After three rejected lists the first one still refuses kListed, so a bad list is turned down
    // before it touches the one in force.
    EXPECT_EQ(::sendto(udp.get(), "x", 1, 0, sa(to), sizeof to), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(BpfEnforce, EmptyListRefusesNothing) {
    // An empty list is valid input, unlike a malformed one: the load must succeed, and even
    // kListed can then be reached.
    load({});
    Fd receiver = peer(SOCK_DGRAM, kListed);
    Fd udp = guarded(AF_INET, SOCK_DGRAM);
    const auto to = v4(kListed, localPort(receiver.get()));
    EXPECT_EQ(::sendto(udp.get(), "x", 1, 0, sa(to), sizeof to), 1) << std::strerror(errno);
    EXPECT_TRUE(readable(receiver.get(), 1s));
}

} // namespace
