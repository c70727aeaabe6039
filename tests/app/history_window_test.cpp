// The History window over a test database: its searches, chart, top lists, CSV export
// and row menus, and its queries on the worker thread.
#include "app/history_window.h"
#include "app/main_window.h"
#include "app/tray_qt.h"
#include "core/ip_address.h"
#include "history/history_store.h"
#include "../support/write_faults.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

namespace h = tq::history;

// Times in this suite are milliseconds since the epoch: a minute is 60,000, an hour 3,600,000 and
// a day 86,400,000. They are 64-bit because kNow does not fit in 32 bits.
constexpr std::int64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr std::int64_t kNow = 1'700'000'000'000; // 2023-11-14 22:13:20 UTC

// Gives the 32-bit form that the records and allow requests carry. The parse result is not checked
// here, so pass only well-formed addresses.
std::uint32_t address(const char* text) { return static_cast<std::uint32_t>(tq::parseAddress(text)); }

h::Refusal refusal(std::int64_t ago, const char* dir, const char* proto, const char* remote, int remotePort,
                   std::int64_t pid, const char* comm, const char* name, const char* list, std::int64_t count) {
    h::Refusal r;
    r.timeMs = kNow - ago;
    r.dir = dir;
    r.proto = proto;
    r.remoteAddr = address(remote);
    r.remotePort = remotePort;
    r.localAddr = address("10.0.0.2");
    r.localPort = 50000;
    r.pid = pid;
    r.comm = comm;
    r.name = name;
    r.list = list;
    r.count = count;
    return r;
}

// Gives each test its own temporary folder and database path. The database file does not exist
// until fill() creates it, and the missing-file test depends on that.
class HistoryWindowTest : public ::testing::Test {
protected:
    // Must stay declared before database: members are initialised in declaration order, and the
    // constructor derives the database path from this folder.
    QTemporaryDir dir;
    std::filesystem::path database;
    // Collects what the windows made from setup() ask to allow, in order. The callback holds
    // `this`, so such a window must not outlive the fixture.
    std::vector<tq::AllowRequest> allowed;

    HistoryWindowTest() : database(tq::historyFileIn(dir.path())) {}

