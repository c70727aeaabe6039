#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/list_build.h"
#include "core/subscriptions.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class ListBuild : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tq_list_build_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "cache");
        write_ = [this](const fs::path& file, std::string_view bytes, std::string& error) {
            if (file.filename() == failOn_) {
                error = "injected failure";
                return false;
            }
            put(file, std::string(bytes));
            return true;
        };
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void put(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string get(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path at(std::string_view name) const { return dir_ / name; }
    std::vector<BuildSource> sources() const { return {{dir_ / "cache" / "l1.dat", "L1"}, {dir_ / "cache" / "l2.dat", "L2"}}; }

    fs::path dir_;
    FileWriter write_;
    std::string failOn_;
};

// The text handling of Use List and of a replaced server list: lines are kept or dropped
// whole, never rewritten, and each listed row answers for one table line only.
TEST(ListLines, SplitAndDropKeepLinesAsWritten) {
    const std::vector<NamedRange> listRows = {{"Listed", 0xAC100000u, 0xAC1000FFu}, {"Twice", 0x01020300u, 0x01020303u},
                                              {"Twice", 0x01020300u, 0x01020303u}, {"Gone", 0x05000000u, 0x05000000u}};
    const std::vector<NamedRange> custom = {{"Mine", 0x0A000000u, 0x0A0000FFu}};
    std::vector<NamedRange> lastBuild = listRows;
    lastBuild.push_back(custom.front());
    const struct {
        const char* what;
        std::string table;
        std::string custom;
        std::size_t removed;
    } cases[] = {
        {"user rows in table order, list rows left out",
         "Zed:192.168.1.1-192.168.1.9\r\nListed:172.16.0.0-172.16.0.255\r\nTwice:1.2.3.0-1.2.3.3\r\n"
         "Mine:10.0.0.0-10.0.0.255\r\nTwice:1.2.3.0-1.2.3.3\r\nGone:5.0.0.0-5.0.0.0\r\n",
         "Zed:192.168.1.1-192.168.1.9\r\nMine:10.0.0.0-10.0.0.255\r\n", 0},
        {"a third copy of a list row is the user's",
         "Twice:1.2.3.0-1.2.3.3\r\nTwice:1.2.3.0-1.2.3.3\r\nTwice:1.2.3.0-1.2.3.3\r\n",
         "Twice:1.2.3.0-1.2.3.3\r\n", 2},
        {"a renamed list row is the user's", "Renamed:172.16.0.0-172.16.0.255\r\n",
         "Renamed:172.16.0.0-172.16.0.255\r\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UseListSplit split = splitUseList(c.table, lastBuild, custom);
        EXPECT_EQ(split.customText, c.custom);
        EXPECT_EQ(split.removedListed.size(), c.removed);
    }
    // A replaced server list: its rows leave, comments and other rows stay byte for byte.
    const std::string text =
        "# mine\nMine:10.0.0.0-10.0.0.255\r\nListed:172.16.0.0-172.16.0.255\r\nTail:9.9.9.9-9.9.9.9";
    EXPECT_EQ(withoutRangeLines(text, listRows), "# mine\nMine:10.0.0.0-10.0.0.255\r\nTail:9.9.9.9-9.9.9.9");
    EXPECT_EQ(withoutRangeLines(text, {}), text);
}

TEST_F(ListBuild, FirstBuildMovesTheUserListIntoCustomAndSubtractsTheAllowList) {
    const std::string mine = "mine:1.2.3.0 - 1.2.3.255\r\nother:9.9.9.9-9.9.9.9\r\n";
    put(at("thornset.p2p"), mine);
    put(dir_ / "cache" / "l1.dat", "spam:10.0.0.0-10.0.0.255\r\n");
    put(dir_ / "cache" / "l2.dat", "big:0.0.0.0-10.255.255.255\r\n");
    put(at("allow.p2p"), "home:10.0.0.5-10.0.0.5\r\nlo:0.0.0.0-0.255.255.255\r\n");

    const BuildReport r = buildActiveList(dir_, sources(), write_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.tookOverActiveList);
    EXPECT_EQ(get(at("custom.p2p")), mine); // moved as it stood
    EXPECT_EQ(r.customRanges, 2u);
    EXPECT_EQ(get(at("thornset.p2p")), "big:1.0.0.0-10.0.0.4\r\n"
                                       "mine:1.2.3.0-1.2.3.255\r\n"
                                       "other:9.9.9.9-9.9.9.9\r\n"
                                       "spam:10.0.0.0-10.0.0.4\r\n"
                                       "spam:10.0.0.6-10.0.0.255\r\n"
                                       "big:10.0.0.6-10.255.255.255\r\n");
    EXPECT_TRUE(listModeActive(dir_));

    // A second build does not feed on the first one's output.
    const std::string first = get(at("thornset.p2p"));
    const BuildReport again = buildActiveList(dir_, sources(), write_);
    ASSERT_TRUE(again.ok);
    EXPECT_FALSE(again.tookOverActiveList);
    EXPECT_EQ(get(at("custom.p2p")), mine);
    EXPECT_EQ(get(at("thornset.p2p")), first);
}

TEST_F(ListBuild, ChangesTheUserMadeToTheActiveListGoToCustomAndAllow) {
    put(at("thornset.p2p"), "mine:1.2.3.0-1.2.3.255\r\n");
    put(dir_ / "cache" / "l1.dat", "spam:10.0.0.0-10.0.0.255\r\nham:20.0.0.0-20.0.0.9\r\n");
    ASSERT_TRUE(buildActiveList(dir_, sources(), write_).ok);

    // Use List after editing in the manager: a new range, a list range removed, one
    // address excluded from the user's own range, another from a list range.
    put(at("thornset.p2p"), "mine:1.2.3.0-1.2.3.9\r\nmine:1.2.3.11-1.2.3.255\r\n"
                            "spam:10.0.0.0-10.0.0.255\r\n"
                            "ham:20.0.0.0-20.0.0.3\r\nham:20.0.0.5-20.0.0.9\r\n"
                            "typed:30.0.0.0-30.0.0.1\r\n");
    put(dir_ / "cache" / "l1.dat", "spam:10.0.0.0-10.0.0.255\r\nham:20.0.0.0-20.0.0.9\r\nnew:40.0.0.0-40.0.0.0\r\n");
    const BuildReport r = buildActiveList(dir_, sources(), write_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.editsAdded, 1u);
    EXPECT_EQ(r.editsRemoved, 2u);
    EXPECT_EQ(get(at("custom.p2p")), "mine:1.2.3.0-1.2.3.9\r\nmine:1.2.3.11-1.2.3.255\r\ntyped:30.0.0.0-30.0.0.1\r\n");
    EXPECT_EQ(get(at("allow.p2p")), std::string(kRemovedByUserName) + ":20.0.0.4-20.0.0.4\r\n");
    EXPECT_EQ(get(at("thornset.p2p")), "mine:1.2.3.0-1.2.3.9\r\nmine:1.2.3.11-1.2.3.255\r\n"
                                       "spam:10.0.0.0-10.0.0.255\r\n"
                                       "ham:20.0.0.0-20.0.0.3\r\nham:20.0.0.5-20.0.0.9\r\n"
                                       "typed:30.0.0.0-30.0.0.1\r\nnew:40.0.0.0-40.0.0.0\r\n");

    // Typing an allowed address back in keeps it in custom.p2p, but the allow-list wins
    // until the user takes it off there: nothing the user typed changes allow.p2p.
    const std::string allowed = get(at("allow.p2p"));
    put(at("thornset.p2p"), get(at("thornset.p2p")) + "again:20.0.0.0-20.0.0.255\r\n");
    ASSERT_TRUE(buildActiveList(dir_, sources(), write_).ok);
    EXPECT_EQ(get(at("allow.p2p")), allowed);
    // Only what the last build did not hold is the user's: the pieces beside list ranges.
    EXPECT_NE(get(at("custom.p2p")).find("again:20.0.0.4-20.0.0.4\r\nagain:20.0.0.10-20.0.0.255\r\n"),
              std::string::npos);
    EXPECT_EQ(get(at("thornset.p2p")).find("20.0.0.4-"), std::string::npos);
    EXPECT_NE(get(at("thornset.p2p")).find("again:20.0.0.10-20.0.0.255\r\n"), std::string::npos);
}

TEST_F(ListBuild, AFailedWriteLeavesEveryFileAndTheNextBuildSeesNoUserChange) {
    put(at("thornset.p2p"), "mine:1.2.3.0-1.2.3.255\r\n");
    put(dir_ / "cache" / "l1.dat", "spam:10.0.0.0-10.0.0.255\r\n");
    ASSERT_TRUE(buildActiveList(dir_, sources(), write_).ok);
    const std::string built = get(at("thornset.p2p"));

    put(dir_ / "cache" / "l1.dat", "spam:10.0.0.0-10.0.0.255\r\nmore:50.0.0.0-50.0.0.255\r\n");
    failOn_ = "thornset.p2p";
    const BuildReport failed = buildActiveList(dir_, sources(), write_);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("injected failure"), std::string::npos);
    EXPECT_EQ(get(at("thornset.p2p")), built);
    EXPECT_FALSE(fs::exists(dir_ / "cache" / "last-build.p2p.new"));

    // A stop between thornset.p2p and its record: the next build takes nothing as the user's.
    failOn_.clear();
    put(dir_ / "cache" / "last-build.p2p.new", "mine:1.2.3.0-1.2.3.255\r\nspam:10.0.0.0-10.0.0.255\r\nmore:50.0.0.0-50.0.0.255\r\n");
    put(at("thornset.p2p"), get(dir_ / "cache" / "last-build.p2p.new"));
    const BuildReport r = buildActiveList(dir_, sources(), write_);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.editsAdded + r.editsRemoved, 0u);
    EXPECT_EQ(get(at("custom.p2p")), "mine:1.2.3.0-1.2.3.255\r\n");
    EXPECT_FALSE(fs::exists(at("allow.p2p")));
}

