#include "app/settings_file.h"

#include <QFile>

#include <limits>

namespace tq {

QString settingsFileName() { return QStringLiteral("TQ2Config.p2p"); }

long long leadingNumber(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    long long value = 0;
    constexpr long long cap = std::numeric_limits<int>::max();
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > cap) value = cap; // a silly long number stays a large number, never overflows
    }
    return negative ? -value : value;
}

std::string numberLine(long long value) {
    return " " + std::to_string(value) + " ";
}

int boundAggression(long long value) {
    if (value > 100) return 100;
    if (value < 0) return 10;
    return static_cast<int>(value);
}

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
    qsizetype start = 0;
    for (int line = 0; line < kSettingsLineCount && start < data.size(); ++line) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0) end = data.size();
        qsizetype stop = end;
        if (stop > start && data[stop - 1] == '\r') --stop;
        out.lines[static_cast<std::size_t>(line)].assign(data.constData() + start, static_cast<std::size_t>(stop - start));
        start = end + 1;
    }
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
