/*
 * Builds the program's windows in one process over a small made-up blocklist and hands them, one
 * state at a time, to a callback. The constructor writes the list file, joins the main window,
 * manager, quit questions and IP tools through one shared Parts object, and only then loads the
 * list. visitAll puts a window, dialog or menu into the wanted state, lets Qt handle its events,
 * and calls back while it is open. The same windows serve several pictures, so the order of steps
 * and the clean-up between them matter. The objects refer to one another by raw pointer or
 * reference, which fixes the order of building and teardown.
 */
#include "window_gallery.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/block_notice.h"
#ifdef TQ_HAVE_HISTORY
#include "app/history_window.h"
#include "history/history_store.h"
#endif
#include "app/main_window.h"
#include "app/startup/shutdown_protection.h"
#include "core/range_table.h"
#include "manager/manager_window.h"
#include "manager/manager_dialogs.h"
#include "manager/manager_handle.h"
#include "net/ip_tools_window.h"
#include "net/shell_open.h"
#include "net/web_links.h"

namespace tq {

namespace {

// Nothing leaves the gallery: no browser, no terminal, no box that waits.
class InertDesktop final : public net::Desktop {
public:
    // Reports success without opening anything, whereas the lookups below find nothing and
    // startDetached reports failure.
    bool openUrl(const QUrl&) override { return true; }
    bool showOpenWith(const QString&) override { return false; }
    QString findExecutable(const QString&) override { return {}; }
    QString environmentVariable(const char*) override { return {}; }
    bool startDetached(const QString&, const QStringList&) override { return false; }
};
class InertBoxes final : public net::MessageBoxes {
public:
    void information(const QString&, const QString&) override {}
};

// Handling one round of events can post more, such as layout and paint requests after a show, so
// several rounds are run. This does not wait for timers or other threads; the history search needs
// its own wait.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

#ifdef TQ_HAVE_HISTORY
// A few dozen made-up refusals over the last four days, in the sample list's ranges.
void writeSampleHistory(const std::filesystem::path& database) {
    // If the store cannot be opened the gallery simply goes on without sample rows.
    auto store = history::Store::open(database);
    if (!store) return;
    struct Range {
        const char* name;
        std::uint32_t first;
    };
    const Range ranges[] = {{"Benchmarking networks", 0xC6120000},                    // 198.18.0.0
                            {"Shared address space (carrier-grade NAT)", 0x64400000}, // 100.64.0.0
                            {"Link-local", 0xA9FE0000},                               // 169.254.0.0
                            {"Reserved for future use (former class E)", 0xF0000000}}; // 240.0.0.0
    // Runs parallel to the ports array: one index picks both, so "transmission" goes with 6881 and
    // the nameless process with 53. Keep the two the same length.
    const char* processes[] = {"firefox", "curl", "syncthing", "transmission", ""};
    const int ports[] = {443, 80, 22000, 6881, 53};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::uint32_t seed = 20'061'214; // the same picture every time, but for the clock
    const auto next = [&](std::uint32_t n) {
        // The unsigned product wraps at 32 bits by design. The upper half is used because the low
        // bits of such a generator repeat quickly. It yields 0 to 65535 before the remainder, so n
        // must be above 0 and no more than 65536 for the whole span to be reachable.
        seed = seed * 1'103'515'245u + 12'345u;
        return (seed >> 16) % n;
    };
    std::vector<history::Refusal> rows;
    for (int i = 0; i < 48; ++i) {
        history::Refusal r;
        // At most 5759 minutes plus 59,999 ms are taken off, so the oldest row is just under four
        // days old and falls within the last week that visitAll selects.
        r.timeMs = now - static_cast<std::int64_t>(next(4 * 24 * 60)) * 60'000 - next(60'000);
        // The busier ranges come first: the top lists show an order.
        const std::uint32_t which = std::min(next(4), next(4));
        r.name = ranges[which].name;
        // Only the addresses .1 to .6 of a range occur, so the same ones turn up repeatedly among
        // the 48 rows.
        r.remoteAddr = ranges[which].first + 1 + next(6);
        const std::uint32_t process = next(5);
        r.comm = processes[process];
        // The same process keeps the same pid, for example 1200 + 1 * 311 = 1511 for curl; the
        // nameless one gets 0.
        r.pid = r.comm.empty() ? 0 : 1200 + process * 311;
        r.remotePort = ports[process];
        // The second draw happens only for process 3. Adding or removing a draw here changes all
        // the rows that follow.
        r.dir = process == 3 && next(2) == 0 ? "in" : "out";
        r.proto = process == 4 ? "udp" : "tcp";
        r.localAddr = 0x0A000002; // 10.0.0.2
        r.localPort = 40000 + static_cast<int>(next(20000));
        r.list = which == 0 ? "thornset.p2p" : "reserved.p2p";
        r.count = 1 + next(3);
        rows.push_back(std::move(r));
    }
    store->add(rows);
}
#endif

} // namespace

