// Builds the program's object graph and runs the event loop.
#include "app/frm_main.h"
#include "app/guard_wiring.h"
#include "app/program_options.h"
#include "app/quit_signals.h"
#include "app/review.h"
#ifdef TQ_HAVE_SERVICE_LINK
#include "app/service_link.h"
#endif
#include "app/startup/autostart.h"
#include "app/startup/link_scheme.h"
#include "app/startup/message_sink.h"
#include "app/startup/reg_write.h"
#include "app/startup/registry_system.h"
#include "app/startup/shutdown_protection.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup.h"
#include "core/list_build.h"
#include "core/range_table.h"
#include "manager/manager_handle.h"
#include "net/desktop.h"
#include "net/form3.h"
#include "net/lists_window.h"
#include "net/mod_misc.h"
#include "net/update_check.h"
#include "net/web_links.h"
#include "guard/guard_host.h"
#include "platform/file_ops.h"
#include "platform/large_pages.h"
#include "platform/system_tcp_provider.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// What the start-up drives on the main window.
class WindowStartupHost final : public tq::StartupHost {
public:
    explicit WindowStartupHost(tq::frmMain& window) : window_(window) {}
    bool RELOADED() override { return window_.RELOADED().opened; }
    void setTrayTipText(const QString& text) override { window_.ShellIcon1().setToolTipText(text.toStdString()); }
    void removeTrayIcon() override { window_.ShellIcon1().setVisible(false); }

private:
    tq::frmMain& window_;
};

// For scripted runs: a message is written out instead of waiting for an answer.
class StderrMessageSink final : public tq::MessageSink {
public:
    void showMessage(const QString& title, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    }
};

// The update check, the web links and the IP tools speak through the program's one
// message sink, so an unattended run never waits for an answer.
class SinkMessageBoxes final : public tq::net::MessageBoxes {
public:
    explicit SinkMessageBoxes(tq::MessageSink& sink) : sink_(sink) {}
    void information(const QString& title, const QString& text) override { sink_.showMessage(title, text); }

private:
    tq::MessageSink& sink_;
};

} // namespace

namespace {

// Prints what the command line check asks for; true when the program must end with it.
bool endsHere(const tq::CommandLineCheck& check, int* exitCode) {
    if (check.outcome != tq::CommandLineCheck::Outcome::Exit) return false;
    std::fputs(qPrintable(check.output), stdout);
    std::fputs(qPrintable(check.error), stderr);
    *exitCode = check.exitCode;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    {
        // --help and --version answer without a display, a lock file or a window.
        QStringList raw;
        for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
        if (endsHere(tq::checkCommandLine(raw, false), &exitCode)) return exitCode;
    }
    tq::platform::installLargePageAdvice();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(tq::kProgramVersion));
    // Unknown options end the program before any lock file or window exists.
    if (endsHere(tq::checkCommandLine(QApplication::arguments(), true), &exitCode)) return exitCode;
    // The window hides itself and the notice window can be the last one closed:
    // only the quit steps end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    // A link on the command line is recognised and nothing of it is used.
    const tq::ProgramOptions options =
        tq::commandLineIsLink(args) ? tq::parseProgramOptions({args.value(0)}) : tq::parseProgramOptions(args);

    // Long loops show progress and turn the event loop about every 15 ms, not every few rows.
    tq::YieldThrottle throttle(&tq::YieldThrottle::steadyNow);
    tq::frmMain::Options windowOptions;
    windowOptions.throttle = &throttle;
    windowOptions.programFolder = tq::resolveProgramFolder(options.programFolder, QApplication::applicationDirPath());
    windowOptions.notificationArea = QSystemTrayIcon::isSystemTrayAvailable();
    // An installed program keeps its files in the user's data folder; the first start
    // there begins with the sample blocklist the package ships.
    const bool inDataFolder = QDir(windowOptions.programFolder) != QDir(QApplication::applicationDirPath());
    if (inDataFolder)
        tq::seedBlocklist(windowOptions.programFolder, tq::installedSampleBlocklist(QApplication::applicationDirPath()));

    // A second start calls up the first and ends before any window or icon exists.
    tq::SingleInstance instance(windowOptions.programFolder);
    if (!tq::claimInstance(instance, windowOptions.programFolder)) return 0;

    tq::RangeTable table;
    tq::frmMain window(windowOptions);
    const auto provider = tq::platform::makeSystemTcpProvider();
    const tq::SystemClock clock;
    tq::GuardWiring guard(*provider, table, window, windowOptions.programFolder, clock);
    window.setTable(&table);
    window.setGuard(&guard);

