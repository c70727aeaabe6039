/*
 * Runs whole exports against the real file system and checks what they leave in a folder, what the
 * status line shows and which outcome comes back. A fixture gives each test an empty folder, a
 * range table and a host that records the status texts; the export gets the system's file
 * operations, or those of a fault folder where a write has to fail. The host's yield lets a test
 * look at the folder, or start a second export, in the middle of a running one. Counting the
 * folder's entries shows whether a temporary file was left beside the target.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "export/export_list.h"
#include "platform/file_ops.h"
#include "../support/write_faults.h"
#include "export_test_util.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps "\r\n" as it stands on disk, so comparisons are byte for byte. A file that
// cannot be opened gives an empty string and no error, so a missing target reads like an empty
// one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct DiskHost : tq::ExportHost {
    std::vector<std::string> status;
    // While this is empty a yield does nothing; a test sets it to act between two batches of rows.
    std::function<void()> onYield;
    void setStatus(std::string_view text) override { status.emplace_back(text); }
    void yield() override {
        if (onYield) onYield();
    }
    tq::LocalTime now() override { return {2004, 5, 6, 7, 8, 9}; }
};

class ExportToDiskTest : public ::testing::Test {
protected:
    fs::path dir;
    tq::RangeTable table;
    tq::FileOps& file = tq::platform::systemFileOps();
    DiskHost host;
    void SetUp() override {
        // The test's name is part of the folder's name, so the tests of this fixture do not share
        // a folder.
        dir = fs::temp_directory_path() /
              ("tq_export_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that broke off may have left this folder behind, and its files would upset the
        // counts of entries.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ExportToDiskTest, WritesToThePathBeforeTheNulAndReplacesTheOldFile) {
    tqtest::fill(table, {{"Example Net", "10.0.0.0", "10.0.0.255"}, {"Other", "1.2.3.4", "1.2.3.5"}});
    const fs::path target = dir / "out.p2p";
    // The unnamed stream is closed at the end of this statement, so the old content is on disk
    // before the export starts.
    std::ofstream(target, std::ios::binary) << "an old and much longer file content\r\n";
    std::string fileName = target.string();
    // The path ends at this NUL; the 40 blanks after it must not become part of the file name.
    fileName += '\0';
    fileName.append(40, ' ');
    EXPECT_EQ(tq::exportList("tq", fileName, table, file, host), tq::ExportOutcome::Written);
    EXPECT_EQ(slurp(target), "Example Net:10.0.0.0-10.0.0.255\r\nOther:1.2.3.4-1.2.3.5\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// What another program sees at a yield: the old file, whole; the rows so far wait in
// one temporary file beside it.
TEST_F(ExportToDiskTest, OldTargetStaysWholeAtEveryYield) {
    tqtest::fill(table, tqtest::numberedRows(25));
    const fs::path target = dir / "out.txt";
    std::ofstream(target, std::ios::binary) << "old\r\n";
    std::vector<std::string> seen;
    std::vector<long> files;
    host.onYield = [&] {
        seen.push_back(slurp(target));
        files.push_back(static_cast<long>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())));
    };
    // The 25 rows yield after row 10 and after row 20, hence two entries in each list; the rename
    // comes only after both.
    tq::exportList("gnumorph", target.string(), table, file, host);
    EXPECT_EQ(seen, (std::vector<std::string>{"old\r\n", "old\r\n"}));
    EXPECT_EQ(files, (std::vector<long>{2, 2}));
    const std::string written = slurp(target);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 25);
}

TEST_F(ExportToDiskTest, MissingFolderFailsWithTheReason) {
    tqtest::fill(table, tqtest::numberedRows(3));
    // The temporary file goes beside the target, so creating it already fails; the message still
    // names the target, not the temporary file.
    const std::string target = (dir / "no such folder" / "out.xml").string();
    EXPECT_EQ(tq::exportList("za4", target, table, file, host), tq::ExportOutcome::Failed);
    EXPECT_EQ(host.status, (std::vector<std::string>{
                               "Status: EXPORTING...",
                               "Status: EXPORT FAILED - cannot create " + target + ": No such file or directory"}));
    EXPECT_FALSE(fs::exists(target));
}

// A folder standing at the path is neither removed nor written into.
TEST_F(ExportToDiskTest, FolderAtThePathFailsAndStays) {
    tqtest::fill(table, tqtest::numberedRows(3));
    const fs::path target = dir / "folder";
    fs::create_directory(target);
    EXPECT_EQ(tq::exportList("kerio4", target.string(), table, file, host), tq::ExportOutcome::Failed);
    // This fails at the last step, when the finished file is to take the folder's place. The one
    // entry counted below is the folder itself, so the temporary file is gone.
    EXPECT_EQ(host.status.back(), "Status: EXPORT FAILED - cannot replace " + target.string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ExportToDiskTest, EmptyListLeavesNoFileOrAnEmptyOne) {
    const fs::path target = dir / "out";
    for (const char* code : {"tq", "blackice", "gnumorph", "nonsense"}) {
        std::ofstream(target, std::ios::binary) << "old";
        // The check is "not Failed" rather than "Written" because "nonsense" ends as
        // UnknownFormat, while the three real formats end as Written.
        EXPECT_NE(tq::exportList(code, target.string(), table, file, host), tq::ExportOutcome::Failed) << code;
        EXPECT_FALSE(fs::exists(target)) << code;
    }
    // The loop has removed the target, so it is put back for the format that leaves a file of no
    // bytes instead of none.
    std::ofstream(target, std::ios::binary) << "old";
    tq::exportList("kerio4", target.string(), table, file, host);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(host.status.back(), "Status: IDLE  (0 ranges)");
}

// The write faults, for exports in several formats and for Use List's synced "tq":
// the old file stays byte for byte, no temporary file is left, the status line says
// "Status: EXPORT FAILED - " and why.
TEST_F(ExportToDiskTest, WriteFaultsLeaveTheOldFileAndAreShown) {
    tqtest::fill(table, tqtest::numberedRows(3000));   // more than the tiny file system holds
    const std::pair<const char*, tq::WriteOptions> writers[] = {
        {"tq", {.sync = true}}, {"za4", {}}, {"kerio4", {}}, {"sygate", {}}, {"blackice", {}}};
    for (const auto fault : {tqtest::WriteFault::FullDisk, tqtest::WriteFault::ReadOnlyFolder,
                             tqtest::WriteFault::FailingSync, tqtest::WriteFault::FailingClose}) {
        for (const auto& [code, options] : writers) {
            // Without the sync option the failing call is not reached and the export would
            // succeed. That leaves at most 16 runs: five writers for three of the faults, and "tq"
            // alone for the failing sync.
            if (fault == tqtest::WriteFault::FailingSync && !options.sync) continue;
            tqtest::FaultFolder folder(fault, {{"out.txt", "old line 1\r\nold line 2\r\n"}});
            // A fault that this machine cannot produce is only reported in the output; the test
            // goes on and can still pass.
            if (!folder.ready()) {
                std::cout << "[ SKIPPED  ] " << tqtest::faultName(fault) << ": cannot be set up here\n";
                continue;
            }
            host.status.clear();
            const std::string target = folder.file("out.txt");
            EXPECT_EQ(tq::exportList(code, target, table, folder.ops(), host, options), tq::ExportOutcome::Failed)
                << code << ", " << tqtest::faultName(fault);
            EXPECT_TRUE(folder.unchanged()) << code << ", " << tqtest::faultName(fault);
            EXPECT_TRUE(host.status.back().starts_with("Status: EXPORT FAILED - cannot ")) << host.status.back();
            EXPECT_NE(host.status.back().find(target + ": "), std::string::npos) << host.status.back();
        }
    }
}

// Two exports to one file while the first yields: one whole, correct file, the one
// that ended last, and nothing else in the folder.
TEST_F(ExportToDiskTest, ConcurrentExportsToOneTargetLeaveOneWholeFile) {
    tqtest::fill(table, tqtest::numberedRows(25));
    tq::RangeTable second;
    tqtest::fill(second, tqtest::numberedRows(12));
    const fs::path target = dir / "both.p2p";
    DiskHost inner;
    int started = 0;
    host.onYield = [&] {
        // Only the first yield starts the second export; the one at row 20 does nothing. The inner
        // host has no onYield, so its own yield at row 10 of 12 starts no third export.
        if (started++ == 0) {
            EXPECT_EQ(tq::exportList("tq", target.string(), second, file, inner), tq::ExportOutcome::Written);
        }
    };
    EXPECT_EQ(tq::exportList("tq", target.string(), table, file, host), tq::ExportOutcome::Written);
    std::string whole;
    for (const auto& r : tqtest::numberedRows(25)) whole += r.name + ":" + r.start + "-" + r.end + "\r\n";
    EXPECT_EQ(slurp(target), whole);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A new export file gets the usual permissions; a replaced one keeps the old file's.
#ifndef _WIN32
TEST_F(ExportToDiskTest, PermissionsOfANewAndOfAReplacedFile) {
    tqtest::fill(table, tqtest::numberedRows(3));
    const fs::path fresh = dir / "fresh.txt", kept = dir / "kept.txt";
    std::ofstream(kept, std::ios::binary) << "old";
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The mask can be read only by setting it, so it is set to any value and put back at once,
    // before the exports create files.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(tq::exportList("tq", fresh.string(), table, file, host), tq::ExportOutcome::Written);
    ASSERT_EQ(tq::exportList("tq", kept.string(), table, file, host), tq::ExportOutcome::Written);
    // With a mask of 022, for example, this is 0666 & ~022 = 0644.
    EXPECT_EQ(tqtest::fileMode(fresh), 0666u & ~static_cast<unsigned>(mask));
    // Owner read 0400, owner write 0200 and group read 0040 add up to 0640, whatever the mask is.
    EXPECT_EQ(tqtest::fileMode(kept), 0640u);
}
#endif

} // namespace
