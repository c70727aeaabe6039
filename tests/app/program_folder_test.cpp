/*
 * Checks how the program's folder is chosen and how a first blocklist gets into it, using real
 * files in temporary folders. The helpers write and read whole files, so the seeding test can
 * compare exact bytes before and after a second call. Each test builds its own folders, which are
 * removed when it ends.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/program_options.h"

namespace {

void writeText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that can't be opened reads as empty, so a missing and an empty file look the same here.
QByteArray readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ProgramFolder, InstalledSampleSitsUnderShareOfThePrefix) {
    EXPECT_EQ(tq::installedSampleBlocklist(QStringLiteral("/usr/bin")),
              QStringLiteral("/usr/share/doc/thornquill/examples/thornset.p2p"));
}

TEST(ProgramFolder, ReadOnlyExecutableFolderFallsBackToTheDataFolder) {
    QTemporaryDir exe;
    QTemporaryDir data;
    ASSERT_TRUE(exe.isValid() && data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QFile::setPermissions(exe.path(), QFile::ReadOwner | QFile::ExeOwner);
    // Asked while the write bit is off, since the answer decides below whether the fallback can be
    // expected at all.
    const bool writable = QFileInfo(exe.path()).isWritable(); // root writes anywhere
    const QString folder = tq::resolveProgramFolder({}, exe.path());
    // Restored before the skip and the checks, so that no way out of the test leaves the folder
    // read-only.
    QFile::setPermissions(exe.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (writable) GTEST_SKIP() << "a read-only folder is still writable for this user (root)";
    EXPECT_EQ(folder, QDir(data.path()).filePath(QStringLiteral("thornquill")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(ProgramFolder, SeedCopiesTheSampleOnceAndNeverOverwrites) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sample = dir.filePath(QStringLiteral("sample.p2p"));
    writeText(sample, "made up:240.0.0.0-240.0.0.255\n");
    // A copy that kept these read-only permissions would fail the isWritable check below.
    QFile::setPermissions(sample, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString folder = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString list = QDir(folder).filePath(QStringLiteral("thornset.p2p"));

    EXPECT_TRUE(tq::seedBlocklist(folder, sample));
    EXPECT_EQ(readText(list), QByteArray("made up:240.0.0.0-240.0.0.255\n"));
    EXPECT_TRUE(QFileInfo(list).isWritable());
    EXPECT_FALSE(QFileInfo::exists(list + QStringLiteral(".part")));

    // Different bytes from the sample's make an overwrite by the second call visible.
    writeText(list, "mine:100.64.0.0-100.64.0.9\n");
    EXPECT_FALSE(tq::seedBlocklist(folder, sample));
    EXPECT_EQ(readText(list), QByteArray("mine:100.64.0.0-100.64.0.9\n"));
}

TEST(ProgramFolder, MissingSampleSeedsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(tq::seedBlocklist(dir.path(), dir.filePath(QStringLiteral("absent.p2p"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("thornset.p2p"))));
}

} // namespace