TEST_F(ListBuild, LeavingListModeGivesBackTheUserList) {
    const std::string mine = "mine:1.2.3.0-1.2.3.255\r\n";
    put(at("thornset.p2p"), mine);
    put(dir_ / "cache" / "l1.dat", "spam:10.0.0.0-10.0.0.255\r\n");
    ASSERT_TRUE(buildActiveList(dir_, sources(), write_).ok);
    put(at("thornset.p2p"), get(at("thornset.p2p")) + "typed:30.0.0.0-30.0.0.1\r\n");

    const BuildReport r = leaveListMode(dir_, write_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(get(at("thornset.p2p")), mine + "typed:30.0.0.0-30.0.0.1\r\n");
    EXPECT_FALSE(listModeActive(dir_));
    EXPECT_FALSE(fs::exists(at("allow.p2p")));
    // Switching lists on again later takes nothing twice.
    ASSERT_TRUE(buildActiveList(dir_, sources(), write_).ok);
    EXPECT_EQ(get(at("custom.p2p")), mine + "typed:30.0.0.0-30.0.0.1\r\n");
}

// Only the build names a list's nameless rows, after that list; the user's own files
// keep them nameless, so the same bare range in thornset.p2p and custom.p2p is one range.
TEST_F(ListBuild, BareRangesTakeTheirListsNameOnlyInTheBuild) {
    put(at("thornset.p2p"), "10.9.0.0-10.9.0.9\r\n");
    put(at("custom.p2p"), "10.9.0.0-10.9.0.9\r\n");
    put(dir_ / "cache" / "l1.dat", "# list one\r\n10.0.0.0-10.0.0.255\r\n10.1.0.0/24\r\n");
    put(dir_ / "cache" / "l2.dat", "// list two, 2026-01-01 12:00\r\n#1 Bad Corp:10.2.0.0-10.2.0.255\r\n");

    std::vector<NamedRange> rows;
    std::size_t errors = 1;
    ASSERT_TRUE(readRanges(dir_ / "cache" / "l2.dat", "L2", rows, &errors));
    EXPECT_EQ(errors, 0u);

    ASSERT_TRUE(buildActiveList(dir_, sources(), write_).ok);
    EXPECT_EQ(get(at("custom.p2p")), "10.9.0.0-10.9.0.9\r\n"); // nothing taken twice
    const std::string built = "L1:10.0.0.0-10.0.0.255\r\n"
                              "L1:10.1.0.0-10.1.0.255\r\n"
                              "#1 Bad Corp:10.2.0.0-10.2.0.255\r\n"
                              ":10.9.0.0-10.9.0.9\r\n";
    EXPECT_EQ(get(at("thornset.p2p")), built);
    // The build's own output reads back as it was written: no change of the user's.
    const BuildReport again = buildActiveList(dir_, sources(), write_);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.editsAdded + again.editsRemoved, 0u);
    EXPECT_EQ(get(at("thornset.p2p")), built);
    EXPECT_EQ(get(at("custom.p2p")), "10.9.0.0-10.9.0.9\r\n");
}

} // namespace
} // namespace tq
