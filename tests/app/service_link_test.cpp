// The window against a real thornquilld service loop (its fake kernel backend) over a
// real Unix socket: the table goes over as a descriptor, a refusal comes back as the
// usual block report, and without the service the window says so once.
#include "app/block_notice.h"
#include "app/main_window.h"
#include "app/guard_wiring.h"
#include "ui/process_priority.h"
#include "app/service_link.h"
#include "app/service_wiring.h"
#include "app/startup/single_instance.h"
#include "core/range_table.h"
#include "platform/fake/fake_enforce_backend.h"
#include "platform/fake/fake_tcp_provider.h"
#include "service/service.h"
#include "window_fakes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

namespace {

using tq::platform::FakeTcpProvider;

using tq::test::FixedClock;
using tq::test::NoPriority;
using tq::test::NoTray;

template <class F>
bool waitFor(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class LinkedWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeTcpProvider provider;
    FixedClock clock;
    NoTray tray;
    NoPriority priority;
    tq::RangeTable table;
    std::unique_ptr<tq::MainWindow> window;
    std::unique_ptr<tq::GuardWiring> guard;
    std::unique_ptr<tq::ServiceWiring> wiring;
    tq::ServiceLink* link = nullptr;
    QStringList modeLines;

    tq::enforce::FakeBackend::Shared shared;
    std::unique_ptr<tq::service::Service> service;
    tq::platform::UniqueFd stop;
    std::thread serviceThread;

    QString socketPath() const { return dir.filePath(QStringLiteral("socket")); }

    void SetUp() override {
        QFile list(dir.filePath(QStringLiteral("thornset.p2p")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("Test range A:127.0.0.79-127.0.0.79\r\nTest range B:127.0.0.80-127.0.0.95\r\n");
        list.close();
        tq::MainWindow::Options o;
        o.programFolder = dir.path();
        o.trayBackend = &tray;
        o.priority = &priority;
        window = std::make_unique<tq::MainWindow>(o);
        guard = std::make_unique<tq::GuardWiring>(provider, table, *window, dir.path(), clock);
        window->setTable(&table);
        window->setGuard(guard.get());
    }

    void startService(std::vector<std::string> whyNot = {}) {
        tq::service::ServiceConfig config;
        config.listGroup = ::getgid();
        service = std::make_unique<tq::service::Service>(std::make_unique<tq::enforce::FakeBackend>(shared),
                                                         std::move(whyNot), config, nullptr, nullptr);
        std::string error;
        ASSERT_TRUE(service->listen(socketPath().toStdString(), error)) << error;
        stop = tq::platform::UniqueFd(::eventfd(0, EFD_CLOEXEC));
        serviceThread = std::thread([this] { service->run(stop.get()); });
    }

    void stopService() {
        if (!serviceThread.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop.get(), &one, sizeof one);
        serviceThread.join();
        service.reset();
    }

    // Wired as the program wires it.
    void makeLink() {
        wiring = std::make_unique<tq::ServiceWiring>(table, *guard, *window, socketPath());
        wiring->firstLoadDone(); // mode lines go to the status box at once
        link = &wiring->link();
        if (!link->modeText().isEmpty()) modeLines << link->modeText(); // said while the wiring was made
        QObject::connect(link, &tq::ServiceLink::modeChanged, window.get(),
                         [this](tq::ServiceLink::Mode, const QString& line) { modeLines << line; });
    }
    void dropLink() {
        wiring.reset();
        link = nullptr;
    }

    void TearDown() override {
        dropLink();
        stopService();
    }
};

TEST_F(LinkedWindow, TheWindowHandsOverItsTableAndShowsTheKernelsRefusals) {
    startService();
    makeLink();
    ASSERT_TRUE(link->connectNow());
    ASSERT_TRUE(window->reloadBlocklist().opened);
    window->optionBox(tq::Option::LiveWarnings)->setChecked(true); // Live Warnings
    window->optionBox(tq::Option::ConnectionLog)->setChecked(true); // Connection Log
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::Kernel; }));
    ASSERT_EQ(shared.loadCount(), 1u);
    const auto pieces = shared.lastLoad();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].first, 0x7f00004fu);
    EXPECT_EQ(pieces[1].last, 0x7f00005fu);
    // A kernel that reports what the pass would see: the window's poll stops altogether.
    EXPECT_FALSE(window->pollTimer().isActive());
    EXPECT_TRUE(guard->kernelBlocking());
    ASSERT_EQ(modeLines.size(), 1);
    EXPECT_TRUE(window->statusText().contains(
        QStringLiteral("Blocking in the kernel (fake): connections to listed addresses are refused before they "
                       "start.\r\n")));

    // A refusal the kernel made for another process.
    tq::enforce::BlockEvent e;
    e.direction = tq::enforce::Direction::Out;
    e.protocol = tq::enforce::Protocol::Tcp;
    e.remote = 0x7f00004f;
    e.port = 8077;
    e.pid = 1234;
    e.comm = "curl";
    shared.inject(e);
    ASSERT_TRUE(waitFor([&] { return window->counterText(2) == QStringLiteral("1"); }));
    EXPECT_TRUE(window->statusText().contains(QStringLiteral(
        "Connection Rejected: 127.0.0.79 - Test range A (03-15-2004 @ 14:05:09) [out tcp, curl pid 1234]\r\n")))
        << window->statusText().toStdString();
    EXPECT_EQ(window->blockNotice()->noticeText(),
              QStringLiteral("Rejected: 127.0.0.79:8077 - Test range A (03-15-2004 @ 14:05:09) [out tcp, curl pid "
                             "1234]\r\n"));
    EXPECT_NE(guard->log().pendingText().find(
                  "Rejected: 127.0.0.79 - Test range A (03-15-2004 @ 14:05:09) [out tcp, curl pid 1234]\r\n"),
              std::string::npos);

    // Inbound, with no process known.
    e.direction = tq::enforce::Direction::In;
    e.protocol = tq::enforce::Protocol::Udp;
    e.remote = 0x7f000055;
    e.pid = 0;
    e.comm.clear();
    shared.inject(e);
    ASSERT_TRUE(waitFor([&] { return window->counterText(2) == QStringLiteral("2"); }));
    EXPECT_TRUE(window->statusText().contains(
        QStringLiteral("Connection Rejected: 127.0.0.85 - Test range B (03-15-2004 @ 14:05:09) [in udp]\r\n")));

    // A connection the kernel let through goes to the connection log, as the pass logs
    // the connections it sees; it is no block.
    e.direction = tq::enforce::Direction::Out;
    e.protocol = tq::enforce::Protocol::Tcp;
    e.remote = 0x7f000078; // 127.0.0.120
    e.port = 443;
    e.allowed = true;
    shared.inject(e);
    ASSERT_TRUE(waitFor([&] { return guard->log().pendingText().find(", 127.0.0.120\r\n") != std::string::npos; }))
        << guard->log().pendingText();
    EXPECT_EQ(window->counterText(2), QStringLiteral("2"));
    e.allowed = false;

    // An edit goes over once the table has been still for a moment.
    table.addRange("Test range C", "127.0.0.120", "127.0.0.121");
    ASSERT_TRUE(waitFor([&] { return shared.loadCount() == 2; }));
    EXPECT_EQ(shared.lastLoad().size(), 3u);
    // Blocking switched off hands over an empty list.
    window->optionBox(tq::Option::Blocking)->setChecked(false);
    ASSERT_TRUE(waitFor([&] { return shared.loadCount() == 3; }));
    EXPECT_TRUE(shared.lastLoad().empty());
    // The status box no longer says the kernel blocks.
    ASSERT_TRUE(waitFor([&] { return modeLines.back().startsWith(QStringLiteral("Blocking is off: ")); }))
        << modeLines.back().toStdString();
}

