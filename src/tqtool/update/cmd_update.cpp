// tqtool update FOLDER: downloads the subscribed lists of a program folder and builds
// its active list, headless. Qt Core and Network do the downloads (the same code and
// limits as the program's), so this command is built only where Qt is.
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/list_build.h"
#include "core/open_file.h"
#include "core/subscriptions.h"
#include "core/system_config.h"
#include "net/list_update.h"
#include "platform/file_ops.h"
#include "tqtool.h"

namespace {

namespace fs = std::filesystem;

const char kUsage[] = "Usage: tqtool update FOLDER [--list URL] [--if-due] [--accept NAME]\n";

// A configuration folder's own files, copied into its lists folder before each update,
// so the build there sees exactly what the administrator wrote (and a file removed from
// the configuration leaves the lists folder too). True when any copy changed.
bool syncConfigFiles(const fs::path& config, const fs::path& lists, const tq::FileWriter& write, bool& changed,
                     std::string& error) {
    // The caller learns of a difference through changed; the return value tells only success or
    // failure. A failure midway leaves the files handled before it already synced, since nothing
    // is rolled back.
    changed = false;
    for (const std::string_view name : {tq::kSubscriptionsFileName, tq::kCustomListFileName, tq::kAllowListFileName}) {
        const fs::path from = config / std::string(name);
        const fs::path to = lists / std::string(name);
        std::error_code ec;
        std::string wanted;
        std::string present;
        const bool havePresent = tq::readWholeFile(to, present);
        // A file missing from the configuration is removed from the lists folder too, and counts
        // as a change only if a copy was there to remove.
        if (!fs::exists(from, ec)) {
            if (havePresent) {
                if (!fs::remove(to, ec)) {
                    error = "cannot remove " + to.string() + ": " + ec.message();
                    return false;
                }
                changed = true;
            }
            continue;
        }
        if (!tq::readWholeFile(from, wanted)) {
            error = "cannot read " + from.string();
            return false;
        }
        // An identical copy is not rewritten and leaves changed alone. This matters to --if-due,
        // which builds nothing when no list is due and changed is still false.
        if (havePresent && present == wanted) continue;
        // The writer puts its own reason in error, and the next line wraps that reason with the
        // path, so the message names both.
        if (!write(to, wanted, error)) {
            error = "cannot write " + to.string() + ": " + error;
            return false;
        }
        changed = true;
    }
    return true;
}

int runUpdate(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        // The help text is itself the format string, so a literal per cent sign in it is doubled:
        // "shrink N%%" prints as "shrink N%".
        std::printf("%s"
                    "Downloads every enabled list of FOLDER/lists.txt (or only URL) into FOLDER/cache\n"
                    "with conditional requests, then builds FOLDER/thornset.p2p from the cached lists,\n"
                    "FOLDER/custom.p2p and FOLDER/allow.p2p. A running Thornquill picks the new list up\n"
                    "at its next reload.\n"
                    "A configuration folder (one with thornquill.conf, such as /etc/thornquill) is only\n"
                    "read: its lists.txt, custom.p2p and allow.p2p are copied into its lists folder\n"
                    "(lists-dir, default /var/lib/thornquill/lists), where the lists' copies and the\n"
                    "built thornset.p2p live; 'tqtool apply FOLDER' then puts that list in force.\n"
                    "  --list URL  update only the enabled list with this address\n"
                    "  --if-due    download only the lists that are due: an update interval after\n"
                    "              their last check (lists.txt's \"every N\", or update-interval in\n"
                    "              thornquill.conf), or after a failure a retry delay that doubles\n"
                    "              from 15 minutes up to the interval\n"
                    "  --accept NAME  put the held-back download of the list NAME (or URL) in force\n"
                    "A download with no range, a web page, mostly lines that are not ranges, or fewer\n"
                    "than half the ranges of the copy in force (\"shrink N%%\" in lists.txt), or whose\n"
                    "SHA-256 differs from the list's checksum file (\"sha256 URL\"), or whose minisign\n"
                    "signature URL.minisig does not verify (\"minisign KEY\") is held back: the last\n"
                    "good copy stays in force until --accept.\n"
                    "Exit status 0 when every list is up to date or unchanged, 1 when a list failed\n"
                    "(its last good copy is used), 2 for bad arguments or configuration, 3 when a list\n"
                    "is held back (and none failed), 4 when the active list could not be written.\n",
                    kUsage);
        return 0;
    }
    std::optional<std::string> only;
    const char* folder = nullptr;
    bool ifDue = false;
    std::optional<std::string> accept;
    // Anything unexpected clears folder and ends the loop, so one check afterwards covers every
    // bad command line. With "update a b", a becomes the folder, then b falls to the last branch
    // and the usage is printed. A trailing --list or --accept without a value ends there too,
    // because it starts with a dash.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--accept") == 0 && i + 1 < argc) {
            accept = argv[++i];
        } else if (std::strcmp(argv[i], "--if-due") == 0) {
            ifDue = true;
        } else if (!folder && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (!folder) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (!QFileInfo(QString::fromLocal8Bit(folder)).isDir()) {
        std::fprintf(stderr, "tqtool: '%s' is not a folder\n", folder);
        return 2;
    }
    QString workFolder = QString::fromLocal8Bit(folder);
    // Stays empty for an ordinary program folder; only a configuration folder supplies an interval
    // for the due check.
    std::optional<int> intervalHours;
    bool configChanged = false;
    const tq::FileWriter writer = tq::platform::systemFileWriter();
    // For a configuration folder the work moves to its lists folder: the settings are read, the
    // folder is made if needed, and the administrator's files are copied in. This must come before
    // the update, which works on those copies. Problems in the settings end the run before
    // anything is written.
    if (tq::isConfigFolder(folder)) {
        const tq::SystemConfig config = tq::readSystemConfig(folder);
        if (!config.problems.empty()) {
            for (const std::string& p : config.problems) std::fprintf(stderr, "tqtool: %s\n", p.c_str());
            return 2;
        }
        std::error_code ec;
        fs::create_directories(config.listsDir, ec);
        std::string error;
        // When ec is set the copying is skipped and error is still empty, so the message below is
        // taken from ec instead. The temporary string made there lives until fprintf returns,
        // which keeps its c_str() valid.
        if (ec || !syncConfigFiles(folder, config.listsDir, writer, configChanged, error)) {
            std::fprintf(stderr, "tqtool: %s\n",
                         ec ? ("cannot make " + config.listsDir.string() + ": " + ec.message()).c_str() : error.c_str());
            return 4;
        }
        workFolder = QString::fromStdString(config.listsDir.string());
        intervalHours = config.updateIntervalHours;
    }
    // Qt keeps references to these two for the life of the application object, so they are
    // declared before it and outlive it. Only the subcommand's name is passed, so Qt does not see
    // the command's own options. The network manager follows the application object and is
    // therefore destroyed before it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QCoreApplication app(qtArgc, qtArgv);
    QNetworkAccessManager manager;

    tq::net::ListUpdateOptions options;
    options.write = writer;
    // True when the work has moved to a lists folder other than the folder named on the command
    // line.
    options.alwaysBuild = workFolder != QString::fromLocal8Bit(folder);
    options.nowText = [] { return QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")); };
    options.nowEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    options.progress = [](const QString& line) { std::printf("%s\n", qPrintable(line)); };

    tq::net::ListUpdateRun run;
    options.scheduled = ifDue;
    // Chooses one kind of run. --accept comes first, so with it neither the due check nor a
    // download is started from here. With --if-due and nothing due, the run either ends with
    // status 0 or, after a configuration change, rebuilds without being given the network manager.
    // Everything else goes to updateLists, narrowed to one address if --list was given.
    if (accept) {
        run = tq::net::acceptHeldList(workFolder, options, *accept);
    } else if (ifDue && !tq::net::listUpdateDue(workFolder, options.nowEpoch(), intervalHours)) {
        // Not due: only a changed configuration is built.
        if (!configChanged) {
            std::printf("no list is due for an update\n");
            return 0;
        }
        run = tq::net::rebuildActiveList(workFolder, options);
    } else {
        run = tq::net::updateLists(workFolder, manager, options, only);
    }
    // One failed list outranks any number held back, in whatever order they come: held then failed
    // gives 3 and then 1, while failed then held stays at 1.
    int status = 0;
    for (const tq::net::ListOutcome& o : run.lists) {
        using Kind = tq::net::ListOutcomeKind;
        const char* what = o.kind == Kind::Updated       ? "updated"
                           : o.kind == Kind::NotModified ? "not modified"
                           : o.kind == Kind::Held        ? "HELD BACK"
                                                         : "FAILED";
        std::printf("%s: %s", o.list.name.c_str(), what);
        // A negative count is not printed. The change is printed with its sign, so a list that
        // grew by 12 ranges shows "(+12)" and one that lost 3 shows "(-3)".
        if (o.ranges >= 0) std::printf(", %lld ranges", static_cast<long long>(o.ranges));
        if (o.kind == Kind::Updated) std::printf(" (%+lld)", static_cast<long long>(o.delta));
        if (!o.error.isEmpty()) std::printf(" (%s)", qPrintable(o.error));
        std::printf("\n");
        if (o.kind == Kind::Failed) status = 1;
        else if (o.kind == Kind::Held && status == 0) status = 3;
    }
    // The error is tested as well, so a run that failed as a whole is reported by its own message
    // further down and not as an unknown address.
    if (only && run.lists.empty() && run.error.isEmpty()) {
        std::fprintf(stderr, "tqtool: no enabled list has the address %s\n", only->c_str());
        return 2;
    }
    if (run.built) {
        std::printf("active list: %zu ranges (%zu from custom.p2p, %zu cut by allow.p2p)\n", run.build.ranges,
                    run.build.customRanges, run.build.allowCuts);
        for (const std::string& s : run.build.unreadable) std::printf("left out (unreadable): %s\n", s.c_str());
    } else if (run.error.isEmpty() && !run.lists.empty()) {
        std::printf("active list unchanged\n");
    }
    // An error of the whole run replaces the status worked out from the lists, so 1 or 3 becomes
    // 4, or 2 under --accept. The outcomes of the lists have already been printed by then.
    if (!run.error.isEmpty()) {
        std::fprintf(stderr, "tqtool: %s\n", qPrintable(run.error));
        return accept ? 2 : 4;
    }
    return status;
}

// Constructed during static initialisation, so the command is in the registry before the main
// function looks its name up.
const tqtool::Register reg({"update", "download the subscribed lists and build the active list", runUpdate});

} // namespace
