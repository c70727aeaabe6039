// Notes through a real D-Bus: a bus daemon of the test's own (never the user's session
// bus) with a small notification server on it that records each Notify and emits the
// signals a desktop's server would.
#include "app/dbus_note_channel.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kWaitMs = 10'000;

// A dbus-daemon on a socket in a temporary folder, ended with the test.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            why_ = "dbus-daemon is not installed (Debian: dbus-daemon)";
            return;
        }
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly)) {
            why_ = "no temporary folder for the bus";
            return;
        }
        file.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" +
                    dir_.path().toUtf8() +
                    "</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                    "<allow receive_sender=\"*\"/></policy></busconfig>\n"));
        file.close();
        daemon_.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted(kWaitMs)) {
            why_ = "dbus-daemon did not start";
            return;
        }
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kWaitMs)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) why_ = "dbus-daemon gave no address: " + daemon_.readAllStandardError().toStdString();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(kWaitMs);
    }
    bool up() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const QString& address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    std::string why_;
};

struct Notify {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
};

// org.freedesktop.Notifications as a desktop's server speaks it: GetCapabilities, Notify
// (recorded, answered with a fresh id), CloseNotification; signals on request.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    FakeNotificationServer(QDBusConnection bus, QStringList capabilities)
        : bus_(std::move(bus)), capabilities_(std::move(capabilities)) {}

    std::vector<Notify> notes;
    std::vector<uint> ids;
    bool refuseNotify = false;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(capabilities_)));
        } else if (member == QLatin1String("Notify") && refuseNotify) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("too many notes")));
        } else if (member == QLatin1String("Notify")) {
            const QList<QVariant> a = message.arguments();
            ids.push_back(nextId_);
            notes.push_back({a.value(0).toString(), a.value(3).toString(), a.value(4).toString(),
                             a.value(5).toStringList()});
            connection.send(message.createReply(QVariant::fromValue(nextId_++)));
        } else if (member == QLatin1String("CloseNotification")) {
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    void actionInvoked(uint id, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        signal << id << key;
        bus_.send(signal);
    }
    void closed(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
        signal << id << 2u; // dismissed by the user
        bus_.send(signal);
    }

private:
    QDBusConnection bus_;
    QStringList capabilities_;
    uint nextId_ = 7;
};

class NoteChannel : public ::testing::Test {
protected:
    PrivateBus bus;
    std::unique_ptr<QDBusConnection> serverSide;
    std::unique_ptr<QDBusConnection> clientSide;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<tq::DBusNoteChannel> channel;
    std::vector<tq::AllowRequest> allowed;
    int unavailable = 0;

    void SetUp() override {
        if (!bus.up()) GTEST_SKIP() << "no bus of the test's own: " << bus.why();
        serverSide = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("tq-notes-server")));
        clientSide = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("tq-notes-client")));
        ASSERT_TRUE(serverSide->isConnected());
        ASSERT_TRUE(clientSide->isConnected());
    }
    void TearDown() override {
        channel.reset();
        if (serverSide) serverSide->unregisterObject(kPath);
        server.reset();
        serverSide.reset();
        clientSide.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tq-notes-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tq-notes-client"));
    }

    void startServer(const QStringList& capabilities) {
        server = std::make_unique<FakeNotificationServer>(*serverSide, capabilities);
        ASSERT_TRUE(serverSide->registerVirtualObject(kPath, server.get()));
        ASSERT_TRUE(serverSide->registerService(kService));
    }
    void makeChannel() {
        channel = std::make_unique<tq::DBusNoteChannel>(*clientSide);
        channel->setAllowSink([this](const tq::AllowRequest& r) { allowed.push_back(r); });
    }
    void show(const QString& body, std::uint32_t address) {
        channel->show(QStringLiteral("Thornquill blocked a new range"), body, address, [this] { ++unavailable; });
    }
    // Shows a note and waits until the server has it: everything sent before is handled.
    uint shownId(const QString& body, std::uint32_t address) {
        const std::size_t before = server->notes.size();
        show(body, address);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->notes.size() > before; }, kWaitMs));
        return server->ids.empty() ? 0 : server->ids.back();
    }
};