// Two windows, one service: the second's list replaces the first's and the first says
// so; when the second quits its list goes and the first's is in force again; a window
// that keeps blocking leaves its list behind as the system list.
TEST_F(LinkedWindow, ASecondWindowTakesTheKernelAndTheFirstSaysSoUntilItQuits) {
    startService();
    makeLink();
    ASSERT_TRUE(link->connectNow());
    ASSERT_TRUE(window->reloadBlocklist().opened);
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::Kernel; }));
    const auto mine = shared.lastLoad();
    tq::RangeTable otherTable;
    otherTable.addRange("Other", "127.0.0.200", "127.0.0.200");
    {
        tq::ServiceLink second(otherTable, socketPath(), {});
        ASSERT_TRUE(second.connectNow());
        second.sendIfChanged();
        ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::WindowOnly; }));
        EXPECT_TRUE(modeLines.back().startsWith(QStringLiteral(
            "Blocking runs in the window only: the kernel holds the list of another Thornquill window (user ")))
            << modeLines.back().toStdString();
        EXPECT_EQ(shared.lastLoad().size(), 1u);
        EXPECT_FALSE(guard->kernelBlocking()); // the window's own guard blocks again
    }
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::Kernel && shared.lastLoad() == mine; }));

    // Keep blocking after the window closes: the list stays as the system list.
    window->optionBox(tq::Option::KeepBlocking)->setChecked(true);
    const std::size_t loads = shared.loadCount();
    ASSERT_TRUE(waitFor([&] { return shared.loadCount() > loads; }));
    dropLink();
    tq::ServiceLink observer(otherTable, socketPath(), {.blockingOn = {}, .loadInProgress = [] { return true; },
                                                        .allowHttp = {}, .keepAfterQuit = {}, .logConnections = {}});
    ASSERT_TRUE(waitFor([&] {
        observer.connectNow();
        return observer.connected() && observer.status().slot == tq::ipc::Slot::System;
    }));
    EXPECT_EQ(shared.lastLoad(), mine);
}

