/*
 * Exercises whole-file replacement on a real disk, through file operations that can be told to
 * fail at a chosen step. New content gathers in a temporary file in the target's folder and takes
 * the target's place at the commit, so the tests watch both the target's bytes and the number of
 * files in the folder. The fixture gives each test a folder and an operations object of its own,
 * so neither leftovers nor sync counts carry over.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/atomic_file.h"
#include "platform/file_ops.h"
#include "../support/write_faults.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    fs::path dir;
    tqtest::FaultyFileOps ops;
    void SetUp() override {
        dir = tqtest::freshTempFolder("tq_atomic_");
        // A fatal failure here keeps the test body from running; with an empty dir, target() would
        // be a relative path in the current folder.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
    // Counts directory entries: 1 means the target alone, 2 means a temporary file lies beside it.
    std::size_t files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    std::string target() const { return (dir / "target.txt").string(); }
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    // The old text is longer than the new, so overwriting in place without truncating would leave
    // a tail. Binary mode keeps line ends untranslated on Windows.
    std::ofstream(target(), std::ios::binary) << "a much longer old content than the new one\n";
    std::string error;
    ASSERT_TRUE(tq::writeFileAtomically(ops, target(), "new\r\n", {}, &error)) << error;
    EXPECT_EQ(tqtest::readWhole(target()), "new\r\n");
    EXPECT_EQ(files(), 1u);
    // Large content goes out in several pieces and arrives whole.
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + "\r\n";
    tq::AtomicFile file(ops, target());
    ASSERT_TRUE(file.open());
    // The text is 1188890 bytes, which makes 1530 pieces of 777 and a last one of 80; substr cuts
    // that one short by itself.
    for (std::size_t at = 0; at < big.size(); at += 777) ASSERT_TRUE(file.write(std::string_view(big).substr(at, 777)));
    EXPECT_EQ(tqtest::readWhole(target()), "new\r\n") << "the target changes only at the commit";
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(tqtest::readWhole(target()), big);
    EXPECT_EQ(files(), 1u);
}

// Whatever step fails, the old file stays byte for byte, no temporary file is left,
// and the reason names the step, the target and the system's words.
TEST_F(AtomicFileTest, EveryFailingStepKeepsTheOldFile) {
    struct Case {
        // A pointer to member lets one loop set a different knob in each case.
        int tqtest::FaultyFileOps::*knob;
        int error;
        const char* reason;   // the system's text for the error follows
    };
    const Case cases[] = {
        {&tqtest::FaultyFileOps::failWrite, ENOSPC, "cannot write %: "},
        {&tqtest::FaultyFileOps::failSync, EIO, "cannot write %: "},
        {&tqtest::FaultyFileOps::failClose, EFBIG, "cannot write %: "},
        {&tqtest::FaultyFileOps::failRename, EXDEV, "cannot replace %: "},
    };
    std::ofstream(target(), std::ios::binary) << "old\r\n";
    for (const auto& c : cases) {
        // A new object per case, because a knob set earlier would still be on and the wrong step
        // would fail.
        tqtest::FaultyFileOps faulty;
        faulty.*c.knob = c.error;
        std::string error;
        // Sync has to be asked for, or the failSync case would never reach the step it breaks.
        EXPECT_FALSE(tq::writeFileAtomically(faulty, target(), "new\r\n", {.sync = true}, &error));
        std::string expected = c.reason;
        expected.replace(expected.find('%'), 1, target());
        expected += tq::platform::systemFileOps().describe(c.error);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(tqtest::readWhole(target()), "old\r\n") << expected;
        EXPECT_EQ(files(), 1u) << expected;
    }
    std::string error;
    const std::string missing = (dir / "no folder" / "x").string();
    // The parent folder is not created on demand, and the message names the target rather than the
    // temporary file.
    EXPECT_FALSE(tq::writeFileAtomically(ops, missing, "new", {}, &error));
    EXPECT_EQ(error, "cannot create " + missing + ": No such file or directory");
}

TEST_F(AtomicFileTest, DiscardedOrAbandonedFileLeavesNothing) {
    std::ofstream(target(), std::ios::binary) << "old";
    {
        tq::AtomicFile file(ops, target());
        // The flush comes before the file is read through a second handle, which could otherwise
        // miss bytes still held back.
        ASSERT_TRUE(file.open() && file.write("half") && file.flush());
        EXPECT_EQ(files(), 2u);
        EXPECT_EQ(tqtest::readWhole(file.temporaryPath()), "half");
    }
    // Leaving the block destroyed the file without a commit, which removes the temporary one.
    EXPECT_EQ(files(), 1u);
    EXPECT_EQ(tqtest::readWhole(target()), "old");
}

TEST_F(AtomicFileTest, SyncsOnlyWhenAsked) {
    ASSERT_TRUE(tq::writeFileAtomically(ops, target(), "x"));
    EXPECT_EQ(ops.syncs, 0);
    ASSERT_TRUE(tq::writeFileAtomically(ops, target(), "x", {.sync = true}));
    EXPECT_EQ(ops.syncs, 1);
}

#ifndef _WIN32   // Windows keeps no mode bits: the folder's access list decides
// Owner-only files are 0600 whatever the old file had; others keep the old file's
// bits, and a new one gets 0666 less the umask.
TEST_F(AtomicFileTest, Permissions) {
    // A known umask makes the result predictable: 0666 without 022 is 0644. It belongs to the
    // whole process, so the steps up to its restoration use EXPECT, which does not leave the test
    // early.
    const mode_t mask = ::umask(022);
    const std::string secret = (dir / "secret").string(), kept = (dir / "kept").string(), fresh = (dir / "fresh").string();
    std::ofstream(secret) << "old";
    std::ofstream(kept) << "old";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // Group write is a bit this umask would strip, so ending at 0620 and not 0600 shows that the
    // old mode is applied explicitly.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
    EXPECT_TRUE(tq::writeFileAtomically(ops, secret, "new", {.ownerOnly = true}));
    EXPECT_TRUE(tq::writeFileAtomically(ops, kept, "new"));
    EXPECT_TRUE(tq::writeFileAtomically(ops, fresh, "new"));
    const std::string log = (dir / "log").string(), empty = (dir / "empty").string();
    EXPECT_TRUE(tq::appendToFile(ops, log, "a", {.ownerOnly = true}));
    EXPECT_TRUE(tq::appendToFile(ops, log, "b", {.ownerOnly = true}));
    EXPECT_TRUE(tq::createFileIfMissing(ops, empty, {.ownerOnly = true}));
    // Succeeds on a file that exists and ignores ownerOnly there: the mode stays 0620.
    EXPECT_TRUE(tq::createFileIfMissing(ops, kept, {.ownerOnly = true}));
    ::umask(mask);
    EXPECT_EQ(tqtest::fileMode(secret), 0600u);
    EXPECT_EQ(tqtest::fileMode(kept), 0620u);
    EXPECT_EQ(tqtest::fileMode(fresh), 0644u);
    EXPECT_EQ(tqtest::fileMode(log), 0600u);
    EXPECT_EQ(tqtest::readWhole(log), "ab");
    EXPECT_EQ(tqtest::fileMode(empty), 0600u);
    EXPECT_EQ(tqtest::readWhole(kept), "new") << "an existing file is left alone";
}
#endif

} // namespace
