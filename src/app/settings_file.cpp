/*
 * Adapts Qt strings to the std::string settings line functions, which do the actual reading and
 * writing.
 */
#include "app/settings_file.h"

#include <QFile>

namespace tq {

QString settingsFileName() { return QString::fromLatin1(kSettingsFileName); }

SettingsFileRead readSettingsFile(FileOps& files, const QString& path) {
    const SettingsRead read = readSettingsLines(files, QFile::encodeName(path).toStdString());
    return {read.empty, read.lines};
}

bool writeSettingsFile(FileOps& files, const QString& path, const SettingsLines& lines, QString* error) {
    std::string reason;
    if (writeSettingsLines(files, QFile::encodeName(path).toStdString(), lines, &reason)) return true;
    // The reason is decoded from the local 8-bit encoding; with a null error the caller learns
    // only false.
    if (error) *error = QString::fromLocal8Bit(reason.data(), static_cast<qsizetype>(reason.size()));
    return false;
}

} // namespace tq
