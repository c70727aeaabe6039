/*
 * Drives the list manager window and its dialogs through real widgets, with Google Test and Qt's
 * test helpers, and checks the outcome in a RangeTable that the window and the test share. The
 * Manager fixture wires the window to counters and message lists in place of the application, so a
 * test can read what a command wrote, showed or reloaded. Code that must act in the middle of a
 * command goes in by two ways: onYield runs at the command's yields, and WorkHold stops the worker
 * until a timer on the window thread releases it. Table positions count from 1 and model rows from
 * 0, and the fixture's helpers convert between them. The last tests cover the file dialogs and two
 * optional menu entries without the fixture.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QColor>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "core/ip_address.h"
#include "core/blocklist_reload.h"
#include "manager/file_dialogs.h"
#include "manager/manager_window.h"
#include "manager/manager_dialogs.h"
#include "manager/manager_handle.h"
#include "manager/range_table_model.h"
#include "manager_test_util.h"
#include "../support/write_faults.h"

using tq::Column;
using tq::ManagerWindow;
using tq::RangeTable;
using tqtest::Row;

namespace {

// A file that cannot be opened gives the text "<missing>", so a comparison can tell it from an
// existing empty file, which gives an empty string. The bytes come back unchanged, CR LF included,
// because the file is not opened in text mode.
std::string readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

// Gives each test a fresh folder, table and window, and records the callbacks the window makes.
// The table is declared before the window that points at it, so it is also destroyed after it.
class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        ManagerWindow::Setup setup;
        setup.table = &table;
        setup.programFolder = dir.path();
        // The file is read at the moment of the reload, not after the command, so a test can show
        // that the list was completely written before the reload began. The return value plays the
        // part of "the file could be opened".
        setup.reload = [this] {
            ++reloads;
            fileAtReload = readFile(activePath());
            return reloadOpens;
        };
        // The hook runs inside the command that yields, so whatever a test puts in onYield
        // re-enters the window while that command is still on the stack.
        setup.yield = [this] {
            ++yields;
            if (onYield) onYield();
        };
        // Begin and end move one counter up and down. A test expects 1 inside a load and 0 after
        // it, also when the load failed or was never started.
        setup.loadBegins = [this] { ++loadDepth; };
        setup.loadEnds = [this] { --loadDepth; };
        form = std::make_unique<ManagerWindow>(setup);
        // Collecting the texts lets a test check both how many messages a command gave and what
        // they said.
        form->message = [this](const QString& text) { messages << text; };
        // A fixed time keeps output that may carry the clock's value the same from run to run.
        form->clock = [] { return tq::LocalTime{2004, 5, 6, 7, 8, 9}; };
        // In Fatal mode Qt's model tester aborts the run at the first inconsistent index, row
        // count or change signal. Every fixture test therefore also checks the model's signalling,
        // even where it makes no statement about the model.
        tester = std::make_unique<QAbstractItemModelTester>(&form->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        QObject::connect(form.get(), &ManagerWindow::statusChanged, [this](const QString& s) { statuses << s; });
    }
    // The tester watches a model that belongs to the window, so it goes first. The window goes
    // next, while the table and the members its callbacks write to still exist.
    void TearDown() override {
        tester.reset();
        form.reset();
    }
    QString activePath() const { return dir.filePath(QStringLiteral("thornset.p2p")); }
    // Takes a model row from 0 and reads table position row + 1, so name(0) is the range at
    // position 1.
    std::string name(int row) const { return table.field(static_cast<std::size_t>(row) + 1, Column::Name); }
    // Reads the text colour of the row's first cell. The result is an invalid QVariant for a row
    // that carries no mark, which is how tests see that the red of a found row is gone.
    QVariant colour(int row) const { return form->model().data(form->model().index(row, 0), Qt::ForegroundRole); }
    // Replaces the selection by one whole row through the selection model, without a mouse click,
    // so it also works while the window is not shown.
    void select(int row) {
        form->rangeList()->selectionModel()->select(form->model().index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QTemporaryDir dir;
    RangeTable table;
    std::unique_ptr<ManagerWindow> form;
    std::unique_ptr<QAbstractItemModelTester> tester;
    int reloads = 0;
    bool reloadOpens = true;
    // The active list as it stood at the latest reload. It is empty until the first one.
    std::string fileAtReload;
    int yields = 0;
    int loadDepth = 0; // imports mark a load of the active table, so guard ticks wait
    // Empty by default. A test that captures its own locals by reference here must make sure no
    // yield comes after they have gone out of scope.
    std::function<void()> onYield;
    QStringList messages;
    QStringList statuses;
};

// Three rows whose given order is neither by name nor by address. beta and Alpha both hold 10
// addresses and gamma holds 6, so a sort by size has a tie in it and shows whether equal rows keep
// their order.
const std::vector<Row> kThree = {{"beta", "10.0.0.0", "10.0.0.9"}, {"Alpha", "9.0.0.0", "9.0.0.9"}, {"gamma", "11.0.0.0", "11.0.0.5"}};

} // namespace

TEST_F(Manager, ModelShowsTheTableItself) {
    tqtest::fill(table, kThree);
    ASSERT_EQ(form->model().rowCount(), 3);
    ASSERT_EQ(form->model().columnCount(), 6);
    const QStringList captions = {QStringLiteral("Range Name"), QStringLiteral("Start IP"), QStringLiteral("End IP"),
                                  QStringLiteral("Start IP Long"), QStringLiteral("End IP Long"), QStringLiteral("Size")};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(form->model().headerData(c, Qt::Horizontal).toString(), captions[c]);
    const QStringList row = {QStringLiteral("beta"), QStringLiteral("10.0.0.0"), QStringLiteral("10.0.0.9"),
                             QStringLiteral("0167772160"), QStringLiteral("0167772169"), QStringLiteral("0000000010")};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(form->model().data(form->model().index(0, c)).toString(), row[c]);
    // An edit of the table shows at once.
    table.setField(1, Column::Name, "edited");
    EXPECT_EQ(form->model().data(form->model().index(0, 0)).toString(), QStringLiteral("edited"));
}

// A click on an address column sorts by its key column instead: 1 becomes 3 and 2 becomes 4, while
// the name and size columns sort by themselves. The cases run one after another on the same table,
// so each starts from the order the one before it left.
TEST_F(Manager, ColumnClicksAndTheGuardsLookup) {
    tqtest::fill(table, kThree);
    struct Case {
        int column;
        int sortColumn;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, 0, {"Alpha", "beta", "gamma"}},
        {1, 3, {"Alpha", "beta", "gamma"}}, // 9.0.0.0 before 10.0.0.0: by key, not by text
        {2, 4, {"Alpha", "beta", "gamma"}},
        {5, 5, {"gamma", "Alpha", "beta"}}, // equal sizes keep their order
        {5, 5, {"gamma", "Alpha", "beta"}}, // a second click sorts the same way
    };
    for (const Case& c : cases) {
        form->columnClick(c.column);
        EXPECT_EQ(table.sortColumn(), c.sortColumn);
        EXPECT_TRUE(table.sorted());
        EXPECT_EQ((std::vector<std::string>{name(0), name(1), name(2)}), c.names) << c.column;
    }
    // The header click goes the same way.
    QTest::mouseClick(form->rangeList()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(form->rangeList()->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(table.sortColumn(), 0);
    // An address look-up needs start-key order, so it re-sorts a table that stands in name order,
    // and the view changes with it. These rows have the same order by name and by key, so the sort
    // column is what shows the change.
    EXPECT_EQ(table.findRangeName("10.0.0.3"), "beta");
    EXPECT_EQ(table.sortColumn(), 3);
    EXPECT_EQ((std::vector<std::string>{name(0), name(1), name(2)}), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

// gamma moves from row 2 to row 0 because its 6 addresses are fewer than the 10 of the others.
// Both the selection and the red mark must move with the range and not stay at the row number.
TEST_F(Manager, SelectionAndFoundRowFollowTheirRowThroughASort) {
    tqtest::fill(table, kThree);
    // markRow takes a table position, so 3 here is row 2 for selectedRow().
    form->markRow(3); // gamma
    ASSERT_EQ(form->selectedRow(), 2);
    form->columnClick(5);
    EXPECT_EQ(form->selectedRow(), 0);
    EXPECT_EQ(name(form->selectedRow()), "gamma");
    EXPECT_EQ(form->model().foundRow(), 0);
    EXPECT_EQ(colour(0).value<QColor>(), QColor(255, 0, 0));
    EXPECT_FALSE(colour(1).isValid());
}

// Delete works on the selection: with none, neither the key nor removeSelected() changes the
// table. Held modifiers do not matter, and the status line keeps its text although the number of
// ranges has changed.
TEST_F(Manager, DeleteKeyRemovesTheSelectedRowOnly) {
    tqtest::fill(table, kThree);
    // The list has to be shown before it can take the keyboard focus.
    form->show();
    form->rangeList()->setFocus();
    QTest::keyClick(form->rangeList(), Qt::Key_Delete);
    EXPECT_EQ(table.count(), 3u);
    form->removeSelected();
    EXPECT_EQ(table.count(), 3u);
    const QString before = form->statusText();
    select(1);
    QTest::keyClick(form->rangeList(), Qt::Key_Delete, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(tqtest::shown(table), (std::vector<std::string>{"beta:10.0.0.0-10.0.0.9", "gamma:11.0.0.0-11.0.0.5"}));
    EXPECT_EQ(form->statusText(), before);
    // After the first removal the rows are beta and gamma, so row 0 is now beta.
    select(0);
    form->menuEntry(QStringLiteral("editRemoveSelected"))->trigger();
    EXPECT_EQ(tqtest::shown(table), std::vector<std::string>{"gamma:11.0.0.0-11.0.0.5"});
}

// The name sort comes first so that the expected file differs from the order the rows were filled
// in. Comparing fileAtReload and not the final file shows that writing came before reloading.
TEST_F(Manager, UseListWritesTheShownOrderThenReloads) {
    tqtest::fill(table, kThree);
    form->columnClick(0);
    // The menu entry opens the question and returns at once. Nothing is written until Yes is
    // clicked.
    form->menuEntry(QStringLiteral("fileUseList"))->trigger();
    tq::UseListDialog* confirm = form->useListDialog();
    ASSERT_TRUE(confirm->isVisible());
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Are you sure???"));
    confirm->yesButton->click();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(fileAtReload, "Alpha:9.0.0.0-9.0.0.9\r\nbeta:10.0.0.0-10.0.0.9\r\ngamma:11.0.0.0-11.0.0.5\r\n");
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: IDLE  (3 ranges)"));
}

// The hook clicks Yes again from inside the first click's own handling. One reload and 25 line
// ends in the file show that a nested click neither starts a second write nor cuts the first one
// short.
TEST_F(Manager, UseListIgnoresASecondYesWhileItWrites) {
    tqtest::fill(table, tqtest::numbered(25));
    form->showUseList();
    onYield = [this] { form->useListDialog()->yesButton->click(); };
    form->useListDialog()->yesButton->click();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(std::count(fileAtReload.begin(), fileAtReload.end(), '\n'), 25);
}

// No and Esc both close the question without effect. The active file did not exist before, so its
// absence afterwards shows that nothing was written.
TEST_F(Manager, UseListNoAndEsc) {
    tqtest::fill(table, kThree);
    form->showUseList();
    form->useListDialog()->noButton->click();
    EXPECT_FALSE(form->useListDialog()->isVisible());
    form->showUseList();
    QTest::keyClick(form->useListDialog(), Qt::Key_Escape);
    EXPECT_FALSE(form->useListDialog()->isVisible());
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(QFile::exists(activePath()));
}

// The table is empty here while an active file exists. Writing the empty table would wipe the list
// in use, so the command stops with one message, leaves the file byte for byte and does not
// reload, yet still closes the question.
TEST_F(Manager, UseListRefusesAnEmptyList) {
    tqtest::writeLines(activePath().toStdString(), {"kept:1.2.3.4-1.2.3.5"});
    form->showUseList();
    form->useListDialog()->yesButton->click();
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(readFile(activePath()), "kept:1.2.3.4-1.2.3.5\r\n");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("empty")));
    EXPECT_FALSE(form->useListDialog()->isVisible());
}

// The write succeeds and the reload reports that it could not open the file. The user must hear of
// it, since the reload did take place and its return value is the one sign of the failure.
TEST_F(Manager, UseListTellsWhenTheReloadCannotOpenTheFile) {
    tqtest::fill(table, kThree);
    reloadOpens = false;
    form->useListConfirmed();
    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("could not be opened")));
}

// A list update writes thornset.p2p when it ends: Use List meanwhile waits, then writes
// and reloads once the update is over.
TEST_F(Manager, UseListDuringAListUpdateWaitsForIt) {
    tqtest::fill(table, kThree);
    tqtest::writeLines(activePath().toStdString(), {"old:1.2.3.4-1.2.3.5"});
    bool running = true;
    // A second window on the same table, because the fixture's own window was built without a
    // listUpdateRunning callback.
    ManagerWindow::Setup setup;
    setup.table = &table;
    setup.programFolder = dir.path();
    // The count is raised first, so the comparison is true at each call and the reload reports
    // success.
    setup.reload = [this] { return ++reloads > 0; };
    setup.listUpdateRunning = [&running] { return running; };
    ManagerWindow other(setup);
    other.useListConfirmed();
    other.useListConfirmed(); // a second "Yes" while waiting queues nothing more
    EXPECT_EQ(other.statusText(), QStringLiteral("Status: USE LIST WAITS FOR THE LIST UPDATE..."));
    // The event loop runs for three retry periods, so the waiting command has had several chances
    // to start. The file and the reload count must still be untouched.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3 * ManagerWindow::kUseListRetryMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(readFile(activePath()), "old:1.2.3.4-1.2.3.5\r\n");
    // The window is not told that the update is over. It finds out when it asks listUpdateRunning
    // again at a later retry. The loop below ends at the first reload and gives up after five
    // seconds so that a failure cannot hang the run.
    running = false;
    t.restart();
    while (reloads == 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reloads, 1);
    EXPECT_NE(readFile(activePath()).find("beta:10.0.0.0-10.0.0.9"), std::string::npos);
    EXPECT_EQ(table.count(), 3u);
}

// The program folder does not exist, so the export fails before there is a new file. Reloading at
// that point would load something other than the list on screen, so the command reports the
// failure and stops, and the table keeps its three rows.
TEST_F(Manager, UseListDoesNotReloadWhatCouldNotBeWritten) {
    tqtest::fill(table, kThree);
    ManagerWindow::Setup setup;
    setup.table = &table;
    setup.programFolder = dir.filePath(QStringLiteral("no/such/folder"));
    setup.reload = [this] { return ++reloads > 0; };
    ManagerWindow other(setup);
    QStringList said;
    other.message = [&](const QString& text) { said << text; };
    other.useListConfirmed();
    EXPECT_EQ(reloads, 0);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(other.statusText().startsWith(QStringLiteral("Status: EXPORT FAILED - ")));
    EXPECT_EQ(table.count(), 3u);
}

// Use List and an export under the write faults: the active blocklist (and the export's
// old target) stay byte for byte, no temporary file is left, nothing is reloaded, and
// the status line says "Status: EXPORT FAILED - " and why.
TEST_F(Manager, WriteFaultsKeepTheActiveListAndAreShown) {
    tqtest::fill(table, kThree);
    const std::string oldList = "old:1.2.3.4-1.2.3.5\r\n";
    for (const auto fault : {tqtest::WriteFault::FullDisk, tqtest::WriteFault::ReadOnlyFolder,
                             tqtest::WriteFault::FailingSync, tqtest::WriteFault::FailingClose}) {
        // The folder starts with both target files holding old content, and unchanged() later
        // compares against that state. It is declared before the window that borrows its file
        // operations, so it outlives that window.
        tqtest::FaultFolder folder(fault, {{"thornset.p2p", oldList}, {"rules.xml", "<old/>\r\n"}});
        // Some faults cannot be produced on some machines. Such a case is reported on the console
        // and left out, and the test does not fail for it.
        if (!folder.ready()) {
            std::cout << "[ SKIPPED  ] " << tqtest::faultName(fault) << ": cannot be set up here\n";
            continue;
        }
        ManagerWindow::Setup setup;
        setup.table = &table;
        setup.programFolder = QString::fromStdString(folder.path().string());
        setup.reload = [this] { return ++reloads > 0; };
        setup.files = &folder.ops();
        ManagerWindow other(setup);
        QStringList said;
        other.message = [&](const QString& text) { said << text; };
        other.useListConfirmed();
        EXPECT_EQ(reloads, 0) << tqtest::faultName(fault);
        // The count is taken before the export below, so it covers Use List alone. It is an ASSERT
        // because said[0] is read next.
        ASSERT_EQ(said.size(), 1);
        const QString failed = QStringLiteral("Status: EXPORT FAILED - cannot ");
        EXPECT_TRUE(other.statusText().startsWith(failed)) << other.statusText().toStdString();
        EXPECT_TRUE(said[0].contains(failed));
        if (fault != tqtest::WriteFault::FailingSync) {   // an export is not synced, so that fault does not apply
            // Answers the save question with the file that already exists in the faulty folder, so
            // the export has an old target to preserve.
            other.saveDialog = [&](const QString&, const QString&, const QString&) {
                return QString::fromStdString(folder.file("rules.xml"));
            };
            other.menuEntry(QStringLiteral("exportZoneAlarm4"))->trigger();
            EXPECT_TRUE(other.statusText().startsWith(failed)) << other.statusText().toStdString();
        }
        // Checked after both commands, so neither may have changed an old file or left a new one
        // behind.
        EXPECT_TRUE(folder.unchanged()) << tqtest::faultName(fault);
        EXPECT_EQ(table.count(), 3u);
    }
}

TEST_F(Manager, CancelledOpenKeepsTheTableAndAChosenFileReplacesIt) {
    tqtest::fill(table, kThree);
    // The revision number also gives away a table that was emptied and filled again with the same
    // rows, which the row count and the names would not show.
    const std::uint64_t revision = table.contentRevision();
    form->setStatusText(QStringLiteral("Status: before"));
    // An empty path is how the dialog reports that it was cancelled.
    form->openDialog = [] { return QString(); };
    form->menuEntry(QStringLiteral("fileOpen"))->trigger();
    // The guard blocks with this table: cancelling a question must not empty it.
    ASSERT_EQ(table.count(), 3u);
    EXPECT_EQ(table.contentRevision(), revision);
    EXPECT_EQ(name(0), "beta");
    EXPECT_EQ(loadDepth, 0);
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: before"));

    const QString path = dir.filePath(QStringLiteral("other.p2p"));
    tqtest::writeLines(path.toStdString(), tqtest::rangeLines(30));
    form->openDialog = [path] { return path; };
    bool hiddenWhileLoading = false;
    // The OR keeps the value true once one yield has seen the list hidden. A single check after
    // the load would come too late, since the list is shown again by then.
    onYield = [&] { hiddenWhileLoading = hiddenWhileLoading || form->rangeList()->isHidden(); };
    form->openListFile();
    EXPECT_EQ(table.count(), 30u);
    EXPECT_TRUE(hiddenWhileLoading);
    EXPECT_FALSE(form->rangeList()->isHidden());
    EXPECT_EQ(form->model().rowCount(), 30);
    // With 30 lines and a progress text at each 25, exactly one progress text stands between the
    // start and the resting text. The resting text has two spaces before the bracket.
    EXPECT_EQ(statuses.mid(statuses.size() - 3),
              (QStringList{QStringLiteral("Status: IMPORTING..."), QStringLiteral("Status: IMPORTING 25..."),
                           QStringLiteral("Status: IDLE  (30 ranges)")}));
}

// Runs removal and both kinds of search from inside a load, at the yields where the list is
// hidden. With 300 lines the load yields hidden at its start and at 100, 200 and 300, which makes
// 4.
TEST_F(Manager, CommandsDuringALoadsYieldsKeepTheModelSound) {
    tqtest::writeLines(activePath().toStdString(), tqtest::rangeLines(300));
    tq::SearchDialog* f = form->searchDialog();
    f->queryBox->setText(QStringLiteral("net 1"));
    int hiddenYields = 0;
    onYield = [&] {
        // While the list is hidden nothing counts as selected, so nothing is removed;
        // a search runs without painting into the load's reset.
        if (table.visible()) return;
        ++hiddenYields;
        form->removeSelected();
        f->findButton->click();
        f->findNextButton->click();
    };
    form->importActive();
    EXPECT_EQ(hiddenYields, 4); // the start and every 100 lines
    EXPECT_EQ(table.count(), 300u);
    EXPECT_EQ(form->model().rowCount(), 300);
    // The hook refers to locals of this test, and from here on the searches should run without it.
    onYield = nullptr;
    f->findButton->click();
    // "net 1" also matches "Net 10" and many more. The first match from the top is "Net 1", so
    // this shows that the rows came in with "Net 1" first.
    EXPECT_EQ(name(form->selectedRow()), "Net 1");
    EXPECT_EQ(form->model().foundRow(), form->selectedRow());
}

// The first import finds no file: it says so with the path in the platform's own notation, leaves
// the table empty and still closes its load. The second reads 150 lines, which is enough for one
// progress text.
TEST_F(Manager, ImportActiveReadsTheProgramFoldersList) {
    form->importActive();
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: Could not open ") + QDir::toNativeSeparators(activePath()));
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(loadDepth, 0) << "a failed import still ends its load";
    tqtest::writeLines(activePath().toStdString(), tqtest::rangeLines(150));
    int yieldsInLoad = 0;
    // Counts the yields at which exactly one load is open. A load that began after the first
    // yields, or opened twice, would give a lower number.
    onYield = [&] { yieldsInLoad += loadDepth == 1 ? 1 : 0; };
    form->menuEntry(QStringLiteral("fileImportActive"))->trigger();
    EXPECT_EQ(table.count(), 150u);
    EXPECT_GT(yieldsInLoad, 0) << "the import's yields happen inside its load";
    EXPECT_EQ(loadDepth, 0);
    // This import reports at each 100 lines, unlike opening a chosen file, which reports at each
    // 25.
    EXPECT_TRUE(statuses.contains(QStringLiteral("Status: IMPORTING 100...")));
    EXPECT_FALSE(statuses.contains(QStringLiteral("Status: IMPORTING 25...")));
}

TEST_F(Manager, SaveAndExportEntriesAskForAFileThenExport) {
    tqtest::fill(table, kThree);
    QStringList asked;
    QString answer;
    // Records filter, extension and title of each question in one string. The extension is empty
    // for both entries, hence the two slashes in a row in the expected texts.
    form->saveDialog = [&](const QString& filter, const QString& ext, const QString& title) {
        asked << filter + QLatin1Char('/') + ext + QLatin1Char('/') + title;
        return answer;
    };
    // The answer is still empty, so the question counts as cancelled and no file is written.
    form->menuEntry(QStringLiteral("fileSave"))->trigger(); // cancelled
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    answer = out;
    form->menuEntry(QStringLiteral("exportGnucleus"))->trigger();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("All Files (*.*)|*.*|//Save Thornset.p2p Format File"),
                                  QStringLiteral("All Files (*.*)|*.*|//Export Blocklist")}));
    // This format puts the addresses first and ends the name with a colon. The rows stand in view
    // order, not sorted. The save that follows replaces the whole file, as the exact comparison
    // after it shows.
    EXPECT_EQ(readFile(out), "10.0.0.0-10.0.0.9:beta:\r\n9.0.0.0-9.0.0.9:Alpha:\r\n11.0.0.0-11.0.0.5:gamma:\r\n");
    form->menuEntry(QStringLiteral("fileSave"))->trigger();
    EXPECT_EQ(readFile(out), "beta:10.0.0.0-10.0.0.9\r\nAlpha:9.0.0.0-9.0.0.9\r\ngamma:11.0.0.0-11.0.0.5\r\n");
}

// Looks each entry up by object name, so a renamed object fails at once, before its caption is
// compared. Visible and enabled are checked apart, because some entries are hidden yet enabled
// while others are both hidden and disabled.
TEST_F(Manager, MenusAsTheyStand) {
    struct Entry {
        const char* name;
        const char* caption;
        bool visible, enabled;
    };
    const Entry entries[] = {
        {"fileOpen", "&Open 'Thornset.p2p' File...", true, true},
        {"fileSave", "&Save 'Thornset.p2p' File...", true, true},
        {"fileImportActive", "&Import Active Thornquill Blocklist", true, true},
        {"fileUseList", "&Use List In Thornquill", true, true},
        {"fileExport", "&Export Blocklist", true, true},
        {"editAddRange", "&Add New Range...", true, true},
        {"editRemoveSelected", "Remove &Selected", true, true},
        {"editExclude", "&Exclude An IP...", true, true},
        {"editFind", "Find...", true, true},
        {"toolsRemoveDuplicates", "Remove &Duplicates", true, true},
        {"toolsDivider1", "", true, true},
        {"toolsMergeOverlapping", "Merge &Overlapping Ranges", true, true},
        {"toolsMergeAdjacent", "Merge &Adjacent Ranges", false, true},
        {"exportAzureus", "Azureus BitTorrent Client", false, true},
        {"exportBlackIce", "BlackIce Defender firewall.ini", true, true},
        {"exportIpfw", "IPFW (BSD/OSX)", false, false},
        {"exportPhex", "Phex/MacPhex", false, true},
        {"exportSnort", "Snort IDS", false, false},
        {"exportZoneAlarm4", "ZoneAlarm v4 XML", true, true},
        {"exportNft", "nftables Script (nft -f)", true, true},
        {"exportIpset", "ipset Restore File (hash:net)", true, true},
        {"exportCidr", "CIDR List", true, true},
        {"exportDat", "DAT List", true, true},
        {"exportP2p", "P2P List (LF Line Ends)", true, true},
    };
    for (const Entry& e : entries) {
        QAction* a = form->menuEntry(QString::fromLatin1(e.name));
        ASSERT_NE(a, nullptr) << e.name;
        EXPECT_EQ(a->text(), QString::fromLatin1(e.caption)) << e.name;
        EXPECT_EQ(a->isVisible(), e.visible) << e.name;
        // A hidden action reads as disabled; its own flag shows once it is shown.
        a->setVisible(true);
        // The entry was made visible just above so that its own enabled flag can be read. The line
        // after this one puts the visibility back, which the count of visible exports further down
        // relies on.
        EXPECT_EQ(a->isEnabled(), e.enabled) << e.name;
        a->setVisible(e.visible);
    }
    EXPECT_EQ(form->menuEntry(QStringLiteral("editFind"))->shortcut(), QKeySequence(Qt::Key_F3));
    // The export submenu: the eight classic entries among twenty, then the five new ones.
    QStringList shownExports;
    // Counts hidden entries too, so an export that was dropped or added is noticed even when the
    // user would not see it.
    int all = 0;
    for (QAction* a : form->menuEntry(QStringLiteral("fileExport"))->menu()->actions()) {
        ++all;
        if (a->isVisible()) shownExports << a->objectName();
    }
    EXPECT_EQ(all, 25);
    EXPECT_EQ(shownExports, (QStringList{QStringLiteral("exportBlackIce"), QStringLiteral("exportGnucleus"),
                                         QStringLiteral("exportKerio4"), QStringLiteral("exportKerio51x"),
                                         QStringLiteral("exportMorpheus"), QStringLiteral("exportOutpost2"),
                                         QStringLiteral("exportSygate"), QStringLiteral("exportZoneAlarm4"),
                                         QStringLiteral("exportNft"), QStringLiteral("exportIpset"),
                                         QStringLiteral("exportCidr"), QStringLiteral("exportDat"),
                                         QStringLiteral("exportP2p")}));
}

// In start order the first four rows are 0-9, 2-3, 5-20 and 21-30. The first three overlap and
// give 0-20, and 21 follows directly on 20, so the result is 0-30 with 31 addresses. Row d touches
// none of them and stays alone.
TEST_F(Manager, MergeOverlappingJoinsOverlappingAndAdjacentRows) {
    tqtest::fill(table, {{"b", "1.0.0.5", "1.0.0.20"}, {"a", "1.0.0.0", "1.0.0.9"}, {"c", "1.0.0.21", "1.0.0.30"},
                         {"d", "9.0.0.0", "9.0.0.0"}, {"a", "1.0.0.2", "1.0.0.3"}});
    form->menuEntry(QStringLiteral("toolsMergeOverlapping"))->trigger();
    ASSERT_EQ(table.count(), 2u);
    EXPECT_EQ(table.field(1, tq::Column::StartIp), "1.0.0.0");
    EXPECT_EQ(table.field(1, tq::Column::EndIp), "1.0.0.30");
    EXPECT_EQ(table.field(1, tq::Column::Size), "0000000031");
    EXPECT_EQ(table.field(2, tq::Column::Name), "d");
    EXPECT_EQ(table.field(2, tq::Column::EndIp), "9.0.0.0");
    // Every name once, in table order.
    const std::string joined = table.field(1, tq::Column::Name);
    for (const char* n : {"a", "b", "c"}) EXPECT_NE(joined.find(n), std::string::npos) << joined;
    // Three one-letter names take three characters, which leaves two for each of the two gaps
    // between them. Had the second "a" been added again, the text would be longer than 7.
    EXPECT_EQ(joined.size(), 7u) << joined;
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: IDLE  (2 ranges)"));
}

// On first showing rows the columns take their contents' width; after that the user's
// widths stay, whatever is loaded; the last column fills the rest of the list.
TEST_F(Manager, ColumnsFitTheirContentsOnceThenKeepTheUsersWidths) {
    tqtest::fill(table, {{"A range name much longer than its caption, as names are", "10.0.0.0", "10.0.0.9"},
                         {"b", "100.100.100.100", "100.100.100.200"}});
    form->show();
    // The widths are set while the window is being shown, so the pending events have to run before
    // they are measured.
    QApplication::processEvents();
    QHeaderView* header = form->rangeList()->horizontalHeader();
    EXPECT_TRUE(header->stretchLastSection());
    const QFontMetrics fm(form->rangeList()->font());
    EXPECT_GE(header->sectionSize(0), fm.horizontalAdvance(QString::fromStdString(name(0))));
    EXPECT_GE(header->sectionSize(1), fm.horizontalAdvance(QStringLiteral("100.100.100.100")));
    EXPECT_GE(header->sectionSize(3), fm.horizontalAdvance(QStringLiteral("Start IP Long")));
    // 40 pixels stands for a width the user has dragged. The rows are then replaced and the window
    // is hidden and shown again, and neither step may fit the columns a second time.
    header->resizeSection(0, 40);
    tqtest::fill(table, kThree);
    form->hide();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(0), 40);
}

// The list follows the outer frame of the window and not its client area, so the expected sizes
// are taken from frameGeometry().
TEST_F(Manager, WindowCaptionResizeAndClose) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Thornquill List Management"));
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: IDLE"));
    tqtest::fill(table, kThree);
    form->show();
    form->resize(700, 500);
    const int w = form->frameGeometry().width();
    const int h = form->frameGeometry().height();
    // The margins scale with the screen's resolution, and adding 0.5 before the cast rounds to the
    // nearest pixel. At 96 dots per inch, 240 * 96 / 1440 gives 16 pixels and 1215 * 96 / 1440
    // gives 81.
    const int tw240 = static_cast<int>(240 * form->logicalDpiX() / 1440.0 + 0.5);
    const int tw1215 = static_cast<int>(1215 * form->logicalDpiX() / 1440.0 + 0.5);
    EXPECT_EQ(form->rangeList()->width(), w - tw240);
    EXPECT_EQ(form->statusLine()->width(), w - tw240);
    EXPECT_EQ(form->rangeList()->height(), h - tw1215);
    const QSize before = form->rangeList()->size();
    // The window manager may apply the new state later, so the events run before the state and the
    // sizes are read.
    form->setWindowState(Qt::WindowMaximized);
    QApplication::processEvents();
    ASSERT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_NE(form->size(), QSize(700, 500));
    // The list follows the maximised window by the same rule.
    EXPECT_NE(form->rangeList()->size(), before);
    EXPECT_EQ(form->rangeList()->width(), form->frameGeometry().width() - tw240);
    EXPECT_EQ(form->rangeList()->height(), form->frameGeometry().height() - tw1215);
    form->showNormal();
    // Closing hides the window and does not destroy it, so it can be shown again with its model
    // intact.
    form->close();
    EXPECT_TRUE(form->isHidden());
    form->show();
    EXPECT_EQ(form->model().rowCount(), 3);
}

// The handle creates nothing until it is first needed. Setting a status text is enough: it makes
// the window, shows it and puts the text in. showCurrentBlocklist() brings a hidden window back
// and loads the active file into the table.
TEST_F(Manager, HandleMakesTheWindowOnFirstUseAndShowsIt) {
    ManagerWindow::Setup setup;
    setup.table = &table;
    setup.programFolder = dir.path();
    tq::ManagerHandle handle(setup);
    EXPECT_FALSE(handle.created());
    handle.setStatus("Status: Loading (25)");
    ASSERT_TRUE(handle.created());
    EXPECT_TRUE(handle.window().isVisible());
    EXPECT_EQ(handle.window().statusText(), QStringLiteral("Status: Loading (25)"));
    handle.hide();
    EXPECT_FALSE(handle.window().isVisible());
    tqtest::writeLines(activePath().toStdString(), tqtest::rangeLines(3));
    handle.showCurrentBlocklist();
    EXPECT_TRUE(handle.window().isVisible());
    EXPECT_EQ(table.count(), 3u);
}

namespace {

// The app's side of a load, reduced to what concerns the manager window.
struct LoadHost final : tq::ReloadHost {
    // Set after the handle is built. A load before that would dereference null, since three of the
    // callbacks go straight through this pointer.
    tq::ManagerHandle* manager = nullptr;
    void clearStatus() override {}
    void appendStatus(std::string_view) override {}
    void setCounter(int, std::string_view) override {}
    void setManagerStatus(std::string_view text) override { manager->setStatus(text); }
    void showBlockingOn() override {}
    void tableFirstUse() override { manager->tableFirstUse(); }
    void hideManager() override { manager->hide(); }
    void runGuardPass() override {}
    void enablePollTimer() override {}
    void loadAndSaveSettings() override {}
    void yield() override {}
};

} // namespace

TEST_F(Manager, WiredToTheLoadAsTheAppDoesIt) {
    // The host needs the manager, the manager needs its setup, and the setup's reload needs the
    // host. The circle is broken by declaring the host first, capturing it by reference and
    // filling in its pointer once the handle exists.
    LoadHost host;
    const std::filesystem::path file = activePath().toStdString();
    ManagerWindow::Setup setup;
    setup.table = &table;
    setup.programFolder = dir.path();
    setup.reload = [&] { return tq::reloadBlocklist(table, file, host, {}).opened; };
    tq::ManagerHandle manager(setup);
    host.manager = &manager;
    std::vector<Row> rows = tqtest::numbered(30);
    // The file lists "Net 30" first and "Net 1" last, against address order, so the order found at
    // the end cannot simply be that of these lines.
    std::reverse(rows.begin(), rows.end());
    std::vector<std::string> lines;
    for (const Row& r : rows) lines.push_back(r.name + ":" + r.start + "-" + r.end);
    tqtest::writeLines(file.string(), lines);

    // Start-up: the first load makes the window, which shows itself; the load hides it.
    tq::reloadBlocklist(table, file, host, {});
    ASSERT_TRUE(manager.created());
    EXPECT_FALSE(manager.window().isVisible());
    // With 30 lines the last progress text is the one at 25, and it stays in the hidden window.
    EXPECT_EQ(manager.window().statusText(), QStringLiteral("Status: Loading (25)"));
    EXPECT_EQ(manager.window().model().rowCount(), 30);

    manager.showBlocklist();
    manager.window().message = [](const QString&) {};
    manager.window().columnClick(0); // "Net 1", "Net 10", "Net 11", ...
    const std::string first = table.field(1, Column::Name);
    manager.window().useListConfirmed();
    // The colon belongs to the comparison: without it a first line for "Net 10" would also pass
    // for "Net 1".
    EXPECT_EQ(readFile(activePath()).substr(0, first.size() + 1), first + ":");
    // Reloaded from the file, the window hidden by the load; the guard's next look-up
    // brings back start-key order.
    EXPECT_EQ(table.count(), 30u);
    EXPECT_FALSE(manager.window().isVisible());
    EXPECT_EQ(table.findRangeName("10.0.2.9"), "Net 2");
    EXPECT_EQ(table.field(1, Column::Name), "Net 1");
    EXPECT_EQ(table.field(30, Column::Name), "Net 30");
}

// --- work away from the window thread -------------------------------------------------

namespace {

// Holds the worker at the start of each piece of work until released from the window
// thread, so a test acts at a known moment while the work runs.
class WorkHold {
public:
    // Installs itself as the window's workBegins hook, which runs on the worker thread. The
    // command under test returns only after its work has ended, so release() has to come from
    // something the window thread runs meanwhile, such as a timer set before the command.
    explicit WorkHold(ManagerWindow& form) : form_(form) {
        form_.workBegins = [this] {
            ++started;
            while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    // The hook captures this object, so it must not stay in the window after the object is gone.
    ~WorkHold() { form_.workBegins = nullptr; }
    WorkHold(const WorkHold&) = delete;
    WorkHold& operator=(const WorkHold&) = delete;
    // Stays in force once called: later work under the same hold is counted but no longer stopped.
    void release() { released_.store(true); }
    // Counts the pieces of work begun. It is atomic because the worker raises it while the test
    // reads it on the window thread.
    std::atomic<int> started{0};

private:
    ManagerWindow& form_;
    std::atomic<bool> released_{false};
};

} // namespace

// Cancel, pressed while a command's work runs, leaves the rows, their order and the files
// as they were, and the window ready for the next command.
TEST_F(Manager, CancelLeavesTheTableAsItWas) {
    const QString other = dir.filePath(QStringLiteral("other.p2p"));
    tqtest::writeLines(other.toStdString(), tqtest::rangeLines(300));
    tqtest::writeLines(activePath().toStdString(), tqtest::rangeLines(200));
    const std::string activeBefore = readFile(activePath());
    const QString saved = dir.filePath(QStringLiteral("saved.p2p"));
    form->saveDialog = [&](const QString&, const QString&, const QString&) { return saved; };
    form->openDialog = [&] { return other; };
    // With no delay the progress display appears at once, so the timer 20 ms later can already see
    // it.
    form->progressAfterMs = 0;
    struct Case {
        const char* what;
        std::function<void()> run;
        bool resting; // ends with the resting text (a sort shows none)
    };
    // Covers a sort, an edit, two writers and two loaders, so each kind of command is cancelled
    // once. The Exclude case goes through its dialog, because the dialog's state after a cancel is
    // checked at the end.
    const Case cases[] = {
        {"sort by name", [&] { form->columnClick(0); }, false},
        {"Exclude An IP",
         [&] {
             form->excludeDialog()->showCentred();
             form->excludeDialog()->addressBox->setText(QStringLiteral("10.0.5.7"));
             form->excludeDialog()->excludeButton->click();
         },
         false},
        {"Save", [&] { form->menuEntry(QStringLiteral("fileSave"))->trigger(); }, true},
        {"Use List", [&] { form->useListConfirmed(); }, true},
        {"Open", [&] { form->menuEntry(QStringLiteral("fileOpen"))->trigger(); }, true},
        {"Import Active", [&] { form->menuEntry(QStringLiteral("fileImportActive"))->trigger(); }, true},
    };
    form->show();
    for (const Case& c : cases) {
        // The rows are filled again for each case in descending address order, so a sort by name
        // that got through in spite of the cancel would show.
        std::vector<Row> rows = tqtest::numbered(60);
        std::reverse(rows.begin(), rows.end());
        tqtest::fill(table, rows);
        table.setSortColumn(3);
        // Taken after setSortColumn, so any effect of that call on the rows is already part of the
        // state to be kept.
        const std::vector<std::string> before = tqtest::shown(table);
        const std::uint64_t revision = table.contentRevision();
        form->setStatusText(QStringLiteral("Status: before"));
        WorkHold hold(*form);
        bool progressShown = false;
        // Fires inside c.run(), because the window goes on handling events while the work is held.
        // Cancel is clicked before the release, so the work cannot finish first. The captured loop
        // locals are still alive, since c.run() cannot return until this code has let the worker
        // go.
        QTimer::singleShot(20, form.get(), [&] {
            progressShown = form->workProgress()->isVisible();
            form->workCancelButton()->click();
            hold.release();
        });
        c.run();
        EXPECT_EQ(hold.started.load(), 1) << c.what;
        EXPECT_TRUE(progressShown) << c.what;
        EXPECT_EQ(tqtest::shown(table), before) << c.what;
        EXPECT_EQ(table.contentRevision(), revision) << c.what;
        EXPECT_EQ(table.sortColumn(), 3) << c.what;
        EXPECT_TRUE(table.visible()) << c.what;
        EXPECT_FALSE(form->rangeList()->isHidden()) << c.what;
        EXPECT_EQ(form->model().rowCount(), 60) << c.what;
        EXPECT_FALSE(form->busy()) << c.what;
        EXPECT_FALSE(form->workProgress()->isVisible()) << c.what;
        EXPECT_FALSE(QFile::exists(saved)) << c.what;
        EXPECT_EQ(readFile(activePath()), activeBefore) << c.what;
        EXPECT_EQ(reloads, 0) << c.what;
        const QString resting =
            c.resting ? QStringLiteral("Status: IDLE  (60 ranges)") : QStringLiteral("Status: before");
        EXPECT_EQ(form->statusText(), resting) << c.what;
    }
    // The exclude dialog stays open with its address after a cancel; a run to the end closes it.
    EXPECT_TRUE(form->excludeDialog()->isVisible());
    // No hold is installed any more, so this run goes to its end.
    form->excludeDialog()->excludeButton->click();
    EXPECT_FALSE(form->excludeDialog()->isVisible());
    EXPECT_EQ(table.count(), 61u);
}

// While a command's work runs, neither input nor a command started by other means (a
// timer, another window) starts anything or changes the table; the guard's look-ups
// meanwhile see the whole table as it was.
TEST_F(Manager, InputDuringWorkStartsNothingAndTheTableStaysWhole) {
    tqtest::fill(table, tqtest::numbered(300));
    tqtest::writeLines(activePath().toStdString(), tqtest::rangeLines(10));
    form->show();
    select(0);
    form->rangeList()->setFocus();
    const std::uint64_t revision = table.contentRevision();
    WorkHold hold(*form);
    bool busy = false;
    // Holds one revision taken after the keyboard and mouse input and one after the direct calls,
    // so a failure shows which of the two groups changed the table.
    std::vector<std::uint64_t> revisions;
    std::string lookedUp;
    QTimer::singleShot(10, form.get(), [&] {
        busy = form->busy();
        QTest::keyClick(form->rangeList(), Qt::Key_Delete);
        QHeaderView* header = form->rangeList()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(5) + 5, 5));
        revisions.push_back(table.contentRevision());
        // These calls bypass the widgets, so blocking input alone would not stop them. The
        // commands themselves have to refuse while other work runs.
        form->removeSelected();
        form->columnClick(5);
        form->menuEntry(QStringLiteral("toolsRemoveDuplicates"))->trigger();
        form->menuEntry(QStringLiteral("fileImportActive"))->trigger();
        form->menuEntry(QStringLiteral("toolsMergeOverlapping"))->trigger();
        form->excludeCommand(tq::parseAddress("10.0.1.1"));
        form->useListConfirmed();
        revisions.push_back(table.contentRevision());
        lookedUp = std::string(table.findRangeName("10.0.7.9"));
        hold.release();
    });
    // Does not return until the timer above has released the worker and the sorted order is in
    // place.
    form->columnClick(0); // by name: "Net 1", "Net 10", "Net 100", ...
    EXPECT_TRUE(busy);
    EXPECT_EQ(hold.started.load(), 1) << "no second piece of work started";
    EXPECT_EQ(revisions, (std::vector<std::uint64_t>{revision, revision}));
    EXPECT_EQ(lookedUp, "Net 7");
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(table.count(), 300u);
    // A sort leaves the content revision alone, because it changes the order of the ranges and not
    // the ranges.
    EXPECT_EQ(table.contentRevision(), revision);
    EXPECT_EQ(table.sortColumn(), 0);
    EXPECT_EQ((std::vector<std::string>{name(0), name(1), name(2)}),
              (std::vector<std::string>{"Net 1", "Net 10", "Net 100"}));
    EXPECT_FALSE(form->busy());
    // Afterwards the window takes input again.
    select(0);
    QTest::keyClick(form->rangeList(), Qt::Key_Delete);
    EXPECT_EQ(table.count(), 299u);
}

// The result of a command takes the table's place in one step: the model sees one reset
// (or one re-order for a sort) and no row-by-row change, and at every moment before it
// the table holds the old rows whole.
TEST_F(Manager, TheResultSwapsInWhole) {
    struct Signals {
        int resets = 0, layouts = 0, inserts = 0, removes = 0, changes = 0;
    };
    struct Case {
        const char* what;
        std::function<void()> run;
        int resets, layouts;
        std::size_t rowsAfter;
    };
    tqtest::writeLines(activePath().toStdString(), tqtest::rangeLines(250));
    const Case cases[] = {
        {"sort", [&] { form->columnClick(0); }, 0, 1, 120},
        {"Exclude An IP (split)", [&] { form->excludeCommand(tq::parseAddress("10.0.9.7")); }, 1, 0, 121},
        {"Import Active", [&] { form->importActive(); }, 1, 0, 250},
    };
    for (const Case& c : cases) {
        tqtest::fill(table, tqtest::numbered(120));
        Signals seen;
        tq::RangeTableModel& m = form->model();
        // Connected after the table is filled, so the signals of the filling are not counted. The
        // links are cut at the end of the round because the lambdas refer to a counter that lives
        // for one round.
        std::vector<QMetaObject::Connection> links = {
            QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++seen.resets; }),
            QObject::connect(&m, &QAbstractItemModel::layoutChanged, [&] { ++seen.layouts; }),
            QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++seen.inserts; }),
            QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [&] { ++seen.removes; }),
            QObject::connect(&m, &QAbstractItemModel::dataChanged, [&] { ++seen.changes; })};
        // Both counts are allowed because a yield may come before or after the swap. Any count in
        // between would mean that rows were being changed one by one.
        bool wholeAtEveryYield = true;
        onYield = [&] {
            wholeAtEveryYield = wholeAtEveryYield && (table.count() == 120 || table.count() == c.rowsAfter);
        };
        c.run();
        onYield = nullptr;
        for (const auto& l : links) QObject::disconnect(l);
        EXPECT_TRUE(wholeAtEveryYield) << c.what;
        EXPECT_EQ(seen.resets, c.resets) << c.what;
        EXPECT_EQ(seen.layouts, c.layouts) << c.what;
        // None of the three counters can be negative, so a sum of 0 means that each of them is 0.
        EXPECT_EQ(seen.inserts + seen.removes + seen.changes, 0) << c.what;
        EXPECT_EQ(table.count(), c.rowsAfter) << c.what;
        EXPECT_EQ(form->model().rowCount(), static_cast<int>(c.rowsAfter)) << c.what;
    }
}

// --- range editing dialogs ------------------------------------------------------------

TEST_F(Manager, AddNewRangeDialog) {
    tqtest::fill(table, kThree);
    form->menuEntry(QStringLiteral("editAddRange"))->trigger();
    tq::AddRangeDialog* f = form->addRangeDialog();
    ASSERT_TRUE(f->isVisible());
    EXPECT_EQ(f->firstBox->text(), QStringLiteral("0.0.0.0"));
    f->addButton->click(); // both 0.0.0.0
    EXPECT_EQ(f->addButton->text(), QStringLiteral("INVALID - Try Again!!!"));
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(table.count(), 3u);
    f->nameBox->setText(QStringLiteral("mine"));
    f->lastBox->setText(QStringLiteral("0.0.0.7"));
    f->addButton->click();
    EXPECT_FALSE(f->isVisible());
    // A new range goes in at position 1, above the existing rows.
    EXPECT_EQ(table.field(1, Column::Name), "mine");
    EXPECT_EQ(tqtest::keys(table, 1), "0000000000|0000000007|7");
    // Hidden, it keeps its texts and caption; the close box resets them.
    f->showCentred();
    EXPECT_EQ(f->nameBox->text(), QStringLiteral("mine"));
    EXPECT_EQ(f->addButton->text(), QStringLiteral("INVALID - Try Again!!!"));
    f->close();
    EXPECT_EQ(f->nameBox->text(), QString());
    EXPECT_EQ(f->lastBox->text(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(f->addButton->text(), QStringLiteral("Add New Range"));
}

// Taking .5 out of .0-.255 leaves .0-.4 and .6-.255, both under the old name. A successful run
// closes the dialog, clears the address and leaves the button usable for the next one.
TEST_F(Manager, ExcludeDialog) {
    tqtest::fill(table, {{"n", "10.0.0.0", "10.0.0.255"}});
    form->menuEntry(QStringLiteral("editExclude"))->trigger();
    tq::ExcludeDialog* f = form->excludeDialog();
    f->addressBox->setText(QStringLiteral("10.0.0.5"));
    f->excludeButton->click();
    EXPECT_EQ(tqtest::shown(table), (std::vector<std::string>{"n:10.0.0.0-10.0.0.4", "n:10.0.0.6-10.0.0.255"}));
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: IDLE (2 ranges)"));
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(f->excludeButton->isEnabled());
    EXPECT_EQ(f->addressBox->text(), QString());
}

// Rows a and b hold the same addresses under different names, so the name does not count when
// duplicates are found. The lower of the two in view, b, is the one that stays, and the result
// stands in start-address order.
TEST_F(Manager, RemoveDuplicatesFromTheMenu) {
    tqtest::fill(table, {{"a", "1.1.1.1", "1.1.1.2"}, {"b", "1.1.1.1", "1.1.1.2"}, {"c", "0.1.1.1", "0.1.1.2"}});
    form->menuEntry(QStringLiteral("toolsRemoveDuplicates"))->trigger();
    EXPECT_EQ(tqtest::shown(table), (std::vector<std::string>{"c:0.1.1.1-0.1.1.2", "b:1.1.1.1-1.1.1.2"}));
    EXPECT_EQ(form->statusText(), QStringLiteral("Status: IDLE  (2 ranges)"));
}

// --- search ----------------------------------------------------------------------------------

TEST_F(Manager, FindByNameIgnoresCaseAndAlwaysStartsAtTheTop) {
    tqtest::fill(table, {{"ACME one", "1.0.0.0", "1.0.0.1"}, {"other", "2.0.0.0", "2.0.0.1"}, {"acme two", "3.0.0.0", "3.0.0.1"}});
    form->menuEntry(QStringLiteral("editFind"))->trigger();
    tq::SearchDialog* f = form->searchDialog();
    EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: IDLE"));
    EXPECT_TRUE(f->byName->isChecked());
    f->queryBox->setText(QStringLiteral("Acme"));
    // The second click would reach row 2 if Find went on from the selection. Staying at row 0
    // shows that it starts from the top each time.
    for (int i = 0; i < 2; ++i) {
        f->findButton->click();
        EXPECT_EQ(form->selectedRow(), 0);
        EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: FOUND..."));
    }
    // Enter means Find, also with the focus on Find Next.
    select(2);
    f->findNextButton->setFocus();
    QTest::keyClick(f->queryBox, Qt::Key_Return);
    EXPECT_EQ(form->selectedRow(), 0);
}

// Find Next goes on from the last match. "x" is passed over and "NET b" matches in spite of its
// capitals, which gives rows 0, 2 and 3.
TEST_F(Manager, FindNextMovesMatchByMatchToTheEnd) {
    tqtest::fill(table, {{"net a", "1.0.0.0", "1.0.0.1"}, {"x", "2.0.0.0", "2.0.0.1"}, {"NET b", "3.0.0.0", "3.0.0.1"},
                         {"net c", "4.0.0.0", "4.0.0.1"}});
    tq::SearchDialog* f = form->searchDialog();
    f->showCentred();
    f->queryBox->setText(QStringLiteral("net"));
    // No row selected and no search before: from the first row.
    std::vector<int> found;
    for (int i = 0; i < 3; ++i) {
        f->findNextButton->click();
        EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: FOUND..."));
        found.push_back(form->selectedRow());
        EXPECT_EQ(colour(form->selectedRow()).value<QColor>(), QColor(255, 0, 0));
    }
    EXPECT_EQ(found, (std::vector<int>{0, 2, 3}));
    f->findNextButton->click();
    EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: NO MORE MATCHES!"));
    // After the last match the selection stays where it is, but the row loses its red mark.
    EXPECT_EQ(form->selectedRow(), 3);
    EXPECT_FALSE(colour(3).isValid());
    // Cancel resets the dialog; the position stays for the next search.
    f->cancelButton->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->queryBox->text(), QString());
    EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: IDLE"));
}

TEST_F(Manager, FindByAddressInNameOrderFallsBackToAScan) {
    std::vector<Row> rows;
    for (int i = 0; i < 20; ++i) {
        const std::string b = "10.0." + std::to_string(i) + ".";
        rows.push_back({"r" + std::to_string(100 - i), b + "0", b + "255"});
    }
    tqtest::fill(table, rows);
    // Text order gives r100, r81, r82 and so on up to r99. After the first row the addresses
    // therefore run downwards, and a search that halves the table by address would look in the
    // wrong half.
    form->columnClick(0); // names run against the addresses
    tq::SearchDialog* f = form->searchDialog();
    f->showCentred();
    f->byAddress->setChecked(true);
    struct Case {
        const char* address;
        const char* name; // "" when none holds it
    };
    const Case cases[] = {{"10.0.3.7", "r97"}, {"10.0.19.1", "r81"}, {"10.0.0.0", "r100"}, {"10.0.20.0", ""}};
    for (const Case& c : cases) {
        messages.clear();
        f->queryBox->setText(QString::fromLatin1(c.address));
        f->findButton->click();
        if (*c.name) {
            // Stops here if nothing was selected, because name(-1) would ask for position 0, while
            // positions start at 1.
            ASSERT_GE(form->selectedRow(), 0) << c.address;
            EXPECT_EQ(name(form->selectedRow()), c.name);
            EXPECT_EQ(messages, QStringList{QStringLiteral("Found It")});
            // A hit by address is announced by the message, and the dialog's status line stays at
            // SEEKING. A miss does the opposite: it changes the status line and gives no message.
            EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: SEEKING..."));
        } else {
            EXPECT_EQ(f->statusLabel->text(), QStringLiteral("Status: NO MORE MATCHES!"));
            EXPECT_TRUE(messages.isEmpty());
        }
    }
    // Find Next with the address test reads the texts and ignores the order as well.
    form->rangeList()->clearSelection();
    // With no row selected, the stored position is where Find Next starts from.
    form->searchPosition = 1;
    f->queryBox->setText(QStringLiteral("10.0.5.5"));
    f->findNextButton->click();
    EXPECT_EQ(name(form->selectedRow()), "r95");
}

TEST_F(Manager, FindByAddressMarksTheMiddleRowAtTheFirstProbe) {
    tqtest::fill(table, kThree);
    form->columnClick(3);
    tq::SearchDialog* f = form->searchDialog();
    f->byAddress->setChecked(true);
    f->queryBox->setText(QStringLiteral("9.0.0.1"));
    f->findButton->click();
    EXPECT_EQ(form->selectedRow(), 0); // row 1 of 3 is at floor(3 / 2)
    EXPECT_EQ(form->searchPosition, 1u);
}

TEST(FileDialogs, FilterTextInQtForm) {
    struct Case {
        const char* pipes;
        const char* qt;
    };
    // The input is pairs of caption and patterns divided by bars. Patterns divided by semicolons
    // become patterns divided by spaces, "*.*" becomes "*", and pairs are joined by ";;". Patterns
    // already in the caption's brackets are not repeated, and a caption without brackets gets
    // them.
    const Case cases[] = {
        {"All Files (*.*)|*.*|", "All Files (*)"},
        {"Lists (*.p2p;*.txt)|*.p2p;*.txt|All Files (*.*)|*.*|", "Lists (*.p2p *.txt);;All Files (*)"},
        {"Text|*.txt|", "Text (*.txt)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tq::qtFilterFromPipes(QString::fromLatin1(c.pipes)), QString::fromLatin1(c.qt)) << c.pipes;
}

TEST(FileDialogs, ShowOpenReturnsTheChosenPathAndRemembersIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pick.p2p"));
    tqtest::writeLines(path.toStdString(), {"a:1.1.1.1-1.1.1.2"});
    tq::OpenFileDialog dlg;
    // The dialog call blocks, so the answer is queued beforehand and runs in the dialog's own
    // event loop. An empty string stands for Cancel. If no file dialog is active at that moment,
    // the callback does nothing.
    auto answer = [](const QString& file) {
        QTimer::singleShot(0, [file] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            if (file.isEmpty()) {
                d->reject();
            } else {
                d->selectFile(file);
                // The cast is needed because accept() is protected in QFileDialog but public in
                // QDialog. The call is virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(d)->accept();
            }
        });
    };
    answer(path);
    EXPECT_EQ(dlg.showOpen(nullptr, QStringLiteral("Loading Thornset.p2p Format File"), QString(),
                           QStringLiteral("All Files (*.*)|*.*|"), 0),
              path);
    EXPECT_EQ(dlg.fileName(), path);
    answer(QString());
    EXPECT_EQ(dlg.showOpen(nullptr, QStringLiteral("t"), QString(), QStringLiteral("All Files (*.*)|*.*|"), 0), QString());
    // A cancelled dialog returns an empty path but keeps the name chosen before, so callers have
    // to look at the return value to notice a cancel.
    EXPECT_EQ(dlg.fileName(), path);
    answer(QString());
    EXPECT_EQ(tq::saveFileDialog(QStringLiteral("All Files (*.*)|*.*|"), QString(), QStringLiteral("Export Blocklist")),
              QString());
}

namespace {

// The two entries are visible when the setup carries their callbacks and hidden when it does not,
// so an application without these windows offers no dead entries. An action's visibility is its
// own property, so neither window has to be shown for the check.
TEST(ManagerToolsEntries, ListsAndAllowShowTheirWindowsWhenTheAppGivesThem) {
    tq::RangeTable table;
    tq::ManagerWindow::Setup bare;
    bare.table = &table;
    tq::ManagerWindow without(bare);
    EXPECT_FALSE(without.menuEntry(QStringLiteral("toolsLists"))->isVisible());
    EXPECT_FALSE(without.menuEntry(QStringLiteral("toolsAllow"))->isVisible());

    int lists = 0;
    int allow = 0;
    // Copies the bare setup, so the two windows differ in nothing but the two callbacks.
    tq::ManagerWindow::Setup setup = bare;
    setup.showLists = [&] { ++lists; };
    setup.showAllow = [&] { ++allow; };
    tq::ManagerWindow with(setup);
    QAction* listsEntry = with.menuEntry(QStringLiteral("toolsLists"));
    QAction* allowEntry = with.menuEntry(QStringLiteral("toolsAllow"));
    EXPECT_EQ(listsEntry->text(), QStringLiteral("Lists..."));
    EXPECT_EQ(allowEntry->text(), QStringLiteral("Allow..."));
    EXPECT_TRUE(listsEntry->isVisible());
    listsEntry->trigger();
    allowEntry->trigger();
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(allow, 1);
}

} // namespace
