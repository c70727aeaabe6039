#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "core/atomic_file.h"
#include "net/desktop.h"
#include "net/download.h"
#include "net/mod_misc.h"

namespace tq::net {

// What the update check needs from the main window.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    virtual QString programFolder() const = 0;
    virtual QString tquv() const = 0;                     // version of the last blocklist received
    virtual void storeTquv(const QString& version) = 0;   // set tquv, then SaveSettings
    // RELOADED through the app's reload host; false when thornset.p2p could not be opened.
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
    std::function<QString()> readTquv;
    std::function<void(const QString&)> writeTquvAndSave;
    std::function<bool()> reload;
    // Optional: subscribed lists (see UpdateHost).
    std::function<bool()> lists;
    std::function<QString()> serverList;
    std::function<bool()> rebuild;

    QString programFolder() const override { return folder(); }
    QString tquv() const override { return readTquv(); }
    void storeTquv(const QString& version) override { writeTquvAndSave(version); }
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
    Updated,          // new blocklist in place, tquv stored, table reloaded
    DownloadFailed,   // old blocklist and tquv kept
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
// Wiring, where the object graph is built (frmMain w, its modMisc shell and a
// QtMessageBoxes boxes over w, all living as long as w):
//   tq::net::UpdateHostFunctions host;   // lives as long as w
//   host.folder = [&w] { return w.programFolder(); };
//   host.readTquv = [&w] { return w.tquv(); };
//   host.writeTquvAndSave = [&w](const QString& v) { w.setTquv(v); w.SaveSettings(); };
//   host.reload = [&w] { return w.RELOADED().opened; };
//   w.setUpdateCheckHook([&host, &boxes, &shell] {
//       tq::net::mnuchkupdate_Click(host, boxes, shell, tq::net::UpdateServer::fromBuild());
//   });
// The Help entry "Check for blocklist updates" (mnuchkupdate) runs that hook,
// and so does LoadSettings at the first application of a non-empty settings
// file with Check8 ("Auto-Update ") set; that flag is set before the call, so
// the reload the check runs does not start a second check.
//
// The blocklist is fetched into a temporary file next to thornset.p2p and moved
// over it only when complete and holding at least one range, so a broken
// transfer can never empty the user's list; tquv names a new version only once
// its list is in place, so a failed transfer is retried at the next check.
// tquv is stored (and the settings file written) before the reload, because
// the reload reads the settings file again.
// fileOps: how files are written; none: the system's.
UpdateOutcome mnuchkupdate_Click(UpdateHost& host, MessageBoxes& boxes, modMisc& shell, const UpdateServer& server,
                                 FileOps* fileOps = nullptr);

// Whether a check is waiting for the server now.
bool updateCheckRunning();
// Removes the files a running check has made so far (tqlistver.txt, a partial
// download): quitting ends the process without unwinding the check.
void removeUpdateCheckFiles();

} // namespace tq::net
