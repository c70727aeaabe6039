// Kernel enforcement with a list of a million ranges: the merge, filling the eBPF
// list, what the hooks cost an unlisted connect/send, and how long a refusal takes
// to reach user space. The kernel part runs only as root, in a network namespace
// and a cgroup2 folder of its own; a child moved into that folder makes every call.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/ip_address.h"
#include "core/merge_ranges.h"
#include "core/range_table.h"
#include "platform/linux/cgroup2.h"
#include "platform/linux/enforce_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of this thread: on a busy machine closer to the work done than the wall clock.
double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A million ranges spread over the address space, some overlapping, shuffled;
// 127.0.0.0/8 is left free for the calls below.
void fillTable(tq::RangeTable& table, std::size_t count) {
    std::mt19937 rng(42);
    const std::uint64_t stride = 0xF0000000ull / count;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride + rng() % (stride / 4 + 1));
        std::uint32_t len = 1u + static_cast<std::uint32_t>(rng() % (stride / 2));
        if (rng() % 50 == 0) len = static_cast<std::uint32_t>(stride * 2);
        if ((s >> 24) == 127 || ((s + len - 1) >> 24) == 127) s = 0x80000000u + (s & 0xFFFFFF);
        ranges[i] = {s, s + len - 1};
    }
    std::shuffle(ranges.begin(), ranges.end(), rng);
    table.reserve(count, count * 40);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string a = tq::addressText(ranges[i].first), b = tq::addressText(ranges[i].second);
        table.addRange("Synthetic range " + std::to_string(i), a, b, ranges[i].first, ranges[i].second);
    }
}

bool setLoopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

sockaddr_in v4(std::uint32_t addr, unsigned port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(addr);
    return a;
}

const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

