// Idle cost of the whole program with 100 idle loopback connections open:
//   1. the window alone (its own guard on the 2 ms poll), as without the service;
//   2. the window with the service holding the list: the window runs nothing on a timer
//      (its link to the service is watched by its socket), the service sleeps in epoll.
// The service runs in this process on the fake kernel backend (a real backend would
// attach to the machine's root cgroup or its own network namespace; neither is done
// on a shared machine); its CPU is this process's CPU, the window's is the child's.
//
// usage: tq_service_idle THORNQUILL_EXECUTABLE [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_enforce_backend.h"
#include "service/service.h"

namespace {

constexpr int kConnections = 100;
// Addresses of this bench alone.
constexpr const char* kServer = "127.0.0.141";
constexpr const char* kClient = "127.0.0.142";

// CPU time of every thread of pid, from the scheduler's own nanosecond count (the tick
// counts of /proc/PID/stat are too coarse for a process that hardly runs).
double cpuSecondsOf(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

double selfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<int> openIdleConnections() {
    std::vector<int> fds;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, kServer, &a.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 128) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    fds.push_back(listener);
    for (int i = 0; i < kConnections; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, kClient, &local.sin_addr);
        ::bind(c, reinterpret_cast<sockaddr*>(&local), sizeof local);
        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        fds.push_back(c);
        fds.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    return fds;
}

pid_t startWindow(const std::string& program, const std::string& folder, const std::string& socket) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("THORNQUILL_SOCKET", socket.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "--program-folder", folder.c_str(), "--unattended",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stopWindow(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Figure {
    double window = 0;
    double service = 0;
};

Figure measure(const std::string& program, const std::string& folder, const std::string& socket, int seconds) {
    const pid_t window = startWindow(program, folder, socket);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // start-up and the first hand-over
    const double w0 = cpuSecondsOf(window), s0 = selfCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Figure f;
    f.window = (cpuSecondsOf(window) - w0) / seconds * 100.0;
    f.service = (selfCpuSeconds() - s0) / seconds * 100.0;
    stopWindow(window);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tq_service_idle THORNQUILL_EXECUTABLE [SECONDS]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    char tmpl[] = "/tmp/tq-idle-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directory(dir / "program");
    {
        std::ofstream list(dir / "program" / "thornset.p2p", std::ios::binary);
        list << "Bench range:127.0.0.143-127.0.0.143\r\nReserved:240.0.0.0-255.255.255.254\r\n";
    }
    const std::string socket = (dir / "socket").string();
    const std::vector<int> connections = openIdleConnections();

    const Figure alone = measure(program, (dir / "program").string(), socket, seconds);

    tq::enforce::FakeBackend::Shared shared;
    tq::service::ServiceConfig config;
    config.listGroup = ::getgid();
    tq::service::Service service(std::make_unique<tq::enforce::FakeBackend>(shared), {}, config, nullptr, nullptr);
    std::string error;
    if (!service.listen(socket, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    std::thread serving([&] { service.run(stop); });
    const Figure linked = measure(program, (dir / "program").string(), socket, seconds);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop, &one, sizeof one);
    serving.join();

    std::printf("idle CPU with %d idle loopback connections, %d s each (percent of one core):\n", kConnections,
                seconds);
    std::printf("  window alone, 2 ms poll:             window %.3f %%\n", alone.window);
    std::printf("  window + service, the kernel blocks: window %.3f %% + service %.3f %% = %.3f %%  (goal <= 0.1 %%; "
                "lists handed over: %zu)\n",
                linked.window, linked.service, linked.window + linked.service, shared.loadCount());
    for (const int fd : connections) ::close(fd);
    std::filesystem::remove_all(dir);
    return shared.loadCount() > 0 ? 0 : 1;
}