    // A status-box line said before the first load would be swept away by its banner.
    [[maybe_unused]] bool firstLoadDone = false;
    QString heldLine;
#ifdef TQ_HAVE_SERVICE_LINK
    // Kernel blocking through thornquilld when it answers; the window's own guard otherwise.
    tq::ServiceLink serviceLink(table, tq::ServiceLink::defaultSocketPath(),
                                {[&] { return window.optionChecked(2); },
                                 [&] { return guard.poll().loadInProgress(); }});
    QObject::connect(&serviceLink, &tq::ServiceLink::modeChanged, &window,
                     [&](tq::ServiceLink::Mode mode, const QString& line) {
                         const bool kernel = mode == tq::ServiceLink::Mode::Kernel;
                         guard.setKernelBlocking(kernel);
                         window.setSafetyPassOnly(kernel);
                         if (firstLoadDone) window.appendStatusText(line + QStringLiteral("\r\n"));
                         else heldLine = line;
                     });
    QObject::connect(&serviceLink, &tq::ServiceLink::blocked, &window, [&](const tq::ipc::BlockEvent& e) {
        guard.reportKernelBlock(e.address, e.port, e.direction == tq::ipc::Direction::In,
                                e.protocol == tq::ipc::Protocol::Tcp   ? "tcp"
                                : e.protocol == tq::ipc::Protocol::Udp ? "udp"
                                                                       : "ip",
                                e.pid, e.comm);
        guard.wake();
    });
    serviceLink.connectNow();
    // The window itself cannot close connections; with the service there it need not.
    if (serviceLink.connected()) guard.pass().setRightsNotice(false);
#endif

    tq::QtMessageSink messageBoxes(&window);
    StderrMessageSink written;
    tq::MessageSink& messages = options.unattended ? static_cast<tq::MessageSink&>(written) : messageBoxes;
    // A log-in start and a clicked link must find the same folder as this start.
    const auto registry = tq::makeSystemRegistry(tq::launchArgumentsFor(
        windowOptions.programFolder, tq::defaultProgramFolder(QApplication::applicationDirPath())));
    tq::RegWrite reg(*registry, messages);
    tq::Autostart autostart(reg, QApplication::applicationFilePath(), [] { QCoreApplication::processEvents(); });
    window.setAutostartHook([&](bool on) { autostart.apply(on); });

    // Every way out: the log, the settings, the icon, then the process ends at once.
    tq::QuitCallbacks quit;
    quit.flushConnectionLog = [&] { window.FlushConnectionLog(); };
    quit.saveSettings = [&] { window.SaveSettings(); };
    quit.hideIcon = [&] { window.ShellIcon1().setVisible(false); };
    quit.end = [&] {
        // A check still waiting for the server would leave its files behind.
        tq::net::removeUpdateCheckFiles();
        if (!options.stateFile.isEmpty()) tq::writeStateFile(window, options.stateFile);
        instance.release();
        tq::endProcessNow();
    };
    tq::ShutdownOptionCallbacks shutdownOptions;
    shutdownOptions.confirmation = [&] { return window.optionChecked(4); };
    shutdownOptions.password = [&] { return window.optionChecked(6); };
    shutdownOptions.matches = [&](const QString& entry) { return window.shutdownPasswordMatches(entry); };
    tq::ShutdownProtection protection(shutdownOptions, quit, &window);
    window.setCloseRequestHook([&] { return !protection.closeRequest(); });
    protection.watchSession(app);

    // Subscribed lists and the allow-list. The allow-list reaches the guard's look-up
    // directly, so an allowed address is never blocked, lists or not.
    const QString folder = windowOptions.programFolder;
    tq::AddressSet allowed;
    const auto readAllowList = [&] {
        allowed = tq::readAddressSet(QFile::encodeName(QDir(folder).filePath(QStringLiteral("allow.p2p"))).toStdString());
        guard.pass().setAllowList(&allowed);
    };
    readAllowList();
    tq::net::ListsSetup listsSetup;
    listsSetup.programFolder = folder;
    listsSetup.write = tq::platform::systemFileWriter();
    listsSetup.reload = [&] { return window.RELOADED().opened; };
    listsSetup.allowChanged = readAllowList;
    listsSetup.status = [&](const QString& line) { window.appendStatusText(line + QStringLiteral("\r\n")); };
    tq::net::ListsController lists(listsSetup);
    std::unique_ptr<tq::net::ListsWindow> listsWindow;
    std::unique_ptr<tq::net::AllowWindow> allowWindow;
    const auto raise = [](QWidget& w) {
        w.show();
        w.raise();
        w.activateWindow();
    };

