// The windows against the command-line tool on one generated list: a load through the
// main window (start to manager hidden) against `tqtool load`, Save from the manager
// against the export part of `tqtool export`, and every long command of the manager (sort
// by each column, search, Exclude An IP, Remove Duplicates, Save, Open, Import Active, Use
// List), each with the longest time the window went without turning its event loop (its
// answer time to input) beside the goal of 100 ms.
//
//   tq_window_bench LIST TQTOOL WORKDIR
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "app/main_window.h"
#include "core/ip_address.h"
#include "core/range_table.h"
#include "core/yield_throttle.h"
#include "manager/manager_window.h"
#include "manager/manager_dialogs.h"
#include "manager/manager_handle.h"
#include "ui/range_columns.h"

namespace {

// Times the gaps between event-loop turns: a precise one-millisecond timer fires at every
// turn that comes a millisecond after the last. (A zero-interval timer would keep the loop
// spinning and take a core from the work a worker thread does meanwhile.)
class GapMeter {
public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // Milliseconds of the longest gap since start().
    double stop() {
        turn();
        timer_.stop();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    void turn() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

struct Timing {
    double seconds = std::numeric_limits<double>::infinity();
    double gapMs = 0;
};

// Best of `runs`, with the longest gap of all runs; `prepare` runs untimed before each.
Timing measure(int runs, GapMeter& gaps, const std::function<void()>& prepare, const std::function<void()>& work) {
    Timing t;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        QCoreApplication::processEvents();
        gaps.start();
        QElapsedTimer clock;
        clock.start();
        work();
        const double s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        QCoreApplication::processEvents();
        t.gapMs = std::max(t.gapMs, gaps.stop());
        t.seconds = std::min(t.seconds, s);
    }
    return t;
}

// Wall seconds of the fastest of three runs of a program.
double bestProgramRun(const QString& program, const QStringList& arguments) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        p.start(program, arguments);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            std::fprintf(stderr, "tq_window_bench: %s failed\n", qPrintable(program));
            return best;
        }
        best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    return best;
}

constexpr double kGapGoalMs = 100.0;

