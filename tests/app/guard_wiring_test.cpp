// The guard driven through the main window's widgets, against a scripted TCP table.
#include "app/block_notice.h"
#include "app/desktop_notes.h"
#include "app/main_window.h"
#include "app/guard_wiring.h"
#include "ui/process_priority.h"
#include "core/ip_address.h"
#include "core/range_table.h"
#include "platform/fake/fake_tcp_provider.h"
#include "window_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using tq::platform::FakeTcpProvider;

using tq::test::FixedClock;
using tq::test::NoPriority;
using tq::test::NoTray;

class Wired : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeTcpProvider provider;
    FixedClock clock;
    NoTray tray;
    NoPriority priority;
    tq::RangeTable table;
    std::unique_ptr<tq::MainWindow> window;
    std::unique_ptr<tq::GuardWiring> guard;

    void SetUp() override {
        QFile list(dir.filePath(QStringLiteral("thornset.p2p")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("Documentation network TEST-NET-1:192.0.2.0-192.0.2.255\r\n");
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
};

TEST_F(Wired, ALoadRunsAPassThatBlocksAndReportsInTheWindow) {
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40000, "192.0.2.7", 6881),
                      FakeTcpProvider::row("10.0.0.2", 40001, "198.51.100.1", 443)});
    window->optionBox(tq::Option::LiveWarnings)->setChecked(true); // Live Warnings, saved at once and so kept by the settings read
    ASSERT_TRUE(window->reloadBlocklist().opened);
    EXPECT_EQ(provider.deletions().size(), 1u);
    EXPECT_TRUE(window->statusText().contains(QStringLiteral(
        "Connection Rejected: 192.0.2.7 - Documentation network TEST-NET-1 (03-15-2004 @ 14:05:09)\r\n")))
        << window->statusText().toStdString();
    EXPECT_EQ(window->counterText(0), QStringLiteral("1"));
    EXPECT_EQ(window->counterText(1), QStringLiteral("255"));
    EXPECT_EQ(window->counterText(2), QStringLiteral("1"));
    EXPECT_EQ(window->blockNotice()->noticeText(),
              QStringLiteral("Rejected: 192.0.2.7:6881 - Documentation network TEST-NET-1 (03-15-2004 @ 14:05:09)\r\n"));
    EXPECT_TRUE(window->pollTimer().isActive());
    EXPECT_EQ(window->pollTimer().interval(), 2); // set by the settings read
}

#ifdef TQ_HAVE_HISTORY
// The guard's own refusals and the kernel's both land in the program folder's history,
// the kernel's with what it knows of the flow.
TEST_F(Wired, RefusalsLandInTheHistoryOnce) {
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40000, "192.0.2.7", 6881),
                      FakeTcpProvider::row("10.0.0.2", 40001, "198.51.100.1", 443)});
    ASSERT_TRUE(window->reloadBlocklist().opened);
    guard->reportKernelBlock(0xC0000209, 53, true, "udp", 4242, "dig"); // 192.0.2.9
    window->setGuard(nullptr);
    guard.reset(); // the writer stores what waits when it ends
    const auto store = tq::history::Store::open(dir.filePath(QStringLiteral("history.sqlite")).toStdString());
    ASSERT_NE(store, nullptr);
    const auto rows = store->search({});
    ASSERT_EQ(rows.size(), 2u);
    const auto& kernel = rows[0].remoteAddr == 0xC0000209 ? rows[0] : rows[1];
    const auto& own = rows[0].remoteAddr == 0xC0000209 ? rows[1] : rows[0];
    EXPECT_EQ(tq::addressText(own.remoteAddr), "192.0.2.7");
    EXPECT_EQ(own.remotePort, 6881);
    EXPECT_EQ(tq::addressText(own.localAddr), "10.0.0.2");
    EXPECT_EQ(own.localPort, 40000);
    EXPECT_EQ(own.dir, "out");
    EXPECT_EQ(own.proto, "tcp");
    EXPECT_EQ(own.name, "Documentation network TEST-NET-1");
    EXPECT_EQ(kernel.dir, "in");
    EXPECT_EQ(kernel.proto, "udp");
    EXPECT_EQ(kernel.remotePort, 53);
    EXPECT_EQ(kernel.pid, 4242);
    EXPECT_EQ(kernel.comm, "dig");
    EXPECT_EQ(kernel.name, "Documentation network TEST-NET-1");
}

// A history file that is not one is said in the status box (the writer's thread opens it,
// the window says it), and the file is left as it was.
TEST_F(Wired, AHistoryThatCannotBeOpenedIsSaid) {
    window->setGuard(nullptr);
    guard.reset();
    const QString file = dir.filePath(QStringLiteral("history.sqlite"));
    QFile::remove(file);
    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("my notes\n");
    text.close();
    guard = std::make_unique<tq::GuardWiring>(provider, table, *window, dir.path(), clock);
    window->setGuard(guard.get());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return window->statusText().contains(QStringLiteral("The refusal history is not kept: "));
    }));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), QByteArray("my notes\n"));
}
#endif

