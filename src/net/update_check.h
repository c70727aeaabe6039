#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "core/atomic_file.h"
#include "net/desktop.h"
#include "net/download.h"
#include "net/shell_open.h"
#include "ui/update_check.h"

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

using UpdateOutcome = ::tq::UpdateOutcome;

// The notice line of the version file is opened only when it is an http or
// https address of more than two characters.
bool isNoticeAddress(const QString& line);

// True when the file holds a range line with two dotted-quad addresses before
// any end marker: what a usable blocklist must have.
bool holdsRangeLine(const QString& path);

// The blocklist update check of the Help menu and of "Auto-Update " for the Qt windows:
// the shared check (ui/update_check.h) over Qt Network, these message boxes and this
// shell opener.
//
// NetWiring (net_wiring.h) runs it for the program over the main window's list
// version, settings and load: the Help entry "Check for blocklist updates" runs it,
// and so does loadSettings at the first application of a non-empty settings file
// with "Auto-Update " set; that flag is set before the call, so the reload the check
// runs does not start a second check. The downloads wait in a local event loop.
// fileOps: how files are written; none: the system's.
UpdateOutcome runUpdateCheck(UpdateHost& host, MessageBoxes& boxes, ShellOpener& shell, const UpdateServer& server,
                             FileOps* fileOps = nullptr);

// Whether a check is waiting for the server now, and removing the files it has made so
// far (quitting ends the process without unwinding the check).
using ::tq::removeUpdateCheckFiles;
using ::tq::updateCheckRunning;

} // namespace tq::net