// Members are destroyed in reverse order, so the table, desktop and boxes outlive the windows that
// were given pointers or references to them. Keep them declared ahead of their users.
struct WindowGallery::Parts {
    QString folder;
    RangeTable table;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ManagerHandle> manager;
    ShutdownOptionCallbacks shutdownOptions;
    QuitCallbacks quit;
    std::unique_ptr<ShutdownProtection> protection;
    InertDesktop desktop;
    InertBoxes boxes;
    std::unique_ptr<net::ShellOpener> shell;
    std::unique_ptr<net::IpToolsWindow> ipTools;
#ifdef TQ_HAVE_HISTORY
    std::unique_ptr<HistoryWindow> history;
#endif
};

WindowGallery::WindowGallery(const QString& programFolder) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.folder = programFolder;
    QDir().mkpath(programFolder);
    QFile list(QDir(programFolder).filePath(QStringLiteral("thornset.p2p")));
    // Truncates: an existing list of this name in the folder is replaced, so the gallery needs a
    // working folder of its own.
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        list.write("Reserved for future use (former class E):240.0.0.0-255.255.255.254\r\n"
                   "Benchmarking networks:198.18.0.0-198.19.255.255\r\n"
                   "Shared address space (carrier-grade NAT):100.64.0.0-100.127.255.255\r\n"
                   "Link-local:169.254.0.0-169.254.255.255\r\n"
                   "This network:0.0.0.0-0.255.255.255\r\n");
        list.close();
    }
    MainWindow::Options options;
    options.programFolder = programFolder;
    options.notificationArea = false;
    p.window = std::make_unique<MainWindow>(options);
    // The main window and the manager get a pointer to the same table, so what one loads the other
    // shows.
    p.window->setTable(&p.table);
    MainWindow* w = p.window.get();
    // The manager reloads through the main window, and the hooks set next lead back from the
    // window to the manager. That circle is why the window is built first and receives its hooks
    // afterwards.
    p.manager = std::make_unique<ManagerHandle>(
        ManagerWindow::Setup{&p.table, programFolder, w->windowIcon(), [w] { return w->reloadBlocklist().opened; }, {}, {}, {}, nullptr, nullptr, {}, {}, {}, {}, {}, {}, {}});
    ManagerHandle* m = p.manager.get();
    w->setManagerHooks({[m] { m->tableFirstUse(); }, [m](std::string_view text) { m->setStatus(text); },
                        [m] { m->hide(); }, {}, {}, {}});
    // Fixed answers take the place of the options panel's settings, and p.quit is passed on as
    // constructed, with no quit actions filled in.
    p.shutdownOptions.confirmation = [] { return true; };
    p.shutdownOptions.password = [] { return false; };
    p.protection = std::make_unique<ShutdownProtection>(p.shutdownOptions, p.quit, w);
    p.shell = std::make_unique<net::ShellOpener>(p.desktop, p.boxes);
    p.ipTools = std::make_unique<net::IpToolsWindow>(*p.shell, p.desktop, p.boxes, net::WebSites::fromBuild());