    // Stores four rows aged so that each span catches a different number: the last hour one, the
    // last day two, the last week three, everything four. Their counts are 2, 1, 5 and 1, nine
    // together. A failed assertion here leaves only this helper, not the calling test.
    void fill() {
        auto store = h::Store::open(database);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->add({
            refusal(10 * kMinute, "out", "tcp", "198.18.0.7", 443, 4242, "curl", "Benchmarking networks", "sample", 2),
            refusal(2 * kHour, "in", "udp", "100.64.1.2", 53, 0, "", "Shared address space", "", 1),
            refusal(3 * kDay, "out", "tcp", "198.18.0.7", 80, 77, "wget", "Lab \"north\", rack 7\nsecond line",
                    "custom", 5),
            refusal(40 * kDay, "out", "tcp", "240.0.0.9", 8080, 4242, "curl", "Reserved", "sample", 1),
        }));
    }

    // Fixes the clock at kNow and the zone at UTC, so time texts and hour boundaries do not depend
    // on the machine. Tests change the returned value, for example its answerer or row limit,
    // before moving it into a window.
    tq::HistoryWindow::Setup setup() {
        tq::HistoryWindow::Setup s;
        s.database = database;
        s.nowMs = [] { return kNow; };
        s.zone = QTimeZone::utc();
        s.allow = [this](const tq::AllowRequest& r) { allowed.push_back(r); };
        return s;
    }

    // Finds the entry by its stored enum value, so the order and captions of the box may change
    // without touching the tests.
    static void choose(tq::HistoryWindow& w, tq::HistorySpan span) {
        w.spanBox()->setCurrentIndex(w.spanBox()->findData(static_cast<int>(span)));
    }

    // Asks the search of the boxes and waits for its answer on screen.
    static void searchAndWait(tq::HistoryWindow& w) {
        // The spy must exist before the search starts, or an early answer could be missed and the
        // wait would run to its limit.
        QSignalSpy shown(&w, &tq::HistoryWindow::answerShown);
        ASSERT_TRUE(w.search());
        // The wait runs an event loop, through which the worker's answer reaches the window. It
        // ends at the first signal, or fails after ten seconds.
        ASSERT_TRUE(shown.wait(10'000));
        ASSERT_FALSE(w.searching());
    }

    // Reads the display text from the model, so the tests see what the user would. A cell without
    // data reads as an empty string.
    static QString cell(const tq::HistoryWindow& w, int row, int column) {
        return w.table()->model()->index(row, column).data().toString();
    }
    static QStringList column(const tq::HistoryWindow& w, int c) {
        QStringList out;
        for (int row = 0; row < w.table()->model()->rowCount(); ++row) out << cell(w, row, c);
        return out;
    }
    // Turns each row into "caption=count" in the order shown, so one comparison covers texts,
    // counts and sorting. Both columns need an item, because item() returns null for an unset
    // cell.
    static QStringList topList(const QTableWidget* t) {
        QStringList out;
        for (int row = 0; row < t->rowCount(); ++row) out << t->item(row, 0)->text() + u'=' + t->item(row, 1)->text();
        return out;
    }
};

// With the span left untouched, the rows aged 10 minutes and 2 hours are found, while those of 3
// and 40 days fall outside the day.
TEST_F(HistoryWindowTest, SearchFillsTheTableNewestFirstWithEveryField) {
    fill();
    tq::HistoryWindow w(setup());
    searchAndWait(w); // the last day, as the window opens
    ASSERT_EQ(w.table()->model()->rowCount(), 2);
    // The expected texts follow the column order. The time is 22:13:20 less ten minutes, and the
    // process cell joins name and pid.
    const QStringList first{QStringLiteral("2023-11-14 22:03:20"), QStringLiteral("out"), QStringLiteral("tcp"),
                            QStringLiteral("198.18.0.7:443"),      QStringLiteral("10.0.0.2:50000"),
                            QStringLiteral("curl (4242)"),         QStringLiteral("Benchmarking networks"),
                            QStringLiteral("sample"),              QStringLiteral("2")};
    for (int c = 0; c < first.size(); ++c) EXPECT_EQ(cell(w, 0, c), first[c]) << c;
    EXPECT_EQ(cell(w, 1, 0), QStringLiteral("2023-11-14 20:13:20"));
    EXPECT_EQ(cell(w, 1, 1), QStringLiteral("in"));
    EXPECT_EQ(cell(w, 1, 2), QStringLiteral("udp"));
    EXPECT_EQ(cell(w, 1, 3), QStringLiteral("100.64.1.2:53"));
    EXPECT_EQ(cell(w, 1, 5), QString()); // no process known
    // The message counts rows, not refusals within them: the two rows carry counts 2 and 1, yet
    // the text says 2, not 3.
    EXPECT_EQ(w.messageLine()->text(), QStringLiteral("2 refusals matched."));
}

TEST_F(HistoryWindowTest, EveryFilterAndTheTimeSpanNarrowTheRows) {
    fill();
    tq::HistoryWindow w(setup());
    // Address with port tells the four stored rows apart, although two of them share an address.
    const auto rows = [&] { return column(w, 3); };
    choose(w, tq::HistorySpan::Everything);
    searchAndWait(w);
    EXPECT_EQ(rows(), QStringList({QStringLiteral("198.18.0.7:443"), QStringLiteral("100.64.1.2:53"),
                                   QStringLiteral("198.18.0.7:80"), QStringLiteral("240.0.0.9:8080")}));
    choose(w, tq::HistorySpan::LastWeek);
    searchAndWait(w);
    EXPECT_EQ(rows().size(), 3);
    choose(w, tq::HistorySpan::LastHour);
    searchAndWait(w);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("198.18.0.7:443")});

    choose(w, tq::HistorySpan::Everything);
    // The spaces around the address must be ignored. Both rows of this address match, whatever
    // their port.
    w.addressBox()->setText(QStringLiteral(" 198.18.0.7 "));
    searchAndWait(w);
    EXPECT_EQ(rows(), QStringList({QStringLiteral("198.18.0.7:443"), QStringLiteral("198.18.0.7:80")}));
    // Each box is emptied before the next is filled, so that a result shows one filter alone.
    w.addressBox()->clear();
    // A part of the range name is enough and case does not matter: "BENCH" finds "Benchmarking
    // networks".
    w.rangeBox()->setText(QStringLiteral("BENCH"));
    searchAndWait(w);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("198.18.0.7:443")});
    w.rangeBox()->clear();
    w.processBox()->setText(QStringLiteral("wget"));
    searchAndWait(w);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("198.18.0.7:80")});
    EXPECT_EQ(cell(w, 0, 5), QStringLiteral("wget (77)"));
    // Enter in a box runs the search as the button does.
    w.processBox()->setText(QStringLiteral("curl"));
    // searchAndWait() would call search() itself, so the key press needs its own spy, again
    // created before the trigger.
    QSignalSpy shown(&w, &tq::HistoryWindow::answerShown);
    QTest::keyClick(w.processBox(), Qt::Key_Return);
    ASSERT_TRUE(shown.wait(10'000));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("198.18.0.7:443"), QStringLiteral("240.0.0.9:8080")}));
}

TEST_F(HistoryWindowTest, ABadAddressIsReportedAndNothingIsAsked) {
    // Atomic because the answerer runs on the window's worker thread while the test reads the
    // count on its own.
    std::atomic<int> asked{0};
    auto s = setup();
    s.answerer = [&](const tq::HistoryRequest&) {
        ++asked;
        return tq::HistoryAnswer{};
    };
    tq::HistoryWindow w(std::move(s));
    // In turn: a part above 255, too few parts, too many parts, a letter, and an exponent form
    // that a lenient number parser could take for 100.
    for (const char* bad : {"198.18.0.300", "198.18.0", "198.18.0.7.1", "198.18.0.x", "1e2.0.0.1"}) {
        w.addressBox()->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(w.search()) << bad;
        EXPECT_FALSE(w.searching());
        EXPECT_TRUE(w.messageLine()->text().contains(QStringLiteral("is not an IPv4 address"))) << bad;
    }
    // Runs whatever a refused search might have queued, so that the zero below is not read too
    // early.
    QApplication::processEvents();
    EXPECT_EQ(asked.load(), 0);
}

TEST_F(HistoryWindowTest, RowsBeyondTheLimitAreSaidToHaveMatched) {
    fill();
    auto s = setup();
    // One less than the four rows that match, so the search meets the limit with a row left over
    // and the message has to take its other form.
    s.rowLimit = 3;
    tq::HistoryWindow w(std::move(s));
    choose(w, tq::HistorySpan::Everything);
    searchAndWait(w);
    EXPECT_EQ(w.table()->model()->rowCount(), 3);
    EXPECT_EQ(w.messageLine()->text(), QStringLiteral("The newest 3 refusals are shown; more matched."));
}

TEST_F(HistoryWindowTest, TheChartAndTheTopListsGetTheCounts) {
    fill();
    tq::HistoryWindow w(setup());
    searchAndWait(w); // the last day: per hour
    EXPECT_EQ(w.chart()->title(), QStringLiteral("Refusals per hour"));
    const QList<QPointF> points = w.chartSeries()->points();
    // The day runs from 22:13:20 to 22:13:20 and so touches 25 clock hours, from yesterday's 22:00
    // to today's 22:00.
    ASSERT_EQ(points.size(), 25); // every hour of the day, the empty ones at zero
    double total = 0;
    for (const QPointF& p : points) total += p.y();
    // The chart sums the counts, 2 + 1, rather than counting the two rows. Such small whole
    // numbers are exact in a double, so plain equality works.
    EXPECT_EQ(total, 3.0);
    // Looks up the point of the hour that holds t by rounding down: 22:03:20 becomes 22:00:00. It
    // returns -1 if there is no such point, which cannot be mistaken for an empty hour's zero.
    const auto at = [&](std::int64_t t) {
        for (const QPointF& p : points)
            if (static_cast<std::int64_t>(p.x()) == t - t % kHour) return p.y();
        return -1.0;
    };
    EXPECT_EQ(at(kNow - 10 * kMinute), 2.0);
    EXPECT_EQ(at(kNow - 2 * kHour), 1.0);

    choose(w, tq::HistorySpan::Everything);
    searchAndWait(w);
    EXPECT_EQ(w.chart()->title(), QStringLiteral("Refusals per day"));
    total = 0;
    for (const QPointF& p : w.chartSeries()->points()) total += p.y();
    // The counts of all four rows: 2 + 1 + 5 + 1.
    EXPECT_EQ(total, 9.0);
    // Highest count first. The two ranges with count 1 are expected in name order, so the sort
    // must settle ties.
    EXPECT_EQ(topList(w.topRanges()),
              QStringList({QStringLiteral("Lab \"north\", rack 7\nsecond line=5"),
                           QStringLiteral("Benchmarking networks=2"), QStringLiteral("Reserved=1"),
                           QStringLiteral("Shared address space=1")}));
    // Rows of one address are added up across ports and ranges: 2 + 5 gives 7 for 198.18.0.7.
    EXPECT_EQ(topList(w.topAddresses()), QStringList({QStringLiteral("198.18.0.7=7"), QStringLiteral("100.64.1.2=1"),
                                                      QStringLiteral("240.0.0.9=1")}));
    // curl has 2 + 1 from two rows. A row without a process name counts as "(unknown)" here, while
    // its table cell stays empty.
    EXPECT_EQ(topList(w.topProcesses()), QStringList({QStringLiteral("wget=5"), QStringLiteral("curl=3"),
                                                      QStringLiteral("(unknown)=1")}));
    EXPECT_EQ(tq::HistoryWindow::bucketFor(tq::HistorySpan::LastWeek), kDay);
    EXPECT_EQ(tq::HistoryWindow::bucketFor(tq::HistorySpan::LastDay), kHour);
}

TEST_F(HistoryWindowTest, CsvQuotesEveryFieldAndKeepsCommasQuotesAndLineBreaksInside) {
    // Passes the rows straight to the static formatter, without window or database. The process
    // name holds a comma, and the range name holds quotes, a comma and a line break.
    const std::vector<h::Refusal> rows{
        refusal(3 * kDay, "out", "tcp", "198.18.0.7", 80, 77, "we,get", "Lab \"north\", rack 7\nsecond line",
                "custom", 5),
        refusal(2 * kHour, "in", "udp", "100.64.1.2", 53, 0, "", "Shared", "", 1),
    };
    // Quotes inside a field are doubled and its line break stays a bare \n, while records end in
    // \r\n. Empty fields are still written as a quoted pair, so the number of columns stays nine.
    EXPECT_EQ(tq::HistoryWindow::csvText(rows, QTimeZone::utc()).toStdString(),
              "\"Time\",\"Direction\",\"Protocol\",\"Remote address\",\"Local address\",\"Process\",\"Range\","
              "\"List\",\"Count\"\r\n"
              "\"2023-11-11 22:13:20\",\"out\",\"tcp\",\"198.18.0.7:80\",\"10.0.0.2:50000\",\"we,get (77)\","
              "\"Lab \"\"north\"\", rack 7\nsecond line\",\"custom\",\"5\"\r\n"
              "\"2023-11-14 20:13:20\",\"in\",\"udp\",\"100.64.1.2:53\",\"10.0.0.2:50000\",\"\",\"Shared\",\"\","
              "\"1\"\r\n");
}

TEST_F(HistoryWindowTest, ExportWritesTheRowsShownAndAFailedWriteLeavesTheOldFile) {
    fill();
    // Declared before the window, which is given a pointer to it, so that it is destroyed after
    // the window.
    tqtest::FaultyFileOps files;
    auto s = setup();
    s.files = &files;
    tq::HistoryWindow w(std::move(s));
    w.processBox()->setText(QStringLiteral("curl"));
    choose(w, tq::HistorySpan::Everything);
    searchAndWait(w);
    ASSERT_EQ(w.rows().size(), 2u);
    // A folder of its own keeps the database out of the listing checked at the end.
    QDir out(dir.filePath(QStringLiteral("out")));
    ASSERT_TRUE(out.mkpath(QStringLiteral(".")));
    const QString file = out.filePath(QStringLiteral("history.csv"));
    ASSERT_TRUE(w.exportCsv(file));
    const std::string written = tqtest::readWhole(file.toStdString());
    EXPECT_EQ(written, tq::HistoryWindow::csvText(w.rows(), QTimeZone::utc()).toStdString());
    EXPECT_NE(written.find("\"198.18.0.7:443\""), std::string::npos);
    EXPECT_NE(written.find("\"240.0.0.9:8080\""), std::string::npos);
    // Permission bits are compared only where the system keeps them; there the export must be
    // readable and writable by its owner alone.
    if (tqtest::kSystemKeepsModes) {
        EXPECT_EQ(tqtest::fileMode(file.toStdString()), 0600u);
    }

    // A different result is on screen before the failing export, so a file replaced by mistake
    // would differ from the text kept in `written`.
    w.processBox()->setText(QStringLiteral("wget"));
    searchAndWait(w);
    files.failWrite = ENOSPC;
    EXPECT_FALSE(w.exportCsv(file));
    EXPECT_TRUE(w.messageLine()->text().startsWith(QStringLiteral("The export failed: ")));
    EXPECT_TRUE(w.messageLine()->text().contains(QStringLiteral("No space left on device")));
    EXPECT_EQ(tqtest::readWhole(file.toStdString()), written);
    // Hidden files are listed too, so a temporary file left by the failed write would show up.
    EXPECT_EQ(out.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("history.csv")});
}