bool joinCgroup(const std::string& folder) {
    const int p = ::open((folder + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = p >= 0 && ::write(p, "0", 1) == 1;
    if (p >= 0) ::close(p);
    return ok;
}

// Sockets for the calls; they belong to the cgroup this process was in when
// they were made.
struct Sockets {
    int udpConnect = -1;
    int udpSend = -1;
    std::vector<int> tcp;
};

Sockets makeSockets(std::size_t tcpCount) {
    Sockets s;
    s.udpConnect = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    s.udpSend = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const linger reset{1, 0}; // closed with a reset: no TIME_WAIT uses up the local ports
    for (std::size_t i = 0; i < tcpCount; ++i) {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(t, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        s.tcp.push_back(t);
    }
    return s;
}

double nsOf(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct Cost {
    double without, with;
};

// The same calls on a socket of the hooked cgroup and on one of a sibling
// without hooks, alternating call by call, so that a busy machine disturbs both
// alike. Each figure is the median of the calls timed one by one.
struct CallCosts {
    Cost udpConnect, udpSend, tcpConnect;
};

CallCosts measureCalls(const Sockets& off, const Sockets& on, int receiver, int listener) {
    sockaddr_in to{}, tcpTo{};
    socklen_t len = sizeof to;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &len);
    len = sizeof tcpTo;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&tcpTo), &len);
    CallCosts c{};
    constexpr int kUdp = 50000;
    std::vector<double> a, b;
    auto run = [&](Cost& cost, std::size_t n, auto&& call) {
        a.clear();
        b.clear();
        for (std::size_t i = 0; i < n; ++i) {
            auto t = Clock::now();
            call(off, i);
            a.push_back(nsOf(t));
            t = Clock::now();
            call(on, i);
            b.push_back(nsOf(t));
        }
        cost = {median(a), median(b)};
    };
    run(c.udpConnect, kUdp, [&](const Sockets& s, std::size_t) { ::connect(s.udpConnect, sa(to), sizeof to); });
    char drain[64];
    run(c.udpSend, kUdp, [&](const Sockets& s, std::size_t) {
        ::sendto(s.udpSend, "x", 1, 0, sa(to), sizeof to);
        ::recv(receiver, drain, sizeof drain, MSG_DONTWAIT);
    });
    // connect() over loopback returns after the whole handshake.
    std::vector<int> accepted;
    run(c.tcpConnect, off.tcp.size(), [&](const Sockets& s, std::size_t i) {
        if (::connect(s.tcp[i], sa(tcpTo), sizeof tcpTo) == 0) accepted.push_back(::accept(listener, nullptr, nullptr));
    });
    for (int fd : accepted) ::close(fd);
    return c;
}

double monoNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Runs in the child inside the cgroup; prints its figures.
// Runs in the child, which moves between the two cgroups; prints its figures.
int kernelPart(const std::string& hooked, const std::string& plain, const std::vector<tq::MergedRange>& pieces) {
    namespace enf = tq::enforce;
    const std::uint32_t clean = 0x7F000051; // 127.0.0.81, in no range
    for (const auto& p : pieces) {
        if (p.first <= clean && clean <= p.last) {
            std::printf("the synthetic list holds the unlisted test address\n");
            return 1;
        }
    }
    // The peers and the sockets without hooks are made in the plain folder.
    if (!joinCgroup(plain)) return 1;
    const auto at = v4(clean, 0);
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(receiver, sa(at), sizeof at);
    ::bind(listener, sa(at), sizeof at);
    ::listen(listener, 4096);
    constexpr std::size_t kTcp = 4000;
    const Sockets off = makeSockets(kTcp);
    if (!joinCgroup(hooked)) return 1;
    const Sockets on = makeSockets(kTcp);

    enf::BackendOptions options;
    options.cgroupPath = hooked;
    std::string why, error;
    auto t = Clock::now();
    auto backend = enf::makeBpfBackend(options, why);
    if (!backend) {
        std::printf("eBPF backend unavailable: %s\n", why.c_str());
        return 0;
    }
    const double open = secondsSince(t);
    t = Clock::now();
    if (!backend->load(pieces, error)) {
        std::printf("load failed: %s\n", error.c_str());
        return 1;
    }
    const double first = secondsSince(t);
    double reload = 1e30, reloadCpu = 1e30;
    for (int i = 0; i < 5; ++i) {
        t = Clock::now();
        const double c0 = cpuSeconds();
        backend->load(pieces, error);
        reloadCpu = std::min(reloadCpu, cpuSeconds() - c0);
        reload = std::min(reload, secondsSince(t));
    }
    std::printf("eBPF: program load %.3f s; first fill + attach %.3f s; %zu pieces (%.1f MB of list)\n", open, first,
                pieces.size(), static_cast<double>(pieces.size() * 8) / 1e6);
    std::printf("eBPF: merged list -> in force (fill + one swap), best of 5: %.3f s wall, %.3f s CPU  "
                "(goal <= 0.05 s)\n",
                reload, reloadCpu);

    const CallCosts c = measureCalls(off, on, receiver, listener);
    std::printf("unlisted calls, without hooks -> with hooks (%zu-piece list; median per call, alternating):\n"
                "  UDP connect  %7.0f ns -> %7.0f ns  (%+.0f ns; goal: per-connect overhead <= 300 ns)\n"
                "  UDP sendto   %7.0f ns -> %7.0f ns  (%+.0f ns)\n"
                "  TCP connect  %7.0f ns -> %7.0f ns  (%+.0f ns; the whole handshake over loopback: the connect "
                "hook and three packet hooks, goal <= 300 ns)\n",
                pieces.size(), c.udpConnect.without, c.udpConnect.with, c.udpConnect.with - c.udpConnect.without,
                c.udpSend.without, c.udpSend.with, c.udpSend.with - c.udpSend.without, c.tcpConnect.without,
                c.tcpConnect.with, c.tcpConnect.with - c.tcpConnect.without);

    // Refusal to user space: a thread waits on the event descriptor as a service
    // would; the call's start and the event's arrival are compared.
    std::vector<std::uint32_t> listed;
    for (std::size_t i = 0; i < pieces.size(); i += pieces.size() / 64 + 1) listed.push_back(pieces[i].first);
    std::atomic<double> sentAt{0};
    std::vector<double> latencies;
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        std::vector<enf::BlockEvent> ev;
        while (!stop) {
            pollfd p{backend->eventFd(), POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            ev.clear();
            backend->drainEvents(ev);
            const double sentNs = sentAt.load();
            if (!ev.empty() && sentNs > 0) latencies.push_back(monoNs() - sentNs);
        }
    });
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int i = 0; i < 400; ++i) {
        const auto to = v4(listed[static_cast<std::size_t>(i) % listed.size()], 53);
        sentAt = monoNs();
        ::sendto(udp, "x", 1, 0, sa(to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    waiter.join();
    ::close(udp);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("refusal to user space (sendto call to drained event, %zu events): median %.1f us, p90 %.1f us, max %.1f us\n",
                    latencies.size(), latencies[latencies.size() / 2] / 1e3, latencies[latencies.size() * 9 / 10] / 1e3,
                    latencies.back() / 1e3);
    backend->remove();
    return 0;
}

} // namespace

int main() {
    constexpr std::size_t kCount = 1000000;
    tq::RangeTable table;
    fillTable(table, kCount);
    std::vector<tq::MergedRange> pieces;
    double best = 1e30, bestCpu = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        const double c0 = cpuSeconds();
        pieces = tq::mergeRanges(table);
        bestCpu = std::min(bestCpu, cpuSeconds() - c0);
        best = std::min(best, secondsSince(t));
    }
    std::printf("mergeRanges: %zu ranges -> %zu pieces in %.3f s wall, %.3f s CPU (best of 3)\n", kCount, pieces.size(),
                best, bestCpu);
    std::fflush(stdout);

    if (::geteuid() != 0) {
        std::printf("kernel figures skipped: needs root (CAP_BPF, CAP_NET_ADMIN, a network namespace)\n");
        return 0;
    }
    const std::string root = tq::platform::findCgroup2Mount();
    if (root.empty() || ::unshare(CLONE_NEWNET) != 0 || !setLoopbackUp()) {
        std::printf("kernel figures skipped: no cgroup2 hierarchy or no network namespace\n");
        return 0;
    }
    const std::string hooked = root + "/tq-bench-" + std::to_string(::getpid());
    const std::string plain = hooked + "-plain";
    if (::mkdir(hooked.c_str(), 0755) != 0 || ::mkdir(plain.c_str(), 0755) != 0) {
        std::printf("kernel figures skipped: cannot make cgroup2 folders under %s: %s\n", root.c_str(), std::strerror(errno));
        ::rmdir(hooked.c_str());
        return 0;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = kernelPart(hooked, plain, pieces);
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    ::rmdir(hooked.c_str());
    ::rmdir(plain.c_str());
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
