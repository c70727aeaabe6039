// Refusal-to-window latency: from the kernel event to the block report in the window
// (status line, counter, log line), through the real path: the eBPF hook refuses a
// sendto, its ring buffer wakes the service loop (on its own thread, as thornquilld's),
// the service forwards the refusal over the real Unix socket, and the window's socket
// notifier hands it to the wiring the program uses. Each time starts just before the
// refused call, so the kernel's own part is in it.
//
// The kernel path needs root: it runs in a network namespace and a cgroup2 folder of its
// own (made here and removed at the end), in a child moved into that folder. Without root
// the same path is measured from a fake backend's event descriptor, and said so.
#include "app/guard_wiring.h"
#include "app/main_window.h"
#include "app/service_link.h"
#include "app/service_wiring.h"
#include "core/range_table.h"
#include "platform/fake/fake_enforce_backend.h"
#include "platform/fake/fake_tcp_provider.h"
#include "platform/linux/cgroup2.h"
#include "service/service.h"
#include "ui/process_priority.h"
#include "../tests/app/window_fakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using tq::test::NoPriority;
using tq::test::NoTray;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kListed = 0x7f00008f; // 127.0.0.143, the bench's one listed address
constexpr int kWarmUp = 50;
constexpr int kEvents = 2000;

// Makes one kernel event of a flow of its own (repeats of one flow are counted, not reported).
using Trigger = std::function<void(int flow)>;

// The machine's floor for the same two hand-overs, measured in the same run: an eventfd
// wakes a thread blocked in epoll (as the ring buffer wakes the service), which sends one
// datagram on a Unix socket pair to this thread blocked in poll (as the service wakes the
// window). No work besides.
struct Floor {
    double median = 0, p99 = 0;
};