// The pass's own refusals and the kernel's reach the desktop notifications: a known range
// makes no second note, a new process in it does, and the option turns them off.
TEST_F(Wired, RefusalsReachTheDesktopNotifications) {
    std::vector<std::string> shown;
    tq::DesktopNotes notes({.enabled = [this] { return window->optionOn(tq::Option::DesktopNotes); },
                            .nowMs = [] { return std::int64_t{0}; },
                            .balloon =
                                [&](const QString& title, const QString& body) {
                                    shown.push_back((title + QStringLiteral(" | ") + body).toStdString());
                                },
                            .channel = nullptr,
                            .rules = {.minGapMs = 0, .perMinute = 100}});
    guard->setDesktopNotes(&notes);
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40000, "192.0.2.7", 6881)});
    ASSERT_TRUE(window->reloadBlocklist().opened);
    guard->reportKernelBlock(0xC0000209, 53, true, "udp", 4242, "dig");  // 192.0.2.9: the same range
    guard->reportKernelBlock(0xC000020A, 53, true, "udp", 4243, "dig");  // nothing new
    window->optionBox(tq::Option::DesktopNotes)->setChecked(false);
    const std::string other = "Other range";
    guard->reportKernelBlock(0xC6336401, 443, false, "tcp", 7, "curl", &other);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Thornquill blocked a new range | 192.0.2.7 in Documentation network TEST-NET-1",
                         "Thornquill blocked a new process | 192.0.2.9 in Documentation network TEST-NET-1\n"
                         "Process: dig"}));
    guard->setDesktopNotes(nullptr);
}

TEST_F(Wired, OptionsOfThePanelReachThePass) {
    ASSERT_TRUE(window->reloadBlocklist().opened);
    window->optionBox(tq::Option::ShowChecked)->setChecked(true);
    window->optionBox(tq::Option::ConnectionLog)->setChecked(true);
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40001, "198.51.100.1", 443)});
    guard->runPass();
    EXPECT_TRUE(window->statusText().endsWith(QStringLiteral("Checking: 198.51.100.1\r\n")));
    window->optionBox(tq::Option::Blocking)->setChecked(false); // blocking off: nothing is looked up
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40000, "192.0.2.9", 80)});
    guard->runPass();
    EXPECT_TRUE(provider.deletions().empty());
    window->viewLog();
    QFile log(dir.filePath(QStringLiteral("connlog.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains(", 198.51.100.1\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(", 192.0.2.9\r\n")) << text.toStdString();
}

TEST_F(Wired, TheUnhideSignalShowsWindowAndIcon) {
    ASSERT_TRUE(window->reloadBlocklist().opened);
    // Only the ticks below count: the window's own timer may have ticked during the load.
    window->setPollStopped(true);
    const auto signalShows = [&](int ticks) {
        window->hide();
        window->trayIcon().setVisible(false);
        QFile signal(dir.filePath(QStringLiteral("unhide")));
        if (!signal.open(QIODevice::WriteOnly)) return false;
        signal.write("show");
        signal.close();
        for (int i = 0; i < ticks && !window->isVisible(); ++i) guard->tick();
        return window->isVisible();
    };
    // The first look comes within one rhythm; from there on, every 900 ticks exactly.
    ASSERT_TRUE(signalShows(900));
    EXPECT_FALSE(signalShows(899));
    guard->tick();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->trayIcon().visible());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("unhide"))));
}

// A provider whose change mark stays put until the test moves it (the Linux one's moves when
// a connection opens); the mark is looked at from the guard's own thread.
struct MarkedProvider : FakeTcpProvider {
    std::atomic<std::uint64_t> mark{1};
    std::uint64_t changeMark() override { return mark.load(); }
    bool tellsChanges() const override { return true; }
};

class Watched : public ::testing::Test {
protected:
    QTemporaryDir dir;
    MarkedProvider provider;
    FixedClock clock;
    NoTray tray;
    NoPriority priority;
    tq::RangeTable table;
    std::unique_ptr<tq::MainWindow> window;
    std::unique_ptr<tq::GuardWiring> guard;

    void SetUp() override {
        QFile list(dir.filePath(QStringLiteral("thornset.p2p")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("Documentation network TEST-NET-1:192.0.2.0-192.0.2.255\r\n");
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
    void TearDown() override {
        window->setGuard(nullptr);
        guard.reset();
    }
};

// Runs the window's event loop as the program does (waiting for events between them) until
// done() holds or ms have passed.
bool runLoopUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// The window's timer only keeps the signal-file rhythm; the guard's own thread asks for the
// ticks that have work: a moved mark, or a change on the window's side that unsettles the pass.
TEST_F(Watched, TicksComeWhenTheTableOrWhatThePassReadsChangesAndNotOtherwise) {
    ASSERT_TRUE(guard->watching());
    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40001, "198.51.100.1", 443)});
    ASSERT_TRUE(window->reloadBlocklist().opened);
    EXPECT_TRUE(window->pollTimer().isActive());
    EXPECT_EQ(window->pollTimer().interval(), tq::GuardWiring::kWatchedWindowPollMs);
    ASSERT_TRUE(runLoopUntil([&] { return guard->pass().settled(); }, 5000));
    window->pollTimer().setInterval(24 * 3600 * 1000); // from here on only the watch asks for ticks
    runLoopUntil([] { return false; }, 50);
    const int reads = provider.reads();
    runLoopUntil([] { return false; }, 300);
    EXPECT_EQ(provider.reads(), reads) << "a settled guard with an unmoved mark reads nothing";

    provider.setRows({FakeTcpProvider::row("10.0.0.2", 40001, "198.51.100.1", 443),
                      FakeTcpProvider::row("10.0.0.2", 40002, "192.0.2.7", 6881)});
    ++provider.mark;
    EXPECT_TRUE(runLoopUntil([&] { return provider.deletions().size() == 1; }, 5000)) << "a moved mark asks for a tick";

    // An edit that lists the clean address moves no mark, and blocks all the same.
    ASSERT_TRUE(runLoopUntil([&] { return guard->pass().settled(); }, 5000));
    table.addRange("Added later", "198.51.100.0", "198.51.100.255");
    EXPECT_TRUE(runLoopUntil([&] { return provider.deletions().size() == 2; }, 5000))
        << "a change on the window's side asks for a tick";
}

} // namespace
