/*
 * Pins down how settings text turns into numbers and back, and how the settings file behaves on
 * disk. The number and bound checks call plain functions with fixed inputs. The file tests go
 * through the system file operations, each in a temporary folder of its own, so they share no
 * state and can run in any order.
 */
#include "platform/file_ops.h"
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct NumberCase {
    const char* line;
    long long value;
};

class LeadingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumber, ReadsTheNumberAtTheStart) {
    EXPECT_EQ(tq::leadingNumber(GetParam().line), GetParam().value) << '"' << GetParam().line << '"';
}

// Leading blanks are skipped and reading stops at the first character that is no digit, so "90%"
// gives 90, while "x1" gives 0. A number too long to hold stops at 2147483647, the 32-bit signed
// maximum, although the expected value is a long long.
INSTANTIATE_TEST_SUITE_P(SettingsFile, LeadingNumber,
                         ::testing::Values(NumberCase{" 1 ", 1}, NumberCase{"1", 1}, NumberCase{" 0 ", 0},
                                           NumberCase{"", 0}, NumberCase{"   ", 0}, NumberCase{"90%", 90},
                                           NumberCase{"150%", 150}, NumberCase{"-5", -5}, NumberCase{" -5%", -5},
                                           NumberCase{" 12 junk", 12}, NumberCase{"x1", 0},
                                           NumberCase{"99999999999999999999999", 2147483647}));

TEST(SettingsFile, LineForms) {
    EXPECT_EQ(tq::numberLine(0), " 0 ");
    EXPECT_EQ(tq::numberLine(1), " 1 ");
    EXPECT_EQ(tq::numberLine(30), " 30 ");
}

TEST(SettingsFile, AggressionBounds) {
    // The two ends differ: 101 is cut to 100, but -1 becomes 10, not 0. Zero itself is kept.
    const std::pair<long long, int> cases[] = {{150, 100}, {101, 100}, {100, 100}, {90, 90}, {0, 0}, {-1, 10}, {-5, 10}};
    for (const auto& [in, out] : cases) EXPECT_EQ(tq::boundAggression(in), out) << in;
}

TEST(SettingsFile, MissingFileIsCreatedEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(tq::settingsFileName());
    // Reading has a side effect: it leaves an empty file behind when none was there.
    const tq::SettingsFileRead read = tq::readSettingsFile(tq::platform::systemFileOps(), path);
    EXPECT_TRUE(read.empty);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST(SettingsFile, ReadsSixteenLinesAndPadsShortFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(tq::settingsFileName());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Mixes CR LF, a bare LF and a last line with no ending; the CR must not stay in the first
    // value.
    f.write("a\r\nb\nc");
    f.close();
    const tq::SettingsFileRead read = tq::readSettingsFile(tq::platform::systemFileOps(), path);
    EXPECT_FALSE(read.empty);
    EXPECT_EQ(read.lines[0], "a");
    EXPECT_EQ(read.lines[1], "b");
    EXPECT_EQ(read.lines[2], "c");
    for (std::size_t i = 3; i < 16; ++i) EXPECT_EQ(read.lines[i], "");
}

// The sixteen lines of the original options, then the ones added since (keep blocking after
// quitting, desktop notifications), every one ended by CR LF.
TEST(SettingsFile, WritesEveryLineWithCrLfAndReadsThemBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(tq::settingsFileName());
    tq::SettingsLines lines;
    // A different value for each index makes a swapped or shifted line show up.
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = "v" + std::to_string(i);
    // A blank line must keep its place, or v5 would move up to index 4.
    lines[4] = "";
    ASSERT_TRUE(tq::writeSettingsFile(tq::platform::systemFileOps(), path, lines, nullptr));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_EQ(data.count("\r\n"), 18);
    EXPECT_TRUE(data.endsWith("v15\r\nv16\r\nv17\r\n"));
    EXPECT_EQ(tq::readSettingsFile(tq::platform::systemFileOps(), path).lines, lines);
    // Nothing else is left in the folder: the temporary file was renamed over the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{tq::settingsFileName()});
}

TEST(SettingsFile, AFailedWriteSaysWhy) {
    QTemporaryDir dir;
    // The folder is never created, so the write fails even for root, whom file permissions would
    // not stop.
    const QString path = dir.filePath(QStringLiteral("missing-folder/") + tq::settingsFileName());
    QString error;
    EXPECT_FALSE(tq::writeSettingsFile(tq::platform::systemFileOps(), path, tq::SettingsLines{}, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
