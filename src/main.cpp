// Builds the program's object graph and runs the event loop.
#include "app/desktop_notes.h"
#include "app/guard_wiring.h"
#ifdef TQ_HAVE_HISTORY
#include "app/history_window.h"
#endif
#include "app/main_window.h"
#include "app/program_options.h"
#include "app/quit_signals.h"
#include "app/review.h"
#ifdef TQ_HAVE_SERVICE_LINK
#include "app/service_wiring.h"
#endif
#include "app/shutdown_wiring.h"
#include "app/startup/autostart.h"
#include "app/startup/link_scheme.h"
#include "app/startup/message_sink.h"
#include "app/startup/registry_system.h"
#include "app/startup/registry_writer.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup.h"
#include "app/startup_wiring.h"
#include "core/range_table.h"
#include "core/temporary_allow.h"
#include "guard/guard_host.h"
#include "manager/manager_handle.h"
#include "net/list_update.h"
#include "net/lists_wiring.h"
#include "net/net_wiring.h"
#include "net/update_check.h"
#include "platform/large_pages.h"
#include "platform/system_tcp_provider.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

// The update check, the web links and the IP tools speak through the program's one
// message sink, so an unattended run never waits for an answer.
class SinkMessageBoxes final : public tq::net::MessageBoxes {
public:
    explicit SinkMessageBoxes(tq::MessageSink& sink) : sink_(sink) {}
    void information(const QString& title, const QString& text) override { sink_.showMessage(title, text); }

private:
    tq::MessageSink& sink_;
};

QStringList rawArguments(int argc, char** argv) {
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    return raw;
}

} // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    // --help and --version answer without a display, a lock file or a window.
    if (tq::commandLineEndsProgram(rawArguments(argc, argv), false, &exitCode)) return exitCode;
    tq::platform::installLargePageAdvice();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(tq::kProgramVersion));
    // Unknown options end the program before any lock file or window exists.
    if (tq::commandLineEndsProgram(QApplication::arguments(), true, &exitCode)) return exitCode;
    // The window hides itself and the notice window can be the last one closed:
    // only the quit steps end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    // A link on the command line is recognised and nothing of it is used.
    const tq::ProgramOptions options =
        tq::commandLineIsLink(args) ? tq::parseProgramOptions({args.value(0)}) : tq::parseProgramOptions(args);
    const QString exeFolder = QApplication::applicationDirPath();
    const QString folder = tq::resolveProgramFolder(options.programFolder, exeFolder);
    // An installed program keeps its files in the user's data folder; the first start
    // there begins with the sample blocklist the package ships.
    const bool inDataFolder = QDir(folder) != QDir(exeFolder);
    if (inDataFolder) tq::seedBlocklist(folder, tq::installedSampleBlocklist(exeFolder));

    // A second start calls up the first and ends before any window or icon exists.
    tq::SingleInstance instance(folder);
    if (!tq::claimInstance(instance, folder)) return 0;

    // The main window and the guard over the one table; the kernel blocks for them
    // when the service answers. Long loops show progress and turn the event loop about
    // every 15 ms, not every few rows.
    tq::YieldThrottle throttle(&tq::YieldThrottle::steadyNow);
    tq::RangeTable table;
    tq::MainWindow window({.programFolder = folder,
                           .notificationArea = QSystemTrayIcon::isSystemTrayAvailable(),
                           .throttle = &throttle});
    const auto provider = tq::platform::makeSystemTcpProvider();
    const tq::SystemClock clock;
    // Desktop notifications for the first block of a new range or process. Their
    // "Allow for 1 hour" allows as the status box does (given below, with the lists).
    tq::DesktopNotes notes({.enabled = [&] { return window.optionOn(tq::Option::DesktopNotes); },
                            .nowMs =
                                [] {
                                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
                                },
                            .balloon = [&](const QString& title,
                                           const QString& text) { window.showTrayMessage(title, text); },
                            .channel = tq::makeDesktopNoteChannel()});
    tq::GuardWiring guard(*provider, table, window, folder, clock);
    guard.setDesktopNotes(&notes);
    window.setTable(&table);
    window.setGuard(&guard);
#ifdef TQ_HAVE_SERVICE_LINK
    tq::ServiceWiring service(table, guard, window);
