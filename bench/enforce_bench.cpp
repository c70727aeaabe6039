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
        if ((s >> 24) == 127) s = 0x80000000u + (s & 0xFFFFFF);
        ranges[i] = {s, s + len - 1};
    }
    std::shuffle(ranges.begin(), ranges.end(), rng);
    table.reserve(count, count * 40);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string a = tq::LONG2IP(ranges[i].first), b = tq::LONG2IP(ranges[i].second);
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

// Nanoseconds per call: the best of five rounds of n calls.
template <typename F>
double nsPerCall(F call, int n) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto t = Clock::now();
        for (int i = 0; i < n; ++i) call();
        best = std::min(best, secondsSince(t) * 1e9 / n);
    }
    return best;
}

struct CallCosts {
    double udpConnect, udpSend, tcpConnect;
};

CallCosts measureCalls() {
    const std::uint32_t clean = 0x7F000051; // 127.0.0.81
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto at = v4(clean, 0);
    ::bind(receiver, sa(at), sizeof at);
    sockaddr_in got{};
    socklen_t len = sizeof got;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&got), &len);
    const auto to = v4(clean, ntohs(got.sin_port));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(listener, sa(at), sizeof at);
    ::listen(listener, 4096);
    len = sizeof got;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&got), &len);
    const auto tcpTo = v4(clean, ntohs(got.sin_port));

    CallCosts c{};
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    c.udpConnect = nsPerCall([&] { ::connect(udp, sa(to), sizeof to); }, 200000);
    const int udp2 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    char drain[64];
    c.udpSend = nsPerCall(
        [&] {
            ::sendto(udp2, "x", 1, 0, sa(to), sizeof to);
            ::recv(receiver, drain, sizeof drain, MSG_DONTWAIT);
        },
        100000);
    // A whole TCP connect over loopback (socket, handshake, accept, close).
    c.tcpConnect = nsPerCall(
        [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(s, sa(tcpTo), sizeof tcpTo);
            const int a = ::accept(listener, nullptr, nullptr);
            ::close(s);
            if (a >= 0) ::close(a);
        },
        3000);
    ::close(udp);
    ::close(udp2);
    ::close(receiver);
    ::close(listener);
    return c;
}

double monoNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Runs in the child inside the cgroup; prints its figures.
int kernelPart(const std::string& cgroup, const std::vector<tq::MergedRange>& pieces) {
    const CallCosts without = measureCalls();

    namespace enf = tq::enforce;
    enf::BackendOptions options;
    options.cgroupPath = cgroup;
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
    double reload = 1e30;
    for (int i = 0; i < 5; ++i) {
        t = Clock::now();
        backend->load(pieces, error);
        reload = std::min(reload, secondsSince(t));
    }
    std::printf("eBPF: program load %.3f s; first fill + attach %.3f s; reload (fill + swap) best of 5 %.3f s for %zu pieces (%.1f MB)\n",
                open, first, reload, pieces.size(), static_cast<double>(pieces.size() * 8) / 1e6);

    const CallCosts with = measureCalls();
    std::printf("unlisted calls, without hooks -> with hooks (1M-range list, best of 5 rounds):\n"
                "  UDP connect  %7.0f ns -> %7.0f ns  (+%.0f ns)\n"
                "  UDP sendto   %7.0f ns -> %7.0f ns  (+%.0f ns)\n"
                "  TCP connect  %7.0f ns -> %7.0f ns  (+%.0f ns, socket+handshake+accept+close)\n",
                without.udpConnect, with.udpConnect, with.udpConnect - without.udpConnect, without.udpSend,
                with.udpSend, with.udpSend - without.udpSend, without.tcpConnect, with.tcpConnect,
                with.tcpConnect - without.tcpConnect);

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
            if (!ev.empty()) latencies.push_back(monoNs() - sentAt.load());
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
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        pieces = tq::mergeRanges(table);
        best = std::min(best, secondsSince(t));
    }
    std::printf("mergeRanges: %zu ranges -> %zu pieces in %.3f s (best of 3)\n", kCount, pieces.size(), best);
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
    const std::string cgroup = root + "/tq-bench-" + std::to_string(::getpid());
    if (::mkdir(cgroup.c_str(), 0755) != 0) {
        std::printf("kernel figures skipped: cannot make %s: %s\n", cgroup.c_str(), std::strerror(errno));
        return 0;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int p = ::open((cgroup + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (p < 0 || ::write(p, "0", 1) != 1) ::_exit(1);
        ::close(p);
        const int rc = kernelPart(cgroup, pieces);
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    ::rmdir(cgroup.c_str());
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
