#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/range_table.h"
#include "core/yield_throttle.h"
#include "export/export_list.h"
#include "core/atomic_file.h"
#include "manager/file_dialogs.h"
#include "ui/range_edits.h"
#include "ui/range_search.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;

namespace tq {

class SearchDialog;
class AddRangeDialog;
class UseListDialog;
class ExcludeDialog;
class RangeTableModel;
class WorkContext;

// The blocklist manager window: the active table as its range list, the status line
// above it, and the commands of its menus (import, save and export, Use List, range
// editing, search, Remove Duplicates). Everything works on the one table
// the guard searches; the window keeps no rows of its own. Closing it only hides it.
//
// The table must outlive the window. The app creates the window through
// ManagerHandle (manager_handle.h), which also tells how to wire it.
class ManagerWindow : public QMainWindow, private CommandHost, private ExportHost {
    Q_OBJECT
public:
    struct Setup {
        RangeTable* table = nullptr;
        QString programFolder;  // where thornset.p2p lives
        QIcon icon;             // the main window's icon
        // Runs reloadBlocklist; returns false when the blocklist file could not be opened.
        std::function<bool()> reload;
        // Processes pending window events; empty: QCoreApplication::processEvents.
        std::function<void()> yield;
        // An import refills the active table: the guard waits for the end (as for a
        // load) instead of re-sorting and re-indexing the partial table at every yield.
        std::function<void()> loadBegins;
        std::function<void()> loadEnds;
        // How exports write their files; none: the system's.
        FileOps* files = nullptr;
        // When long commands show progress and yield; none: at every progress point.
        YieldThrottle* throttle = nullptr;
        // Tools "Lists..." and "Allow...": the subscriptions and the allow-list windows
        // (made by the app); an empty hook leaves its entry hidden.
        std::function<void()> showLists;
        std::function<void()> showAllow;
        // Whether a list update or build is running: it writes thornset.p2p when it ends,
        // so Use List waits for it instead of writing the file under it. Empty: never.
        std::function<bool()> listUpdateRunning;
        // The bar's "Reload": the newer active list that waits replaces the draft.
        std::function<void()> takeWaitingList;
        // Import Active read the active list itself: a list still waiting is dropped.
        std::function<void()> dropWaitingList;
        // Use List while subscribed lists are in use: the user's rows go to the user's own
        // list as written instead of over thornset.p2p, then the active list is built and
        // reloaded; `allowRemoved` answers for the lists' rows the user took out. Returns
        // whether thornset.p2p could be opened. Empty hooks: the plain Use List.
        std::function<bool()> listsInUse;
        std::function<bool(const RangeTable&, const std::function<bool(std::size_t)>& allowRemoved)> useListWithLists;
    };
    explicit ManagerWindow(Setup setup, QWidget* parent = nullptr);
    ~ManagerWindow() override;

    RangeTable& table() const { return table_; }
    RangeTableModel& model() const { return *model_; }
    QTableView* rangeList() const { return rangeList_; }
    QLabel* statusLine() const { return statusLine_; }
    QString programFolder() const { return setup_.programFolder; }
    // A menu entry or separator by its object name ("fileSave", ...).
    QAction* menuEntry(const QString& name) const;

    // --- the user's draft ------------------------------------------------------
    // Open with edits not yet used or saved: a background change of the active list
    // must not replace them.
    bool holdsDraft() const;
    // The table holds the active list as its file has it (a load, Use List, a swap).
    void tableMatchesFile();
    // A newer active list waits: the bar "The active list changed; reload?" shows.
    void showListWaiting();
    QWidget* listChangedBar() const { return changedBar_; }

    // --- status line ---------------------------------------------------------
    void setStatusText(const QString& text);
    QString statusText() const;
    void setStatus(std::string_view text) override; // system code page bytes
    void yield() override;
    bool progressDue() override { return tq::progressDue(setup_.throttle); }