    // The blocklist manager over the one table. While lists are in use, Use List's
    // thornset.p2p is taken into custom.p2p and allow.p2p by a build before the reload.
    tq::Form7::Setup managerSetup;
    managerSetup.table = &table;
    managerSetup.programFolder = folder;
    managerSetup.icon = window.windowIcon();
    managerSetup.reload = [&] {
        if (lists.inUse()) return lists.rebuildNow().built || window.RELOADED().opened;
        return window.RELOADED().opened;
    };
    managerSetup.yield = [&] { window.yield(); };
    managerSetup.loadBegins = [&] { window.beginTableFill(); };
    managerSetup.loadEnds = [&] { window.endTableFill(); };
    managerSetup.throttle = &throttle;
    managerSetup.showLists = [&] {
        if (!listsWindow) listsWindow = std::make_unique<tq::net::ListsWindow>(lists);
        listsWindow->refresh();
        raise(*listsWindow);
    };
    managerSetup.showAllow = [&] {
        if (!allowWindow) allowWindow = std::make_unique<tq::net::AllowWindow>(lists);
        raise(*allowWindow);
    };
    tq::ManagerHandle manager(std::move(managerSetup));
    window.setManagerHooks({[&] { manager.tableFirstUse(); }, [&](std::string_view text) { manager.setStatus(text); },
                            [&] { manager.hide(); }});
    const auto onAction = [&](const char* name, auto slot) {
        if (auto* action = window.findChild<QAction*>(QString::fromLatin1(name)))
            QObject::connect(action, &QAction::triggered, &window, slot);
    };
    onAction("mnuBlocklist", [&] { manager.showBlocklist(); });
    onAction("mnuView_curlist", [&] { manager.showCurrentBlocklist(); });

    // Web pages, the update check and the IP tools.
    tq::net::QtDesktop desktop;
    SinkMessageBoxes boxes(messages);
    tq::net::modMisc shell(desktop, boxes);
    const tq::net::WebSites sites = tq::net::WebSites::fromBuild();
    window.setOpenDocument([&](const QString& file) {
        shell.ShellOpen(QStringLiteral("Open"), file, {}, {}, tq::net::SW_SHOWNORMAL);
    });
    onAction("mnuSupport_corvanesite1", [&] { shell.OpenDocument(sites.homepage); });
    onAction("mnuSupp_corvanesite2", [&] { shell.OpenDocument(sites.mirror); });
    onAction("mnuForums2", [&] { shell.OpenDocument(sites.forum); });
    onAction("mnupaypal", [&] { shell.OpenDocument(tq::net::paypalAddress(sites)); });
    tq::net::UpdateHostFunctions updateHost;
    updateHost.folder = [&] { return window.programFolder(); };
    updateHost.readTquv = [&] { return window.tquv(); };
    updateHost.writeTquvAndSave = [&](const QString& v) {
        window.setTquv(v);
        window.SaveSettings();
    };
    updateHost.reload = [&] { return window.RELOADED().opened; };
    updateHost.lists = [&] { return lists.inUse(); };
    updateHost.serverList = [&] { return tq::net::ListFiles(folder).updateServerCopy(); };
    updateHost.rebuild = [&] { return lists.rebuildNow().built; };
    // The schedule: with "Auto-Update " on, lists are updated once their interval has passed.
    QTimer listSchedule;
    QObject::connect(&listSchedule, &QTimer::timeout, &window, [&] { lists.scheduledTick(window.optionChecked(8)); });
    listSchedule.start(10 * 60 * 1000);
    QTimer::singleShot(60 * 1000, &window, [&] { lists.scheduledTick(window.optionChecked(8)); });
    window.setUpdateCheckHook([&] {
        if (tq::net::updateCheckRunning()) {
            // The downloads wait in a local event loop, where the menu works again.
            boxes.information(tq::net::programTitle(),
                              QStringLiteral("A check for blocklist updates is already running."));
            return;
        }
        // The check waits for the server: say so, and show it in the cursor.
        window.appendStatusText(QStringLiteral("Checking for blocklist updates...\r\n"));
        window.flushStatusView();
        QApplication::setOverrideCursor(Qt::BusyCursor);
        struct CursorBack {
            ~CursorBack() { QApplication::restoreOverrideCursor(); }
        } cursorBack;
        tq::net::mnuchkupdate_Click(updateHost, boxes, shell, tq::net::UpdateServer::fromBuild());
    });
    tq::net::Form3 form3(shell, desktop, boxes, sites);
    onAction("mnuWhoIs", [&] {
        form3.show();
        form3.raise();
        form3.activateWindow();
    });

    // Ctrl-C and SIGTERM are close requests like any other.
    const tq::QuitSignals endSignals([&] { window.close(); });

    WindowStartupHost host(window);
    if (!tq::runStartup(host, reg, messages,
                        {args, QApplication::applicationFilePath(), windowOptions.programFolder})) {
        instance.release();
        return 1;
    }
    firstLoadDone = true;
    if (!heldLine.isEmpty()) window.appendStatusText(heldLine + QStringLiteral("\r\n"));
    if (inDataFolder)
        window.appendStatusText(QStringLiteral("Program folder: ") + QDir::toNativeSeparators(windowOptions.programFolder) +
                                QStringLiteral("\r\n"));

    if (!options.screenshotDir.isEmpty()) {
        QTimer::singleShot(300, &window, [&] {
            const bool ok = tq::renderScreenshots(window, options.screenshotDir);
            if (!ok) std::fprintf(stderr, "thornquill: screenshots could not be written\n");
            protection.quit();
        });
    }
    if (options.quitAfterMs >= 0) QTimer::singleShot(options.quitAfterMs, &window, [&] { window.close(); });
    return app.exec();
}
