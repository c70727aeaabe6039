/*
 * Reads the command line and settles which folder the program works in. checkCommandLine judges
 * the arguments with Qt's parser and only fills in a result; commandLineEndsProgram prints that
 * result and tells the caller whether to stop. parseProgramOptions collects the values in a plain
 * scan of its own that never reports an error. The folder functions pick and create the program
 * folder, and seedBlocklist puts a first blocklist into it.
 */
#include "app/program_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace tq {

namespace {

void describeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Thornquill blocks TCP connections to the IPv4 ranges of its blocklist (thornset.p2p in its program folder)."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("program-folder"),
                      QStringLiteral("Keep the blocklist, settings and log in <folder> instead of the default one."),
                      QStringLiteral("folder")));
    parser.addOption(QCommandLineOption(QStringLiteral("unattended"), QStringLiteral("Write messages to standard error instead of showing them.")));
    parser.addOption(QCommandLineOption(QStringLiteral("quit-after"), QStringLiteral("Quit after <ms> milliseconds."), QStringLiteral("ms")));
    parser.addOption(QCommandLineOption(QStringLiteral("dump-state"), QStringLiteral("Write the counters and status text to <file> when quitting."),
                      QStringLiteral("file")));
    parser.addOption(QCommandLineOption(QStringLiteral("screenshots"), QStringLiteral("Render the main window and the notice window to PNG files in <dir>, then quit."),
                      QStringLiteral("dir")));
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A tqdat:// link (accepted and otherwise ignored)."),
                                 QStringLiteral("[link]"));
}

} // namespace

// Prints nothing and ends nothing itself. Help is looked at first, then version, then errors, so
// --help beside an unknown option still yields the help text and exit code 0.
CommandLineCheck checkCommandLine(const QStringList& arguments, bool strict) {
    CommandLineCheck check;
    QCommandLineParser parser;
    describeOptions(parser);
    // parse() only reports failure, where QCommandLineParser::process() would print and exit by
    // itself.
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        check.outcome = CommandLineCheck::Outcome::Exit;
        // Before the application object exists the parser cannot know the program's name.
        check.output = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("thornquill"));
        return check;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        check.outcome = CommandLineCheck::Outcome::Exit;
        check.output = QStringLiteral("thornquill %1\n").arg(QString::fromLatin1(kProgramVersion));
        return check;
    }
    // One positional argument is allowed for the link. With strict set, two of them parse well but
    // end here as "too many arguments" with exit code 2; without strict, the same line gives Run.
    if (strict && (!parsed || parser.positionalArguments().size() > 1)) {
        check.outcome = CommandLineCheck::Outcome::Exit;
        check.exitCode = 2;
        const QString why = parsed ? QStringLiteral("too many arguments") : parser.errorText();
        // Only the first line of the help text, the usage line, goes into the error.
        const QString usage = parser.helpText().section(u'\n', 0, 0).replace(QStringLiteral("<executable_name>"),
                                                                            QStringLiteral("thornquill"));
        check.error = QStringLiteral("thornquill: %1\n%2\nTry 'thornquill --help' for more information.\n").arg(why, usage);
    }
    return check;
}

// Leaves *exitCode untouched when it returns false, so the caller may read it only after true.
bool commandLineEndsProgram(const QStringList& arguments, bool strict, int* exitCode) {
    const CommandLineCheck check = checkCommandLine(arguments, strict);
    if (check.outcome != CommandLineCheck::Outcome::Exit) return false;
    std::fputs(qPrintable(check.output), stdout);
    std::fputs(qPrintable(check.error), stderr);
    *exitCode = check.exitCode;
    return true;
}

ProgramOptions parseProgramOptions(const QStringList& arguments) {
    ProgramOptions o;
    // The environment gives the starting value, and a --program-folder found in the scan replaces
    // it. When an option is repeated, its last value wins.
    o.programFolder = qEnvironmentVariable("THORNQUILL_PROGRAM_FOLDER");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // An option that needs a value but stands last matches no branch and is passed over; ++i
        // in the branches keeps a value from being read as an option.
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
            // "abc" and "-5" both leave quitAfterMs at -1, while "0" is accepted.
            if (ok && ms >= 0) o.quitAfterMs = ms;
        }
        // Anything else (a tqdat:// link included) starts the program as it is.
    }
    return o;
}

QString resolveProgramFolder(const QString& override, const QString& executableFolder) {
    if (!override.isEmpty()) {
        QDir().mkpath(override);
        // A relative override is resolved against the current directory: "data" given in /srv
        // becomes /srv/data.
        return QDir(override).absolutePath();
    }
    const QString folder = defaultProgramFolder(executableFolder);
    QDir().mkpath(folder);
    return folder;
}

QString defaultProgramFolder(const QString& executableFolder) {
    const QFileInfo exe(executableFolder);
    // A folder the user cannot write to, as is usual for /usr/bin, falls through to the per-user
    // data location.
    if (exe.isDir() && exe.isWritable()) return exe.absoluteFilePath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("thornquill"));
}

QString installedSampleBlocklist(const QString& executableFolder) {
    // cleanPath folds the ".." away textually: /usr/bin gives
    // /usr/share/doc/thornquill/examples/thornset.p2p.
    return QDir::cleanPath(
        QDir(executableFolder).absoluteFilePath(QStringLiteral("../share/doc/thornquill/examples/thornset.p2p")));
}

bool seedBlocklist(const QString& programFolder, const QString& sampleFile) {
    QDir folder(programFolder);
    const QString target = folder.filePath(QStringLiteral("thornset.p2p"));
    // An existing list is never overwritten, even an empty one, since only its existence is
    // tested.
    if (QFileInfo::exists(target) || !QFileInfo(sampleFile).isFile()) return false;
    const QString part = target + QStringLiteral(".part");
    // QFile::copy refuses to overwrite, so a leftover from an interrupted run would block every
    // later attempt.
    QFile::remove(part);
    if (!QFile::copy(sampleFile, part)) return false;
    // The copy keeps the sample's read-only mode; the user's list must be editable.
    QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The rename stays inside one folder, so the list appears under its real name only once its
    // content and permissions are complete.
    if (!folder.rename(QStringLiteral("thornset.p2p.part"), QStringLiteral("thornset.p2p"))) {
        QFile::remove(part);
        return false;
    }
    return true;
}

} // namespace tq