    // --- commands ------------------------------------------------------------
    void columnClick(int column);      // header click
    void removeSelected();             // Remove Selected and the Delete key
    void openListFile();               // File, Open
    void importActive();               // File, Import Active (also View "&Current Blocklist")
    void exportEntry(const QString& code, const QString& title); // save and export entries
    void showUseList();                // File, Use List: the confirmation UseListDialog
    void useListConfirmed();           // UseListDialog "Yes"
    static constexpr int kUseListRetryMs = 200;
    void removeDuplicatesCommand();    // Tools, Remove Duplicates
    void mergeOverlappingCommand();    // Tools, Merge Overlapping Ranges
    // Find (next false) and Find Next of the search dialog, shown through `view`.
    void searchCommand(bool next, const SearchQuery& query, SearchView& view);
    // Exclude An IP: false when the user cancelled it (the table then is as it was).
    bool excludeCommand(std::int64_t address);

    // --- work away from the window thread ---------------------------------------------
    // Sorts, imports, exports, Exclude An IP and searches run on a worker thread over a copy
    // of the rows (or a table of their own) while the window goes on painting and the guard's
    // ticks go on; the result then takes the table's place in one step. Meanwhile user input
    // is dropped (only the strip's Cancel answers) and every command returns at once.
    bool busy() const { return working_; }
    // The strip with a busy bar and "Cancel", shown once work has lasted progressAfterMs.
    QWidget* workProgress() const { return workProgress_; }
    QPushButton* workCancelButton() const { return workCancel_; }
    static constexpr int kProgressAfterMs = 1000;
    int progressAfterMs = kProgressAfterMs;
    // Runs on the worker as each piece of work starts (tests hold the work there).
    std::function<void()> workBegins;

    SearchDialog* searchDialog();
    AddRangeDialog* addRangeDialog();
    UseListDialog* useListDialog();
    ExcludeDialog* excludeDialog();

    // --- selection and search -------------------------------------------------
    int selectedRow() const; // 0-based, -1 when none (also while a load hides the list)
    // Selects the row (1-based position), colours it red and scrolls it into view.
    void markRow(std::size_t pos);
    // Where Find Next goes on when no row is selected (1-based; starts at 1).
    std::size_t searchPosition = 1;

    // --- seams for the dialogs and message boxes (tests replace them) -----------
    std::function<QString(const QString& filter, const QString& defaultExtension, const QString& title)> saveDialog;
    std::function<QString()> openDialog; // empty: the window's OpenFileDialog with the import's title and filter
    std::function<void(const QString& text)> message;
    // Use List with lists in use took out rows that subscribed lists hold: true allows them
    // for good (the allow-list), false only drops them from the user's own list.
    std::function<bool(std::size_t removed)> askAllowRemoved;
    std::function<LocalTime()> clock;
    OpenFileDialog& fileDialog() { return fileDialog_; }

Q_SIGNALS:
    void statusChanged(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LocalTime now() override;
    void buildMenus();
    void buildChangedBar();
    QAction* entry(QMenu* menu, const char* name, const char* caption);
    QAction* separator(QMenu* menu, const char* name);
    // False when the user cancelled it.
    bool importFile(const QString& path, int progressLines);
    bool runWork(const std::function<void(WorkContext&)>& work);
    // The export on a copy of the rows, on the worker; none when the user cancelled it.
    std::optional<ExportOutcome> exportAway(const QString& code, const QString& path, WriteOptions options);
    void buildWorkProgress();
    FileOps& fileOps() const;
    void sizeColumnsOnce();
    int twips(double t) const;

    Setup setup_;
    RangeTable& table_;
    RangeTableModel* model_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QTableView* rangeList_ = nullptr;
    OpenFileDialog fileDialog_;
    SearchDialog* searchDialog_ = nullptr;
    AddRangeDialog* addRangeDialog_ = nullptr;
    UseListDialog* useListDialog_ = nullptr;
    ExcludeDialog* excludeDialog_ = nullptr;
    bool usingList_ = false;
    bool working_ = false;
    QWidget* workProgress_ = nullptr;
    QPushButton* workCancel_ = nullptr;
    bool useListQueued_ = false; // Use List waits for a running list update
    void retryQueuedUseList();
    bool columnsSized_ = false;
    std::uint64_t fileRevision_ = 0; // the table's content revision when it last matched the file
    QWidget* changedBar_ = nullptr;
    class ViewVisibility;
    std::unique_ptr<ViewVisibility> visibility_;
    class CopyLock;
    std::unique_ptr<CopyLock> copyLock_;
};

} // namespace tq
