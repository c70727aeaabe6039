#include "app/program_options.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tq {

ProgramOptions parseProgramOptions(const QStringList& arguments) {
    ProgramOptions o;
    o.programFolder = qEnvironmentVariable("THORNQUILL_PROGRAM_FOLDER");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == u"--program-folder" && hasValue) {
            o.programFolder = arguments[++i];
        } else if (a == u"--screenshots" && hasValue) {
            o.screenshotDir = arguments[++i];
        } else if (a == u"--dump-state" && hasValue) {
            o.stateFile = arguments[++i];
        } else if (a == u"--unattended") {
            o.unattended = true;
        } else if (a == u"--quit-after" && hasValue) {
            bool ok = false;
            const int ms = arguments[++i].toInt(&ok);
            if (ok && ms >= 0) o.quitAfterMs = ms;
        }
        // Anything else (a tqdat:// link included) starts the program as it is.
    }
    return o;
}

QString resolveProgramFolder(const QString& override, const QString& executableFolder) {
    if (!override.isEmpty()) {
        QDir().mkpath(override);
        return QDir(override).absolutePath();
    }
    const QFileInfo exe(executableFolder);
    if (exe.isDir() && exe.isWritable()) return exe.absoluteFilePath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = QDir(data).filePath(QStringLiteral("thornquill"));
    QDir().mkpath(folder);
    return folder;
}

} // namespace tq
