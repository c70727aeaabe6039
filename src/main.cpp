// Builds the program's object graph and runs the event loop.
#include "app/frm_main.h"
#include "app/guard_wiring.h"
#include "app/program_options.h"
#include "app/quit_signals.h"
#include "app/review.h"
#include "core/range_table.h"
#include "guard/guard_host.h"
#include "platform/system_tcp_provider.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window hides itself and the notice window can be the last one closed:
    // only the quit steps end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const tq::ProgramOptions options = tq::parseProgramOptions(QApplication::arguments());

    tq::frmMain::Options windowOptions;
    windowOptions.programFolder = tq::resolveProgramFolder(options.programFolder, QApplication::applicationDirPath());
    windowOptions.notificationArea = QSystemTrayIcon::isSystemTrayAvailable();

    tq::RangeTable table;
    tq::frmMain window(windowOptions);
    const auto provider = tq::platform::makeSystemTcpProvider();
    const tq::SystemClock clock;
    tq::GuardWiring guard(*provider, table, window, windowOptions.programFolder, clock);
    window.setTable(&table);
    window.setGuard(&guard);

    // Ctrl-C and SIGTERM are close requests like any other.
    const tq::QuitSignals endSignals([&] { window.close(); });

    if (!options.stateFile.isEmpty())
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &window,
                         [&] { tq::writeStateFile(window, options.stateFile); });

    // Start-up: the load (banner, table, first pass, poll timer, settings), then the tip.
    if (!window.RELOADED().opened) {
        std::fprintf(stderr, "thornquill: cannot open %s\n",
                     qPrintable(windowOptions.programFolder + QStringLiteral("/thornset.p2p")));
        window.ShellIcon1().setVisible(false);
        return 1;
    }
    window.ShellIcon1().setToolTipText("Thornquill v1.99");

    if (!options.screenshotDir.isEmpty()) {
        QTimer::singleShot(300, &window, [&] {
            const bool ok = tq::renderScreenshots(window, options.screenshotDir);
            if (!ok) std::fprintf(stderr, "thornquill: screenshots could not be written\n");
            window.quitSteps();
        });
    }
    if (options.quitAfterMs >= 0) QTimer::singleShot(options.quitAfterMs, &window, [&] { window.quitSteps(); });
    return app.exec();
}
