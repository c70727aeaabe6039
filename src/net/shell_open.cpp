/*
 * Turns a target text into a URL and tries to open it, falling back from the desktop's application
 * to a chooser and finally to a message naming the target.
 */
#include "net/shell_open.h"

#include <QDir>
#include <QFileInfo>

namespace tq::net {

QString programTitle() { return QStringLiteral("Thornquill"); }

QUrl ShellOpener::targetUrl(const QString& target) {
    // A scheme of one letter is a Windows drive, not a web address.
    const QUrl url(target, QUrl::StrictMode);
    // For "C:/logs/a.txt" the scheme has one letter, so it goes on as a path; "https" has five and
    // is returned as it is.
    if (url.isValid() && url.scheme().size() > 1) return url;
    if (target.isEmpty()) return QUrl();
    return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

void ShellOpener::openDocument(const QString& target) {
    shellOpen(QStringLiteral("Open"), target, QString(), QString(), SW_SHOWNORMAL);
}

void ShellOpener::shellOpen(const QString& /*verb*/, const QString& target, const QString& /*parameters*/,
                            const QString& /*directory*/, int /*showMode*/) {
    const QUrl url = targetUrl(target);
    if (url.isValid() && !url.isEmpty() && desktop_.openUrl(url)) return;
    boxes_.information(programTitle(), QStringLiteral("Couldn't load the default application"));
    // The chooser gets the target as it was passed in, not the URL made from it.
    if (desktop_.showOpenWith(target)) return;
    boxes_.information(programTitle(),
                       QStringLiteral("No application is set up to open:\n") + QDir::toNativeSeparators(target));
}

} // namespace tq::net
