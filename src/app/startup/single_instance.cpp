#include "app/startup/single_instance.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>

namespace tq {

SingleInstance::SingleInstance(const QString& programFolder)
    : path_(QDir(programFolder).filePath(QStringLiteral("thornquill.lock"))), lock_(path_) {
    // Staleness is decided by whether the owner still runs, never by the lock's age: a
    // long-running first instance must keep its lock.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::acquire() {
    if (lock_.isLocked()) return true;
    if (lock_.tryLock(0)) return true;
    return lock_.error() != QLockFile::LockFailedError;
}

void SingleInstance::release() {
    if (lock_.isLocked()) lock_.unlock();
}

bool signalRunningInstance(const QString& programFolder, FileOps* files) {
    const QString path = QDir(programFolder).filePath(QStringLiteral("unhide"));
    QByteArray content;
    QFile old(path);
    if (old.open(QIODevice::ReadOnly)) content = old.readAll();
    old.close();
    const std::string bytes =
        unhideSignalBytes(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    return writeFileAtomically(files ? *files : platform::systemFileOps(), QFile::encodeName(path).toStdString(), bytes);
}

} // namespace tq
