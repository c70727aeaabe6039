/*
 * Turns the lines of a settings file into settings values and back, and checks both directions. A
 * table of hand-made lines goes through applySettingsLines, one test switches options that depend
 * on each other, and the last writes values to a real file, compares its bytes and reads them
 * back. Lines are applied on top of values already present, so the tests start from
 * defaultSettingsValues first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/open_file.h"
#include "platform/file_ops.h"
#include "ui/settings_values.h"

namespace {

tq::SettingsLines linesOf(std::initializer_list<std::pair<int, std::string>> set) {
    tq::SettingsLines lines;
    for (const auto& [line, text] : set) lines[static_cast<std::size_t>(line - 1)] = text;
    return lines;
}

// The file's lines as every window reads them: a table of the rules.
TEST(SettingsValues, ReadAsTheWindowReadsThem) {
    namespace line = tq::settings_line;
    struct Case {
        const char* what;
        tq::SettingsLines lines;
        std::vector<tq::Option> on;
        int aggression;
        int whitelist;
    };
    // An empty line differs from a refused one: an empty whitelist line reads as 0, while 31 and
    // -1 leave the 9 that v started with. For the aggression, 150% is cut to 100, but -5% gives
    // 10, not 0.
    const Case cases[] = {
        {"empty lines: every flag off but the notifications, which older files have no line for", {},
         {tq::Option::DesktopNotes}, 0, 0},
        {"notifications turned off", linesOf({{line::kDesktopNotes, " 0 "}}), {}, 0, 0},
        {"only 1 sets a flag", linesOf({{line::kBlocking, " 1 "}, {line::kConnectionLog, " 2 "}, {line::kAllowHttp, "1x"}}),
         {tq::Option::Blocking, tq::Option::AllowHttp, tq::Option::DesktopNotes}, 0, 0},
        {"a protected shutdown asks for confirmation",
         linesOf({{line::kPasswordQuit, " 1 "}, {line::kConfirmQuit, " 0 "}}),
         {tq::Option::ConfirmQuit, tq::Option::PasswordQuit, tq::Option::DesktopNotes}, 0, 0},
        {"aggression bounded, whitelist out of range keeps the one before",
         linesOf({{line::kAggression, "150%"}, {line::kWhitelistBuffer, " 31 "}, {line::kKeepBlocking, " 1 "}}),
         {tq::Option::KeepBlocking, tq::Option::DesktopNotes}, 100, 9},
        {"in-range values",
         linesOf({{line::kAggression, "35%"}, {line::kWhitelistBuffer, " 30 "}, {line::kDesktopNotes, " 1 "}}),
         {tq::Option::DesktopNotes}, 35, 30},
        {"a negative aggression; a line that is not 1 turns the notifications off",
         linesOf({{line::kAggression, "-5%"}, {line::kWhitelistBuffer, "-1"}, {line::kDesktopNotes, "x"}}), {}, 10, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tq::SettingsValues v = tq::defaultSettingsValues();
        tq::applySettingsLines(c.lines, v);
        // Goes through the whole option table and not only c.on, so a flag that is on without
        // being listed fails the case too.
        for (const tq::OptionLine& e : tq::kOptionLines)
            EXPECT_EQ(v.on(e.option), std::find(c.on.begin(), c.on.end(), e.option) != c.on.end()) << e.line;
        EXPECT_EQ(v.aggression, c.aggression);
        EXPECT_EQ(v.whitelistBuffer, c.whitelist);
    }
}

// The coupled shutdown options, whichever view switched them.
TEST(SettingsValues, ShutdownOptionsFollowEachOther) {
    tq::SettingsValues v = tq::defaultSettingsValues();
    tq::applyOptionChange(v, tq::Option::PasswordQuit, true);
    EXPECT_TRUE(v.on(tq::Option::ConfirmQuit));
    // Switching the confirmation off must take the password with it, since a password shutdown
    // implies a confirmation.
    tq::applyOptionChange(v, tq::Option::ConfirmQuit, false);
    EXPECT_FALSE(v.on(tq::Option::PasswordQuit));
    tq::applyOptionChange(v, tq::Option::ConfirmQuit, true);
    EXPECT_FALSE(v.on(tq::Option::PasswordQuit)); // confirmation alone asks for no password
    tq::applyOptionChange(v, tq::Option::AllowHttp, true);
    EXPECT_TRUE(v.on(tq::Option::AllowHttp));
    EXPECT_TRUE(v.on(tq::Option::Blocking));
}

// Written and read back through the file: the same values, the exact line forms.
TEST(SettingsValues, WrittenAndReadBackWhole) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tq_settings_values_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "TQ2Config.p2p").string();
    tq::FileOps& ops = tq::platform::systemFileOps();

    const tq::SettingsRead missing = tq::readSettingsLines(ops, file);
    EXPECT_TRUE(missing.empty);
    EXPECT_TRUE(std::filesystem::exists(file)); // made, empty, for the next start

    tq::SettingsValues v = tq::defaultSettingsValues();
    v.set(tq::Option::LogPorts, true);
    v.aggression = 75;
    v.whitelistBuffer = 12;
    v.listVersion = "20261216";
    v.password = "record";
    std::string error;
    ASSERT_TRUE(tq::writeSettingsLines(ops, file, tq::settingsLinesOf(v), &error)) << error;
    std::string bytes;
    ASSERT_TRUE(tq::readWholeFile(file, bytes));
    // Compared as raw bytes, so the line ends count too: flags and the whitelist number stand
    // between blanks, the aggression carries a percent sign, version and password are bare, and
    // the last line also ends in CR LF.
    EXPECT_EQ(bytes, " 0 \r\n 1 \r\n 0 \r\n75%\r\n20261216\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n"
                     "record\r\n 1 \r\n 12 \r\n 0 \r\n 0 \r\n 1 \r\n");
    const tq::SettingsRead back = tq::readSettingsLines(ops, file);
    ASSERT_FALSE(back.empty);
    // Starts from fresh defaults instead of v, so the changed values must come from the file.
    tq::SettingsValues read = tq::defaultSettingsValues();
    tq::applySettingsLines(back.lines, read);
    EXPECT_EQ(read.options, v.options);
    EXPECT_EQ(read.aggression, 75);
    EXPECT_EQ(read.whitelistBuffer, 12);
    EXPECT_EQ(read.listVersion, "20261216");
    EXPECT_EQ(read.password, "record");
    std::filesystem::remove_all(dir);
}

} // namespace
