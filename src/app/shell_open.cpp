#include "app/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tq {

void ShellOpen(const QString& /*verb*/, const QString& target, const QString& /*parameters*/,
               const QString& /*directory*/, int /*showMode*/) {
    const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(target) : QUrl(target, QUrl::StrictMode);
    QDesktopServices::openUrl(url);
}

void OpenDocument(const QString& target) {
    ShellOpen(QStringLiteral("Open"), target, QString(), QString(), kSwShowNormal);
}

} // namespace tq
