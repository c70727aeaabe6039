// The guard without the service, as its users run it, each in a process of its own, with 100 idle
// loopback connections open: `tqtool guard` and the window alone (no service). For each:
//   - its idle CPU share, beside a bare 2 ms sleep loop measured the same way in the same
//     run (the yardstick: what any 2 ms poll costs on this machine, whatever it does);
//   - the time from connect() to a listed address until the guard has aborted the
//     connection (median and 90th percentile of 100 connects).
// Only 127.0.0.163 is listed, so no one else's connections are touched. Aborting needs
// CAP_NET_ADMIN; without it the latencies are left out and said so.
//
// usage: tq_guard_idle TQTOOL THORNQUILL [SECONDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>

namespace {

constexpr int kConnections = 100;
constexpr int kConnects = 100;
// Addresses of this bench alone.
constexpr const char* kIdleServer = "127.0.0.161";
constexpr const char* kIdleClient = "127.0.0.162";
constexpr const char* kListed = "127.0.0.163";
constexpr const char* kProbeClient = "127.0.0.164";

constexpr double kIdleGoal = 1.0;  // percent of one core
constexpr double kAbortGoal = 3.0; // ms, median

double cpuSecondsOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

sockaddr_in addressOf(const char* text, unsigned port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

int listenOn(const char* addr, int flags = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = addressOf(addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return fd;
}

int connectFrom(const char* from, int listener) {
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&to), &len);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = addressOf(from);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeHard(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

bool mayAbort() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

pid_t start(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // No service to link to: the window guards alone.
        ::setenv("THORNQUILL_SOCKET", "/nonexistent/thornquill-bench.sock", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A process that only sleeps to the next 2 ms step, as a poll with nothing to do would.
pid_t startBareLoop() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += std::chrono::milliseconds(2);
            std::this_thread::sleep_until(next);
        }
    }
    return pid;
}

double idleShare(pid_t pid, int seconds) {
    const double c0 = cpuSecondsOf(pid);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return (cpuSecondsOf(pid) - c0) / wall * 100.0;
}

struct Latency {
    int aborted = 0;
    double median = 0, p90 = 0;
};

// kConnects connects to the listed address, each timed until the guard has aborted it.
Latency abortLatency(int listener) {
    // The accepted ends stay open until the end: closing one would reset the client
    // before the guard had a chance to abort it.
    std::atomic<bool> done{false};
    std::vector<int> accepted;
    std::thread acceptor([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd;
            while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) accepted.push_back(fd);
        }
    });
    std::vector<double> ms;
    for (int i = 0; i < kConnects; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = connectFrom(kProbeClient, listener);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000); // an abort wakes it; a guard that misses it lets it time out
            char b;
            const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT);
            const auto t1 = std::chrono::steady_clock::now();
            if (n < 0 && errno == ECONNABORTED) // what the kernel's socket destroy leaves
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            closeHard(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(17 + i % 7)); // not in step with any tick
    }
    done = true;
    acceptor.join();
    for (const int fd : accepted) closeHard(fd);
    Latency l;
    l.aborted = static_cast<int>(ms.size());
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        l.median = ms[ms.size() / 2];
        l.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    }
    return l;
}

struct Figures {
    double idle = 0;
    double bare = 0;
    Latency latency;
};

Figures measure(const std::vector<std::string>& args, int listener, int seconds, bool abort) {
    Figures f;
    const pid_t pid = start(args);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // start-up, the load and the first passes
    const pid_t bare = startBareLoop();
    std::thread yardstick([&] { f.bare = idleShare(bare, seconds); });
    f.idle = idleShare(pid, seconds);
    yardstick.join();
    stop(bare);
    if (abort) f.latency = abortLatency(listener);
    stop(pid);
    return f;
}

void report(const char* who, const Figures& f, bool abort) {
    std::printf("  %-14s idle %.2f %% of a core (goal <= %.0f %%; the bare 2 ms sleep loop beside it: %.2f %%)\n", who,
                f.idle, kIdleGoal, f.bare);
    if (!abort) {
        std::printf("  %-14s connect-to-abort: skipped, needs CAP_NET_ADMIN\n", who);
        return;
    }
    std::printf("  %-14s connect-to-abort: median %.2f ms (goal <= %.0f ms), p90 %.2f ms, %d of %d aborted\n", who,
                f.latency.median, kAbortGoal, f.latency.p90, f.latency.aborted, kConnects);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tq_guard_idle TQTOOL THORNQUILL [SECONDS]\n");
        return 2;
    }
    const std::string tqtool = argv[1], window = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    char tmpl[] = "/tmp/tq-guard-idle-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directory(dir / "program");
    const std::string list = (dir / "program" / "thornset.p2p").string();
    {
        std::ofstream out(list, std::ios::binary);
        out << "Bench range:" << kListed << "-" << kListed << "\r\n";
    }

    // The idle connections, both ends kept open for the whole run.
    std::vector<int> fds;
    const int idleListener = listenOn(kIdleServer);
    for (int i = 0; i < kConnections; ++i) {
        const int c = connectFrom(kIdleClient, idleListener);
        if (c < 0) {
            std::perror("connect");
            return 1;
        }
        fds.push_back(c);
        fds.push_back(::accept4(idleListener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    const int listener = listenOn(kListed, SOCK_NONBLOCK);
    const bool abort = mayAbort();

    const Figures tool =
        measure({tqtool, "guard", list, "--seconds", "100000"}, listener, seconds, abort);
    const Figures win = measure({window, "--program-folder", (dir / "program").string(), "--unattended"}, listener,
                                seconds, abort);

    std::printf("the guard without the service, %d idle loopback connections, %d s each:\n", kConnections, seconds);
    report("tqtool guard", tool, abort);
    report("window alone", win, abort);

    ::close(listener);
    for (const int fd : fds) closeHard(fd);
    ::close(idleListener);
    std::filesystem::remove_all(dir);
    return 0;
}
