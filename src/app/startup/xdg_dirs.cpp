#include "app/startup/xdg_dirs.h"

#include <QDir>

namespace tq {

namespace {

QString baseDir(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    // A relative value is invalid and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir(QDir::homePath()).filePath(fallback);
}

} // namespace

QString xdgConfigHome() { return baseDir("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString xdgDataHome() { return baseDir("XDG_DATA_HOME", QStringLiteral(".local/share")); }

} // namespace tq
