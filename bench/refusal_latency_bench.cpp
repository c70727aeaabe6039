// Refusal-to-window latency: from the moment the kernel backend signals an event
// (its event descriptor becomes readable) to the moment the window has made the
// block report (status line, counter, log line). The service loop runs on its own
// thread, the window side on a Qt event loop, with the real socket between them.
// The kernel's own part (ring buffer or NFLOG, 12-20 us) comes on top.
#include "app/main_window.h"
#include "app/guard_wiring.h"
#include "ui/process_priority.h"
#include "app/service_link.h"
#include "core/range_table.h"
#include "platform/fake/fake_enforce_backend.h"
#include "platform/fake/fake_tcp_provider.h"
#include "service/service.h"
#include "../tests/app/window_fakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using tq::test::NoPriority;
using tq::test::NoTray;

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    {
        QFile list(dir.filePath(QStringLiteral("thornset.p2p")));
        if (!list.open(QIODevice::WriteOnly)) return 1;
        list.write("Bench range:127.0.0.143-127.0.0.143\r\n");
    }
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
    window.reloadBlocklist();

    tq::enforce::FakeBackend::Shared shared;
    tq::service::ServiceConfig config;
    config.listGroup = ::getgid();
    tq::service::Service service(std::make_unique<tq::enforce::FakeBackend>(shared), {}, config, nullptr, nullptr);
    std::string error;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    if (!service.listen(socket.toStdString(), error)) return 1;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    std::thread serving([&] { service.run(stop); });

    tq::ServiceLink link(table, socket, {});
    using Clock = std::chrono::steady_clock;
    Clock::time_point sentAt;
    std::vector<double> micros;
    QObject::connect(&link, &tq::ServiceLink::blocked, &window, [&](const tq::ipc::BlockEvent& e) {
        guard.reportKernelBlock(e.address, e.port, false, "tcp", e.pid, e.comm);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt).count());
    });
    if (!link.connectNow()) return 1;
    link.sendIfChanged();

    constexpr int kEvents = 500;
    tq::enforce::BlockEvent e;
    e.protocol = tq::enforce::Protocol::Tcp;
    e.remote = 0x7f00008f;
    e.port = 80;
    e.pid = 42;
    e.comm = "bench";
    for (int i = 0; i < kEvents; ++i) {
        const std::size_t before = micros.size();
        // A flow of its own each time: repeats of one flow are counted, not reported.
        e.port = static_cast<std::uint16_t>(1000 + i);
        sentAt = Clock::now();
        shared.inject(e);
        QElapsedTimer t;
        t.start();
        while (micros.size() == before && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop, &one, sizeof one);
    serving.join();
    if (micros.size() != static_cast<std::size_t>(kEvents)) {
        std::printf("refusal-to-window latency: only %zu of %d events arrived\n", micros.size(), kEvents);
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("refusal-to-window latency over %d events (event descriptor -> block report in the window): "
                "median %.0f us, p90 %.0f us, p99 %.0f us\n",
                kEvents, micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros[micros.size() * 99 / 100]);
    return 0;
}
