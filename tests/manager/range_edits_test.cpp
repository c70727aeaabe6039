/*
 * Runs the range table's import, add, exclude, duplicate removal and name search against small
 * hand-made tables and compares the outcome with literal texts. Most cases go the same way: build
 * a RangeTable from rows or a temporary file, call one operation, then compare the shown rows, the
 * numeric keys and the statuses kept by a RecordingHost. Long operations yield to the host, and
 * some tests hook that yield to look at the table, or change it, halfway through. Row numbers
 * count from 1, and the address keys are the addresses as plain numbers.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/ip_address.h"
#include "ui/range_edits.h"
#include "manager/qt_text_lowering.h"
#include "manager_test_util.h"

using tq::Column;
using tq::RangeTable;
using tqtest::RecordingHost;
using tqtest::Row;

namespace {

// Each test gets its own fixture object and so its own temporary directory, which goes away with
// it.
class Import : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Only builds the path and creates nothing, which the missing file test relies on.
    std::string file(const char* name) { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
};

} // namespace

// --- import -------------------------------------------------------------------------

TEST_F(Import, ProgressComesWithTheIntervalthLineOnly) {
    struct Case {
        int lines, interval;
        std::vector<std::string> statuses;
    };
    // The progress text comes at each full multiple of the interval, even when that is the last
    // line: 200 lines at 100 report 100 and 200 before the idle text, while 24 lines at 25 report
    // nothing in between.
    const Case cases[] = {
        {24, 25, {"Status: IMPORTING...", "Status: IDLE  (24 ranges)"}},
        {25, 25, {"Status: IMPORTING...", "Status: IMPORTING 25...", "Status: IDLE  (25 ranges)"}},
        {99, 100, {"Status: IMPORTING...", "Status: IDLE  (99 ranges)"}},
        {200, 100, {"Status: IMPORTING...", "Status: IMPORTING 100...", "Status: IMPORTING 200...", "Status: IDLE  (200 ranges)"}},
    };
    // Table and host are new for each case, since rows and statuses of an earlier case would
    // otherwise add to the expected ones.
    for (const Case& c : cases) {
        const std::string path = file("list.p2p");
        tqtest::writeLines(path, tqtest::rangeLines(c.lines));
        RangeTable t;
        RecordingHost host;
        const tq::ImportResult r = tq::importBlocklist(t, path, path, c.interval, host);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(host.statuses, c.statuses) << c.lines << " lines";
        EXPECT_EQ(t.count(), static_cast<std::size_t>(c.lines));
    }
}

// Progress is paced by ranges plus errors, but its text names the ranges alone. Here 24 good
// ranges and one bad line make 25, so the text comes at 25 and says 24. The blank line counts as
// neither, and the edge line added last brings the final count to 25 ranges.
TEST_F(Import, ErrorsCountForProgressAndEndTheIdleText) {
    auto lines = tqtest::rangeLines(24);
    // A 16-character end address text is an import error; 15 characters are fine.
    lines.insert(lines.begin() + 2, "bad:1.2.3.4-255.255.255.255 ");
    lines.insert(lines.begin() + 5, "");
    lines.push_back("edge:1.2.3.4-255.255.255.255");
    const std::string path = file("errors.p2p");
    tqtest::writeLines(path, lines);
    RangeTable t;
    RecordingHost host;
    const tq::ImportResult r = tq::importBlocklist(t, path, path, 25, host);
    EXPECT_EQ(r.errors, 1u);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Status: IMPORTING...", "Status: IMPORTING 24...",
                                                       "Status: IDLE  (25 ranges) (Import errors: 1)"}));
}

// Three ranges at interval 3 give one progress text just before the end marker. The z line behind
// **END** must not turn up in the table.
TEST_F(Import, RowsGoOnTopUnsortedThenOneSortAtTheEnd) {
    const std::string path = file("order.p2p");
    tqtest::writeLines(path, {"c:3.0.0.0-3.0.0.1", "a:1.0.0.0-1.0.0.1", "b:2.0.0.0-2.0.0.1", "**END**", "z:9.0.0.0-9.0.0.1"});
    RangeTable t;
    RecordingHost host;
    std::vector<std::string> atYield;
    bool hiddenAtYield = true;
    host.onYield = [&] {
        // Keeps the first yield that finds rows, so the final sort can't overwrite the unsorted
        // picture.
        if (atYield.empty()) atYield = tqtest::shown(t);
        hiddenAtYield = hiddenAtYield && !t.visible();
    };
    tq::importBlocklist(t, path, path, 3, host);
    // The progress yield sees the rows in the reverse of the file's order, the view hidden.
    EXPECT_EQ(atYield, (std::vector<std::string>{"b:2.0.0.0-2.0.0.1", "a:1.0.0.0-1.0.0.1", "c:3.0.0.0-3.0.0.1"}));
    EXPECT_EQ(tqtest::shown(t), (std::vector<std::string>{"a:1.0.0.0-1.0.0.1", "b:2.0.0.0-2.0.0.1", "c:3.0.0.0-3.0.0.1"}));
    EXPECT_TRUE(t.visible());
    EXPECT_TRUE(t.sorted());
    EXPECT_EQ(tqtest::keys(t, 1), "0016777216|0016777217|0000000002");
}

TEST_F(Import, MissingFileSaysSoAndLeavesTheViewEmpty) {
    RangeTable t;
    RecordingHost host;
    const std::string path = file("missing.p2p");
    // The second argument is the path to open and the third the name shown in the status, so the
    // two differ here to tell them apart.
    const tq::ImportResult r = tq::importBlocklist(t, path, "missing.p2p", 25, host);
    EXPECT_FALSE(r.opened);
    // A failed open gives this one status, with no importing text before it and no idle text after
    // it.
    EXPECT_EQ(host.statuses, std::vector<std::string>{"Status: Could not open missing.p2p"});
    EXPECT_EQ(t.count(), 0u);
    EXPECT_TRUE(t.visible());
}

TEST_F(Import, BlankLinesOnlyGiveZeroRanges) {
    const std::string path = file("blank.p2p");
    tqtest::writeLines(path, {"", "", ""});
    RangeTable t;
    RecordingHost host;
    tq::importBlocklist(t, path, path, 25, host);
    // Blank lines are not errors either, or the idle text would end with an error count.
    EXPECT_EQ(host.statuses.back(), "Status: IDLE  (0 ranges)");
}

// --- add new range ---------------------------------------------------------------------

TEST(AddNewRange, ValidityAndFields) {
    struct Case {
        const char* first;
        const char* last;
        bool ok;
        const char* keys; // start|end|size of the new row
    };
    const Case cases[] = {
        {"0.0.0.0", "0.0.0.0", false, ""},
        {"0.0.0.0", "0.0.0.1", true, "0000000000|0000000001|1"},
        {"10.0.0.5", "10.0.0.4", false, ""},
        {"10.0.0.5", "10.0.0.5", true, "0167772165|0167772165|0"},
        {"10.0.0.0", "10.0.0.255", true, "0167772160|0167772415|255"},
        {"junk", "1.2.3.4", true, "0000000000|0016909060|16909060"},
        {"1.2.3.4", "junk", false, ""},
    };
    for (const Case& c : cases) {
        RangeTable t;
        // The names a and z leave the middle row for m, so a new row left at the top or the bottom
        // would be noticed.
        tqtest::fill(t, {{"a", "200.0.0.0", "200.0.0.1"}, {"z", "0.0.0.0", "0.0.0.0"}});
        t.setSortColumn(0);
        t.setSorted(true);
        ASSERT_EQ(tq::addNewRange(t, "m", c.first, c.last), c.ok) << c.first << "-" << c.last;
        if (!c.ok) {
            EXPECT_EQ(t.count(), 2u);
            continue;
        }
        // An ASSERT, because the checks below read row 2 and need the new row to be there.
        ASSERT_EQ(t.count(), 3u);
        // Re-sorted into place by the sort column, the name here.
        EXPECT_EQ(t.field(2, Column::Name), "m");
        // The texts stay as typed: the junk start keeps its word although its key is 0.
        EXPECT_EQ(t.field(2, Column::StartIp), c.first);
        EXPECT_EQ(t.field(2, Column::EndIp), c.last);
        EXPECT_EQ(tqtest::keys(t, 2), c.keys);
    }
}

// --- exclude -------------------------------------------------------------------------------

TEST(ExcludeAddress, Rules) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        const char* address;
        std::vector<std::string> shown;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"first", {{"n", "10.0.0.0", "10.0.0.255"}}, "10.0.0.0",
         {"n:10.0.0.1-10.0.0.255"}, {"0167772161|0167772415|0000000254"}},
        {"last", {{"n", "10.0.0.0", "10.0.0.255"}}, "10.0.0.255",
         {"n:10.0.0.0-10.0.0.254"}, {"0167772160|0167772414|0000000254"}},
        {"inside", {{"n", "10.0.0.0", "10.0.0.255"}}, "10.0.0.5",
         {"n:10.0.0.0-10.0.0.4", "n:10.0.0.6-10.0.0.255"},
         {"0167772160|0167772164|0000000004", "0167772166|0167772415|0000000249"}},
        {"single", {{"a", "1.0.0.0", "1.0.0.9"}, {"s", "1.2.3.4", "1.2.3.4"}}, "1.2.3.4",
         {"a:1.0.0.0-1.0.0.9"}, {"0016777216|0016777225|0000000010"}},
        {"overlapping", {{"one", "10.0.0.5", "10.0.0.5"}, {"wide", "10.0.0.0", "10.0.0.9"}}, "10.0.0.5",
         {"wide:10.0.0.0-10.0.0.4", "wide:10.0.0.6-10.0.0.9"},
         {"0167772160|0167772164|0000000004", "0167772166|0167772169|0000000003"}},
        {"not an address", {{"z", "0.0.0.0", "0.0.0.9"}}, "junk",
         {"z:0.0.0.1-0.0.0.9"}, {"0000000001|0000000009|0000000008"}},
        {"held by none", {{"a", "1.0.0.0", "1.0.0.9"}}, "2.0.0.0",
         {"a:1.0.0.0-1.0.0.9"}, {"0016777216|0016777225|0000000010"}},
        // The address texts decide, not the keys: a row whose texts hold blanks still counts.
        {"blanks in texts", {{"b", " 10.0.0.0", "10.0.0.2 "}}, "10.0.0.1",
         {"b: 10.0.0.0-10.0.0.0", "b:10.0.0.2-10.0.0.2"},
         {"0167772160|0167772160|0000000000", "0167772162|0167772162|0000000000"}},
    };
    for (const Case& c : cases) {
        RangeTable t;
        tqtest::fill(t, c.rows);
        tq::excludeAddress(t, tq::parseAddress(c.address));
        EXPECT_EQ(tqtest::shown(t), c.shown) << c.what;
        std::vector<std::string> k;
        for (std::size_t i = 1; i <= t.count(); ++i) k.push_back(tqtest::keys(t, i));
        EXPECT_EQ(k, c.keys) << c.what;
    }
}

// The 40 holders lie next to each other. When a row is removed the next one takes its place, so a
// scan that stepped on regardless would leave some behind.
TEST(ExcludeAddress, ManyHoldersAreAllHandled) {
    RangeTable t;
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({"s" + std::to_string(i), "9.9.9.9", "9.9.9.9"});
    rows.push_back({"keep", "1.1.1.1", "1.1.1.1"});
    tqtest::fill(t, rows);
    tq::excludeAddress(t, tq::parseAddress("9.9.9.9"));
    EXPECT_EQ(tqtest::shown(t), std::vector<std::string>{"keep:1.1.1.1-1.1.1.1"});
}

// --- remove duplicates ------------------------------------------------------------------------

TEST(RemoveDuplicates, SurvivorsAndNeighbours) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"same ends, different names: the second after the sort stays",
         {{"first", "1.1.1.1", "1.1.1.9"}, {"second", "1.1.1.1", "1.1.1.9"}}, {"second:1.1.1.1-1.1.1.9"}},
        {"same start, different ends: both stay",
         {{"a", "1.1.1.1", "1.1.1.9"}, {"b", "1.1.1.1", "1.1.1.8"}}, {"a:1.1.1.1-1.1.1.9", "b:1.1.1.1-1.1.1.8"}},
        {"a pair at the very end",
         {{"x", "1.0.0.0", "1.0.0.1"}, {"y", "2.0.0.0", "2.0.0.1"}, {"z1", "3.0.0.0", "3.0.0.1"}, {"z2", "3.0.0.0", "3.0.0.1"}},
         {"x:1.0.0.0-1.0.0.1", "y:2.0.0.0-2.0.0.1", "z2:3.0.0.0-3.0.0.1"}},
        {"a run of three, unsorted at first",
         {{"r1", "5.0.0.0", "5.0.0.1"}, {"low", "1.0.0.0", "1.0.0.1"}, {"r2", "5.0.0.0", "5.0.0.1"}, {"r3", "5.0.0.0", "5.0.0.1"}},
         {"low:1.0.0.0-1.0.0.1", "r3:5.0.0.0-5.0.0.1"}},
        {"equal texts with different spelling compare by keys",
         {{"p", "010.0.0.1", "10.0.0.2"}, {"q", "10.0.0.1", "10.0.0.2"}}, {"q:10.0.0.1-10.0.0.2"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        RangeTable t;
        tqtest::fill(t, c.rows);
        // Starts from the name column, so that the check for column 3 below passes only if the
        // removal changes the sort column itself.
        t.setSortColumn(0);
        RecordingHost host;
        tq::removeDuplicates(t, host);
        EXPECT_EQ(tqtest::shown(t), c.left) << c.what;
        EXPECT_EQ(t.sortColumn(), 3) << c.what;
        EXPECT_EQ(host.statuses.back(), tq::idleStatus(c.left.size())) << c.what;
    }
}

TEST(RemoveDuplicates, FirstProgressTextAtTheHundredthComparison) {
    struct Case {
        int rows;
        int dupesInFront;
        std::vector<std::string> progress;
    };
    // n rows need n - 1 comparisons, so 100 rows stay one short of the first text and 101 just
    // reach it. The remaining number is rows minus comparisons made: 101 - 100 = 1 and 102 - 100 =
    // 2.
    const Case cases[] = {
        {100, 0, {}},
        {101, 0, {"Status: SCANNING... (Removed 0 Duplicates - 1 Remaining)"}},
        {102, 1, {"Status: SCANNING... (Removed 1 Duplicates - 2 Remaining)"}},
    };
    for (const Case& c : cases) {
        std::vector<Row> rows;
        for (int i = 0; i < c.rows; ++i) {
            const std::string a = tq::addressText(0x01000000 + (i < c.dupesInFront + 1 ? 0 : i) * 16);
            rows.push_back({"r" + std::to_string(i), a, a});
        }
        RangeTable t;
        tqtest::fill(t, rows);
        RecordingHost host;
        tq::removeDuplicates(t, host);
        // The last status is the idle text; what comes before it is progress.
        std::vector<std::string> progress(host.statuses.begin(), host.statuses.end() - 1);
        EXPECT_EQ(progress, c.progress) << c.rows;
        EXPECT_EQ(host.yields, static_cast<int>(c.progress.size()));
        EXPECT_EQ(t.count(), static_cast<std::size_t>(c.rows - c.dupesInFront));
    }
}

TEST(RemoveDuplicates, TableStaysCompleteAndOrderedAtEveryYield) {
    std::vector<Row> rows;
    for (int i = 0; i < 1000; ++i) {
        // Integer division gives rows 0 and 1 the same 499 * 256 and rows 998 and 999 both 0. That
        // makes 500 pairs in falling order, so the table has to be sorted first.
        const std::string a = tq::addressText(0x02000000 + (999 - i) / 2 * 256);
        rows.push_back({"n" + std::to_string(i), a, a});
    }
    RangeTable t;
    tqtest::fill(t, rows);
    RecordingHost host;
    bool ok = true;
    // All 1000 rows must still be there at each yield although half are duplicates: the removal
    // may not show before the scan is through.
    host.onYield = [&] { ok = ok && t.count() == 1000 && tqtest::inStartKeyOrder(t); };
    EXPECT_EQ(tq::removeDuplicates(t, host), 500u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.count(), 500u);
    EXPECT_TRUE(tqtest::inStartKeyOrder(t));
}

TEST(RemoveDuplicates, ChangesDuringAYieldAreScannedAgain) {
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) {
        // Rows 0 and 1 share an address, rows 2 and 3 the next, and so on: 150 pairs.
        const std::string a = tq::addressText(0x03000000 + i / 2 * 256);
        rows.push_back({"m" + std::to_string(i), a, a});
    }
    RangeTable t;
    tqtest::fill(t, rows);
    RecordingHost host;
    int yields = 0;
    host.onYield = [&] {
        // The user sorts by name and removes a row meanwhile.
        if (++yields == 1) {
            t.setSortColumn(0);
            t.removeAt(1);
        }
    };
    tq::removeDuplicates(t, host);
    // The row removed meanwhile had a twin, so all 150 addresses are still present once.
    EXPECT_EQ(t.count(), 150u);
    EXPECT_TRUE(tqtest::inStartKeyOrder(t));
    // In start key order equal keys would be neighbours, so comparing each row with the next is
    // enough. The loop stops before the last row because it reads i + 1.
    for (std::size_t i = 1; i < t.count(); ++i) EXPECT_NE(t.startKeyNumber(i), t.startKeyNumber(i + 1));
}

// --- search helpers -----------------------------------------------------------------------------

TEST(NameMatcher, CaseAndEmptyText) {
    const tq::QtTextLowering lowering;
    struct Case {
        const char* text;
        const char* name;
        bool match;
    };
    // The text may stand anywhere in the name, in any case, and the empty text matches. The last
    // two cases need lowering beyond ASCII.
    const Case cases[] = {
        {"acme", "ACME Hosting", true}, {"HOST", "ACME hosting", true}, {"", "anything", true},
        {"zz", "ACME", false},          {"ACME Hostingx", "ACME Hosting", false},
        {"ÄRGER", "Ärger GmbH", true},  {"ärger", "ÄRGER", true},
    };
    // The name is turned from UTF-8 into the local 8-bit encoding before matching, while the
    // search text goes in as the literal's own bytes.
    for (const Case& c : cases)
        EXPECT_EQ(tq::NameMatcher(c.text, lowering).matches(QString::fromUtf8(c.name).toLocal8Bit().toStdString()),
                  c.match)
            << c.text << " in " << c.name;
}