TEST_F(NoteChannel, TheActionAllowsTheNotesAddressForAnHour) {
    startServer({QStringLiteral("actions"), QStringLiteral("body")});
    makeChannel();
    const uint first = shownId(QStringLiteral("10.0.0.1 in A < B"), 0x0A000001);
    ASSERT_EQ(server->notes.size(), 1u);
    const Notify& n = server->notes[0];
    EXPECT_EQ(n.appName, QStringLiteral("Thornquill"));
    EXPECT_EQ(n.summary, QStringLiteral("Thornquill blocked a new range"));
    EXPECT_EQ(n.body, QStringLiteral("10.0.0.1 in A < B")); // no markup: as it is
    EXPECT_EQ(n.actions, (QStringList{QStringLiteral("allow-hour"), QStringLiteral("Allow for 1 hour")}));

    server->actionInvoked(first + 100, QStringLiteral("allow-hour")); // someone else's note
    server->actionInvoked(first, QStringLiteral("default"));          // the note itself clicked
    server->actionInvoked(first, QStringLiteral("allow-hour"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !allowed.empty(); }, kWaitMs));
    EXPECT_EQ(allowed[0].address, 0x0A000001u);
    EXPECT_FALSE(allowed[0].wholeRange);
    EXPECT_EQ(allowed[0].length, tq::AllowLength::Hour);

    // Once used, or once closed, a note's action allows nothing more.
    server->actionInvoked(first, QStringLiteral("allow-hour"));
    const uint second = shownId(QStringLiteral("10.1.0.1 in C"), 0x0A010001);
    server->closed(second);
    server->actionInvoked(second, QStringLiteral("allow-hour"));
    const uint third = shownId(QStringLiteral("10.2.0.1 in D"), 0x0A020001);
    server->actionInvoked(third, QStringLiteral("allow-hour"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.size() >= 2; }, kWaitMs));
    EXPECT_EQ(allowed.size(), 2u);
    EXPECT_EQ(allowed[1].address, 0x0A020001u);
    EXPECT_EQ(unavailable, 0);
}

TEST_F(NoteChannel, AServerWithoutActionsGetsNoneAndMarkupIsEscaped) {
    startServer({QStringLiteral("body"), QStringLiteral("body-markup")});
    makeChannel();
    const uint id = shownId(QStringLiteral("10.0.0.1 in <b>A</b> & B"), 0x0A000001);
    ASSERT_EQ(server->notes.size(), 1u);
    EXPECT_EQ(server->notes[0].body, QStringLiteral("10.0.0.1 in &lt;b&gt;A&lt;/b&gt; &amp; B"));
    EXPECT_TRUE(server->notes[0].actions.isEmpty());
    server->actionInvoked(id, QStringLiteral("allow-hour"));
    shownId(QStringLiteral("barrier"), 0x0A010001); // the signal has been handled by now
    EXPECT_TRUE(allowed.empty());
}

TEST_F(NoteChannel, WhatNoServerTakesGoesToTheFallback) {
    struct Case {
        const char* what;
        bool server;
        bool refuse;
    };
    for (const Case c : {Case{"no notification server on the bus", false, false},
                         Case{"a server that refuses the note", true, true}}) {
        SCOPED_TRACE(c.what);
        if (c.server) {
            startServer({QStringLiteral("actions")});
            server->refuseNotify = c.refuse;
        }
        makeChannel();
        unavailable = 0;
        show(QStringLiteral("10.0.0.1 in A"), 0x0A000001);
        EXPECT_TRUE(QTest::qWaitFor([&] { return unavailable == 1; }, kWaitMs));
    }
}

} // namespace