#ifdef TQ_HAVE_HISTORY
    // The rows are written before the History window is built on the same database file.
    writeSampleHistory(historyFileIn(programFolder));
    HistoryWindow::Setup history;
    history.database = historyFileIn(programFolder);
    history.icon = w->windowIcon();
    history.allow = [](const AllowRequest&) {};
    p.history = std::make_unique<HistoryWindow>(std::move(history));
#endif
    // Loading waits until the table and hooks are in place, so a hook called during the load finds
    // its manager.
    w->reloadBlocklist();
    w->show();
    settle();
}

// Users go before what they use: the quit questions and the manager hold the main window's
// pointer, so the window goes last. The shell opener and the stubs follow when Parts itself is
// destroyed, after the IP tools that refer to them.
WindowGallery::~WindowGallery() {
    Parts& p = *parts_;
#ifdef TQ_HAVE_HISTORY
    p.history.reset();
#endif
    p.ipTools.reset();
    p.protection.reset();
    p.manager.reset();
    p.window.reset();
}

// The callback must finish with the widget before it returns: message boxes and the history row
// menu are destroyed soon afterwards, and other windows change for the next picture.
void WindowGallery::visitAll(const std::function<void(const QString&, QWidget*)>& visit) {
    Parts& p = *parts_;
    MainWindow& w = *p.window;
    // Leaves the window open after the callback; hiding or closing it is up to the caller.
    const auto shot = [&](const QString& name, QWidget* top) {
        top->show();
        top->raise();
        settle();
        visit(name, top);
    };
    const auto menus = [&](const QString& prefix, QWidget* owner) {
        // Every menu of the bar and every submenu, open.
        const auto menuBar = owner->findChild<QMenuBar*>();
        if (!menuBar) return;
        for (QAction* top : menuBar->actions()) {
            QMenu* menu = top->menu();
            if (!menu) continue;
            const auto open = [&](QMenu* m, const QString& name) {
                // popup() returns at once, where exec() would wait for a choice and the callback
                // would never be reached.
                m->popup(owner->mapToGlobal(QPoint(20, 20)));
                settle();
                visit(prefix + name, m);
                m->hide();
                settle();
            };
            // A menu without an object name is named after its title, so "&File" becomes "file".
            const QString name = menu->objectName().isEmpty() ? QString(top->text()).remove(u'&').toLower()
                                                               : menu->objectName();
            open(menu, name);
            // Goes one level deep and skips hidden entries. Slashes are dropped from the name
            // because the screenshot tool uses it as a file name, where they would separate
            // folders.
            for (QAction* entry : menu->actions())
                if (entry->menu() && entry->isVisible())
                    open(entry->menu(), name + u'_' + QString(entry->text()).remove(u'&').remove(u'/').remove(u' ').toLower());
        }
    };

    // The main window, both panels, its menus.
    w.showStatusView();
    shot(QStringLiteral("main_status"), &w);
    w.showOptionsPanel();
    shot(QStringLiteral("main_options"), &w);
    if (auto* box = w.findChild<QLineEdit*>(QStringLiteral("passwordBox"))) box->setText(QStringLiteral("plinthave"));
    shot(QStringLiteral("main_options_tweaking"), &w);
    // Emptied again so that the controls the word reveals do not stay for later use of the panel.
    if (auto* box = w.findChild<QLineEdit*>(QStringLiteral("passwordBox"))) box->clear();
    w.showStatusView();
    menus(QStringLiteral("main_menu_"), &w);

    // The notice, with a long range name.
    w.showNotice(QStringLiteral(
        "Rejected: 198.18.0.7:6881 - Benchmarking networks of the interconnect test laboratory, second floor, "
        "rack seven (03-15-2004 @ 14:05:09)\r\n"));
    shot(QStringLiteral("notice_long_name"), w.blockNotice());
    w.blockNotice()->hide();

    // The manager, its menus and dialogs.
    ManagerWindow& m = p.manager->window();
    shot(QStringLiteral("manager"), &m);
    menus(QStringLiteral("manager_menu_"), &m);
    m.hide();
    SearchDialog* search = m.searchDialog();
    search->showCentred();
    shot(QStringLiteral("manager_search"), search);
    search->byAddress->setChecked(true);
    search->queryBox->setText(QStringLiteral("198.18.0.7"));
    search->findNextButton->click();
    shot(QStringLiteral("manager_search_found"), search);
    search->close();
    AddRangeDialog* addRange = m.addRangeDialog();
    addRange->showCentred();
    shot(QStringLiteral("manager_add_range"), addRange);
    addRange->addButton->click(); // both addresses 0.0.0.0: refused
    shot(QStringLiteral("manager_add_range_invalid"), addRange);
    addRange->close();
    UseListDialog* useList = m.useListDialog();
    useList->showCentred();
    shot(QStringLiteral("manager_use_list"), useList);
    useList->close();
    ExcludeDialog* exclude = m.excludeDialog();
    exclude->showCentred();
    shot(QStringLiteral("manager_exclude"), exclude);
    exclude->close();

#ifdef TQ_HAVE_HISTORY
    // The History window over the made-up history: the last week, a row's menu, a bad address.
    if (HistoryWindow* h = p.history.get()) {
        // The entry is looked up by its value, so reordering the box does not change which span is
        // chosen.
        h->spanBox()->setCurrentIndex(h->spanBox()->findData(static_cast<int>(HistorySpan::LastWeek)));
        h->show();
        // The answer comes from the worker; without it in time the picture shows the search under way.
        if (h->search()) (void)QTest::qWaitFor([h] { return !h->searching(); }, 10'000);
        shot(QStringLiteral("history"), h);
        // Without a first row there is no menu, and both menu pictures are left out.
        if (auto menu = h->menuForRow(0)) {
            menu->popup(h->mapToGlobal(QPoint(h->width() / 3, h->height() / 4)));
            settle();
            visit(QStringLiteral("history_row_menu"), menu.get());
            // The range submenu is expected at the second entry. value(1) gives null for a shorter
            // menu, where indexing would run past the end.
            if (QMenu* sub = menu->actions().value(1) ? menu->actions().value(1)->menu() : nullptr) {
                sub->popup(h->mapToGlobal(QPoint(h->width() / 3, h->height() / 4)));
                settle();
                visit(QStringLiteral("history_row_menu_range"), sub);
                sub->hide();
            }
            menu->hide();
            settle();
        }
        // The last octet, 700, is above 255, so this cannot be read as an IPv4 address. No wait
        // follows the search, as the picture is of the refusal.
        h->addressBox()->setText(QStringLiteral("198.18.0.700"));
        h->search();
        shot(QStringLiteral("history_bad_address"), h);
        h->addressBox()->clear();
        h->hide();
    }
#endif

    // IP tools, the shutdown questions.
    shot(QStringLiteral("ip_tools"), p.ipTools.get());
    p.ipTools->hide();
    ConfirmQuitWindow& confirm = p.protection->confirmQuitWindow();
    confirm.showCentred();
    shot(QStringLiteral("quit_confirmation"), &confirm);
    confirm.hide();
    QuitPasswordWindow& password = p.protection->quitPasswordWindow();
    password.passwordBox->setText(QStringLiteral("secret"));
    password.showCentred();
    shot(QStringLiteral("quit_password"), &password);
    password.hide();

    // The update check's messages, as its boxes show them.
    const struct {
        const char* name;
        const char* title;
        const char* text;
    } messages[] = {
        {"update_error", "Update Error", "Error connecting to update server.  Please try later."},
        {"update_none", "No Updates Found", "No updates available since you last received an updated!"},
        {"update_available", "Update Available",
         "Blocklist update will now be downloaded.  This will replace your 'Thornset.p2p' file."},
        {"update_running", "Thornquill", "A check for blocklist updates is already running."},
    };
    // Each box is shown rather than run with exec(), so nobody has to press OK. It lives on the
    // stack for one pass and is gone before its parent, the main window.
    for (const auto& msg : messages) {
        QMessageBox box(QMessageBox::Information, QString::fromLatin1(msg.title), QString::fromLatin1(msg.text),
                        QMessageBox::Ok, &w);
        shot(QString::fromLatin1(msg.name), &box);
        box.hide();
    }
}

} // namespace tq
