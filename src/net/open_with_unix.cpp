#include "net/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QVariantMap>

#include "net/shell_open.h"

namespace tq::net {

// Freedesktop systems have no chooser command of their own; the desktop portal
// offers one ("ask"), which is the closest there is. Without a session bus or
// portal there is no chooser, and the caller names the target instead.
bool startOpenWithChooser(const QString& target) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString interface = QStringLiteral("org.freedesktop.portal.OpenURI");
    const QVariantMap options{{QStringLiteral("ask"), true}};

    const QUrl url = ShellOpener::targetUrl(target);
    QDBusMessage call;
    QFile file;   // the portal takes local files as an open descriptor, not as a name
    if (url.isLocalFile()) {
        file.setFileName(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) return false;
        call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("OpenFile"));
        call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())) << options;
    } else {
        if (!url.isValid() || url.isEmpty()) return false;
        call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("OpenURI"));
        call << QString() << QString::fromUtf8(url.toEncoded()) << options;
    }
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tq::net
