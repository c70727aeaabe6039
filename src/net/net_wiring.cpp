/*
 * Joins the main window's network actions to the shell opener, the IP tools window and the update
 * check. The constructor fills updateHost_ with functions through which the check reaches the
 * settings, the files and the lists; checkForUpdates then runs it, one at a time.
 */
#include "net/net_wiring.h"

#include "net/lists_wiring.h"

#include <QApplication>

namespace tq::net {

// The functions in updateHost_ hold lists by reference, so it must outlive this object; the folder
// is copied. The hooks parameter has been moved from, hence the reads from hooks_.
NetWiring::NetWiring(const QString& programFolder, MessageBoxes& boxes, ListsWiring& lists, Hooks hooks)
    : boxes_(boxes), hooks_(std::move(hooks)), shell_(desktop_, boxes_), sites_(WebSites::fromBuild()),
      ipTools_(shell_, desktop_, boxes_, sites_) {
    updateHost_.folder = [programFolder] { return programFolder; };
    updateHost_.readListVersion = hooks_.listVersion;
    updateHost_.writeListVersionAndSave = hooks_.storeListVersion;
    updateHost_.reload = hooks_.reload;
    updateHost_.lists = [&lists] { return lists.inUse(); };
    updateHost_.serverList = [programFolder] { return ListFiles(programFolder).updateServerCopy(); };
    updateHost_.rebuild = [&lists] { return lists.controller().rebuildNow().built; };
}

void NetWiring::openFile(const QString& file) {
    shell_.shellOpen(QStringLiteral("Open"), file, {}, {}, SW_SHOWNORMAL);
}

void NetWiring::showIpTools() {
    ipTools_.show();
    ipTools_.raise();
    ipTools_.activateWindow();
}

void NetWiring::checkForUpdates() {
    if (updateCheckRunning()) {
        // The downloads wait in a local event loop, where the menu works again.
        boxes_.information(programTitle(), QStringLiteral("A check for blocklist updates is already running."));
        return;
    }
    // The check waits for the server: say so, and show it in the cursor.
    if (hooks_.statusNow) hooks_.statusNow(QStringLiteral("Checking for blocklist updates..."));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Override cursors stack up, so each one set needs its own restore; the destructor does it on
    // whichever way the function is left.
    struct CursorBack {
        ~CursorBack() { QApplication::restoreOverrideCursor(); }
    } cursorBack;
    runUpdateCheck(updateHost_, boxes_, shell_, UpdateServer::fromBuild());
}

} // namespace tq::net
