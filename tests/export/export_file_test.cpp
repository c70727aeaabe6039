#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "export/doexport.h"
#include "export/export_file.h"
#include "export_test_util.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct DiskHost : tq::ExportHost {
    std::vector<std::string> status;
    std::function<void()> onYield;
    void setStatus(std::string_view text) override { status.emplace_back(text); }
    void yield() override {
        if (onYield) onYield();
    }
    tq::LocalTime now() override { return {2004, 5, 6, 7, 8, 9}; }
};

class StdExportFileTest : public ::testing::Test {
protected:
    fs::path dir;
    tq::RangeTable table;
    tq::StdExportFile file;
    DiskHost host;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tq_export_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(StdExportFileTest, WritesToThePathBeforeTheNulAndReplacesTheOldFile) {
    tqtest::fill(table, {{"Example Net", "10.0.0.0", "10.0.0.255"}, {"Other", "1.2.3.4", "1.2.3.5"}});
    const fs::path target = dir / "out.p2p";
    std::ofstream(target, std::ios::binary) << "an old and much longer file content\r\n";
    std::string filnam = target.string();
    filnam += '\0';
    filnam.append(40, ' ');
    EXPECT_EQ(tq::DOEXPORT("tq", filnam, table, file, host), tq::ExportOutcome::Written);
    EXPECT_EQ(slurp(target), "Example Net:10.0.0.0-10.0.0.255\r\nOther:1.2.3.4-1.2.3.5\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_FALSE(file.isOpen());
}

// What another program sees at a yield: every row so far, on disk, file closed.
TEST_F(StdExportFileTest, FinishedRowsAreOnDiskAtEveryYield) {
    tqtest::fill(table, tqtest::numberedRows(25));
    const fs::path target = dir / "out.txt";
    std::vector<std::string> seen;
    host.onYield = [&] {
        EXPECT_FALSE(file.isOpen());
        seen.push_back(slurp(target));
    };
    tq::DOEXPORT("gnumorph", target.string(), table, file, host);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].ends_with("10.0.0.10-10.1.0.10:Range 10:\r\n"));
    EXPECT_EQ(std::count(seen[0].begin(), seen[0].end(), '\n'), 10);
    EXPECT_EQ(std::count(seen[1].begin(), seen[1].end(), '\n'), 20);
    EXPECT_TRUE(slurp(target).starts_with(seen[1]));
}

TEST_F(StdExportFileTest, AnAppendIsInTheFileBeforeTheClose) {
    const fs::path target = dir / "row.txt";
    ASSERT_TRUE(file.open(target.string()));
    ASSERT_TRUE(file.append("first row\r\n"));
    EXPECT_EQ(slurp(target), "first row\r\n");
    ASSERT_TRUE(file.append("second row\r\n"));
    EXPECT_EQ(slurp(target), "first row\r\nsecond row\r\n");
    EXPECT_TRUE(file.close());
}

TEST_F(StdExportFileTest, MissingFolderFailsWithTheReason) {
    tqtest::fill(table, tqtest::numberedRows(3));
    const std::string target = (dir / "no such folder" / "out.xml").string();
    EXPECT_EQ(tq::DOEXPORT("za4", target, table, file, host), tq::ExportOutcome::Failed);
    EXPECT_EQ(host.status, (std::vector<std::string>{
                               "Status: EXPORTING...",
                               "Status: EXPORT FAILED - cannot open " + target + ": No such file or directory"}));
    EXPECT_FALSE(fs::exists(target));
}

// A folder standing at the path is neither removed nor written into.
TEST_F(StdExportFileTest, FolderAtThePathFailsAndStays) {
    tqtest::fill(table, tqtest::numberedRows(3));
    const fs::path target = dir / "folder";
    fs::create_directory(target);
    EXPECT_EQ(tq::DOEXPORT("kerio4", target.string(), table, file, host), tq::ExportOutcome::Failed);
    EXPECT_TRUE(host.status.back().starts_with("Status: EXPORT FAILED - cannot open " + target.string() + ": "));
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(StdExportFileTest, FullDiskIsAWriteFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ASSERT_TRUE(file.open("/dev/full"));
    EXPECT_FALSE(file.append("a row\r\n"));
    EXPECT_EQ(file.error(), "cannot write /dev/full: No space left on device");
    file.close();
}

TEST_F(StdExportFileTest, EmptyListLeavesNoFileOrAnEmptyOne) {
    const fs::path target = dir / "out";
    for (const char* code : {"tq", "blackice", "gnumorph", "nonsense"}) {
        std::ofstream(target, std::ios::binary) << "old";
        EXPECT_NE(tq::DOEXPORT(code, target.string(), table, file, host), tq::ExportOutcome::Failed) << code;
        EXPECT_FALSE(fs::exists(target)) << code;
    }
    std::ofstream(target, std::ios::binary) << "old";
    tq::DOEXPORT("kerio4", target.string(), table, file, host);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(host.status.back(), "Status: IDLE  (0 ranges)");
}

} // namespace
