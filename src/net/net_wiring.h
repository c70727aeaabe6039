#pragma once

#include "net/desktop.h"
#include "net/ip_tools_window.h"
#include "net/shell_open.h"
#include "net/update_check.h"
#include "net/web_links.h"

#include <QString>

#include <functional>

namespace tq::net {

class ListsWiring;

// The network side of the main window: the web pages of the Help menu, View Log's
// viewer, the blocklist update check (from the Help menu and, with "Auto-Update ", at
// start) and the IP tools window.
class NetWiring {
public:
    struct Hooks {
        std::function<QString()> listVersion;                // of the last blocklist received
        std::function<void(const QString&)> storeListVersion; // then the settings are saved
        std::function<bool()> reload;                         // the window's load; false: thornset.p2p not opened
        std::function<void(const QString&)> statusNow;        // one status-box line, shown at once
    };
    NetWiring(const QString& programFolder, MessageBoxes& boxes, ListsWiring& lists, Hooks hooks);

    // A page of the Help menu, with the desktop's browser.
    void openWebPage(const QString& address) { shell_.openDocument(address); }
    // A file with the desktop's viewer (View Log).
    void openFile(const QString& file);
    void showIpTools();
    // "Check for blocklist updates"; says so when a check is waiting for the server already.
    void checkForUpdates();

private:
    MessageBoxes& boxes_;
    Hooks hooks_;
    QtDesktop desktop_;
    ShellOpener shell_;
    WebSites sites_;
    UpdateHostFunctions updateHost_;
    IpToolsWindow ipTools_;
};

} // namespace tq::net
