#include "app/dbus_note_channel.h"

#include <QDBusAbstractInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include "ui/allow_choice.h"

namespace tq {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that has not answered by then is taken for absent, and the balloon shows the note.
constexpr int kCallTimeoutMs = 5000;
// Notes whose action can still be clicked; a server that never says a note closed cannot
// make the record grow past this.
constexpr std::size_t kShownAtMost = 64;

QString allowHourCaption() {
    for (const AllowChoice& choice : kAllowChoices)
        if (choice.length == AllowLength::Hour)
            return QString::fromLatin1(choice.caption.data(), static_cast<qsizetype>(choice.caption.size()));
    return {};
}

} // namespace

// The server's signals as Qt signals: the interface relays each D-Bus signal to the Qt
// signal of the same name, so the connections are checked when compiled. The names are
// the service's own.
class NotificationSignals final : public QDBusAbstractInterface {
    Q_OBJECT
public:
    NotificationSignals(const QDBusConnection& bus, QObject* parent)
        : QDBusAbstractInterface(kService, kPath, kInterface, bus, parent) {}

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

DBusNoteChannel::DBusNoteChannel(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void DBusNoteChannel::listen() {
    // Made with the first note, not at start: its one quick question to the bus (who owns
    // the service's name) is then asked only by a program that has something to say.
    if (signals_) return;
    signals_ = new NotificationSignals(bus_, this);
    connect(signals_, &NotificationSignals::ActionInvoked, this, &DBusNoteChannel::actionInvoked);
    connect(signals_, &NotificationSignals::NotificationClosed, this, [this](uint id, uint) { shown_.erase(id); });
}

void DBusNoteChannel::show(const QString& title, const QString& body, std::uint32_t allowAddress,
                           std::function<void()> unavailable) {
    listen();
    // What the server can do decides the note's form; asked each time, so a server
    // started or replaced since is used as it is.
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, QString::fromLatin1(kInterface),
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body, allowAddress, unavailable = std::move(unavailable)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    unavailable();
                    return;
                }
                notify(title, body, allowAddress, reply.arguments().value(0).toStringList(), unavailable);
            });
}

void DBusNoteChannel::notify(const QString& title, const QString& body, std::uint32_t allowAddress,
                             const QStringList& capabilities, std::function<void()> unavailable) {
    const bool withAction = capabilities.contains(QStringLiteral("actions"));
    QStringList actions;
    if (withAction) actions << QString::fromLatin1(kAllowHourAction) << allowHourCaption();
    // A server that reads markup would take a "<" in a range name for a tag.
    const QString text = capabilities.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("thornquill")},
                            {QStringLiteral("category"), QStringLiteral("network")}};
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    call << QStringLiteral("Thornquill") << 0u << QStringLiteral("thornquill") << title << text << actions << hints
         << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, withAction, allowAddress, unavailable = std::move(unavailable)](QDBusPendingCallWatcher* pending) {
                pending->deleteLater();
                const QDBusMessage reply = pending->reply();
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    unavailable();
                    return;
                }
                if (!withAction) return;
                if (shown_.size() >= kShownAtMost) shown_.erase(shown_.begin());
                shown_[reply.arguments().value(0).toUInt()] = allowAddress;
            });
}

void DBusNoteChannel::actionInvoked(uint id, const QString& actionKey) {
    const auto note = shown_.find(id);
    if (note == shown_.end() || actionKey != QLatin1String(kAllowHourAction)) return;
    const std::uint32_t address = note->second;
    shown_.erase(note);
    if (allow_) allow_(AllowRequest{address, false, AllowLength::Hour});
}

std::unique_ptr<NoteChannel> makeDesktopNoteChannel() {
    return std::make_unique<DBusNoteChannel>(QDBusConnection::sessionBus());
}

} // namespace tq

#include "dbus_note_channel.moc"
