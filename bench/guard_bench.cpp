// The guard's costs. Google Benchmark measures one pass over 800 rows against a
// million-range table (all addresses new, then all clean). A timed program then
// measures the real Linux provider on loopback connections: one poll tick with
// 100 and 1000 connections, the CPU share of a 500-ticks-per-second loop (with
// the bare timer loop and a dump-on-every-read provider beside it), and the time
// from connect() until the guard has aborted a connection to a listed address.
//
// The real-provider part lists only 127.0.0.10 (its own listener) so it can never
// touch anyone else's connections. Set TQ_BENCH_SKIP_REAL=1 to leave it out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "core/ip_address.h"
#include "core/range_table.h"
#include "guard/guard_pass.h"
#include "guard/poll_tick.h"
#include "platform/linux/netlink_tcp_provider.h"

namespace {

// ---- quiet hosts --------------------------------------------------------------

struct Options : tq::GuardOptions {
    // Blocking is the one option switched on. Logging, live warnings and the rest answer false, so
    // their work stays out of the timings.
    bool blockingOn() const override { return true; }
    bool logConnections() const override { return false; }
    bool liveWarnings() const override { return false; }
    bool allowHttp() const override { return false; }
    bool logPorts() const override { return false; }
    bool showChecked() const override { return false; }
};
// One object plays all four output roles, so the rigs can pass the same sink wherever a pass wants
// one. Status text is only measured, not stored, and memory does not grow over a long run.
struct Sink : tq::StatusSink, tq::BlockedCounter, tq::NoticeWindow, tq::ShowTarget {
    std::size_t chars = 0;
    void appendStatus(std::string_view t) override { chars += t.size(); }
    void showBlocked(std::uint64_t) override {}
    void showNotice(std::string_view) override {}
    void showWindowAndIcon() override {}
};
struct FixedClock : tq::Clock {
    std::string dateText() const override { return "03-15-2004"; }
    std::string timeText() const override { return "14:05:09"; }
};

// Serves one sorted table, copying it per read as a caching provider does.
struct StaticProvider : tq::TcpTableProvider {
    std::vector<tq::MIB_TCPROW> rows;
    // The flag is ignored and the full table is handed out on each call, so the copy of all rows
    // is part of each timed pass.
    bool readTable(tq::MIB_TCPTABLE& out, bool) override {
        out.table.assign(rows.begin(), rows.end());
        out.dwNumEntries = static_cast<std::uint32_t>(rows.size());
        return true;
    }
    tq::DeleteResult deleteRow(const tq::MIB_TCPROW&) override { return tq::DeleteResult::Deleted; }
    bool mayDelete() const override { return true; }
    std::string deleteRightHint() const override { return {}; }
};

// Starts are added in ascending order, 4026 apart, and each range ends at most 2012 above its
// start, so none overlap. Built once and shared, because PassRig needs the same table both for
// choosing clean rows and for the pass itself.
tq::RangeTable& table1M() {
    static tq::RangeTable t;
    static bool made = false;
    if (!made) {
        std::mt19937 rng(1);
        const std::uint64_t stride = 0xF0000000ull / 1000000;
        for (std::uint32_t i = 0; i < 1000000; ++i) {
            const auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride);
            const auto e = static_cast<std::uint32_t>(s + static_cast<std::uint32_t>(rng()) % (stride / 2));
            t.addRange("Synthetic range name number " + std::to_string(i), tq::addressText(s), tq::addressText(e));
        }
        t.findRangeName("1.1.1.1"); // sorted by start key, look-up index built
        made = true;
    }
    return t;
}

// 800 rows to distinct remote addresses that no range holds.
std::vector<tq::MIB_TCPROW> cleanRows800(tq::RangeTable& t) {
    std::mt19937 rng(3);
    std::vector<tq::MIB_TCPROW> rows;
    while (rows.size() < 800) {
        const auto a = static_cast<std::uint32_t>(rng());
        // Ranges cover a little under a quarter of the address space, so some draws land in one
        // and are thrown away. A listed address would make the pass block a row, which is not what
        // these benchmarks measure.
        if (t.findRangeName(tq::addressText(a)) != "nomatch") continue;
        tq::MIB_TCPROW r;
        r.dwState = 5;
        r.dwLocalAddr = tq::numberToAddrField(0xC0A80002);
        // Local ports run from 10000 to 10799, so no two rows describe the same connection.
        r.dwLocalPort = tq::numberToPortField(static_cast<std::uint32_t>(10000 + rows.size()));
        r.dwRemoteAddr = tq::numberToAddrField(a);
        r.dwRemotePort = tq::numberToPortField(6881);
        rows.push_back(r);
    }
    return rows;
}

// Members are built in the order declared: the log takes references to the provider, options and
// clock, and the pass takes the log too, so those must stay above it. The rows are filled in the
// constructor body, before any pass runs.
struct PassRig {
    StaticProvider provider;
    Options options;
    Sink sink;
    FixedClock clock;
    tq::ConnectionLog log{"/dev/null", provider, options, clock, tq::platform::systemFileOps()};
    tq::GuardPass pass{provider, table1M(), options, sink, sink, sink, clock, log};
    PassRig() { provider.rows = cleanRows800(table1M()); }
};

