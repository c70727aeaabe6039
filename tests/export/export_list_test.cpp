/*
 * Checks the whole export against files held in memory, where content, the order of file calls and
 * injected errors can all be seen. The fixture joins a range table, the memory files and a fake
 * host; run() passes them to the export, which reports through the host and yields to it between
 * batches of rows. Tests use those yields to change the table, to look at the target or to start a
 * second export. Expected files are spelled out or built by small helpers here, so that the
 * layouts are not checked against themselves.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "export/export_list.h"
#include "export/export_layout.h"
#include "export_test_util.h"
#include "../support/memory_files.h"

namespace {

using tqtest::crlf;
using tqtest::fill;
using tqtest::numberedRows;
using tqtest::Row;

using tqtest::MemoryFiles;

struct FakeHost : tq::ExportHost {
    // Must be set before an export that yields, since yield() reads through it; the fixture does
    // this in SetUp, and a test with its own MemoryFiles or a second host does it by hand.
    MemoryFiles* files = nullptr;
    std::vector<std::string> status;
    std::vector<std::string> targetAtYield;   // what the target held at each yield
    std::vector<std::size_t> filesAtYield;    // how many files there were
    std::function<void(int)> onYield;         // called with the yield's number, from 1
    tq::LocalTime time{2004, 5, 6, 7, 8, 9};
    int clockReads = 0;
    bool advanceClock = false;

    void setStatus(std::string_view text) override { status.emplace_back(text); }
    void yield() override {
        // The target is recorded before onYield runs, so the entry shows what the export left, not
        // what the test's own callback did. Only the name "out" is looked up.
        targetAtYield.push_back(files->content("out"));
        filesAtYield.push_back(files->disk.size());
        if (onYield) onYield(static_cast<int>(targetAtYield.size()));
    }
    tq::LocalTime now() override {
        ++clockReads;
        // The copy is taken before the clock moves on, so the first reading is still the time that
        // was set and only later ones fall on the next day.
        tq::LocalTime t = time;
        if (advanceClock) time = {2004, 5, 7, 0, 0, 1};
        return t;
    }
};

class ExportListTest : public ::testing::Test {
protected:
    tq::RangeTable table;
    MemoryFiles file;
    FakeHost host;
    void SetUp() override { host.files = &file; }
    // The defaults export to "out" without a sync. The table, the files and the host live as long
    // as the test, so several runs in one test add to the same log and status list unless these
    // are cleared.
    tq::ExportOutcome run(std::string_view code, std::string_view path = "out", tq::WriteOptions options = {}) {
        return tq::exportList(code, path, table, file, host, options);
    }
};

const char* const kCodes[] = {"tq", "blackice", "gnumorph", "kerio4", "kerio51x", "outpost2", "sygate", "za4"};

std::string sygateHeading() {
    return crlf({"*** These rule sets should be copied into Sygate as seperate rules.***", std::string(70, '=')});
}

// The whole file for the one row Example Net, 10.0.0.0 - 10.0.0.255, at 07:08:09 on 6 May 2004.
TEST_F(ExportListTest, ExampleRowInEveryFormat) {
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
        // Without clearing both, the file and the status texts of the previous format would still
        // be there for this one.
        file.disk.clear();
        host.status.clear();
        EXPECT_EQ(run(code), tq::ExportOutcome::Written) << code;
        EXPECT_EQ(file.content("out"), expected) << code;
        // A single row reaches no progress step, so only the first and the resting text appear.
        // The first text is "EXPORTING" for "tq" as well; "SAVING" belongs to its progress lines.
        EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: IDLE  (1 ranges)"})) << code;
    }
}

TEST_F(ExportListTest, EmptyListLeavesNoFileAnEmptyFileOrTheFrame) {
    // A nullptr means that the target must be gone, while "" means that it must exist with no
    // bytes in it. Formats with a heading or a frame still write that.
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
        // The old content tells a removed or emptied target from one that was not touched.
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
    run("sygate");
    // Sygate stands apart because its heading comes from a helper. Even with no rows it writes set
    // 1, with an empty line where the ranges would be.
    EXPECT_EQ(file.content("out"), sygateHeading() + crlf({"", "*** Sygate Advanced Rules : Set # 1 ***", "", ""}));
}

// The sets as the format describes them: collect 500 ranges, write a set; after the
// last row, write what is left, even nothing.
std::string sygateBySets(const std::vector<Row>& rows) {
    std::string file = sygateHeading(), set;
    std::size_t inSet = 0, setNo = 0;
    auto writeSet = [&] {
        // The set number goes up before it is written, so the first set is number 1. Each range
        // ends in a comma, the last one too, and the whole set is one line.
        file += crlf({"", "*** Sygate Advanced Rules : Set # " + std::to_string(++setNo) + " ***", "", set});
        set.clear();
        inSet = 0;
    };
    for (const auto& r : rows) {
        set += r.start + "-" + r.end + ",";
        if (++inSet == 500) writeSet();
    }
    // Not tied to a non-empty set: 500 rows give one full set and an empty set 2, and 1000 rows
    // give two full sets and an empty set 3.
    writeSet();
    return file;
}

TEST_F(ExportListTest, SygateSetsOf500WithTheLastSetAlwaysWritten) {
    // The sizes lie on both sides of the limit: 499 stays in set 1, 500 fills it, 501 puts one
    // range into set 2, and 1000 and 1001 do the same one set later.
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
    EXPECT_TRUE(file.content("out").ends_with(",10.0.2.222-10.1.2.222,\r\n"));
    fill(table, numberedRows(500));
    run("sygate");
    EXPECT_TRUE(file.content("out").ends_with(
        "10.0.1.244-10.1.1.244,\r\n\r\n*** Sygate Advanced Rules : Set # 2 ***\r\n\r\n\r\n"));
}

TEST_F(ExportListTest, ProgressEvery10Or50RowsAndTheRestingText) {
    fill(table, numberedRows(25));
    const std::vector<std::string> every10 = {"Status: EXPORTING...", "Status: EXPORTING... (10/25)",
                                              "Status: EXPORTING... (20/25)", "Status: IDLE  (25 ranges)"};
    // With 25 rows a format that reports every 50 rows shows no progress at all.
    const std::vector<std::string> none = {"Status: EXPORTING...", "Status: IDLE  (25 ranges)"};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"tq", {"Status: EXPORTING...", "Status: SAVING... (10/25)", "Status: SAVING... (20/25)", "Status: IDLE  (25 ranges)"}},
        {"blackice", none}, {"outpost2", none}, {"gnumorph", every10}, {"kerio4", every10},
        {"kerio51x", every10}, {"sygate", every10}, {"za4", every10},
    };
    for (const auto& [code, expected] : cases) {
        host.status.clear();
        // The yields of the previous format would otherwise be counted with those of this one.
        host.targetAtYield.clear();
        file.disk = {{"out", "old"}};
        run(code);
        // The first and the last text come without a yield, so the number of yields is the number
        // of texts less two: two for the formats that report every 10 rows, none for the others.
        EXPECT_EQ(host.status, expected) << code;
        // At every yield the target is still the old one, whole.
        EXPECT_EQ(host.targetAtYield, std::vector<std::string>(expected.size() - 2, "old")) << code;
    }
    fill(table, numberedRows(100));
    host.status.clear();
    // 100 rows show the step of 50. The last row also gets a progress line, 100/100, before the
    // resting text.
    run("blackice");
    EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: EXPORTING... (50/100)",
                                                     "Status: EXPORTING... (100/100)", "Status: IDLE  (100 ranges)"}));
}

// Builds the line expected for row i of numberedRows(). The number goes straight into the last
// byte of both addresses, so this holds for i up to 255.
std::string za4Row(int i) {
    const std::string n = std::to_string(i);
    return "<iprange address=\"10.0.0." + n + "\" toAddress=\"10.1.0." + n + "\" status=\"true\" description=\"Range " + n +
           "\"/>\r\n";
}

// Every call of a short "za4" export: the path is cut at its NUL, the rows go to a new
// file beside the target, which stays as it was through the yield and is replaced by
// the new file in one rename at the end.
TEST_F(ExportListTest, RowsGoToANewFileBesideTheTargetThatReplacesItAtTheEnd) {
    fill(table, numberedRows(12));
    file.disk = {{"/x/out.xml", "old"}};
    std::vector<std::string> atYield;
    host.onYield = [&](int) { atYield.push_back(file.content("/x/out.xml")); };
    // The length is given because a view made from the bare literal would stop at the NUL. It is
    // 10 characters of path, the NUL and 6 blanks, 17 in all.
    ASSERT_EQ(run("za4", std::string_view("/x/out.xml\0      ", 17)), tq::ExportOutcome::Written);
    // Asserted, not just expected, because the next line reads the first entry.
    ASSERT_EQ(file.log.size(), 4u);
    // Seven characters are the length of "create ", so what remains is the temporary file's name,
    // which the test cannot know beforehand.
    const std::string temp = file.log[0].substr(7);
    EXPECT_TRUE(temp.starts_with("/x/out.xml.") && temp.ends_with(".tmp")) << temp;
    std::string all = "write <zones>\r\n<restricted clearOldEntries=\"true\" defaultNetworkStatus=\"ask\" "
                      "defaultAdapterMode=\"off\">\r\n";
    for (int i = 1; i <= 12; ++i) all += za4Row(i);
    all += "</restricted>\r\n</zones>\r\n";
    // One write holds the frame and all the rows, and the file is closed before the rename. No
    // sync is logged, since none was asked for.
    EXPECT_EQ(file.log, (std::vector<std::string>{"create " + temp, all, "close", "rename " + temp + " /x/out.xml"}));
    EXPECT_EQ(atYield, std::vector<std::string>{"old"});
    EXPECT_EQ(file.disk.size(), 1u);
    // The logged text is "write " followed by the data, so this says that the target ends up with
    // exactly the bytes written.
    EXPECT_EQ("write " + file.content("/x/out.xml"), all);
}

// Rows are those shown when the export starts, each once, in that order, whatever
// the yields do: a sort by name, removals, an edit, a new row, finally an empty table.
TEST_F(ExportListTest, RowsStayAsTheyWereAtTheStartWhileTheTableChanges) {
    std::vector<Row> rows;
    // The names run from "Net y" for row 1 down to "Net a" for row 25, so a sort by name turns the
    // shown order round. An export that read the live table after the yield would then write other
    // rows.
    for (int i = 1; i <= 25; ++i) // shown in start-address order, names in the opposite order
        rows.push_back({"Net " + std::string(1, static_cast<char>('z' - i)), "10.0.0." + std::to_string(i),
                        "10.0.0." + std::to_string(i)});
    fill(table, rows);
    host.onYield = [&](int n) {
        // After the first yield the table holds 25 - 2 + 1 - 1 = 23 rows, and the second yield
        // empties it.
        if (n == 1) {
            table.setSortColumn(0);
            table.setSorted(true);
            table.removeAt(1);
            table.removeAt(7);
            table.setField(3, tq::Column::Name, "edited");
            table.addRange("added", "1.1.1.1", "1.1.1.1");
            table.removeAt(20);
        } else {
            table.clear();
        }
    };
    EXPECT_EQ(run("tq"), tq::ExportOutcome::Written);
    std::string expected;
    for (const auto& r : rows) expected += r.name + ":" + r.start + "-" + r.end + "\r\n";
    EXPECT_EQ(file.content("out"), expected);
    // The rows are fixed at the start but the totals are read from the live table each time: 25,
    // then 23, then 0 in the resting text.
    EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: SAVING... (10/25)",
                                                     "Status: SAVING... (20/23)", "Status: IDLE  (0 ranges)"}));
}

TEST_F(ExportListTest, TimestampIsTakenOnceForTheWholeExport) {
    fill(table, numberedRows(3));
    host.time = {2004, 5, 6, 23, 59, 59};
    host.advanceClock = true; // any later reading would be past midnight
    run("blackice");
    EXPECT_EQ(host.clockReads, 1);
    const std::string s = file.content("out");
    std::size_t stamps = 0;
    // Stepping on by one after a match keeps the search from finding the same stamp again. Only
    // stamps with the first reading's date and time count, so three matches mean that all three
    // rows share it.
    for (std::size_t at = 0; (at = s.find(",HP, 2004-05-06 23:59:59, ", at)) != std::string::npos; ++at) ++stamps;
    EXPECT_EQ(stamps, 3u);
}

TEST_F(ExportListTest, DateAndTimeAreZeroPadded) {
    // Single digits such as month 5 and hour 7 get a leading zero; the second pair of checks has
    // two-digit values, which must stay as they are, and a zero minute and second.
    EXPECT_EQ(tq::exportDateText({2004, 5, 6, 7, 8, 9}), "2004-05-06");
    EXPECT_EQ(tq::exportTimeText({2004, 5, 6, 7, 8, 9}), "07:08:09");
    EXPECT_EQ(tq::exportDateText({1999, 12, 31, 23, 0, 0}), "1999-12-31");
    EXPECT_EQ(tq::exportTimeText({1999, 12, 31, 23, 0, 0}), "23:00:00");
}

TEST_F(ExportListTest, RuleNumbersCountFrom1001) {
    fill(table, numberedRows(25));
    for (const char* code : {"kerio4", "kerio51x"}) {
        run(code);
        const std::string s = file.content("out");
        EXPECT_NE(s.find("<variable name=\"Order\">1001</variable>"), std::string::npos) << code;
        // Row n gets number 1000 + n, so 25 rows end at 1025 and 1026 must not occur.
        EXPECT_NE(s.find("<variable name=\"Order\">1025</variable>"), std::string::npos) << code;
        EXPECT_EQ(s.find("<variable name=\"Order\">1026</variable>"), std::string::npos) << code;
        EXPECT_LT(s.find(">1001<"), s.find(">1002<")) << code;
    }
}

// Texts go out as they are shown: blanks, leading zeros, odd characters, and bytes
// of the file's code page that are not ASCII.
TEST_F(ExportListTest, TextsAreWrittenAsTheyAre) {
    // The blank before the start address and the one after the end address are part of the texts.
    // The name holds neither "&" nor a quote, so the formats that clean names must also leave it
    // unchanged.
    fill(table, {{"Caf\xE9 <\x80>'", " 010.000.000.001", "10.0.0.9 "}});
    const std::pair<const char*, const char*> cases[] = {
        {"tq", "Caf\xE9 <\x80>': 010.000.000.001-10.0.0.9 \r\n"},
        {"gnumorph", " 010.000.000.001-10.0.0.9 :Caf\xE9 <\x80>':\r\n"},
        {"outpost2", "#BLOCKPOST V2\r\n2, 010.000.000.001-10.0.0.9 #Caf\xE9 <\x80>'\r\n"},
        {"za4", "<iprange address=\" 010.000.000.001\" toAddress=\"10.0.0.9 \" status=\"true\" description=\"Caf\xE9 <\x80>'\"/>\r\n"},
    };
    for (const auto& [code, fragment] : cases) {
        run(code);
        // A search, not an equality, because "za4" puts its frame around the row.
        EXPECT_NE(file.content("out").find(fragment), std::string::npos) << code << ": " << file.content("out");
    }
}

TEST_F(ExportListTest, UnknownCodeRemovesTheTargetAndWritesNothing) {
    fill(table, numberedRows(3));
    // A code in the wrong case, with a trailing blank or with nothing in it counts as unknown,
    // just like a foreign word.
    for (const char* code : {"TQ", "", "tq ", "kerio5", "morpheus"}) {
        file.disk = {{"out", "old"}};
        file.log.clear();
        host.status.clear();
        EXPECT_EQ(run(code), tq::ExportOutcome::UnknownFormat) << code;
        EXPECT_FALSE(file.has("out")) << code;
        // The removal is the only file call: no temporary file is created for a format that is not
        // known.
        EXPECT_EQ(file.log, std::vector<std::string>{"remove out"}) << code;
        // An unknown code is not shown as a failure; the usual resting text follows and only the
        // outcome tells the caller.
        EXPECT_EQ(host.status, (std::vector<std::string>{"Status: EXPORTING...", "Status: IDLE  (3 ranges)"})) << code;
    }
}

TEST_F(ExportListTest, OldTargetIsReplacedNotAppendedTo) {
    fill(table, numberedRows(2));
    for (const char* code : kCodes) {
        file.disk = {{"out", "old content\r\n"}};
        run(code);
        EXPECT_EQ(file.content("out").find("old content"), std::string::npos) << code;
    }
}

// A file that cannot be created, written, synced, closed or put in place stops the
// export; the status line says why, no resting text follows, the old target is left
// byte for byte and no temporary file stays.
TEST_F(ExportListTest, FailureStopsTheExportKeepsTheOldTargetAndIsShown) {
    fill(table, numberedRows(25));
    const std::vector<std::string> progress = {"Status: EXPORTING...", "Status: SAVING... (10/25)",
                                               "Status: SAVING... (20/25)"};
    struct Case {
        const char* what;
        // A pointer to the member of MemoryFiles that makes one call fail; the error number put
        // into it is the one the call reports.
        int MemoryFiles::*knob;
        int error;
        const char* reason;   // the system's text for the error follows
        bool early;   // fails before the first row, so no progress text is shown
    };
    const Case cases[] = {
        {"create", &MemoryFiles::failCreate, EACCES, "cannot create out: ", true},
        {"write", &MemoryFiles::failWrite, ENOSPC, "cannot write out: ", false},
        {"sync", &MemoryFiles::failSync, EIO, "cannot write out: ", false},
        {"close", &MemoryFiles::failClose, EFBIG, "cannot write out: ", false},
        {"rename", &MemoryFiles::failRename, EBUSY, "cannot replace out: ", false},
    };
    for (const auto& c : cases) {
        // Fresh files for each case, so that only one call fails at a time.
        MemoryFiles f;
        f.disk = {{"out", "old content\r\n"}};
        f.*c.knob = c.error;
        // The host looks at the target during yields, so it has to be pointed at this case's files
        // as well.
        host.files = &f;
        host.status.clear();
        // Sync is asked for in every case, since otherwise the "sync" case would never reach the
        // call that fails.
        EXPECT_EQ(tq::exportList("tq", "out", table, f, host, {.sync = true}), tq::ExportOutcome::Failed) << c.what;
        std::vector<std::string> expected = c.early ? std::vector<std::string>{progress[0]} : progress;
        expected.push_back("Status: EXPORT FAILED - " + std::string(c.reason) + std::strerror(c.error));
        EXPECT_EQ(host.status, expected) << c.what;
        // Comparing the whole disk checks two things at once: the old content is unchanged and no
        // second file exists.
        EXPECT_EQ(f.disk, (std::map<std::string, std::string>{{"out", "old content\r\n"}})) << c.what;
        // The temporary file must be closed after a failure too, or its handle would still be
        // listed here.
        EXPECT_TRUE(f.handles.empty()) << c.what;
    }
}

TEST_F(ExportListTest, EmptyKerio4ListStillFailsWhenTheFileCannotBeCreated) {
    file.failCreate = EACCES;
    // The result would have no bytes, but the file is still created, so an error there is not
    // lost.
    EXPECT_EQ(run("kerio4"), tq::ExportOutcome::Failed);
    EXPECT_EQ(host.status.back(), "Status: EXPORT FAILED - cannot create out: Permission denied");
}

// Two exports to one target, the second started while the first yields: each writes
// its own file, the last to end replaces the target, and the target is one whole file.
TEST_F(ExportListTest, SecondExportDuringAYieldLeavesOneWholeFile) {
    fill(table, numberedRows(25));
    tq::RangeTable other;
    fill(other, numberedRows(3));
    FakeHost inner;
    inner.files = &file;
    host.onYield = [&](int n) {
        // The outer export yields at rows 10 and 20; only the first yield starts the inner one,
        // which with 3 rows does not yield itself.
        if (n != 1) return;
        EXPECT_EQ(tq::exportList("gnumorph", "out", other, file, inner), tq::ExportOutcome::Written);
        // Checked while the outer export is still running: the inner one has already replaced
        // "old" with its own whole file.
        EXPECT_EQ(file.content("out"), crlf({"10.0.0.1-10.1.0.1:Range 1:", "10.0.0.2-10.1.0.2:Range 2:",
                                             "10.0.0.3-10.1.0.3:Range 3:"}));
    };
    file.disk = {{"out", "old"}};
    EXPECT_EQ(run("gnumorph"), tq::ExportOutcome::Written);
    std::string whole;
    for (const auto& r : numberedRows(25)) whole += r.start + "-" + r.end + ":" + r.name + ":\r\n";
    // The outer export ends last, so its 25 rows win. Comparing the whole disk also shows that
    // neither temporary file is left.
    EXPECT_EQ(file.disk, (std::map<std::string, std::string>{{"out", whole}}));
}

// Use List syncs the data before the rename; other exports need not.
TEST_F(ExportListTest, SyncOnlyWhenAsked) {
    fill(table, numberedRows(3));
    run("tq");
    EXPECT_EQ(std::count(file.log.begin(), file.log.end(), "sync"), 0);
    // The log carries over from run to run, so it is cleared to count the second export alone.
    file.log.clear();
    run("tq", "out", {.sync = true});
    EXPECT_EQ(std::count(file.log.begin(), file.log.end(), "sync"), 1);
}

} // namespace
