/*
 * Runs DOEXPORT against a target kept in memory and a host that records status texts, then
 * compares bytes, call order and status with expected values. DOEXPORT removes the old target,
 * opens and appends to FakeFile, and at its progress marks closes the file and calls
 * FakeHost::yield, where a test may change the table before the export goes on. The host looks at
 * the file through a pointer, which must name the same file that is handed to DOEXPORT. Logs,
 * status texts and call counts build up across runs within one test, so loops clear those they
 * compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "export/doexport.h"
#include "export/export_layout.h"
#include "export_test_util.h"

namespace {

using tqtest::crlf;
using tqtest::fill;
using tqtest::numberedRows;
using tqtest::Row;

// A target in memory that logs every call, with failures on demand.
struct FakeFile : tq::ExportFile {
    // Content by path. No entry means no file, an entry with an empty string means an empty file.
    // has() tells the two apart, content() gives an empty string for both.
    std::map<std::string, std::string> disk;
    std::vector<std::string> log;
    std::string openPath;
    bool opened = false;
    // -1 matches no call number, so nothing fails unless a test sets one of these.
    int failOpenAt = -1, failAppendAt = -1, failCloseAt = -1; // 0-based call numbers
    int opens = 0, appends = 0, closes = 0;

    // Logged even when the path has no entry, in which case erase does nothing.
    void removeTarget(const std::string& path) override {
        log.push_back("remove " + path);
        disk.erase(path);
    }
    bool open(const std::string& path) override {
        log.push_back("open " + path);
        // The count goes up on a failed call too, so the numbers follow the order of calls:
        // failOpenAt = 1 fails the second open.
        if (opens++ == failOpenAt) return false;
        openPath = path;
        // Makes an empty entry for a new path but keeps what an existing one holds. An export can
        // therefore go on after a yield, and old content goes away only through removeTarget.
        disk[path];
        opened = true;
        return true;
    }
    bool append(std::string_view bytes) override {
        log.push_back("append " + std::string(bytes));
        // A failed append is in the log but adds no bytes to the content.
        if (appends++ == failAppendAt) return false;
        disk[openPath] += bytes;
        return true;
    }
    bool close() override {
        // Closing a closed file succeeds without a log entry and without counting, so failCloseAt
        // numbers only the closes of an open file.
        if (!opened) return true;
        log.push_back("close");
        opened = false;
        // The file is closed by now even if false is returned, so isOpen() is false after a failed
        // close too.
        return closes++ != failCloseAt;
    }
    bool isOpen() const override { return opened; }
    std::string error() const override { return "disk says no"; }

    bool has(const std::string& path) const { return disk.count(path) != 0; }
    std::string content(const std::string& path) const {
        auto it = disk.find(path);
        return it == disk.end() ? std::string() : it->second;
    }
};

// Stands in for the program around the export: it keeps the status texts in order, gives a fixed
// time and lets a test act during a yield.
struct FakeHost : tq::ExportHost {
    FakeFile* file = nullptr;
    std::vector<std::string> status;
    std::vector<std::string> contentAtYield; // what the target held at each yield
    std::function<void(int)> onYield;        // called with the yield's number, from 1
    tq::LocalTime time{2004, 5, 6, 7, 8, 9};
    int clockReads = 0;
    bool advanceClock = false;

    void setStatus(std::string_view text) override { status.emplace_back(text); }
    void yield() override {
        EXPECT_FALSE(file->isOpen()) << "the target must be closed while other code runs";
        // Taken before onYield runs, so it shows what the export alone had written so far.
        // openPath still names the target after the close.
        contentAtYield.push_back(file->content(file->openPath));
        if (onYield) onYield(static_cast<int>(contentAtYield.size()));
    }
    tq::LocalTime now() override {
        ++clockReads;
        tq::LocalTime t = time;
        // The first reading returns the time as set. Later ones return one second past midnight on
        // 7 May 2004, so a second reading would show in the output.
        if (advanceClock) time = {2004, 5, 7, 0, 0, 1};
        return t;
    }
};

class DoExportTest : public ::testing::Test {
protected:
    tq::RangeTable table;
    FakeFile file;
    FakeHost host;
    // yield() reads through this pointer, so it has to be set before the first run.
    void SetUp() override { host.file = &file; }
    // Table, file and host last for the whole test, so a second run meets what the first one left
    // in them.
    tq::ExportOutcome run(std::string_view code, std::string_view path = "out") {
        return tq::DOEXPORT(code, path, table, file, host);
    }
};

// The codes for the check that an old target is replaced. A new format is covered by that check
// only once it is listed here.
const char* const kCodes[] = {"tq", "blackice", "gnumorph", "kerio4", "kerio51x", "outpost2", "sygate", "za4"};

std::string sygateHeading() {
    return crlf({"*** These rule sets should be copied into Sygate as seperate rules.***", std::string(70, '=')});
}

// The whole file for the one row Example Net, 10.0.0.0 - 10.0.0.255, at 07:08:09 on 6 May 2004.
TEST_F(DoExportTest, ExampleRowInEveryFormat) {
    // "kerio4" writes its items with no frame around them, while "kerio51x" and "za4" have an
    // opening and a closing part. "kerio51x" has two lines named Action, and both belong to the
    // expected text.
    const std::pair<const char*, std::string> cases[] = {
        {"tq", crlf({"Example Net:10.0.0.0-10.0.0.255"})},
        {"blackice", crlf({"REJECT, 10.0.0.0 - 10.0.0.255,HP, 2004-05-06 07:08:09, PERPETUAL, 4000, thornqui"})},
        {"gnumorph", crlf({"10.0.0.0-10.0.0.255:Example Net:"})},
        {"outpost2", crlf({"#BLOCKPOST V2", "2,10.0.0.0-10.0.0.255#Example Net"})},
        {"sygate", sygateHeading() + crlf({"", "*** Sygate Advanced Rules : Set # 1 ***", "", "10.0.0.0-10.0.0.255,"})},
        {"kerio4", crlf({
                       "  <listitem>",
                       "    <variable name=\"Enabled\">1</variable>",
                       "    <variable name=\"Description\">Example Net</variable>",
                       "    <variable name=\"Application\">any</variable>",
                       "    <variable name=\"Order\">1001</variable>",
                       "    <variable name=\"Action\">deny,log</variable>",
                       "    <variable name=\"Condition\">direc=both &amp; (raddr&gt;=10.0.0.0 &amp; raddr&lt;=10.0.0.255)</variable>",
                       "    <variable name=\"ValidTime\">always</variable>",
                       "    <variable name=\"Id\">0</variable>",
                       "    <variable name=\"Group\">default</variable>",
                       "  </listitem>",
                   })},
        {"kerio51x", crlf({
                         "<list name=\"TrafficRules\">",
                         "  <listitem>",
                         "    <variable name=\"Order\">1001</variable>",
                         "    <variable name=\"Enabled\">1</variable>",
                         "    <variable name=\"Color\">4</variable>",
                         "    <variable name=\"Name\">Converted Blocklist</variable>",
                         "    <variable name=\"Description\">Example Net</variable>",
                         "    <variable name=\"Application\">any</variable>",
                         "    <variable name=\"Action\">deny</variable>",
                         "    <variable name=\"Src\">10.0.0.0-10.0.0.255</variable>",
                         "    <variable name=\"Dst\"></variable>",
                         "    <variable name=\"Proxy\"></variable>",
                         "    <variable name=\"Service\"></variable>",
                         "    <variable name=\"ValidTime\"></variable>",
                         "    <variable name=\"Action\">drop,logpkt</variable>",
                         "    <variable name=\"SNAT\"></variable>",
                         "    <variable name=\"DNAT\"></variable>",
                         "  </listitem>",
                         "</list>",
                     })},
        {"za4", crlf({
                    "<zones>",
                    "<restricted clearOldEntries=\"true\" defaultNetworkStatus=\"ask\" defaultAdapterMode=\"off\">",
                    "<iprange address=\"10.0.0.0\" toAddress=\"10.0.0.255\" status=\"true\" description=\"Example Net\"/>",
                    "</restricted>",
                    "</zones>",
                })},
    };
    fill(table, {{"Example Net", "10.0.0.0", "10.0.0.255"}});
    for (const auto& [code, expected] : cases) {
        file.disk.clear();
        host.status.clear();
        EXPECT_EQ(run(code), tq::ExportOutcome::Written) << code;
        EXPECT_EQ(file.content("out"), expected) << code;
        // One row is short of the first progress mark, so only the starting and the resting text
        // appear.
        EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: IDLE  (1 ranges)"})) << code;
    }
}

TEST_F(DoExportTest, EmptyListLeavesNoFileAnEmptyFileOrTheFrame) {
    // A null means that no file may be left, an empty string a file with nothing in it. The other
    // formats still write the parts that do not depend on rows.
    const std::pair<const char*, const char*> cases[] = {
        {"tq", nullptr},
        {"blackice", nullptr},
        {"gnumorph", nullptr},
        {"kerio4", ""},
        {"outpost2", "#BLOCKPOST V2\r\n"},
        {"kerio51x", "<list name=\"TrafficRules\">\r\n</list>\r\n"},
        {"za4", "<zones>\r\n<restricted clearOldEntries=\"true\" defaultNetworkStatus=\"ask\" "
                "defaultAdapterMode=\"off\">\r\n</restricted>\r\n</zones>\r\n"},
    };
    for (const auto& [code, expected] : cases) {
        // Content from before makes it visible when the old target is not removed.
        file.disk = {{"out", "old content"}};
        host.status.clear();
        EXPECT_EQ(run(code), tq::ExportOutcome::Written) << code;
        if (expected) {
            EXPECT_EQ(file.content("out"), expected) << code;
        } else {
            EXPECT_FALSE(file.has("out")) << code;
        }
        EXPECT_EQ(host.status.back(), "Status: IDLE  (0 ranges)") << code;
    }
    // "sygate" ends with a set even when there is nothing to put in it, so an empty list still
    // gets the heading of set 1 and an empty range line.
    run("sygate");
    EXPECT_EQ(file.content("out"), sygateHeading() + crlf({"", "*** Sygate Advanced Rules : Set # 1 ***", "", ""}));
}

// The sets as the format describes them: collect 500 ranges, write a set; after the
// last row, write what is left, even nothing.
std::string sygateBySets(const std::vector<Row>& rows) {
    // A second, simpler way to build the file, used as the expected value for any number of rows.
    std::string file = sygateHeading(), set;
    std::size_t inSet = 0, setNo = 0;
    auto writeSet = [&] {
        file += crlf({"", "*** Sygate Advanced Rules : Set # " + std::to_string(++setNo) + " ***", "", set});
        set.clear();
        inSet = 0;
    };
    for (const auto& r : rows) {
        set += r.start + "-" + r.end + ",";
        // The set is written as soon as it is full, without waiting for a row 501. That is why the
        // last call below finds nothing to write after exactly 500 or 1000 rows and adds an empty
        // set.
        if (++inSet == 500) writeSet();
    }
    writeSet();
    return file;
}

TEST_F(DoExportTest, SygateSetsOf500WithTheLastSetAlwaysWritten) {
    // The sizes lie on and around one and two full sets: 499 gives one set, 500 a full one and an
    // empty one, 1000 two full ones and an empty third.
    for (std::size_t n : {1u, 499u, 500u, 501u, 734u, 1000u, 1001u}) {
        const auto rows = numberedRows(n);
        fill(table, rows);
        EXPECT_EQ(run("sygate"), tq::ExportOutcome::Written);
        EXPECT_EQ(file.content("out"), sygateBySets(rows)) << n << " rows";
    }
    // The named cases, spelled out: 734 rows continue in set 2 with row 501;
    // exactly 500 rows end with a set 2 whose range line is empty.
    fill(table, numberedRows(734));
    run("sygate");
    EXPECT_NE(file.content("out").find("10.0.1.244-10.1.1.244,\r\n\r\n*** Sygate Advanced Rules : Set # 2 ***\r\n\r\n"
                                       "10.0.1.245-10.1.1.245,"),
              std::string::npos);
    // 734 = 2 * 256 + 222, so this is the last row. Its comma stays, as each range is written with
    // one after it.
    EXPECT_TRUE(file.content("out").ends_with(",10.0.2.222-10.1.2.222,\r\n"));
    fill(table, numberedRows(500));
    run("sygate");
    EXPECT_TRUE(file.content("out").ends_with(
        "10.0.1.244-10.1.1.244,\r\n\r\n*** Sygate Advanced Rules : Set # 2 ***\r\n\r\n\r\n"));
}

TEST_F(DoExportTest, ProgressEvery10Or50RowsAndTheRestingText) {
    fill(table, numberedRows(25));
    const std::vector<std::string> every10 = {"Status: EXPORTING...", "Status: EXPORTING... (10/25)",
                                              "Status: EXPORTING... (20/25)", "Status: IDLE  (25 ranges)"};
    // These formats report at every 50th row, so 25 rows pass no mark.
    const std::vector<std::string> none = {"Status: EXPORTING...", "Status: IDLE  (25 ranges)"};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"tq", {"Status: EXPORTING...", "Status: SAVING... (10/25)", "Status: SAVING... (20/25)", "Status: IDLE  (25 ranges)"}},
        {"blackice", none}, {"outpost2", none}, {"gnumorph", every10}, {"kerio4", every10},
        {"kerio51x", every10}, {"sygate", every10}, {"za4", every10},
    };
    for (const auto& [code, expected] : cases) {
        host.status.clear();
        host.contentAtYield.clear();
        run(code);
        EXPECT_EQ(host.status, expected) << code;
        // The starting and the resting text come without a yield, each progress text comes with
        // one.
        EXPECT_EQ(host.contentAtYield.size(), expected.size() - 2) << code;
    }
    fill(table, numberedRows(100));
    host.status.clear();
    run("blackice");
    // Row 100 is a mark and the last row at once, and it is still reported before the resting
    // text.
    EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: EXPORTING... (50/100)",
                                                     "Status: EXPORTING... (100/100)", "Status: IDLE  (100 ranges)"}));
}

// The "za4" line for row i. The number goes straight into the last address part, so i must stay
// below 256.
std::string za4Row(int i) {
    const std::string n = std::to_string(i);
    return "<iprange address=\"10.0.0." + n + "\" toAddress=\"10.1.0." + n + "\" status=\"true\" description=\"Range " + n +
           "\"/>\r\n";
}

// Every cycle of a short "za4" export: a file left open is closed first, the path is
// cut at its NUL, header, each row and trailer go out in one append each, and the
// file is closed at the yield (holding every row so far) and reopened after it.
TEST_F(DoExportTest, CyclesOfAnExport) {
    fill(table, numberedRows(12));
    // Leaves the file open before the export starts. The log is then cleared, so that it begins
    // with what DOEXPORT does about it.
    file.open("left open by an interrupted export");
    file.log.clear();
    // The length is given because a view made from the literal alone would end at the NUL: 10
    // characters of path, the NUL and 6 blanks make 17.
    run("za4", std::string_view("/x/out.xml\0      ", 17));
    std::vector<std::string> expected = {
        "close", "remove /x/out.xml", "open /x/out.xml",
        "append <zones>\r\n<restricted clearOldEntries=\"true\" defaultNetworkStatus=\"ask\" defaultAdapterMode=\"off\">\r\n"};
    for (int i = 1; i <= 10; ++i) expected.push_back("append " + za4Row(i));
    // There is no second remove after the yield: the file is opened again and added to, or the
    // first ten rows would be lost.
    expected.insert(expected.end(), {"close", "open /x/out.xml", "append " + za4Row(11), "append " + za4Row(12),
                                     "append </restricted>\r\n</zones>\r\n", "close"});
    EXPECT_EQ(file.log, expected);
    ASSERT_EQ(host.contentAtYield.size(), 1u);
    EXPECT_TRUE(host.contentAtYield[0].ends_with(za4Row(10)));
    // The final file begins with exactly what it held at the yield, so nothing before that point
    // was written again.
    EXPECT_TRUE(file.content("/x/out.xml").starts_with(host.contentAtYield[0]));
    EXPECT_FALSE(file.isOpen());
}

// Rows are those shown when the export starts, each once, in that order, whatever
// the yields do: a sort by name, removals, an edit, a new row, finally an empty table.
TEST_F(DoExportTest, RowsStayAsTheyWereAtTheStartWhileTheTableChanges) {
    std::vector<Row> rows;
    // The names run from "Net y" for row 1 down to "Net a" for row 25.
    for (int i = 1; i <= 25; ++i) // shown in start-address order, names in the opposite order
        rows.push_back({"Net " + std::string(1, static_cast<char>('z' - i)), "10.0.0." + std::to_string(i),
                        "10.0.0." + std::to_string(i)});
    fill(table, rows);
    // The first call comes after 10 written rows, the second after 20. The lambda changes the same
    // table that DOEXPORT was given.
    host.onYield = [&](int n) {
        if (n == 1) {
            // Sorting by name turns the order round, so an export that went on reading the table
            // by position would repeat rows it had written and miss others.
            table.setSortColumn(0);
            table.setSorted(true);
            table.removeAt(1);
            table.removeAt(7);
            // The edit, too, must not reach the file: the names written are those from the start.
            table.setField(3, tq::Column::Name, "edited");
            table.addRange("added", "1.1.1.1", "1.1.1.1");
            table.removeAt(20);
        } else {
            // Five rows are still to be written when the table is emptied.
            table.clear();
        }
    };
    EXPECT_EQ(run("tq"), tq::ExportOutcome::Written);
    std::string expected;
    for (const auto& r : rows) expected += r.name + ":" + r.start + "-" + r.end + "\r\n";
    EXPECT_EQ(file.content("out"), expected);
    // The totals, unlike the rows, follow the table as it is at that moment: 25 at the first mark,
    // then 25 - 2 + 1 - 1 = 23, and 0 at the end although 25 rows were written.
    EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: SAVING... (10/25)",
                                                     "Status: SAVING... (20/23)", "Status: IDLE  (0 ranges)"}));
}

TEST_F(DoExportTest, TimestampIsTakenOnceForTheWholeExport) {
    fill(table, numberedRows(3));
    host.time = {2004, 5, 6, 23, 59, 59};
    host.advanceClock = true; // any later reading would be past midnight
    run("blackice");
    // One reading for three rows shows that the time is not taken again for each row.
    EXPECT_EQ(host.clockReads, 1);
    const std::string s = file.content("out");
    std::size_t stamps = 0;
    // The search goes on one character past the last match, so each stamp is counted once. Date
    // and time are looked for together, as a mix of two readings would be wrong in either part.
    for (std::size_t at = 0; (at = s.find(",HP, 2004-05-06 23:59:59, ", at)) != std::string::npos; ++at) ++stamps;
    EXPECT_EQ(stamps, 3u);
}

TEST_F(DoExportTest, DateAndTimeAreZeroPadded) {
    EXPECT_EQ(tq::exportDateText({2004, 5, 6, 7, 8, 9}), "2004-05-06");
    EXPECT_EQ(tq::exportTimeText({2004, 5, 6, 7, 8, 9}), "07:08:09");
    EXPECT_EQ(tq::exportDateText({1999, 12, 31, 23, 0, 0}), "1999-12-31");
    EXPECT_EQ(tq::exportTimeText({1999, 12, 31, 23, 0, 0}), "23:00:00");
}

TEST_F(DoExportTest, RuleNumbersCountFrom1001) {
    fill(table, numberedRows(25));
    for (const char* code : {"kerio4", "kerio51x"}) {
        run(code);
        const std::string s = file.content("out");
        EXPECT_NE(s.find("<variable name=\"Order\">1001</variable>"), std::string::npos) << code;
        // The first row gets 1001, so row 25 gets 1001 + 24 = 1025 and 1026 must not appear.
        EXPECT_NE(s.find("<variable name=\"Order\">1025</variable>"), std::string::npos) << code;
        EXPECT_EQ(s.find("<variable name=\"Order\">1026</variable>"), std::string::npos) << code;
        // The numbers also rise in the order of the file, so the first two rules cannot be
        // swapped.
        EXPECT_LT(s.find(">1001<"), s.find(">1002<")) << code;
    }
}

// Texts go out as they are shown: blanks, leading zeros, odd characters, and bytes
// of the file's code page that are not ASCII.
TEST_F(DoExportTest, TextsAreWrittenAsTheyAre) {
    // 0xE9 and 0x80 are not valid UTF-8 here, so a conversion on the way out would change them.
    // The blanks and leading zeros of the addresses would be lost if they were parsed and
    // formatted again. A hex escape ends at the first character that is no hex digit, here the
    // blank and the ">".
    fill(table, {{"Caf\xE9 <\x80>'", " 010.000.000.001", "10.0.0.9 "}});
    const std::pair<const char*, const char*> cases[] = {
        {"tq", "Caf\xE9 <\x80>': 010.000.000.001-10.0.0.9 \r\n"},
        {"gnumorph", " 010.000.000.001-10.0.0.9 :Caf\xE9 <\x80>':\r\n"},
        {"outpost2", "#BLOCKPOST V2\r\n2, 010.000.000.001-10.0.0.9 #Caf\xE9 <\x80>'\r\n"},
        {"za4", "<iprange address=\" 010.000.000.001\" toAddress=\"10.0.0.9 \" status=\"true\" description=\"Caf\xE9 <\x80>'\"/>\r\n"},
    };
    for (const auto& [code, fragment] : cases) {
        run(code);
        // Looks for the row as a part of the file, since "za4" puts its frame around it.
        EXPECT_NE(file.content("out").find(fragment), std::string::npos) << code << ": " << file.content("out");
    }
}

TEST_F(DoExportTest, UnknownCodeRemovesTheTargetAndWritesNothing) {
    fill(table, numberedRows(3));
    // Codes must match exactly: capitals, an empty code and a blank at the end are refused just
    // like unknown names.
    for (const char* code : {"TQ", "", "tq ", "kerio5", "morpheus"}) {
        file.disk = {{"out", "old"}};
        file.log.clear();
        host.status.clear();
        EXPECT_EQ(run(code), tq::ExportOutcome::UnknownFormat) << code;
        EXPECT_FALSE(file.has("out")) << code;
        // The target is removed before the code is found to be unknown, and no open follows, so
        // the old file is gone and no new one is made.
        EXPECT_EQ(file.log, std::vector<std::string>{"remove out"}) << code;
        EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: IDLE  (3 ranges)"})) << code;
    }
}

TEST_F(DoExportTest, OldTargetIsReplacedNotAppendedTo) {
    fill(table, numberedRows(2));
    for (const char* code : kCodes) {
        // Opening a FakeFile keeps what the path holds, so this text disappears only if the export
        // removes the target first.
        file.disk = {{"out", "old content\r\n"}};
        run(code);
        EXPECT_EQ(file.content("out").find("old content"), std::string::npos) << code;
    }
}

// A target that cannot be opened, written or closed stops the export; the status
// line says so and no resting text follows. What was written before stays.
TEST_F(DoExportTest, FailureStopsTheExportAndIsShown) {
    // 25 rows pass the marks at 10 and 20, so an export without failures opens and closes the file
    // three times, as calls 0, 1 and 2.
    fill(table, numberedRows(25));
    const std::vector<std::string> failed = {"Status: EXPORTING...", "Status: EXPORT FAILED - disk says no"};
    struct Case {
        const char* what;
        // A pointer to a member of FakeFile, so that each case can choose which kind of call
        // fails.
        int FakeFile::*knob;
        int at;
        std::size_t rowsLeft;
        std::vector<std::string> status;
    };
    // Rows left follow from the call that fails. "tq" has no header and appends once per row, so
    // append 12 is row 13 and 12 rows stay. A failed first close comes after 10 rows but before
    // their progress text, so that text is missing. By the last close all 25 rows are out.
    const Case cases[] = {
        {"first open", &FakeFile::failOpenAt, 0, 0, failed},
        {"open after the yield", &FakeFile::failOpenAt, 1, 10,
         {"Status: EXPORTING...", "Status: SAVING... (10/25)", "Status: EXPORT FAILED - disk says no"}},
        {"append of row 13", &FakeFile::failAppendAt, 12, 12,
         {"Status: EXPORTING...", "Status: SAVING... (10/25)", "Status: EXPORT FAILED - disk says no"}},
        {"close before the first yield", &FakeFile::failCloseAt, 0, 10, failed},
        {"last close", &FakeFile::failCloseAt, 2, 25,
         {"Status: EXPORTING...", "Status: SAVING... (10/25)", "Status: SAVING... (20/25)",
          "Status: EXPORT FAILED - disk says no"}},
    };
    for (const auto& c : cases) {
        // A new file for each case, as the call counts never go back to 0.
        FakeFile f;
        f.*c.knob = c.at;
        // The check in yield() has to look at this file and not at the fixture's.
        host.file = &f;
        host.status.clear();
        // Called directly because run() would pass the fixture's file.
        EXPECT_EQ(tq::DOEXPORT("tq", "out", table, f, host), tq::ExportOutcome::Failed) << c.what;
        EXPECT_EQ(host.status, c.status) << c.what;
        // A failed export must not leave the target open, whichever call went wrong.
        EXPECT_FALSE(f.isOpen()) << c.what;
        std::string expected;
        for (std::size_t i = 1; i <= c.rowsLeft; ++i) {
            const std::string b = "0." + std::to_string(i);
            expected += "Range " + std::to_string(i) + ":10.0." + b + "-10.1." + b + "\r\n";
        }
        EXPECT_EQ(f.content("out"), expected) << c.what;
    }
}

// With no rows, "kerio4" still creates an empty file, so a failing open has to be reported.
// Formats that leave no file for an empty list are no use for this check.
TEST_F(DoExportTest, EmptyKerio4ListStillFailsWhenTheFileCannotBeCreated) {
    file.failOpenAt = 0;
    EXPECT_EQ(run("kerio4"), tq::ExportOutcome::Failed);
    EXPECT_EQ(host.status.back(), "Status: EXPORT FAILED - disk says no");
}

} // namespace
