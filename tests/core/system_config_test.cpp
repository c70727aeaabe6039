/*
 * Checks how settings text becomes a SystemConfig, first from strings, then from a real folder
 * with drop-in files. Text is applied on top of what the config already holds, so later text wins,
 * and problems are collected in the struct instead of stopping the read. The folder test follows
 * the same settings into readPolicySource, which does refuse to go on when there is a problem. Its
 * steps build on files written earlier in the test, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/folder_policy.h"
#include "core/system_config.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemConfig, ReadsSettingsAndNamesEachProblem) {
    struct Case {
        const char* text;
        bool allowHttp;
        bool forward;
        int interval; // 0: not given
        const char* listsDir;
        std::vector<std::string> problems;
    };
    // Where the text sets nothing, the expected values are the defaults. A repeated key keeps its
    // last good value: yes then off gives false, yes then maybe stays true.
    const Case cases[] = {
        {"", false, false, 0, "/var/lib/thornquill/lists", {}},
        {"# all\r\n  allow-http = Yes  # port 80\r\nforward=on\r\nupdate-interval = 6h\r\nlists-dir = /srv/tq\r\n",
         true, true, 6, "/srv/tq", {}},
        {"allow-http = yes\nallow-http = off\n", false, false, 0, "/var/lib/thornquill/lists", {}},
        // A bad value leaves the setting as it was; every problem names its line.
        {"allow-http = yes\nallow-http = maybe\nupdate-interval = 0\nupdate-interval = 9999\nlists-dir = lists\n"
         "colour = blue\njust words\n",
         true, false, 0, "/var/lib/thornquill/lists",
         {"f:2: allow-http takes yes or no, not 'maybe'",
          "f:3: update-interval takes a number of hours from 1 to 8760, not '0'",
          "f:4: update-interval takes a number of hours from 1 to 8760, not '9999'",
          "f:5: lists-dir takes an absolute folder, not 'lists'", "f:6: unknown setting 'colour'",
          "f:7: not a setting (expected key = value): just words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new config for each case, since applying text leaves settings it does not name as they
        // were.
        tq::SystemConfig config;
        tq::applySystemConfigText(c.text, "f", config);
        EXPECT_EQ(config.allowHttp, c.allowHttp);
        EXPECT_EQ(config.forward, c.forward);
        // 0 can stand for "not given" because the setting itself refuses 0.
        EXPECT_EQ(config.updateIntervalHours.value_or(0), c.interval);
        EXPECT_EQ(config.listsDir, fs::path(c.listsDir));
        EXPECT_EQ(config.problems, c.problems);
    }
}

class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart. The folder is still cleared
        // first, as an id can come round again after a run that never reached TearDown.
        dir_ = fs::temp_directory_path() / ("tq_system_config_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "conf.d");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before the next read.
    void write(const fs::path& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
    fs::path dir_;
};

// Drop-ins override the main file in name order; only *.conf files count.
TEST_F(ConfigFolder, DropInsOverrideInNameOrder) {
    write("thornquill.conf", "allow-http = yes\nforward = yes\nlists-dir = " + (dir_ / "lists").string() + "\n");
    // Written before 10-a.conf but applied after it: "no" and then "yes" leaves allowHttp true.
    write("conf.d/20-b.conf", "allow-http = yes\n");
    write("conf.d/10-a.conf", "allow-http = no\nupdate-interval = 3\n");
    write("conf.d/30-c.conf.off", "forward = no\n");
    ASSERT_TRUE(tq::isConfigFolder(dir_));
    const tq::SystemConfig c = tq::readSystemConfig(dir_);
    EXPECT_TRUE(c.problems.empty());
    EXPECT_TRUE(c.allowHttp);
    EXPECT_TRUE(c.forward);
    // 20-b.conf does not name the interval, so the 3 from 10-a.conf stays.
    EXPECT_EQ(c.updateIntervalHours, 3);

    // The policy of a configuration folder: the list built in its lists folder, its own
    // allow-list and its port-80 setting; never a list in the configuration folder.
    tq::PolicySource source;
    std::string error;
    write("thornset.p2p", "Not this:127.0.0.9-127.0.0.9\n");
    // lists-dir names a folder that does not exist yet, and the thornset.p2p beside the settings
    // must not stand in for it.
    EXPECT_FALSE(tq::readPolicySource(dir_, source, error));
    EXPECT_NE(error.find("no list is built for"), std::string::npos) << error;
    fs::create_directories(dir_ / "lists");
    std::ofstream(dir_ / "lists" / "thornset.p2p") << "Built:127.0.0.10-127.0.0.20\n";
    write("allow.p2p", "Ours:127.0.0.12-127.0.0.12\n");
    ASSERT_TRUE(tq::readPolicySource(dir_, source, error)) << error;
    EXPECT_EQ(source.listFile, dir_ / "lists" / "thornset.p2p");
    EXPECT_TRUE(source.allowHttp);
    EXPECT_TRUE(source.allowed.contains(0x7F00000Cu));
    EXPECT_FALSE(source.allowed.contains(0x7F00000Du));

    // A problem in any file stops the policy: nothing half-configured is applied.
    write("conf.d/40-bad.conf", "allow-http = perhaps\n");
    EXPECT_FALSE(tq::readPolicySource(dir_, source, error));
    // The message gives the full path of the drop-in and the line within that file.
    EXPECT_EQ(error, (dir_ / "conf.d" / "40-bad.conf").string() + ":1: allow-http takes yes or no, not 'perhaps'");
}

} // namespace
