#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "core/atomic_file.h"
#include "net/desktop.h"
#include "net/download.h"
#include "net/shell_open.h"

namespace tq::net {

// What the update check needs from the main window.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    virtual QString programFolder() const = 0;
    virtual QString listVersion() const = 0;                     // version of the last blocklist received
    virtual void storeListVersion(const QString& version) = 0;   // set the list version, then save the settings
    // reloadBlocklist through the app's reload host; false when thornset.p2p could not be opened.
    virtual bool reloadBlocklist() = 0;
    // Whether subscribed lists are in use. Then the downloaded list is moved to
    // `serverListPath()` instead of over thornset.p2p, and `rebuildAndReload()` makes
    // the active list from every source and reloads it.
    virtual bool listsInUse() const { return false; }
    virtual QString serverListPath() const { return {}; }
    virtual bool rebuildAndReload() { return reloadBlocklist(); }
};

// An UpdateHost made of four functions, for wiring without a class of its own.
class UpdateHostFunctions final : public UpdateHost {
public:
    std::function<QString()> folder;
    std::function<QString()> readListVersion;
    std::function<void(const QString&)> writeListVersionAndSave;
    std::function<bool()> reload;
    // Optional: subscribed lists (see UpdateHost).
    std::function<bool()> lists;
    std::function<QString()> serverList;
    std::function<bool()> rebuild;

    QString programFolder() const override { return folder(); }
    QString listVersion() const override { return readListVersion(); }
    void storeListVersion(const QString& version) override { writeListVersionAndSave(version); }
    bool reloadBlocklist() override { return reload(); }
    bool listsInUse() const override { return lists && lists(); }
    QString serverListPath() const override { return serverList ? serverList() : QString(); }
    bool rebuildAndReload() override { return rebuild ? rebuild() : reload(); }
};

struct UpdateServer {
    QUrl versionFile;
    QUrl blocklistFile;
    DownloadLimits versionLimits{std::chrono::milliseconds(30'000), std::chrono::milliseconds(600'000), 1024 * 1024};
    DownloadLimits blocklistLimits{};

    // The addresses the build was configured with.
    static UpdateServer fromBuild();
};

enum class UpdateOutcome {
    AlreadyRunning,   // a check was still waiting for the server; nothing done
    ServerError,      // the version file could not be fetched
    NoUpdate,
    Updated,          // new blocklist in place, list version stored, table reloaded
    DownloadFailed,   // old blocklist and list version kept
    ReloadFailed,     // new blocklist in place, but the reload could not open it
};

inline constexpr QLatin1String kVersionFileName("tqlistver.txt");
inline constexpr QLatin1String kBlocklistFileName("thornset.p2p");

// The notice line of the version file is opened only when it is an http or
// https address of more than two characters.
bool isNoticeAddress(const QString& line);

// True when the file holds a range line with two dotted-quad addresses before
// any end marker: what a usable blocklist must have.
bool holdsRangeLine(const QString& path);

// The blocklist update check of the Help menu and of "Auto-Update ".
//
// NetWiring (net_wiring.h) runs it for the program over the main window's list
// version, settings and load: the Help entry "Check for blocklist updates" runs it,
// and so does loadSettings at the first application of a non-empty settings file
// with "Auto-Update " set; that flag is set before the call, so the reload the check
// runs does not start a second check.
//
// The blocklist is fetched into a temporary file next to thornset.p2p and moved
// over it only when complete and holding at least one range, so a broken
// transfer can never empty the user's list; the list version names a new version only
// once its list is in place, so a failed transfer is retried at the next check. The
// list version is stored (and the settings file written) before the reload, because
// the reload reads the settings file again.
// fileOps: how files are written; none: the system's.
UpdateOutcome runUpdateCheck(UpdateHost& host, MessageBoxes& boxes, ShellOpener& shell, const UpdateServer& server,
                             FileOps* fileOps = nullptr);

// Whether a check is waiting for the server now.
bool updateCheckRunning();
// Removes the files a running check has made so far (tqlistver.txt, a partial
// download): quitting ends the process without unwinding the check.
void removeUpdateCheckFiles();

} // namespace tq::net
