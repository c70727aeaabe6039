#pragma once

#include <QByteArray>
#include <QString>

namespace tq {

// Replaces the file with the bytes given through a temporary file in the same folder,
// so a reader sees the old content or the new, never a part. Creates the folder when
// missing. False when anything failed; the old file then stays as it was.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace tq