void BM_Pass800_AllNew_1MRanges(benchmark::State& state) {
    PassRig rig;
    for (auto _ : state) {
        // Forgetting the clean addresses makes the next pass look up all 800 again. The call is
        // inside the timed loop, so its own cost counts as well.
        rig.pass.forgetCleanAddresses();
        rig.pass.runPass();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 800));
}
BENCHMARK(BM_Pass800_AllNew_1MRanges)->Unit(benchmark::kMicrosecond);

void BM_Pass800_AllClean_1MRanges(benchmark::State& state) {
    PassRig rig;
    // This untimed pass records the 800 addresses as clean, so the loop below measures only passes
    // that find them already known.
    rig.pass.runPass();
    for (auto _ : state) rig.pass.runPass();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 800));
}
BENCHMARK(BM_Pass800_AllClean_1MRanges)->Unit(benchmark::kMicrosecond);

// ---- the real provider ----------------------------------------------------------

double seconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The port stays zero, so the kernel picks a free one and connectFrom reads it back with
// getsockname. A failed bind or listen ends the program, since no later figure would mean
// anything.
int makeListener(const char* addr, int flags = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    return fd;
}

int connectFrom(const char* from, int listener) {
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&to), &len);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void closeHard(int fd) {
    // Linger on with zero seconds makes close send a reset. No TIME_WAIT entry stays behind to
    // hold a port or to fill the TCP table of the next measurement.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// n idle connections on loopback (both ends kept), closed with resets at the end.
struct IdleConnections {
    int listener;
    std::vector<int> fds;
    // Connecting and accepting in turn keeps at most one connection queued, so accept4 returns at
    // once with the matching end. Both ends are on this host, so n connections use 2n descriptors
    // and the listener one more.
    explicit IdleConnections(int n) : listener(makeListener("127.0.0.11")) {
        for (int i = 0; i < n; ++i) {
            fds.push_back(connectFrom("127.0.0.44", listener));
            fds.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }
    ~IdleConnections() {
        for (int fd : fds) closeHard(fd);
        ::close(listener);
    }
};

struct RealRig {
    tq::RangeTable table;
    tq::platform::NetlinkTcpProvider provider;
    Options options;
    Sink sink;
    FixedClock clock;
    tq::ConnectionLog log{"/dev/null", provider, options, clock, tq::platform::systemFileOps()};
    tq::GuardPass pass{provider, table, options, sink, sink, sink, clock, log};
    tq::PollTick poll{provider, pass, {}, sink};
    explicit RealRig(tq::platform::NetlinkTcpProvider::Settings s = {}) : provider(s) {
        table.addRange("Listed loopback host", "127.0.0.10", "127.0.0.10");
    }
};

void sleepUntil(std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); }

// Ticks every 2 ms for `count` ticks; returns the wall and CPU time spent inside tick().
struct TickTimes {
    std::vector<double> wallUs;
    double cpuInTicks = 0;
};
// Deadlines advance by a fixed 2 ms from the start, not from the end of the last tick, so a slow
// tick does not shift the schedule; the following ones run without sleeping until it has caught
// up. The sleep is outside both measurements.
TickTimes runTicks(RealRig& rig, int count) {
    TickTimes t;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::milliseconds(2);
        sleepUntil(next);
        const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto w0 = std::chrono::steady_clock::now();
        rig.poll.tick();
        t.wallUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
        t.cpuInTicks += seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    }
    return t;
}

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it returns the
// upper of the two middle values: index 500 of 1000.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void tickCost(int connections) {
    // The connections must exist before the warm-up ticks, so that the first dump and the clean
    // buffer already include them.
    IdleConnections idle(connections);
    RealRig rig;
    runTicks(rig, 50); // first dump, clean buffer filled
    const auto dumps0 = rig.provider.stats().dumps;
    const TickTimes t = runTicks(rig, 1000);
    // Seconds summed over 1000 ticks become microseconds per tick: 0.02 s in total gives 20 us.
    const double mean = t.cpuInTicks / 1000 * 1e6;
    std::printf("poll tick, %4d idle connections: median %.1f us wall, mean %.1f us CPU per tick, max %.0f us; "
                "%llu dumps in 1000 ticks\n",
                connections, median(t.wallUs), mean, *std::max_element(t.wallUs.begin(), t.wallUs.end()),
                static_cast<unsigned long long>(rig.provider.stats().dumps - dumps0));
}