// The action of a submenu by their captions.
QAction* entry(QMenu& menu, const QString& submenu, const QString& caption) {
    // Returns the first match, or null if the submenu or the caption is absent, so callers assert
    // the result before triggering it. Entries without a submenu are skipped.
    for (QAction* a : menu.actions()) {
        if (!a->menu() || a->text() != submenu) continue;
        for (QAction* b : a->menu()->actions())
            if (b->text() == caption) return b;
    }
    return nullptr;
}

TEST_F(HistoryWindowTest, TheRowMenusAllowTheAddressOrItsRange) {
    fill();
    tq::HistoryWindow w(setup());
    searchAndWait(w);
    // The menu has to stay alive while its actions are used, since the pointers found below lead
    // into it.
    auto menu = w.menuForRow(0);
    ASSERT_TRUE(menu);
    QAction* hour = entry(*menu, QStringLiteral("Allow 198.18.0.7"), QStringLiteral("Allow for 1 hour"));
    QAction* always = entry(*menu, QStringLiteral("Allow the range \u201cBenchmarking networks\u201d"),
                            QStringLiteral("Allow always"));
    ASSERT_TRUE(hour && always);
    // Triggering calls the allow callback directly, so the requests are in `allowed` at once and
    // in this order.
    hour->trigger();
    always->trigger();
    ASSERT_EQ(allowed.size(), 2u);
    EXPECT_EQ(allowed[0].address, address("198.18.0.7"));
    EXPECT_FALSE(allowed[0].wholeRange);
    EXPECT_EQ(allowed[0].length, tq::AllowLength::Hour);
    // A range request carries the row's address as well; the wholeRange flag is what tells the two
    // kinds apart.
    EXPECT_EQ(allowed[1].address, address("198.18.0.7"));
    EXPECT_TRUE(allowed[1].wholeRange);
    EXPECT_EQ(allowed[1].length, tq::AllowLength::Always);

    // The second row's address, from the top addresses list.
    ASSERT_EQ(w.topAddresses()->item(1, 0)->text(), QStringLiteral("100.64.1.2"));
    auto top = w.menuForTopAddress(1);
    ASSERT_TRUE(top);
    QAction* quarter = entry(*top, QStringLiteral("Allow the range \u201cShared address space\u201d"),
                             QStringLiteral("Allow for 15 minutes"));
    ASSERT_TRUE(quarter);
    quarter->trigger();
    ASSERT_EQ(allowed.size(), 3u);
    EXPECT_EQ(allowed[2].address, address("100.64.1.2"));
    EXPECT_TRUE(allowed[2].wholeRange);
    EXPECT_EQ(allowed[2].length, tq::AllowLength::QuarterHour);
    EXPECT_FALSE(w.menuForRow(2)); // past the rows
}

