// A refusal storm through the window: kernel refusals reported to the main window (status
// box, notice, log, refusal history) at a steady rate, while the event loop's longest gap
// (its answer time to input) is measured. Each rate runs once with the history kept and
// once without it (the yardstick), so the history's own cost shows.
//
//   tq_history_storm WORKDIR [SECONDS]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/guard_wiring.h"
#include "app/main_window.h"
#include "core/range_table.h"
#include "guard/guard_host.h"
#include "history/history_store.h"
#include "platform/fake/fake_tcp_provider.h"
#include "ui/process_priority.h"
#include "ui/tray_icon.h"
#include "../tests/app/window_fakes.h"

namespace {

using tq::test::NoPriority;
using tq::test::NoTray;

struct Result {
    double longestGapMs = 0;
    double sentPerSecond = 0;
    long long sent = 0;
    long long rows = -1; // -1: no history kept
};

// Sends `perSecond` refusals for `seconds` from a 10 ms timer, each from its own flow.
Result storm(const QString& folder, bool keepHistory, int perSecond, int seconds) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile list(folder + QStringLiteral("/thornset.p2p"));
    if (!list.open(QIODevice::WriteOnly)) return {};
    list.write("Storm net:10.0.0.0-10.255.255.255\r\n");
    list.close();
    // A folder in its place keeps the history from opening: the yardstick run.
    if (!keepHistory) QDir().mkpath(folder + QStringLiteral("/history.sqlite"));

    NoTray tray;
    NoPriority priority;
    tq::platform::FakeTcpProvider provider;
    tq::SystemClock clock;
    tq::RangeTable table;
    tq::MainWindow::Options o;
    o.programFolder = folder;
    o.trayBackend = &tray;
    o.priority = &priority;
    tq::MainWindow window(o);
    auto guard = std::make_unique<tq::GuardWiring>(provider, table, window, folder, clock);
    window.setTable(&table);
    window.setGuard(guard.get());
    window.reloadBlocklist();

    QElapsedTimer clockNs;
    qint64 last = 0, longest = 0;
    QTimer gap;
    gap.setInterval(0);
    QObject::connect(&gap, &QTimer::timeout, [&] {
        const qint64 now = clockNs.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    std::uint32_t sent = 0;
    const std::uint32_t total = static_cast<std::uint32_t>(perSecond) * static_cast<std::uint32_t>(seconds);
    QTimer feed;
    feed.setInterval(10);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // Catch up to the rate the elapsed time asks for.
        const auto due = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(clockNs.nsecsElapsed()) *
                                                            static_cast<std::uint64_t>(perSecond) / 1'000'000'000ull);
        for (; sent < due; ++sent)
            guard->reportKernelBlock(0x0A000000u + sent, 443, false, "tcp", 4242, "storm");
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000 + 200, &loop, &QEventLoop::quit);
    clockNs.start();
    gap.start();
    feed.start();
    loop.exec();
    feed.stop();
    gap.stop();
    Result r;
    r.longestGapMs = static_cast<double>(longest) / 1e6;
    r.sentPerSecond = sent / (static_cast<double>(clockNs.nsecsElapsed()) / 1e9);
    r.sent = sent;
    guard.reset(); // the history's writer stores what waits
    if (keepHistory) {
        const auto store = tq::history::Store::open(QFile::encodeName(folder + QStringLiteral("/history.sqlite"))
                                                        .toStdString());
        r.rows = store ? store->rowCount() : 0;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tq_history_storm WORKDIR [SECONDS]\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::printf("== Refusal storm through the window, %d s a run (kernel refusals: status box, log, history)\n",
                seconds);
    std::printf("%-12s %-10s %14s %12s %14s %12s\n", "rate", "history", "sent/s", "sent", "longest gap",
                "rows kept");
    for (const int rate : {10'000, 30'000}) {
        for (const bool keep : {false, true}) {
            const Result r = storm(work + QStringLiteral("/storm"), keep, rate, seconds);
            std::printf("%-12d %-10s %14.0f %12lld %11.1f ms %12lld\n", rate, keep ? "kept" : "none",
                        r.sentPerSecond, r.sent, r.longestGapMs, r.rows);
            std::fflush(stdout);
        }
    }
    QDir(work + QStringLiteral("/storm")).removeRecursively();
    return 0;
}