Floor wakeUpFloor() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
    const int kick = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, kick, &ev);
    std::thread relay([&] {
        for (;;) {
            epoll_event got{};
            if (::epoll_wait(ep, &got, 1, -1) != 1) continue;
            std::uint64_t n = 0;
            [[maybe_unused]] auto r = ::read(kick, &n, sizeof n);
            const char byte = n > 1000 ? 'q' : 'x';
            [[maybe_unused]] auto w = ::send(pair[0], &byte, 1, 0);
            if (byte == 'q') return;
        }
    });
    std::vector<double> micros;
    for (int i = 0; i < kWarmUp + kEvents; ++i) {
        const auto start = Clock::now();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(kick, &one, sizeof one);
        pollfd p{pair[1], POLLIN, 0};
        ::poll(&p, 1, 2000);
        char byte = 0;
        [[maybe_unused]] auto r = ::recv(pair[1], &byte, 1, 0);
        if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const std::uint64_t quit = 5000;
    [[maybe_unused]] auto w = ::write(kick, &quit, sizeof quit);
    relay.join();
    ::close(ep);
    ::close(kick);
    ::close(pair[0]);
    ::close(pair[1]);
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

int measure(std::unique_ptr<tq::enforce::Backend> backend, const Trigger& trigger, const char* path) {
    int argc = 1;
    char name[] = "tq_refusal_latency";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    {
        QFile list(dir.filePath(QStringLiteral("thornset.p2p")));
        if (!list.open(QIODevice::WriteOnly)) return 1;
        list.write("Bench range:127.0.0.143-127.0.0.143\r\n");
    }
    tq::service::ServiceConfig config;
    config.listGroup = ::getgid();
    tq::service::Service service(std::move(backend), {}, config, nullptr, nullptr);
    std::string error;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    if (!service.listen(socket.toStdString(), error)) {
        std::printf("refusal-to-window latency: %s\n", error.c_str());
        return 1;
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    std::thread serving([&] { service.run(stop); });

    tq::platform::FakeTcpProvider provider;
    tq::SystemClock clock;
    NoTray tray;
    NoPriority priority;
    tq::RangeTable table;
    tq::MainWindow::Options o;
    o.programFolder = dir.path();
    o.trayBackend = &tray;
    o.priority = &priority;
    tq::MainWindow window(o);
    tq::GuardWiring guard(provider, table, window, dir.path(), clock);
    window.setTable(&table);
    window.setGuard(&guard);
    tq::ServiceWiring wiring(table, guard, window, socket); // as the program wires it
    window.reloadBlocklist();
    wiring.firstLoadDone();
    tq::ServiceLink& link = wiring.link();

    // Connected after the wiring's own handler, so each time ends once the report is made.
    // The window waits in its event loop, as the program does, until the report ends it.
    Clock::time_point sentAt;
    std::vector<double> micros;
    micros.reserve(kWarmUp + kEvents);
    QEventLoop waiting;
    QObject::connect(&link, &tq::ServiceLink::blocked, &window, [&](const tq::ipc::BlockEvent& e) {
        if (e.allowed) return;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt).count());
        waiting.quit();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &waiting, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    while ((link.mode() != tq::ServiceLink::Mode::Kernel || link.settling()) && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    int rc = 0;
    if (link.mode() != tq::ServiceLink::Mode::Kernel) {
        std::printf("refusal-to-window latency: the service never took the list\n");
        rc = 1;
    }
    for (int i = 0; rc == 0 && i < kWarmUp + kEvents; ++i) {
        if (i == kWarmUp) micros.clear();
        const std::size_t before = micros.size();
        sentAt = Clock::now();
        trigger(i);
        giveUp.start(2000);
        if (micros.size() == before) waiting.exec();
        giveUp.stop();
        if (micros.size() == before) {
            std::printf("refusal-to-window latency: event %d never arrived\n", i);
            rc = 1;
        }
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop, &one, sizeof one);
    serving.join();
    if (rc != 0) return rc;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    const Floor floor = wakeUpFloor();
    std::printf("refusal-to-window latency over %d refusals, %s:\n"
                "  median %5.1f us  (goal <= 20 us)\n"
                "  p90    %5.1f us\n"
                "  p99    %5.1f us  (goal <= 40 us)\n"
                "  yardstick, the same two thread wake-ups with no work (eventfd -> epoll thread -> socket -> poll):"
                " median %.1f us, p99 %.1f us\n",
                kEvents, path, at(0.5), at(0.9), at(0.99), floor.median, floor.p99);
    return 0;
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

bool joinCgroup(const std::string& folder) {
    const int p = ::open((folder + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = p >= 0 && ::write(p, "0", 1) == 1;
    if (p >= 0) ::close(p);
    return ok;
}

// The child inside the cgroup: the eBPF backend attached to that folder only.
int kernelRun(const std::string& folder) {
    if (!joinCgroup(folder)) {
        std::printf("refusal-to-window latency: cannot join the cgroup %s\n", folder.c_str());
        return 1;
    }
    tq::enforce::BackendOptions options;
    options.cgroupPath = folder;
    std::string why;
    auto backend = tq::enforce::makeBpfBackend(options, why);
    if (!backend) {
        std::printf("refusal-to-window latency: eBPF backend unavailable (%s)\n", why.c_str());
        return 0;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const Trigger trigger = [udp](int flow) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(1000 + flow));
        to.sin_addr.s_addr = htonl(kListed);
        // Refused by the hook inside this call (EPERM), which also reports it.
        ::sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    const int rc = measure(std::move(backend), trigger, "eBPF hook (sendto) -> ring buffer -> service -> window");
    ::close(udp);
    return rc;
}

int fakeRun(const char* why) {
    std::printf("refusal-to-window latency: the kernel path is not measured (%s); the service and the window "
                "only:\n",
                why);
    tq::enforce::FakeBackend::Shared shared;
    auto backend = std::make_unique<tq::enforce::FakeBackend>(shared);
    const Trigger trigger = [&shared](int flow) {
        tq::enforce::BlockEvent e;
        e.protocol = tq::enforce::Protocol::Tcp;
        e.remote = kListed;
        e.port = static_cast<std::uint16_t>(1000 + flow);
        e.pid = 42;
        e.comm = "bench";
        shared.inject(e);
    };
    return measure(std::move(backend), trigger, "fake backend's event descriptor -> service -> window");
}

} // namespace

int main() {
    if (::geteuid() != 0) return fakeRun("needs root");
    const std::string root = tq::platform::findCgroup2Mount();
    if (root.empty()) return fakeRun("no cgroup2 hierarchy");
    if (::unshare(CLONE_NEWNET) != 0 || !setLoopbackUp()) return fakeRun("no network namespace");
    const std::string folder = root + "/tq-latency-" + std::to_string(::getpid());
    if (::mkdir(folder.c_str(), 0755) != 0) return fakeRun("cannot make a cgroup2 folder");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = kernelRun(folder);
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    // The child has ended, so the folder is empty; the hooks went with the child's links.
    for (int i = 0; i < 50 && ::rmdir(folder.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
