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

#include "app/form6.h"
#include "app/frm_main.h"
#include "app/startup/shutdown_protection.h"
#include "core/range_table.h"
#include "manager/form7.h"
#include "manager/manager_dialogs.h"
#include "manager/manager_handle.h"
#include "net/form3.h"
#include "net/mod_misc.h"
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
    std::unique_ptr<frmMain> window;
    std::unique_ptr<ManagerHandle> manager;
    ShutdownOptionCallbacks shutdownOptions;
    QuitCallbacks quit;
    std::unique_ptr<ShutdownProtection> protection;
    InertDesktop desktop;
    InertBoxes boxes;
    std::unique_ptr<net::modMisc> shell;
    std::unique_ptr<net::Form3> form3;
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
    frmMain::Options options;
    options.programFolder = programFolder;
    options.notificationArea = false;
    p.window = std::make_unique<frmMain>(options);
    p.window->setTable(&p.table);
    frmMain* w = p.window.get();
    p.manager = std::make_unique<ManagerHandle>(
        Form7::Setup{&p.table, programFolder, w->windowIcon(), [w] { return w->RELOADED().opened; }, {}, {}, {}, nullptr, {}, {}});
    ManagerHandle* m = p.manager.get();
    w->setManagerHooks({[m] { m->tableFirstUse(); }, [m](std::string_view text) { m->setStatus(text); },
                        [m] { m->hide(); }});
    p.shutdownOptions.confirmation = [] { return true; };
    p.shutdownOptions.password = [] { return false; };
    p.protection = std::make_unique<ShutdownProtection>(p.shutdownOptions, p.quit, w);
    p.shell = std::make_unique<net::modMisc>(p.desktop, p.boxes);
    p.form3 = std::make_unique<net::Form3>(*p.shell, p.desktop, p.boxes, net::WebSites::fromBuild());
    w->RELOADED();
    w->show();
    settle();
}

WindowGallery::~WindowGallery() {
    Parts& p = *parts_;
    p.form3.reset();
    p.protection.reset();
    p.manager.reset();
    p.window.reset();
}

void WindowGallery::visitAll(const std::function<void(const QString&, QWidget*)>& visit) {
    Parts& p = *parts_;
    frmMain& w = *p.window;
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
    if (auto* box = w.findChild<QLineEdit*>(QStringLiteral("Text1"))) box->setText(QStringLiteral("plinthave"));
    shot(QStringLiteral("main_options_tweaking"), &w);
    if (auto* box = w.findChild<QLineEdit*>(QStringLiteral("Text1"))) box->clear();
    w.showStatusView();
    menus(QStringLiteral("main_menu_"), &w);

    // The notice, with a long range name.
    w.showNotice(QStringLiteral(
        "Rejected: 198.18.0.7:6881 - Benchmarking networks of the interconnect test laboratory, second floor, "
        "rack seven (03-15-2004 @ 14:05:09)\r\n"));
    shot(QStringLiteral("notice_long_name"), w.form6());
    w.form6()->hide();

    // The manager, its menus and dialogs.
    Form7& m = p.manager->form();
    shot(QStringLiteral("manager"), &m);
    menus(QStringLiteral("manager_menu_"), &m);
    m.hide();
    Form8* f8 = m.form8();
    f8->showCentred();
    shot(QStringLiteral("manager_search"), f8);
    f8->Option2->setChecked(true);
    f8->Text1->setText(QStringLiteral("198.18.0.7"));
    f8->Command1->click();
    shot(QStringLiteral("manager_search_found"), f8);
    f8->close();
    Form9* f9 = m.form9();
    f9->showCentred();
    shot(QStringLiteral("manager_add_range"), f9);
    f9->Command1->click(); // both addresses 0.0.0.0: refused
    shot(QStringLiteral("manager_add_range_invalid"), f9);
    f9->close();
    Form10* f10 = m.form10();
    f10->showCentred();
    shot(QStringLiteral("manager_use_list"), f10);
    f10->close();
    Form11* f11 = m.form11();
    f11->showCentred();
    shot(QStringLiteral("manager_exclude"), f11);
    f11->close();

    // IP tools, the shutdown questions.
    shot(QStringLiteral("ip_tools"), p.form3.get());
    p.form3->hide();
    Form4& f4 = p.protection->form4();
    f4.showCentred();
    shot(QStringLiteral("quit_confirmation"), &f4);
    f4.hide();
    Form5& f5 = p.protection->form5();
    f5.Text1->setText(QStringLiteral("secret"));
    f5.showCentred();
    shot(QStringLiteral("quit_password"), &f5);
    f5.hide();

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
