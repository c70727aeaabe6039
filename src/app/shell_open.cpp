#include "app/shell_open.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace tq {

void ShellOpen(const QString& /*verb*/, const QString& target, const QString& /*parameters*/,
               const QString& /*directory*/, int /*showMode*/) {
    // A path of this machine or a web address, whichever the target is.
    const QUrl url = QDir::isAbsolutePath(target) ? QUrl::fromLocalFile(target) : QUrl(target, QUrl::StrictMode);
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void OpenDocument(const QString& target) {
    ShellOpen(QStringLiteral("Open"), target, QString(), QString(), kSwShowNormal);
}

} // namespace tq