// When the service fell back from eBPF, the status box says why.
TEST_F(LinkedWindow, AFallbackFromEbpfIsSaidInTheStatusBox) {
    startService({"bpf: no right to load eBPF programs (needs CAP_BPF and CAP_NET_ADMIN, or root)"});
    makeLink();
    ASSERT_TRUE(link->connectNow());
    ASSERT_TRUE(window->reloadBlocklist().opened);
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::Kernel; }));
    EXPECT_EQ(modeLines.back(),
              QStringLiteral("Blocking in the kernel (fake): connections to listed addresses are refused before they "
                             "start. (eBPF is not used: no right to load eBPF programs (needs CAP_BPF and "
                             "CAP_NET_ADMIN, or root))"));
}

// A machine's own list, seen from the window of a user who may not change it: the status
// box says what the kernel enforces, and the window never offers its own list.
TEST_F(LinkedWindow, AUserWhoMayNotChangeTheListSeesTheSystemListReadOnly) {
    std::string error;
    const tq::platform::UniqueFd listener = tq::platform::listenUnix(socketPath().toStdString(), 0600, error);
    ASSERT_TRUE(listener) << error;
    tq::platform::UniqueFd peer;
    std::vector<std::uint8_t> hello;
    // The service's side, by hand: the answer a thornquilld gives a user outside its group.
    std::thread server([&] {
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return;
        peer = tq::platform::acceptUnix(listener.get());
        p = {peer.get(), POLLIN, 0};
        std::vector<tq::platform::UniqueFd> fds;
        if (::poll(&p, 1, 5000) != 1 ||
            tq::platform::receiveRecord(peer.get(), 1 << 16, hello, fds) != tq::platform::IoStatus::Ok)
            return;
        tq::ipc::Status s;
        s.backend = "nft";
        s.pieces = 1234;
        s.listRevision = 7;
        s.slot = tq::ipc::Slot::System;
        s.blockingOn = true;
        std::vector<std::uint8_t> out;
        tq::ipc::encode(s, out);
        tq::platform::sendRecord(peer.get(), out);
    });
    makeLink();
    const bool connected = link->connectNow();
    server.join();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(waitFor([&] { return !modeLines.isEmpty(); }));
    EXPECT_EQ(link->mode(), tq::ServiceLink::Mode::WindowOnly);
    EXPECT_EQ(modeLines.back(),
              QStringLiteral("Blocking runs in the window only: only root and members of the thornquill group may "
                             "give the kernel blocking service a list. The kernel enforces the system list (1234 "
                             "ranges, set by user 0) besides; this window cannot change it."));
    // The window's own list stays with the window: nothing is offered to the service.
    ASSERT_TRUE(window->reloadBlocklist().opened);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3 * tq::ServiceLink::kSettleMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    link->sendIfChanged();
    std::vector<std::uint8_t> more;
    std::vector<tq::platform::UniqueFd> fds;
    while (tq::platform::receiveRecord(peer.get(), 1 << 16, more, fds) == tq::platform::IoStatus::Ok) {
        const tq::ipc::DecodeResult r = tq::ipc::decode(more);
        ASSERT_EQ(r.status, tq::ipc::DecodeStatus::Ok);
        EXPECT_FALSE(std::holds_alternative<tq::ipc::SetList>(r.message));
    }
    EXPECT_TRUE(fds.empty());
    EXPECT_FALSE(guard->kernelBlocking());
}

TEST_F(LinkedWindow, WithoutTheServiceTheWindowGuardsAsBeforeAndSaysSoOnce) {
    makeLink();
    EXPECT_FALSE(link->connectNow());
    ASSERT_TRUE(window->reloadBlocklist().opened);
    EXPECT_EQ(link->mode(), tq::ServiceLink::Mode::WindowOnly);
    EXPECT_LE(window->pollTimer().interval(), 2); // the fast poll (1 ms until a settings file is applied)
    EXPECT_FALSE(guard->kernelBlocking());
    EXPECT_FALSE(link->connectNow());
    ASSERT_EQ(modeLines.size(), 1);
    EXPECT_EQ(modeLines[0],
              QStringLiteral("Blocking runs in the window only: the kernel blocking service (thornquilld) is not "
                             "running."));
    // The service comes up later: the next attempt finds it and the poll slows down.
    startService();
    ASSERT_TRUE(link->connectNow());
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::Kernel; }));
    EXPECT_FALSE(window->pollTimer().isActive());
    // It goes away again: the window takes the guarding back at once.
    stopService();
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::WindowOnly; }));
    EXPECT_TRUE(window->pollTimer().isActive());
    EXPECT_EQ(window->pollTimer().interval(), 2);
    EXPECT_FALSE(guard->kernelBlocking());
    EXPECT_FALSE(wiring->watchingSignalFile());
}

