#include "net/desktop.h"

#include <QDir>
#include <QProcess>

namespace tq::net {

bool startOpenWithChooser(const QString& target) {
    // The shell's own chooser; the target is one argument, never part of a command string.
    return QProcess::startDetached(QStringLiteral("rundll32.exe"),
                                   {QStringLiteral("shell32.dll,OpenAs_RunDLL"), QDir::toNativeSeparators(target)});
}

} // namespace tq::net
