// The main window wired to the guard, the manager and the update check as the program
// wires them: no dialog, no network wait and no cancelled command may stop protection,
// and the window shows the protection that is there.
#include "app/main_window.h"
#include "app/guard_wiring.h"
#include "ui/process_priority.h"
#include "core/range_table.h"
#include "manager/manager_window.h"
#include "manager/manager_handle.h"
#include "net/shell_open.h"
#include "net/update_check.h"
#include "platform/linux/netlink_tcp_provider.h"

#include "../net/http_responder.h"
#include "../net/net_fakes.h"
#include "window_fakes.h"
#include "../support/loopback.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using tq::net::test::FakeDesktop;
using tq::net::test::HttpResponder;
using tq::net::test::RecordingBoxes;

using tq::test::FixedClock;
using tq::test::NoPriority;
using tq::test::NoTray;

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Settings with blocking on; Auto-Update (line 10) as given.
QByteArray settings(bool autoUpdate) {
    return QByteArray(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n") + (autoUpdate ? " 1 " : " 0 ") +
           QByteArray("\r\n 0 \r\n 0 \r\n\r\n 0 \r\n 9 \r\n 0 \r\n");
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using tqtest::v4;

// A connection from 127.0.0.174 to a listener on 127.0.0.173 (the listed address).
struct LoopbackConnection {
    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    Fd client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::optional<Fd> server;

    bool open() {
        const int one = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at = v4("127.0.0.173", 0);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return false;
        if (::listen(listener.get(), 4) != 0) return false;
        socklen_t len = sizeof at;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len);
        ::setsockopt(client.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in from = v4("127.0.0.174", 0);
        if (::bind(client.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return false;
        if (::connect(client.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return false;
        server.emplace(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const linger hard{1, 0}; // no time-wait left behind for later runs
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::setsockopt(server->get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return server->get() >= 0;
    }
    // True once the client's end was aborted under it.
    bool aborted() const {
        char b;
        const ssize_t n = ::recv(client.get(), &b, 1, MSG_DONTWAIT | MSG_PEEK);
        return n < 0 && (errno == ECONNABORTED || errno == ECONNRESET);
    }
};

// With "Auto-Update " on, the update check of the first start waits for the server (here
// one that never answers). Guard passes must go on meanwhile: a listed connection opened
// during the wait is aborted while the check still waits, not after it gave up.
TEST(Protection, AStalledUpdateCheckAtStartLeavesTheGuardRunning) {
    tq::platform::NetlinkTcpProvider provider;
    if (!provider.mayDelete()) GTEST_SKIP() << "needs CAP_NET_ADMIN to close connections (run as root)";
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("thornset.p2p")), "Listed loopback host:127.0.0.173-127.0.0.173\r\n");
    writeFile(dir.filePath(QStringLiteral("TQ2Config.p2p")), settings(true));

    NoTray tray;
    NoPriority priority;
    FixedClock clock;
    tq::RangeTable table;
    tq::MainWindow::Options o;
    o.programFolder = dir.path();
    o.trayBackend = &tray;
    o.priority = &priority;
    tq::MainWindow window(o);
    tq::GuardWiring guard(provider, table, window, dir.path(), clock);
    window.setTable(&table);
    window.setGuard(&guard);

    HttpResponder server;
    ASSERT_TRUE(server.listening());
    server.route("/tqlistver.txt", HttpResponder::stalling());
    tq::net::UpdateServer updateServer;
    updateServer.versionFile = server.url(QStringLiteral("/tqlistver.txt"));
    updateServer.blocklistFile = server.url(QStringLiteral("/thornset.p2p"));
    // Long enough for the guard's ticks on a loaded machine; the check waits all of it.
    updateServer.versionLimits.idle = std::chrono::milliseconds(8000);
    RecordingBoxes boxes;
    FakeDesktop desktop;
    tq::net::ShellOpener shell(desktop, boxes);
    tq::net::UpdateHostFunctions host;
    host.folder = [&] { return window.programFolder(); };
    host.readListVersion = [&] { return window.listVersion(); };
    host.writeListVersionAndSave = [&](const QString& v) {
        window.setListVersion(v);
        window.saveSettings();
    };
    host.reload = [&] { return window.reloadBlocklist().opened; };
    bool checking = false;
    window.setUpdateCheckHook([&] {
        checking = true;
        tq::net::runUpdateCheck(host, boxes, shell, updateServer);
        checking = false;
    });

    // Once the server holds the request, a listed connection is opened; then its end is watched.
    LoopbackConnection conn;
    bool opened = false, aborted = false, abortedWhileChecking = false;
    qint64 abortAfterMs = -1;
    QElapsedTimer sinceOpen;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!opened && !server.requests().isEmpty()) {
            opened = conn.open();
            sinceOpen.start();
        } else if (opened && !aborted && conn.aborted()) {
            aborted = true;
            abortedWhileChecking = checking;
            abortAfterMs = sinceOpen.elapsed();
        }
    });
    watch.start();

    ASSERT_TRUE(window.reloadBlocklist().opened);
    watch.stop();
    ASSERT_TRUE(opened) << "the update check never asked the server";
    EXPECT_TRUE(aborted) << "the listed connection was never aborted";
    EXPECT_TRUE(abortedWhileChecking) << "aborted only after the update check ended";
    EXPECT_LT(abortAfterMs, 8000);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, QStringLiteral("Update Error"));
    EXPECT_EQ(window.counterText(2), QStringLiteral("1"));
}

class ManagerOverWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    NoTray tray;
    NoPriority priority;
    tq::RangeTable table;
    std::unique_ptr<tq::MainWindow> window;
    std::unique_ptr<tq::ManagerHandle> manager;

    void SetUp() override {
        writeFile(dir.filePath(QStringLiteral("thornset.p2p")),
                  "First:10.0.0.0-10.0.0.255\r\nSecond:10.1.0.0-10.1.0.9\r\n");
        writeFile(dir.filePath(QStringLiteral("TQ2Config.p2p")), settings(false));
        tq::MainWindow::Options o;
        o.programFolder = dir.path();
        o.trayBackend = &tray;
        o.priority = &priority;
        window = std::make_unique<tq::MainWindow>(o);
        window->setTable(&table);
        manager = std::make_unique<tq::ManagerHandle>(tq::ManagerWindow::Setup{
            &table, dir.path(), window->windowIcon(), [this] { return window->reloadBlocklist().opened; },
            [] { QCoreApplication::processEvents(); }, [this] { window->beginTableFill(); },
            [this] { window->endTableFill(); }, nullptr, nullptr, {}, {}, {}, {}, {}, {}, {}});
        window->setManagerHooks({[this] { manager->tableFirstUse(); },
                                 [this](std::string_view text) { manager->setStatus(text); },
                                 [this] { manager->hide(); }, {}, {}, {}});
        ASSERT_TRUE(window->reloadBlocklist().opened);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        manager.reset();
        window.reset();
    }
    void expectShown(const char* ranges, const char* addresses, bool blocking) {
        EXPECT_EQ(window->counterText(0), QString::fromLatin1(ranges));
        EXPECT_EQ(window->counterText(1), QString::fromLatin1(addresses));
        EXPECT_EQ(window->blockingPictureOn(), blocking);
    }
};

TEST_F(ManagerOverWindow, CancelledOpenKeepsTheTableTheCountersAndBlocking) {
    expectShown("2", "264", true);
    tq::ManagerWindow& form = manager->window();
    form.openDialog = [] { return QString(); };
    form.menuEntry(QStringLiteral("fileOpen"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(table.count(), 2u);
    expectShown("2", "264", true);
}

// After any change in the manager the counters and the blocking picture show the table
// the guard now blocks with: an emptied table shows 0 and blocking off.
TEST_F(ManagerOverWindow, CountersAndBlockingFollowEveryChangeOfTheTable) {
    tq::ManagerWindow& form = manager->window();
    const QString empty = dir.filePath(QStringLiteral("empty.p2p"));
    writeFile(empty, "\r\n");
    form.openDialog = [empty] { return empty; };
    form.openListFile();
    QCoreApplication::processEvents();
    EXPECT_EQ(table.count(), 0u);
    expectShown("0", "0", false);

    table.addRange("Added", "192.168.7.0", "192.168.7.15"); // as Add New Range does
    QCoreApplication::processEvents();
    expectShown("1", "15", true);

    window->optionBox(tq::Option::Blocking)->setChecked(false); // blocking off by the user
    expectShown("1", "15", false);
    window->optionBox(tq::Option::Blocking)->setChecked(true);

    form.importActive();
    QCoreApplication::processEvents();
    expectShown("2", "264", true);
    table.removeAt(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->counterText(0), QStringLiteral("1"));
}

} // namespace
