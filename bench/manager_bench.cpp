// The manager's commands on a million-row table, with the window and its list
// attached and shown (offscreen), as the user meets them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "manager/manager_window.h"
#include "manager/manager_dialogs.h"
#include "ui/range_edits.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

constexpr std::size_t kRows = 1000000;

// A million ranges in random order, one in twenty repeated (same ends, another name).
void fillMillion(tq::RangeTable& t) {
    t.clear();
    t.setVisible(false);
    std::mt19937 rng(7);
    // Integer division gives 4026 addresses per slot. A range ends 2013 after its start, which
    // leaves 2012 free addresses before the next, so different slots never overlap. The last slot
    // starts at 16777216 + 999999 * 4026 = 4042773190, still within 32 bits.
    const std::uint64_t stride = 0xF0000000ull / kRows;
    std::vector<std::uint32_t> order(kRows);
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The generator is local and has a fixed seed, so each refill gives the same order.
    std::shuffle(order.begin(), order.end(), rng);
    t.setSorted(false);
    for (std::size_t k = 0; k < kRows; ++k) {
        // Every twentieth row takes the slot of the row before it: rows 18 and 19 both use
        // order[18], and order[19] is left out. That makes 50000 repeats in the million.
        const std::uint32_t i = (k % 20 == 19) ? order[k - 1] : order[k];
        const auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride);
        const auto e = static_cast<std::uint32_t>(s + stride / 2);
        t.addRange("Synthetic Networks range " + std::to_string(k), tq::addressText(s), tq::addressText(e));
    }
    t.setVisible(true);
}

// The table and the window working on it, kept together. Members are destroyed in reverse order,
// so the form goes before the table it points to; keep the table declared first.
struct Window {
    tq::RangeTable table;
    std::unique_ptr<tq::ManagerWindow> form;
    Window() {
        tq::ManagerWindow::Setup setup;
        setup.table = &table;
        setup.yield = [] { QCoreApplication::processEvents(); };
        form = std::make_unique<tq::ManagerWindow>(setup);
        form->message = [](const QString&) {};
        form->show();
        // Filled only after the form is shown, so the window is already attached while the rows
        // arrive.
        fillMillion(table);
        QCoreApplication::processEvents();
    }
};

// Made on first use, gone before the application object is (a window may not
// outlive it).
std::unique_ptr<Window>& windowSlot() {
    static std::unique_ptr<Window> w;
    return w;
}

// All benchmarks share this one window, so edits made by one are still in the table when the next
// starts, unless that one refills it.
Window& window() {
    auto& w = windowSlot();
    if (!w) w = std::make_unique<Window>();
    return *w;
}

// A header click on the column given, the list coming from another order.
void BM_ColumnSort(benchmark::State& state) {
    Window& w = window();
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Sorts by a different column off the clock, so the timed click always changes the sort
        // column. For the registered arguments 0, 1 and 5 this is column 4; column 5 would serve
        // an argument of 4.
        w.form->columnClick(column == 4 ? 5 : 4);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        w.form->columnClick(column);
        // Events are run inside the timed part so that work the click leaves queued is counted as
        // well.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ColumnSort)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_RemoveDuplicates(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass has already taken the repeats out, so each pass needs a fresh fill
        // before the timer resumes.
        fillMillion(w.table);
        w.table.setSortColumn(0);
        w.table.setSorted(true);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        w.form->removeDuplicatesCommand();
        QCoreApplication::processEvents();
    }
    // The fill makes exactly kRows rows, so the difference is what the last pass removed.
    state.counters["removed"] = static_cast<double>(kRows - w.table.count());
}
BENCHMARK(BM_RemoveDuplicates)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExcludeSplit(benchmark::State& state) {
    Window& w = window();
    const int column = static_cast<int>(state.range(0));
    tq::ExcludeDialog* f = w.form->excludeDialog();
    for (auto _ : state) {
        state.PauseTiming();
        // An address inside a range near the middle, so the range is split in two.
        const std::size_t pos = w.table.count() / 2;
        const std::int64_t a = (w.table.startKeyNumber(pos) + w.table.endKeyNumber(pos)) / 2;
        w.form->columnClick(column);
        f->showCentred();
        f->addressBox->setText(QString::fromStdString(tq::addressText(a)));
        state.ResumeTiming();
        f->excludeButton->click();
        QCoreApplication::processEvents();
    }
}
// In start-key order (where the guard's look-ups keep the list) and in name order.
BENCHMARK(BM_ExcludeSplit)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AddNewRange(benchmark::State& state) {
    Window& w = window();
    tq::AddRangeDialog* f = w.form->addRangeDialog();
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the list in the same sort column before each add, off the clock.
        w.form->columnClick(3);
        f->showCentred();
        f->nameBox->setText(QStringLiteral("Added"));
        f->firstBox->setText(QStringLiteral("5.6.7.8"));
        f->lastBox->setText(QStringLiteral("5.6.7.9"));
        state.ResumeTiming();
        f->addButton->click();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_AddNewRange)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindNextByNameToTheEnd(benchmark::State& state) {
    Window& w = window();
    tq::SearchDialog* f = w.form->searchDialog();
    f->showCentred();
    f->byName->setChecked(true);
    // No name given to a row in these benchmarks contains this text, so the search finds no hit to
    // stop at.
    f->queryBox->setText(QStringLiteral("no such name"));
    for (auto _ : state) {
        w.form->rangeList()->clearSelection();
        // Selection and position are put back on each pass, so every search starts from the same
        // place and not where the last one stopped. Here the reset is part of the timed work.
        w.form->searchPosition = 1;
        f->findNextButton->click();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FindNextByNameToTheEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindNextByNameLastRow(benchmark::State& state) {
    Window& w = window();
    tq::SearchDialog* f = w.form->searchDialog();
    f->showCentred();
    f->byName->setChecked(true);
    for (auto _ : state) {
        state.PauseTiming();
        // Positions count from 1 here, so count() itself is the last row. The query below differs
        // in case from this name, so the hit relies on the search ignoring case.
        w.table.setField(w.table.count(), tq::Column::Name, "Needle at the end");
        f->queryBox->setText(QStringLiteral("NEEDLE"));
        w.form->rangeList()->clearSelection();
        w.form->searchPosition = 1;
        state.ResumeTiming();
        f->findNextButton->click();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FindNextByNameLastRow)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The slot is a static and would otherwise be destroyed after main returns, when the local app
    // is already gone.
    windowSlot().reset();
    return 0;
}
