#include "net/desktop.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace tq::net {

bool QtDesktop::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool QtDesktop::showOpenWith(const QString& target) { return startOpenWithChooser(target); }

QString QtDesktop::findExecutable(const QString& name) {
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty()) return onPath;
    // traceroute lives in sbin on some systems, which a user's PATH often lacks.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

QString QtDesktop::environmentVariable(const char* name) { return qEnvironmentVariable(name); }

bool QtDesktop::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

void QtMessageBoxes::information(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent_);
    box.exec();
}

} // namespace tq::net
