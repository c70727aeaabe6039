#include "app/settings_file.h"

#include <QFile>

namespace tq {

QString settingsFileName() { return QStringLiteral("TQ2Config.p2p"); }

SettingsFileRead readSettingsFile(FileOps& files, const QString& path) {
    SettingsFileRead out;
    QFile file(path);
    if (!file.exists()) {
        createFileIfMissing(files, QFile::encodeName(path).toStdString(), {.ownerOnly = true});
        return out;
    }
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QByteArray data = file.readAll();
    file.close();
    if (data.isEmpty()) return out;
    out.empty = false;
    out.lines = splitSettingsLines(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    return out;
}

bool writeSettingsFile(FileOps& files, const QString& path, const SettingsLines& lines, QString* error) {
    std::string data;
    for (const auto& line : lines) {
        data += line;
        data += "\r\n";
    }
    std::string reason;
    if (writeFileAtomically(files, QFile::encodeName(path).toStdString(), data, {.ownerOnly = true, .sync = true},
                            &reason))
        return true;
    if (error) *error = QString::fromLocal8Bit(reason.data(), static_cast<qsizetype>(reason.size()));
    return false;
}

} // namespace tq
