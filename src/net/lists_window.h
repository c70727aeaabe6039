#pragma once

#include <QDialog>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "net/list_update.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace tq::net {

// What the list windows, the schedule and the update check need from the program.
struct ListsSetup {
    QString programFolder;
    FileWriter write;                             // the program's atomic writer
    std::function<bool()> reload;                 // reloadBlocklist of the app; false: thornset.p2p not opened
    // The active list changed behind the user: swapped in without the load's banner,
    // settings or manager steps (refreshBlocklist of the app). Empty: reload.
    std::function<bool()> refresh;
    std::function<void()> allowChanged;           // allow.p2p may have changed: re-read it for the guard
    std::function<void(const QString&)> status;   // one line for the main window's status box
    // The notification-area icon's text: which lists fail or are held back; empty: all is well.
    std::function<void(const QString&)> trayNote;
};

// The tray text for the lists' health: "Lists: N failing, M held back (names)"; empty when
// every enabled list is ok or new.
QString listsTrayNote(const std::vector<ListHealth>& health);

// Runs list updates and builds for the whole program, one at a time, and reloads the
// active table after every build that wrote thornset.p2p.
class ListsController {
public:
    explicit ListsController(ListsSetup setup);
    const ListsSetup& setup() const { return setup_; }

    // Puts a held-back download of the list in force (the Lists window's Accept), builds, reloads.
    ListUpdateRun acceptHeld(const std::string& nameOrUrl);
    // Downloads (every enabled list, or one), builds when needed, reloads.
    ListUpdateRun updateNow(const std::optional<std::string>& onlyUrl = {});
    // Builds from the cached lists (or gives the user's list back when none is enabled), then
    // refreshes the active table (or, for a command that reloads anyway, reloads it).
    enum class AfterBuild { Refresh, Reload };
    ListUpdateRun rebuildNow(AfterBuild after = AfterBuild::Refresh);
    // Each list's health as the state file has it now.
    std::vector<ListHealth> health() const;
    // Whether lists are in use in the program folder.
    bool inUse() const;
    // The schedule's tick: updates when the Auto-Update option is on and an update is due.
    void scheduledTick(bool autoUpdateOn);

    ListUpdateOptions options() const;

private:
    // `before`: each list's health before the run, so a failing or held-back list is said
    // once, not at every retry.
    void finish(const ListUpdateRun& run, AfterBuild after = AfterBuild::Refresh,
                const std::vector<ListHealth>* before = nullptr);

    ListsSetup setup_;
    QNetworkAccessManager manager_;
};

// Tools "Lists...": the subscribed lists with their state; add, remove, switch on and
// off, update, and the update interval.
class ListsWindow : public QDialog {
public:
    explicit ListsWindow(ListsController& controller, QWidget* parent = nullptr);
    // Re-reads lists.txt and the state file.
    void refresh();
    QTableWidget* table() const { return table_; }

private:
    void save(const std::vector<Subscription>& lists, int intervalHours);
    void addList();
    void removeSelected();
    void toggled(int row);
    void updateAll();
    void updateSelected();
    void acceptSelected();
    void showRun(const ListUpdateRun& run);

    ListsController& controller_;
    SubscriptionFile file_;
    QTableWidget* table_ = nullptr;
    QLineEdit* url_ = nullptr;
    QLineEdit* name_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QLabel* result_ = nullptr;
    bool filling_ = false;
};

// Manager "Allow...": allow.p2p as text, and a button that adds the local networks.
class AllowWindow : public QDialog {
public:
    explicit AllowWindow(ListsController& controller, QWidget* parent = nullptr);
    void refresh();
    // Appends the loopback, private and link-local ranges and this machine's own
    // addresses that the text does not hold yet.
    void addLocalNetworks();
    bool save();
    QPlainTextEdit* editor() const { return editor_; }

private:
    ListsController& controller_;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* result_ = nullptr;
};

// The local networks offered by the Allow window: name and range, the machine's own
// IPv4 addresses given.
std::vector<NamedRange> localNetworks(const std::vector<std::uint32_t>& ownAddresses);

} // namespace tq::net
