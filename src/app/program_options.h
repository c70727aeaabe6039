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

// What the command line asks before anything starts: --help and --version print and
// end; an unknown option is an error with the usage line.
struct CommandLineCheck {
    enum class Outcome { Run, Exit };
    Outcome outcome = Outcome::Run;
    int exitCode = 0;
    QString output;     // for standard output (help, version)
    QString error;      // for standard error (unknown option, usage)
};

// `arguments` with the program name first. `strict`: options the toolkit did not take
// are errors (the toolkit's own options, such as -platform, are only gone once the
// application object exists).
CommandLineCheck checkCommandLine(const QStringList& arguments, bool strict);

// Runs the check and prints what it asks for; true (and the exit code) when the program
// must end with it.
bool commandLineEndsProgram(const QStringList& arguments, bool strict, int* exitCode);

inline constexpr const char* kProgramVersion = "1.99 pr14";

// The folder every file of the program lives in: the override when given, else the
// executable's folder when it is writable (a portable install), else
// $XDG_DATA_HOME/thornquill (created when missing).
QString resolveProgramFolder(const QString& override, const QString& executableFolder);
// The folder the program picks without an override (not created here).
QString defaultProgramFolder(const QString& executableFolder);

// Where an installed program keeps the sample blocklist, from the executable's folder
// (<prefix>/bin -> <prefix>/share/doc/thornquill/examples/thornset.p2p).
QString installedSampleBlocklist(const QString& executableFolder);

// A program folder without a blocklist gets a copy of the sample (written under a
// temporary name and renamed, so a failed copy leaves nothing behind). Returns true
// when it copied; a folder that has a blocklist, or a missing sample, is left alone.
bool seedBlocklist(const QString& programFolder, const QString& sampleFile);

} // namespace tq