TEST_F(HistoryWindowTest, QueriesRunOnTheWorkerAndAStaleAnswerNeverReplacesANewerOne) {
    fill();
    // The answerer below takes the place of the window's own reading, so the test opens the store
    // itself. Like the semaphores, it is declared before the window and outlives it.
    auto store = h::Store::open(database);
    ASSERT_TRUE(store);
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    // `started` tells the test that a query has entered the answerer, and `gate` keeps it there
    // until the test lets it go.
    std::counting_semaphore<8> started(0), gate(0);
    auto s = setup();
    s.answerer = [&](const tq::HistoryRequest& request) {
        {
            const std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        started.release();
        gate.acquire(); // a slow disk
        return tq::answerFromStore(*store, request);
    };
    tq::HistoryWindow w(std::move(s));
    choose(w, tq::HistorySpan::Everything);
    QSignalSpy shown(&w, &tq::HistoryWindow::answerShown);
    ASSERT_TRUE(w.search());
    // Without this wait the second search might come before the first had begun, and no stale
    // answer would arise.
    started.acquire();
    // The query waits on its thread; the window goes on with its events meanwhile.
    bool timerRan = false;
    // A zero timer fires only when the event loop turns, which proves that the window thread is
    // not blocked by the query.
    QTimer::singleShot(0, &w, [&] { timerRan = true; });
    QTest::qWait(1);
    QApplication::processEvents();
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(w.searching());
    EXPECT_EQ(w.messageLine()->text(), QStringLiteral("Searching\u2026"));
    // A newer search while the first still runs: only its answer may show.
    w.processBox()->setText(QStringLiteral("wget"));
    ASSERT_TRUE(w.search());
    // Both permits are given at once. The second query may not have reached the gate yet; it then
    // finds its permit waiting.
    gate.release(2);
    // The flag must stay set until the newest search is answered; the stale answer does not clear
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.searching(); }, 10'000));
    QTest::qWait(1);
    QApplication::processEvents(); // the first answer, stale, has arrived by now as well
    // The stale answer emits no signal, so two searches give a single one.
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(column(w, 3), QStringList{QStringLiteral("198.18.0.7:80")});
    // The worker wrote this list, so it is read under the same mutex.
    const std::lock_guard lock(mutex);
    // Both queries were run, so the first result was dropped on arrival, not left unasked.
    ASSERT_EQ(threads.size(), 2u);
    for (const std::thread::id& t : threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST_F(HistoryWindowTest, AMissingOrForeignDatabaseIsALineNotACrash) {
    // Without fill() there is no file at the path yet.
    tq::HistoryWindow missing(setup());
    searchAndWait(missing);
    EXPECT_TRUE(missing.messageLine()->text().startsWith(QStringLiteral("No history yet: ")));
    EXPECT_FALSE(std::filesystem::exists(database)); // looking makes no file
    EXPECT_EQ(missing.table()->model()->rowCount(), 0);

    {
        // The surrounding block closes the file, so that its content is written out before the
        // second window opens the same path.
        QFile junk(QString::fromStdString(database.string()));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    tq::HistoryWindow foreign(setup());
    searchAndWait(foreign);
    EXPECT_TRUE(foreign.messageLine()->text().startsWith(QStringLiteral("The history cannot be read: ")));
    EXPECT_EQ(foreign.table()->model()->rowCount(), 0);
}

TEST_F(HistoryWindowTest, TheMainWindowAndTheTrayMenuOpenIt) {
    // Even with the notification area switched off, the window has a tray backend and its menu.
    tq::MainWindow window({.programFolder = dir.path(), .notificationArea = false});
    int shows = 0;
    tq::MainWindow::MenuHooks hooks;
    // Both entries lead to this one hook, so the counter goes to 1 from the view menu and to 2
    // from the tray menu.
    hooks.showHistory = [&] { ++shows; };
    window.setMenuHooks(std::move(hooks));
    auto* viewEntry = window.findChild<QAction*>(QStringLiteral("viewHistory"));
    ASSERT_TRUE(viewEntry);
    viewEntry->trigger();
    EXPECT_EQ(shows, 1);
    ASSERT_TRUE(window.trayBackend());
    auto* trayEntry = window.trayBackend()->sysMenu()->findChild<QAction*>(QStringLiteral("trayHistory"));
    ASSERT_TRUE(trayEntry);
    trayEntry->trigger();
    EXPECT_EQ(shows, 2);
}

} // namespace