TEST_F(LinkedWindow, InKernelModeTheTickRunsTheSafetyPassAndKeepsTheSignalFileRhythm) {
    ASSERT_TRUE(window->reloadBlocklist().opened);
    guard->setKernelBlocking(true);
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40000, "127.0.0.79", 6881)});
    QFile unhide(dir.filePath(QStringLiteral("unhide")));
    ASSERT_TRUE(unhide.open(QIODevice::WriteOnly));
    unhide.write("x");
    unhide.close();
    guard->tick();
    EXPECT_EQ(provider.deletions().size(), 1u); // every tick is a pass
    EXPECT_TRUE(unhide.exists());
    guard->tick();
    EXPECT_FALSE(unhide.exists()); // every second tick looks at the signal file
}

// With a kernel that reports what the pass would see (the connections it lets through,
// its port-80 exceptions), the window runs nothing on a timer once things have settled:
// the second start's signal file, an edit and the kernel's events are each met as they come.
TEST_F(LinkedWindow, WhileTheKernelReportsAllTheWindowRunsNothingOnATimer) {
    startService();
    makeLink();
    ASSERT_TRUE(window->reloadBlocklist().opened);
    window->optionBox(tq::Option::AllowHttp)->setChecked(true);
    const auto heldAllowsHttp = [&] {
        std::lock_guard lock(shared.mutex);
        return !shared.allowHttp.empty() && shared.allowHttp.back();
    };
    ASSERT_TRUE(waitFor([&] {
        return link->mode() == tq::ServiceLink::Mode::Kernel && heldAllowsHttp() && !link->settling();
    }));
    EXPECT_FALSE(window->pollTimer().isActive());
    EXPECT_TRUE(wiring->watchingSignalFile());

    // A second start's signal calls the window up and is taken away.
    window->hide();
    ASSERT_TRUE(tq::signalRunningInstance(dir.path()));
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("unhide"))));

    // A connect to a listed address let through for the port-80 exception is said as the
    // pass says it; one to an unlisted address is not; neither is counted.
    tq::enforce::BlockEvent e;
    e.protocol = tq::enforce::Protocol::Tcp;
    e.remote = 0x7f000078; // 127.0.0.120, unlisted
    e.port = 80;
    e.pid = 77;
    e.comm = "curl";
    e.allowed = true;
    shared.inject(e);
    e.remote = 0x7f00004f; // 127.0.0.79
    shared.inject(e);
    ASSERT_TRUE(waitFor([&] {
        return window->statusText().contains(
            QStringLiteral("Exclusive Allowed (port 80): 127.0.0.79 - Test range A (03-15-2004 @ 14:05:09)\r\n"));
    })) << window->statusText().toStdString();
    EXPECT_FALSE(window->statusText().contains(QStringLiteral("Exclusive Allowed (port 80): 127.0.0.120")));
    EXPECT_EQ(window->counterText(2), QStringLiteral("0"));

    // An edit starts the wait for the table to settle, goes over, and the wait ends.
    const std::size_t loads = shared.loadCount();
    table.addRange("Test range C", "127.0.0.120", "127.0.0.121");
    EXPECT_TRUE(link->settling());
    ASSERT_TRUE(waitFor([&] { return shared.loadCount() > loads && !link->settling(); }));
    EXPECT_EQ(shared.lastLoad().size(), 3u);
    EXPECT_FALSE(window->pollTimer().isActive());
}

// A kernel facility that reports refusals only (nftables): the window keeps its
// one-second safety pass, which sees the port-80 connections and logs the others.
TEST_F(LinkedWindow, AKernelThatReportsRefusalsOnlyKeepsTheSafetyPass) {
    shared.name = "nft";
    startService();
    makeLink();
    ASSERT_TRUE(window->reloadBlocklist().opened);
    ASSERT_TRUE(waitFor([&] { return link->mode() == tq::ServiceLink::Mode::Kernel; }));
    EXPECT_TRUE(window->pollTimer().isActive());
    EXPECT_EQ(window->pollTimer().interval(), 1000);
    EXPECT_FALSE(wiring->watchingSignalFile());
}

} // namespace
