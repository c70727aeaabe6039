#include "window_gallery.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/block_notice.h"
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

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

} // namespace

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
};

WindowGallery::WindowGallery(const QString& programFolder) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.folder = programFolder;
    QDir().mkpath(programFolder);
    QFile list(QDir(programFolder).filePath(QStringLiteral("thornset.p2p")));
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
    p.window->setTable(&p.table);
    MainWindow* w = p.window.get();
    p.manager = std::make_unique<ManagerHandle>(
        ManagerWindow::Setup{&p.table, programFolder, w->windowIcon(), [w] { return w->reloadBlocklist().opened; }, {}, {}, {}, nullptr, nullptr, {}, {}, {}, {}, {}, {}, {}});
    ManagerHandle* m = p.manager.get();
    w->setManagerHooks({[m] { m->tableFirstUse(); }, [m](std::string_view text) { m->setStatus(text); },
                        [m] { m->hide(); }, {}, {}, {}});
    p.shutdownOptions.confirmation = [] { return true; };
    p.shutdownOptions.password = [] { return false; };
    p.protection = std::make_unique<ShutdownProtection>(p.shutdownOptions, p.quit, w);
    p.shell = std::make_unique<net::ShellOpener>(p.desktop, p.boxes);
    p.ipTools = std::make_unique<net::IpToolsWindow>(*p.shell, p.desktop, p.boxes, net::WebSites::fromBuild());
    w->reloadBlocklist();
    w->show();
    settle();
}

WindowGallery::~WindowGallery() {
    Parts& p = *parts_;
    p.ipTools.reset();
    p.protection.reset();
    p.manager.reset();
    p.window.reset();
}

void WindowGallery::visitAll(const std::function<void(const QString&, QWidget*)>& visit) {
    Parts& p = *parts_;
    MainWindow& w = *p.window;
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
                m->popup(owner->mapToGlobal(QPoint(20, 20)));
                settle();
                visit(prefix + name, m);
                m->hide();
                settle();
            };
            const QString name = menu->objectName().isEmpty() ? QString(top->text()).remove(u'&').toLower()
                                                               : menu->objectName();
            open(menu, name);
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
    for (const auto& msg : messages) {
        QMessageBox box(QMessageBox::Information, QString::fromLatin1(msg.title), QString::fromLatin1(msg.text),
                        QMessageBox::Ok, &w);
        shot(QString::fromLatin1(msg.name), &box);
        box.hide();
    }
}

} // namespace tq
