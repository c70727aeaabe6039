#pragma once

#include <QString>
#include <QUrl>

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
// Wiring in the app (frmMain):
//   Help "Check for blocklist updates" (mnuchkupdate) triggered -> frmMain::mnuchkupdate_Click(),
//   which calls tq::net::mnuchkupdate_Click(host, boxes, shell, tq::net::UpdateServer::fromBuild());
//   LoadSettings' first application with Check8 set calls the same slot.
// host is an UpdateHost over frmMain (tquv, SaveSettings, RELOADED), boxes a
// QtMessageBoxes over frmMain, shell the app's modMisc.
//
// The blocklist is fetched into a temporary file next to thornset.p2p and moved
// over it only when complete and holding at least one range, so a broken
// transfer can never empty the user's list; tquv names a new version only once
// its list is in place, so a failed transfer is retried at the next check.
UpdateOutcome mnuchkupdate_Click(UpdateHost& host, MessageBoxes& boxes, modMisc& shell, const UpdateServer& server);

} // namespace tq::net