// One operation: its best time and its longest gap beside the gap goal.
void line(const char* what, const Timing& t) {
    std::printf("  %-34s %7.3f s   longest gap %7.1f ms   %s\n", what, t.seconds, t.gapMs,
                t.gapMs <= kGapGoalMs ? "(goal <= 100 ms met)" : "(goal <= 100 ms MISSED)");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 4) {
        std::fprintf(stderr, "usage: tq_window_bench LIST TQTOOL WORKDIR\n");
        return 2;
    }
    const QString list = QString::fromLocal8Bit(argv[1]);
    const QString tqtool = QString::fromLocal8Bit(argv[2]);
    const QString folder = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    QDir().mkpath(folder);
    const QString active = QDir(folder).filePath(QStringLiteral("thornset.p2p"));
    QFile::remove(active);
    QFile::remove(QDir(folder).filePath(QStringLiteral("TQ2Config.p2p")));
    if (!QFile::copy(list, active)) {
        std::fprintf(stderr, "tq_window_bench: cannot copy %s\n", argv[1]);
        return 1;
    }

    // The program's own wiring, without the guard (no connections to look at here).
    tq::YieldThrottle throttle(&tq::YieldThrottle::steadyNow);
    tq::RangeTable table;
    tq::MainWindow::Options options;
    options.programFolder = folder;
    options.notificationArea = false;
    options.throttle = &throttle;
    tq::MainWindow window(options);
    window.setTable(&table);
    tq::ManagerHandle manager({&table, folder, window.windowIcon(), [&] { return window.reloadBlocklist().opened; },
                               [&] { window.yield(); }, {}, {}, nullptr, &throttle, {}, {}, {}, {}, {}, {}, {}});
    window.setManagerHooks({[&] { manager.tableFirstUse(); }, [&](std::string_view text) { manager.setStatus(text); },
                            [&] { manager.hide(); }, {}, {}, {}});
    window.show();
    GapMeter gaps;

    std::printf("== The window against tqtool on %s\n", argv[1]);
    const Timing load = measure(3, gaps, {}, [&] { window.reloadBlocklist(); });
    const std::size_t rows = table.count();
    const double toolLoad = bestProgramRun(tqtool, {QStringLiteral("load"), list});
    const double loadRatio = load.seconds / toolLoad;
    std::printf("  load, %zu ranges: window %.3f s, tqtool load %.3f s, ratio %.2f %s\n", rows, load.seconds, toolLoad,
                loadRatio, loadRatio <= 1.2 ? "(goal <= 1.2 met)" : "(goal <= 1.2 MISSED)");
    line("load", load);

    tq::ManagerWindow& form = manager.window();
    form.show();
    const QString saved = QDir(folder).filePath(QStringLiteral("saved.p2p"));
    form.saveDialog = [&](const QString&, const QString&, const QString&) { return saved; };
    const Timing save = measure(3, gaps, {}, [&] { form.menuEntry(QStringLiteral("fileSave"))->trigger(); });
    const double toolExport =
        bestProgramRun(tqtool, {QStringLiteral("export"), QStringLiteral("tq"), list, QDir(folder).filePath(QStringLiteral("tool.p2p"))});
    const double toolExportPart = std::max(toolExport - toolLoad, 1e-3);
    std::printf("  save, %zu rows: window %.3f s, tqtool export %.3f s of which the export %.3f s, ratio %.2f\n", rows,
                save.seconds, toolExport, toolExportPart, save.seconds / toolExportPart);

    std::printf("== The manager's commands on %zu rows (the window answers input within 100 ms)\n", rows);
    line("Save", save);
    double longestGap = std::max(load.gapMs, save.gapMs);
    for (int column = 0; column < tq::kColumnCount; ++column) {
        const std::string what = std::string("column sort ") + tq::kColumnCaptions[column];
        // From another order each time, so every run sorts for real.
        const Timing t = measure(3, gaps, [&] { form.columnClick(column == 0 ? 5 : 0); },
                                 [&] { form.columnClick(column); });
        line(what.c_str(), t);
        longestGap = std::max(longestGap, t.gapMs);
    }

    // Search: a name no row holds (the scan reads every name), Find Next the same way, and
    // an address while the view is in name order (the halving path fails, the scan finds it).
    tq::SearchDialog* search = form.searchDialog();
    form.message = [](const QString&) {};
    search->showCentred();
    search->queryBox->setText(QStringLiteral("no range has this name"));
    search->byName->setChecked(true);
    const Timing findName = measure(3, gaps, {}, [&] { search->findButton->click(); });
    line("Find, name (no match)", findName);
    const Timing findNext = measure(3, gaps, [&] { form.rangeList()->clearSelection(); form.searchPosition = 1; },
                                    [&] { search->findNextButton->click(); });
    line("Find Next, name (no match)", findNext);
    const Timing findAddress = measure(3, gaps,
                                       [&] {
                                           form.columnClick(0);
                                           const std::size_t pos = table.count() - 1;
                                           search->queryBox->setText(
                                               QString::fromStdString(tq::addressText(table.startKeyNumber(pos))));
                                           search->byAddress->setChecked(true);
                                       },
                                       [&] { search->findButton->click(); });
    line("Find, address in name order", findAddress);
    search->close();
    longestGap = std::max({longestGap, findName.gapMs, findNext.gapMs, findAddress.gapMs});
    tq::ExcludeDialog* exclude = form.excludeDialog();
    const Timing excl = measure(3, gaps,
                                [&] {
                                    const std::size_t pos = table.count() / 2;
                                    const std::int64_t a = (table.startKeyNumber(pos) + table.endKeyNumber(pos)) / 2;
                                    form.columnClick(3);
                                    exclude->showCentred();
                                    exclude->addressBox->setText(QString::fromStdString(tq::addressText(a)));
                                },
                                [&] { exclude->excludeButton->click(); });
    line("Exclude An IP (split)", excl);
    longestGap = std::max(longestGap, excl.gapMs);
    const Timing dupes = measure(1, gaps, {}, [&] { form.removeDuplicatesCommand(); });
    line("Remove Duplicates", dupes);
    longestGap = std::max(longestGap, dupes.gapMs);

    // Open and Import Active read the list again; Use List writes thornset.p2p and reloads it.
    form.openDialog = [&] { return list; };
    const Timing open = measure(3, gaps, {}, [&] { form.menuEntry(QStringLiteral("fileOpen"))->trigger(); });
    line("Open", open);
    const Timing import = measure(3, gaps, {}, [&] { form.menuEntry(QStringLiteral("fileImportActive"))->trigger(); });
    line("Import Active", import);
    const Timing useList = measure(3, gaps, [&] { form.show(); }, [&] { form.useListConfirmed(); });
    line("Use List (write and reload)", useList);
    longestGap = std::max({longestGap, open.gapMs, import.gapMs, useList.gapMs});
    std::printf("  longest gap between event-loop turns, all of the above: %.1f ms (goal <= 100 ms)\n", longestGap);
    std::fflush(stdout);
    return 0;
}
