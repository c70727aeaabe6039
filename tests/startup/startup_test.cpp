/*
 * Checks the parts of a start on their own: recognising a link, the command registered for the
 * scheme, the text for a missing blocklist, the lock for each folder and the file by which a later
 * start calls the running one. The lock and unhide tests mostly work on real files in temporary
 * folders of their own, so they do not disturb each other.
 */
#include "app/startup/link_scheme.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup_messages.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// The first argument is the program name and is skipped, so the last case is no link though it
// looks like one. Just the argument after it counts, in any letter case, and both slashes are
// needed.
TEST(CommandLine, OnlyALinkAtTheStartIsRecognised) {
    const struct {
        QStringList args;
        bool link;
    } cases[] = {
        {{QStringLiteral("thornquill")}, false},
        {{QStringLiteral("thornquill"), QStringLiteral("tqdat://host/list")}, true},
        {{QStringLiteral("thornquill"), QStringLiteral("TQDAT://HOST")}, true},
        {{QStringLiteral("thornquill"), QStringLiteral("TqDaT://")}, true},
        {{QStringLiteral("thornquill"), QStringLiteral("tqdat://x"), QStringLiteral("--program-folder")}, true},
        {{QStringLiteral("thornquill"), QStringLiteral("--quit-after"), QStringLiteral("tqdat://x")}, false},
        {{QStringLiteral("thornquill"), QStringLiteral("tqdat:/x")}, false},
        {{QStringLiteral("thornquill"), QStringLiteral(" tqdat://x")}, false},
        {{QStringLiteral("thornquill"), QStringLiteral("xtqdat://x")}, false},
        {{QStringLiteral("tqdat://the-program-name-is-not-the-command-line")}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tq::commandLineIsLink(c.args), c.link) << c.args.join(u' ').toStdString();
}

TEST(CommandLine, SchemeCommandQuotesTheWholePath) {
    EXPECT_EQ(tq::schemeCommandValue(QStringLiteral("/opt/my apps/thornquill")), "\"/opt/my apps/thornquill\" %1");
}

TEST(MissingBlocklist, MessageNamesFileAndFolderAndSaysItCloses) {
    tqtest::MessageRecorder messages;
    tq::reportMissingBlocklist(messages, QStringLiteral("/opt/my tq"));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].title, QStringLiteral("Thornquill"));
    EXPECT_EQ(messages.messages[0].text,
              QStringLiteral("The blocklist file \"thornset.p2p\" could not be opened.\n\nIt was looked for in this "
                             "folder:\n/opt/my tq\n\nThornquill will now close."));
}

TEST(SingleInstance, OneLockPerFolder) {
    QTemporaryDir dir;
    tq::SingleInstance first(dir.path());
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(first.acquire());   // asking again keeps it
    tq::SingleInstance second(dir.path());
    EXPECT_FALSE(second.acquire());
    QTemporaryDir other;
    tq::SingleInstance elsewhere(other.path());
    EXPECT_TRUE(elsewhere.acquire());
    // Released at the end, the lock file is gone and the next start is the one instance.
    first.release();
    EXPECT_FALSE(QFile::exists(first.lockFilePath()));
    EXPECT_TRUE(second.acquire());
}

TEST(SingleInstance, AFolderWithoutWriteRightDoesNotStopTheProgram) {
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    // Tries the rights for real: root can create the probe file in spite of the folder's mode, and
    // then the test would prove nothing.
    const bool ignored = QFile(dir.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly);
    tq::SingleInstance instance(dir.path());
    const bool acquired = instance.acquire();
    // The rights come back before any check, since GTEST_SKIP leaves the function and the folder
    // must be writable for its files to be deleted.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (ignored) GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_TRUE(acquired);
}

TEST(Unhide, MarkerGoesToOffsetZeroAndLongerContentStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unhide"));
    ASSERT_TRUE(tq::signalRunningInstance(dir.path()));
    EXPECT_EQ(tqtest::readAll(path), tq::unhideMarker());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
    f.close();
    ASSERT_TRUE(tq::signalRunningInstance(dir.path()));
    // The marker replaces only as many bytes as it has: with a four-byte marker such as SHOW, the
    // ten digits become SHOW456789.
    EXPECT_EQ(tqtest::readAll(path), tq::unhideMarker() + QByteArray("0123456789").mid(tq::unhideMarker().size()));
    // readAll gives empty bytes for a missing file too, so an empty marker would let the first
    // comparison pass with nothing written.
    EXPECT_FALSE(tq::unhideMarker().isEmpty());
    EXPECT_FALSE(tq::unhideMarker().contains('\n'));
}

TEST(Unhide, AnUnwritableFolderOnlyReportsFalse) {
    // /proc accepts no new folder even from root, so the write fails whatever rights the tests run
    // with.
    EXPECT_FALSE(tq::signalRunningInstance(QStringLiteral("/proc/no-such-folder")));
}

} // namespace
