#pragma once

#include "core/address_set.h"
#include "core/list_build.h"
#include "core/range_table.h"
#include "net/lists_window.h"

#include <QString>
#include <QFileSystemWatcher>
#include <QTimer>

#include <filesystem>
#include <vector>

#include "core/temporary_allow.h"
#include "ui/allow_choice.h"

#include <functional>
#include <memory>

namespace tq::net {

// Subscribed lists and the allow-list for the whole program: the controller, its two
// windows (made on first use), the allow-list as the guard's look-up reads it, and the
// schedule that updates due lists while "Auto-Update " is on.
class ListsWiring {
public:
    struct Hooks {
        std::function<bool()> reload;                         // the window's load; false: thornset.p2p not opened
        std::function<bool()> refresh;                        // the table swapped in quietly (background)
        std::function<void(const QString&)> status;           // one line for the status box
        std::function<void(const AddressSet*)> allowList;     // the allow-list for the guard (read anew)
        std::function<bool()> autoUpdateOn;                   // "Auto-Update "
        std::function<void(const QString&)> trayNote;        // the lists' health for the tray icon's text
    };
    ListsWiring(const QString& programFolder, Hooks hooks);

    ListsController& controller() { return controller_; }
    bool inUse() const { return controller_.inUse(); }
    // The manager's Use List wrote thornset.p2p: while lists are in use a build takes
    // it into custom.p2p and allow.p2p before the reload.
    bool reloadAfterUseList();
    // Use List while lists are in use: the table's own rows (those no list brought in) go
    // to custom.p2p exactly as written, in the table's order; the lists' rows the table no
    // longer holds go to allow.p2p when `allowRemoved` says so (asked once); then the
    // active list is built and reloaded. Returns whether thornset.p2p could be opened.
    bool useList(const RangeTable& table, const std::function<bool(std::size_t)>& allowRemoved);

    // An allow given where a refusal is shown: for a while (allow-for.txt, kept across
    // restarts until it ends), until the program ends (held here only) or for good (a line
    // of allow.p2p named `name`). In force at once; the status box says what was done.
    bool allow(const Span& span, AllowLength length, const std::string& name);

    void showLists();   // the manager's Tools "Lists..."
    void showAllow();   // the manager's Tools "Allow..."

private:
    void readAllowList();
    // The allows that end by themselves: read anew when their file changes or one ends.
    void watchAllows();

    QString folder_;
    Hooks hooks_;
    AddressSet allowed_;                 // the allow-list and the allows in force now
    std::vector<Span> untilRestart_;     // allows that end with the program
    std::vector<TemporaryAllow> allows_; // allow-for.txt
    std::int64_t allowsChangeAt_ = 0;    // the next allow's end (0: none)
    std::filesystem::file_time_type allowsStamp_{};
    QTimer allowsWatch_;                 // runs only while an allow waits for its end
    QFileSystemWatcher folderWatch_;     // allow-for.txt comes by a rename into the folder
    ListsController controller_;
    std::unique_ptr<ListsWindow> listsWindow_;
    std::unique_ptr<AllowWindow> allowWindow_;
    QTimer schedule_;
};

} // namespace tq::net
