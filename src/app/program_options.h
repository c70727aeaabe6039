#pragma once

#include <QString>
#include <QStringList>

namespace tq {

// What the command line may ask for besides a "tqdat://" link (which is accepted and
// otherwise ignored).
struct ProgramOptions {
    QString programFolder;   // --program-folder DIR, or THORNQUILL_PROGRAM_FOLDER
    QString screenshotDir;   // --screenshots DIR: render the windows to PNG files, then quit
    QString stateFile;       // --dump-state FILE: counters and status text written when quitting
    int quitAfterMs = -1;    // --quit-after MS: run the quit steps after that time
    bool unattended = false; // --unattended: messages go to standard error instead of waiting in a box
};

ProgramOptions parseProgramOptions(const QStringList& arguments);

// The folder every file of the program lives in: the override when given, else the
// executable's folder when it is writable (a portable install), else
// $XDG_DATA_HOME/thornquill (created when missing).
QString resolveProgramFolder(const QString& override, const QString& executableFolder);

} // namespace tq
