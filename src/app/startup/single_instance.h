#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>

#include "core/atomic_file.h"
#include "ui/instance_signal.h"

namespace tq {

// The marker a second start leaves in the signal file: fixed, non-empty, no line end.
inline QByteArray unhideMarker() {
    return QByteArray(kUnhideMarker.data(), static_cast<qsizetype>(kUnhideMarker.size()));
}

// One running instance per program folder, held through a lock file there for as long
// as this object lives. A lock left behind by a run that crashed is taken over.
class SingleInstance {
public:
    explicit SingleInstance(const QString& programFolder);

    // True when this process is the one instance. A folder where no lock can be made at
    // all (no right to write) does not stop the program: it then runs as if alone.
    bool acquire();
    // Gives the lock up; for the quit steps, which end the process without destructors.
    void release();

    QString lockFilePath() const { return path_; }

private:
    QString path_;
    QLockFile lock_;
};

// What a second start does: writes the marker at offset 0 of "unhide" in the program
// folder (any longer old content beyond it stays), replacing the file atomically
// through files (none: the system's). False when it could not be written; the old
// file is then unchanged and the second start ends all the same.
bool signalRunningInstance(const QString& programFolder, FileOps* files = nullptr);

} // namespace tq
