#pragma once

#include "app/allow_menu.h"
#include "app/settings_file.h"
#include "ui/main_layout.h"
#include "ui/main_menu.h"
#include "ui/password_keeper.h"
#include "ui/tray_icon.h"
#include "core/atomic_file.h"
#include "core/blocklist_reload.h"
#include "core/yield_throttle.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSlider;

namespace tq {

class BlockNotice;
class GuardLink;
class PrioritySwitch;
class QtTrayBackend;
class QtTrayClickTimer;

// The main window: status view and options panel, menus, the poll timer, the tray icon,
// the settings file, and the widget side of a blocklist load.
class MainWindow : public QMainWindow, public ReloadHost, private TrayIconEvents, private MainCommandTarget {
    Q_OBJECT
public:
    struct Options {
        QString programFolder;
        bool notificationArea = true;      // whether minimising may hide the window
        PrioritySwitch* priority = nullptr; // none: the system's
        TrayBackend* trayBackend = nullptr; // none: QSystemTrayIcon
        FileOps* files = nullptr;           // how files are written; none: the system's
        YieldThrottle* throttle = nullptr;  // when a load shows progress; none: at every point
    };
    explicit MainWindow(Options options, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setGuard(GuardLink* guard) { guard_ = guard; }
    // The active table; the window watches it so that the ranges and addresses counters
    // and the blocking picture follow every change of its rows. It must outlive the
    // window or be replaced (setTable(nullptr)) before it goes.
    void setTable(RangeTable* table);

    // Loads the active table from thornset.p2p in the program folder and restarts the
    // guard; the window serves as the load's host.
    ReloadResult reloadBlocklist();
    // The active list changed behind the user (a list build, a scheduled update): the file
    // is read into a new table on a worker, then swapped in whole on the window thread.
    // The status box keeps its lines and gains one; settings, the window's visibility and
    // the manager are left alone. While the manager holds unsaved edits, the new table
    // waits (blocking already uses it) and the manager is told; takeWaitingList() swaps
    // it in at the user's word.
    ReloadResult refreshBlocklist();
    bool listWaiting() const { return waitingList_ != nullptr; }
    bool takeWaitingList();
    // The table was filled from the active list otherwise (Import Active): blocking uses
    // the table again and the waiting list goes.
    void dropWaitingList();
    QString programFolder() const { return options_.programFolder; }
    // The file calls every file of the window goes through (settings, connection log).
    FileOps& fileOps() const;
    // Hooks wired by the program: the autostart entry and the update check.
    void setAutostartHook(std::function<void(bool)> hook) { autostartHook_ = std::move(hook); }
    void setUpdateCheckHook(std::function<void()> hook) { updateCheckHook_ = std::move(hook); }
    // Decides a close request (shutdown protection): true lets it go on to the quit steps.
    // Without a hook every close request quits.
    void setCloseRequestHook(std::function<bool()> hook) { closeRequestHook_ = std::move(hook); }
    // The manager window's side of a load: made on the table's first use, its status
    // line, hidden at the end.
    struct ManagerHooks {
        std::function<void()> firstUse;
        std::function<void(std::string_view)> status;
        std::function<void()> hide;
        // Whether the manager is open with unsaved edits (a background change must wait).
        std::function<bool()> holdsDraft;
        // A newer active list waits for the manager's answer.
        std::function<void()> listWaiting;
        // The table now holds the active list as its file has it.
        std::function<void()> tableMatchesFile;
    };
    void setManagerHooks(ManagerHooks hooks) { managerHooks_ = std::move(hooks); }
    // Menu entries whose windows and pages live elsewhere; an empty hook does nothing.
    struct MenuHooks {
        std::function<void()> showBlocklist;  // Tools "&Blocklist..." and View "&Current Blocklist"
        std::function<void()> importActive;   // View "&Current Blocklist": the active list into the manager
        std::function<void()> showIpTools;    // Tools "&IP Tools..."
        std::function<void()> showHistory;    // View "&History" and the tray menu's "&History"
        std::function<void(const QString&)> openWebPage; // Help, "Websites/Forums" and "Donations"
        WebAddresses sites;
    };
    void setMenuHooks(MenuHooks hooks) { menuHooks_ = std::move(hooks); }

    // --- ReloadHost ----------------------------------------------------------
    void clearStatus() override;
    void appendStatus(std::string_view text) override;
    void setCounter(int index, std::string_view text) override;
    void setManagerStatus(std::string_view text) override;
    void showBlockingOn() override;
    void tableFirstUse() override { if (managerHooks_.firstUse) managerHooks_.firstUse(); }
    void hideManager() override { if (managerHooks_.hide) managerHooks_.hide(); }
    void runGuardPass() override;
    void enablePollTimer() override;
    void loadAndSaveSettings() override;
    void yield() override;
    void fillBegins() override { beginTableFill(); }
    void fillEnds() override { endTableFill(); }

    // --- the live table ------------------------------------------------------------
    // A load or an import fills the table: guard passes wait, and the counters keep
    // their values until the filling ends.
    void beginTableFill();
    void endTableFill();
    bool tableFilling() const { return fills_ > 0; }
    // The ranges and addresses counters from the rows the table holds now, and the
    // blocking picture (on only while blocking is on and the table has rows). Runs by
    // itself shortly after every change of the rows; tests may call it at once.
    void refreshTableState();
    bool progressDue() override { return tq::progressDue(options_.throttle); }
    YieldThrottle* throttle() const { return options_.throttle; }

    // --- settings file ---------------------------------------------------------
    void loadSettings();
    void saveSettings();
    // The values the controls hold now (the password line as last read or made).
    SettingsValues currentSettings() const;
    // How the password's slow work leaves the window thread.
    static PasswordKeeper::OffThread offThread();
    QString settingsPath() const;
    // Whether the entry opens the way out: the typed password while the box holds one,
    // else the stored record.
    bool shutdownPasswordMatches(const QString& entry) const;

    // --- status view -------------------------------------------------------------
    void appendStatusText(const QString& text);
    // One line: the text and CR LF.
    void appendStatusLine(const QString& line) { appendStatusText(line + QStringLiteral("\r\n")); }
    QString statusText() const { return statusText_; }
    QString counterText(int index) const;
    void setBlockingPicture(bool on);
    bool blockingPictureOn() const { return blockingOn_; }
    QString managerStatus() const { return managerStatus_; }
    // Puts pending status text into the widget now (it is otherwise done in batches).
    void flushStatusView();
    // Allowing from a line of the status box: the sink and the name of the range holding
    // an address (empty: none, so only the address is offered).
    void setAllowHooks(AllowSink allow, std::function<QString(std::uint32_t)> rangeName);
    // The status box's context menu at pos (viewport coordinates): its own entries, then
    // the allows for the address of the line there, when it has one.
    std::unique_ptr<QMenu> statusMenuAt(const QPoint& pos);

    // --- notices, counters, options the guard reads -------------------------------
    void showNotice(const QString& text);
    BlockNotice* blockNotice();
    bool optionOn(Option option) const;
    QCheckBox* optionBox(Option option) const { return optionBoxes_[static_cast<std::size_t>(option)]; }
    QString listVersion() const { return listVersion_; }
    void setListVersion(const QString& v) { listVersion_ = v; }
    // The update check's record of a list received: the version, then the settings saved.
    void storeListVersion(const QString& v) {
        setListVersion(v);
        saveSettings();
    }

    // --- panels and layout ---------------------------------------------------------
    void showStatusView() override;   // View, "&Status Window"
    void showOptionsPanel() override; // Tools, "&Options..."
    // Runs the resize rules for an outer window size in twips (also called on every resize).
    void applyResizeRules(double outerWidthTwips, double outerHeightTwips);
    // A control's place in twips as the layout holds it.
    QRectF twips(const QWidget* control) const;
    QWidget* control(const QString& name) const;
    // The smallest outer size in twips at which every text of both panels shows whole.
    QSizeF minimumTwips() const;

    // --- menu commands -----------------------------------------------------------------
    void viewLog();
    void runCommand(MainCommand command) { runMainCommand(command, *this, menuHooks_.sites); }
    // Shows the window from the tray or a second start: normal state, in front.
    void restoreFromTray();
    // The notification-area icon's text: what start-up sets, then a note (the lists'
    // health) after it; an empty note: none.
    void setTrayTip(const QString& tip);
    void setTrayNote(const QString& note);
    QString trayToolTip() const;
    void showAndIcon();   // the unhide signal: icon visible, window shown
    // A message from the notification-area icon (where no notification server shows one);
    // nothing while the icon is hidden or has no balloons.
    void showTrayMessage(const QString& title, const QString& text);

    QTimer& pollTimer() { return pollTimer_; }
    // With the kernel blocking for the window, the poll timer runs the one-second safety pass
    // instead of the 2 ms poll.
    void setSafetyPassOnly(bool on);
    int pollIntervalMs() const;
    // One tick of the poll timer (also asked for by a guard that watches the table itself).
    void pollTick();
    // With the kernel reporting all the pass would see, the poll timer does not run at
    // all; off again, it runs as before (once the first load has enabled it).
    void setPollStopped(bool stopped);
    TrayIcon& trayIcon() { return *trayIcon_; }
    QtTrayBackend* trayBackend() const { return qtTray_; }
    // How View Log opens connlog.txt with the desktop's viewer (the program passes the
    // net layer's openDocument); without it View Log only flushes the log.
    void setOpenDocument(std::function<void(const QString&)> open) { openDocument_ = std::move(open); }

    void flushConnectionLog();
    // The quit steps: flush the log, save, remove the icon, end the event loop.
    void quitSteps();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void doubleClick(int button) override;

    void buildMenus();
    void buildStatusView(QWidget* central);
    void buildOptionsPanel(QWidget* central);
    QWidget* makeRow(QWidget* frame, const QString& name, double left, double top, double width);
    QCheckBox* makeOptionBox(Option option, QWidget* row, const QString& caption);
    void place(QWidget* w, double left, double top, double width, double height);
    void place(QWidget* w, const QRectF& twips);
    bool setWidthTw(QWidget* w, double width);
    bool setHeightTw(QWidget* w, double height);
    bool setLeftTw(QWidget* w, double left);
    void applyGeometry(QWidget* w);
    double dpi() const;
    double textTwips(const QLabel* label, const QString& text) const;

    void connectReactions();
    void setPasswordBoxEnabled(bool enabled);
    void updateBlockingPicture();
    void tableChanged();
    void prioritySwitch();
    void saveIfNotApplying();

    Options options_;
    GuardLink* guard_ = nullptr;
    RangeTable* table_ = nullptr;
    class TableWatch;
    std::unique_ptr<TableWatch> tableWatch_;
    // The table's content revision that the counters show (no recount while it holds).
    std::uint64_t countedRevision_ = ~std::uint64_t{0};
    std::unique_ptr<RangeTable> waitingList_; // a newer active list held for the manager's draft
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    void adoptList(RangeTable& fresh);
    QTimer tableStateTimer_;
    int fills_ = 0;
    int fillLoopLevel_ = 0; // event loops running when the outermost fill began
    std::unique_ptr<PrioritySwitch> ownPriority_;
    PrioritySwitch* priority_ = nullptr;
    std::function<void(bool)> autostartHook_;
    std::function<void()> updateCheckHook_;
    std::function<bool()> closeRequestHook_;
    ManagerHooks managerHooks_;
    // MainCommandTarget: what lives elsewhere goes through the hooks.
    void showManager() override;
    void importActiveList() override;
    void showIpTools() override;
    void checkForUpdates() override;
    void writeConnectionLog() override;
    void openConnectionLog() override;
    void openWebPage(const std::string& address) override;
    void showHistory() override;

    QString trayTip_;
    QString trayNote_;
    MenuHooks menuHooks_;
    std::function<void(const QString&)> openDocument_;

    // Layout model in twips; widgets get the pixel rounding of it.
    QHash<const QWidget*, QRectF> geometry_;

    // Status view.
    QWidget* statusView_ = nullptr;
    QLabel* blockingPicture_ = nullptr;
    QWidget* counterPanel_ = nullptr;
    std::array<QLabel*, 3> counterStripes_{}; // " Ranges", " Addresses", " Blocked"
    std::array<QLabel*, 3> counters_{};       // ranges, addresses, blocked
    QPlainTextEdit* statusBox_ = nullptr;
    AllowSink allowSink_;
    std::function<QString(std::uint32_t)> rangeNameOf_;
    QPixmap blockingOnImage_, blockingOffImage_;
    bool blockingOn_ = true;
    QString statusText_;
    QString pendingView_;
    bool viewReset_ = false;
    QTimer viewTimer_;
    QString managerStatus_;

    // Options panel.
    QWidget* optionsPanel_ = nullptr;
    std::array<QGroupBox*, 4> frames_{}; // blocking, launch, shutdown, tweaking
    QGroupBox* tweakingFrame() const { return frames_[3]; }
    std::array<QCheckBox*, kOptionCount> optionBoxes_{};
    QSlider* aggressionSlider_ = nullptr;
    QSlider* whitelistBufferSlider_ = nullptr;
    QLabel* aggressionLabel_ = nullptr;
    QLabel* priorityCaption_ = nullptr;
    QLabel* priorityState_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;

    QTimer pollTimer_;
    bool safetyPassOnly_ = false;
    bool pollEnabled_ = false; // by the end of the first load
    bool pollStopped_ = false;
    std::unique_ptr<QtTrayClickTimer> clickTimer_;
    QtTrayBackend* qtTray_ = nullptr;
    std::unique_ptr<TrayIcon> trayIcon_;
    std::unique_ptr<BlockNotice> blockNotice_;

    // Settings state.
    QString listVersion_;
    PasswordKeeper password_;       // the stored line and the record of the typed text
    bool applying_ = false;         // loadSettings is applying values: no saves meanwhile
    bool firstApplicationDone_ = false;
    bool saveFailureShown_ = false;
    bool quitting_ = false;
};

} // namespace tq