// Process CPU share of a loop ticking 500 times a second for `secs` seconds.
double loopShare(RealRig* rig, double secs) {
    // The process clock also counts the timer wake-ups between ticks, which runTicks leaves out. A
    // null rig runs the same loop without ticks and gives the baseline to subtract. For example,
    // 0.1 s of CPU time over 10 s of wall time is 1 %.
    const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
    auto next = std::chrono::steady_clock::now();
    const int ticks = static_cast<int>(secs * 500);
    for (int i = 0; i < ticks; ++i) {
        next += std::chrono::milliseconds(2);
        sleepUntil(next);
        if (rig) rig->poll.tick();
    }
    return (seconds(CLOCK_PROCESS_CPUTIME_ID) - c0) / (seconds(CLOCK_MONOTONIC) - w0) * 100;
}

void cpuShare() {
    IdleConnections idle(100);
    const double bare = loopShare(nullptr, 5);
    RealRig rig;
    // A warm-up of 100 ticks takes the first dump, so it falls in neither the dump count nor the
    // measured share.
    loopShare(&rig, 0.2);
    const auto dumps0 = rig.provider.stats().dumps;
    const double guarded = loopShare(&rig, 10);
    const auto dumps = rig.provider.stats().dumps - dumps0;
    // How much of the share is the safety dump (at most once a second, after sockets came or went).
    tq::platform::NetlinkTcpProvider::Settings rare;
    rare.safetyInterval = std::chrono::seconds(10);
    RealRig rareRig(rare);
    loopShare(&rareRig, 0.2);
    const double rareDumps = loopShare(&rareRig, 10);
    tq::platform::NetlinkTcpProvider::Settings naive;
    // With both intervals at zero, no read may rely on an earlier dump. There is no warm-up here,
    // because the first dump costs what the others do.
    naive.safetyInterval = std::chrono::nanoseconds(0);
    naive.idleInterval = std::chrono::nanoseconds(0);
    RealRig naiveRig(naive);
    const double dumpEveryRead = loopShare(&naiveRig, 3);
    std::printf("500 ticks/s, 100 idle connections: %.2f %% of one core (the bare 2 ms timer loop alone: %.2f %%, "
                "so the guard's own share is %.2f %%; %llu dumps in 10 s)\n",
                guarded, bare, guarded - bare, static_cast<unsigned long long>(dumps));
    std::printf("same loop with a safety interval of 10 s instead of 1 s: guard's own share %.2f %%\n",
                rareDumps - bare);
    std::printf("same loop with a dump on every read: %.1f %% of one core\n", dumpEveryRead);
}

void abortLatency() {
    RealRig rig;
    // Without the right to delete rows the guard could abort nothing, so there would be no latency
    // to measure.
    if (!rig.provider.mayDelete()) {
        std::printf("connect-to-abort latency: skipped, needs CAP_NET_ADMIN\n");
        return;
    }
    IdleConnections idle(100);
    const int listener = makeListener("127.0.0.10", SOCK_NONBLOCK); // the tick loop clears its queue without waiting
    std::atomic<bool> stop{false};
    std::vector<double> ms;
    // The client needs its own thread: it blocks in recv while this thread has to keep ticking.
    // Only the client writes ms, and it is read after join, so it needs no lock; stop is atomic
    // because both threads use it while running.
    std::thread client([&] {
        // This delay gives the tick loop about 50 ticks to settle before the first timed
        // connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 100; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const int fd = connectFrom("127.0.0.45", listener);
            char b;
            const ssize_t n = ::recv(fd, &b, 1, 0); // blocks until the guard aborts it
            const auto t1 = std::chrono::steady_clock::now();
            // A socket aborted on this host reports ECONNABORTED, while one whose other end was
            // reset reports ECONNRESET. Both ends are local, so either can occur. Other results
            // add no sample, which is why the output gives the number out of 100.
            if (n < 0 && (errno == ECONNABORTED || errno == ECONNRESET))
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(7 + i % 5)); // not in step with the ticks
        }
        stop = true;
    });
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
        next += std::chrono::milliseconds(2);
        sleepUntil(next);
        rig.poll.tick();
        int fd;
        while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) closeHard(fd);
    }
    client.join();
    ::close(listener);
    // Sorting puts the median in the middle and the maximum at the back; with no samples both are
    // printed as 0.
    std::sort(ms.begin(), ms.end());
    std::printf("connect-to-abort at 500 ticks/s: %zu of 100 aborted, median %.2f ms, max %.2f ms\n", ms.size(),
                ms.empty() ? 0 : ms[ms.size() / 2], ms.empty() ? 0 : ms.back());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the arguments it knows, so whatever is left is a mistyped
    // option and stops the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* skip = std::getenv("TQ_BENCH_SKIP_REAL");
    // Only the first character is looked at: a value of 0 or an empty one still runs the real
    // part.
    if (skip && *skip == '1') return 0;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The run with 1000 connections alone holds 2001 descriptors, more than a common soft limit of
    // 1024. A hard limit above 4096 is passed back unchanged, since a process without privileges
    // could not raise it again.
    if (lim.rlim_cur < 4096) {
        rlimit raised{4096, std::max<rlim_t>(4096, lim.rlim_max)};
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    std::printf("\nReal Linux provider on loopback:\n");
    tickCost(100);
    tickCost(1000);
    cpuShare();
    abortLatency();
    return 0;
}
