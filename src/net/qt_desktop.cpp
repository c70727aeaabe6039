#include "net/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace tq::net {

bool QtDesktop::openUrl(const QUrl& url) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // xdg-open says by its exit status whether anything took the address; Qt's own
    // launch only knows whether xdg-open started. It answers after the handler has
    // started, so its end is awaited in the background and a failure is said then.
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProgram(xdgOpen);
        process->setArguments({url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded())});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
        QObject::connect(process, &QProcess::finished, process, [process, shown](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status == QProcess::NormalExit && code == 0) return;
            QMessageBox::information(nullptr, QStringLiteral("Thornquill"),
                                     QStringLiteral("Couldn't open %1: no application took it (xdg-open ended with "
                                                    "code %2).")
                                         .arg(shown)
                                         .arg(code));
        });
        process->start();
        if (process->waitForStarted(5000)) return true;
        process->disconnect();
        process->deleteLater();
        return false;
    }
#endif
    return QDesktopServices::openUrl(url);
}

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