#endif

    // Messages, the registry and autostart. A log-in start and a clicked link must find
    // the same folder as this start.
    tq::QtMessageSink messageBoxes(&window);
    tq::StderrMessageSink written;
    tq::MessageSink& messages = options.unattended ? static_cast<tq::MessageSink&>(written) : messageBoxes;
    SinkMessageBoxes boxes(messages);
    const auto registry = tq::makeSystemRegistry(tq::launchArgumentsFor(folder, tq::defaultProgramFolder(exeFolder)));
    tq::RegistryWriter reg(*registry, messages);
    tq::Autostart autostart(reg, QApplication::applicationFilePath(), [] { QCoreApplication::processEvents(); });
    window.setAutostartHook([&](bool on) { autostart.apply(on); });

    // Every way out: the log, the settings, the icon, then the process ends at once.
    tq::ShutdownWiring protection(window, app, [&] {
        // A check still waiting for the server would leave its files behind.
        tq::net::removeUpdateCheckFiles();
        if (!options.stateFile.isEmpty()) tq::writeStateFile(window, options.stateFile);
        instance.release();
        tq::endProcessNow();
    });

    // Subscribed lists and the allow-list, the blocklist manager, and the network side
    // (web pages, the update check, the IP tools).
    tq::net::ListsWiring lists(folder, {.reload = [&] { return window.reloadBlocklist().opened; },
                                        .refresh = [&] { return window.refreshBlocklist().opened; },
                                        .status = [&](const QString& line) { window.appendStatusLine(line); },
                                        .allowList = [&](const tq::AddressSet* allowed) {
                                            guard.pass().setAllowList(allowed);
#ifdef TQ_HAVE_SERVICE_LINK
                                            service.setAllowList(allowed);
#endif
                                        },
                                        .autoUpdateOn = [&] { return window.optionOn(tq::Option::AutoUpdate); },
                                        .trayNote = [&](const QString& note) { window.setTrayNote(note); }});
    // "Allow ..." where a refusal is shown: the address alone, or the narrowest range of
    // the table holding it; the allow-list line is named after that range.
    const tq::AllowSink allow = [&](const tq::AllowRequest& request) {
        tq::Span span{request.address, request.address};
        std::string name = "Allowed from Thornquill";
        if (const auto held = tq::narrowestRangeHolding(table, request.address)) {
            name = held->name;
            if (request.wholeRange) span = held->span;
        }
        lists.allow(span, request.length, name);
    };
    notes.setAllowSink(allow);
    window.setAllowHooks(allow, [&](std::uint32_t address) {
        const auto held = tq::narrowestRangeHolding(table, address);
        return held ? QString::fromStdString(held->name) : QString();
    });
    tq::ManagerHandle manager({.table = &table,
                               .programFolder = folder,
                               .icon = window.windowIcon(),
                               .reload = [&] { return lists.reloadAfterUseList(); },
                               .yield = [&] { window.yield(); },
                               .loadBegins = [&] { window.beginTableFill(); },
                               .loadEnds = [&] { window.endTableFill(); },
                               .throttle = &throttle,
                               .showLists = [&] { lists.showLists(); },
                               .showAllow = [&] { lists.showAllow(); },
                               .listUpdateRunning = [] { return tq::net::listUpdateRunning(); },
                               .takeWaitingList = [&] { window.takeWaitingList(); },
                               .dropWaitingList = [&] { window.dropWaitingList(); },
                               .listsInUse = [&] { return lists.inUse(); },
                               .useListWithLists = [&](const tq::RangeTable& t, const auto& allowRemoved) {
                                   return lists.useList(t, allowRemoved);
                               }});
    tq::net::NetWiring network(folder, boxes, lists,
                           {.listVersion = [&] { return window.listVersion(); },
                            .storeListVersion = [&](const QString& version) { window.storeListVersion(version); },
                            .reload = [&] { return window.reloadBlocklist().opened; },
                            .statusNow = [&](const QString& line) {
                                window.appendStatusLine(line);
                                window.flushStatusView();
                            }});

    // The main window's entries for them.
    window.setManagerHooks({.firstUse = [&] { manager.tableFirstUse(); },
                            .status = [&](std::string_view text) { manager.setStatus(text); },
                            .hide = [&] { manager.hide(); },
                            .holdsDraft = [&] { return manager.holdsDraft(); },
                            .listWaiting = [&] { manager.showListWaiting(); },
                            .tableMatchesFile = [&] { manager.tableMatchesFile(); }});
    const tq::net::WebSites sites = tq::net::WebSites::fromBuild();
#ifdef TQ_HAVE_HISTORY
    // The History window over the history the guard writes, made on first use; one of it.
    std::unique_ptr<tq::HistoryWindow> history;
    const auto showHistory = [&] {
        if (!history)
            history = std::make_unique<tq::HistoryWindow>(tq::HistoryWindow::Setup{
                .database = tq::historyFileIn(folder), .icon = window.windowIcon(), .allow = allow});
        history->present();
    };
#else
    const auto showHistory = [] {};
#endif
    window.setMenuHooks({.showBlocklist = [&] { manager.showBlocklist(); },
                         .importActive = [&] { manager.importActive(); },
                         .showIpTools = [&] { network.showIpTools(); },
                         .showHistory = showHistory,
                         .openWebPage = [&](const QString& address) { network.openWebPage(address); },
                         .sites = {sites.homepage.toStdString(), sites.mirror.toStdString(),
                                   sites.forum.toStdString(), sites.paypal.toStdString(),
                                   sites.paypalAccount.toStdString()}});
    window.setOpenDocument([&](const QString& file) { network.openFile(file); });
    window.setUpdateCheckHook([&] { network.checkForUpdates(); });

    // Ctrl-C and SIGTERM are close requests like any other.
    const tq::QuitSignals endSignals([&] { window.close(); });

    // Start: the first load, then what had to wait for it.
    tq::WindowStartupHost host(window);
    if (!tq::runStartup(host, reg, messages, {args, QApplication::applicationFilePath(), folder})) {
        instance.release();
        return 1;
    }
#ifdef TQ_HAVE_SERVICE_LINK
    service.firstLoadDone();
#endif
    if (inDataFolder) window.appendStatusLine(QStringLiteral("Program folder: ") + QDir::toNativeSeparators(folder));

    if (!options.screenshotDir.isEmpty()) {
        QTimer::singleShot(300, &window, [&] {
            if (!tq::renderScreenshots(window, options.screenshotDir))
                std::fprintf(stderr, "thornquill: screenshots could not be written\n");
            protection.quit();
        });
    }
    if (options.quitAfterMs >= 0) QTimer::singleShot(options.quitAfterMs, &window, [&] { window.close(); });
    return app.exec();
}
