/*
 * Runs the probe program as real processes on one temporary folder, to check how a later start
 * behaves towards a running or a killed first one. A test reads the first probe's opening line
 * before starting another, because that line shows the lock is held. After that it drives the
 * probe with one line of input for each line of answer.
 */
#include "app/startup/single_instance.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

class TwoStartsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString unhide() const { return folder.filePath(QStringLiteral("unhide")); }

    std::unique_ptr<QProcess> start() {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(TQ_STARTUP_PROBE), {folder.path()});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    // Loops because data can arrive before the line is complete. Empty when nothing more comes
    // within ten seconds or the process has ended.
    static QByteArray line(QProcess& p) {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(10000)) return {};
        return p.readLine().trimmed();
    }
    static QByteArray ask(QProcess& p) {
        p.write("tick900\n");
        return line(p);
    }
    void end(QProcess& p) {
        // End of input is what tells the probe to finish.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(5000));
    }
};

TEST_F(TwoStartsTest, SecondStartSignalsTheFirstAndEndsAtOnce) {
    const auto first = start();
    ASSERT_EQ(line(*first), "first");
    EXPECT_EQ(ask(*first), "quiet");   // nothing asked yet

    QElapsedTimer clock;
    clock.start();
    const auto second = start();
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_EQ(tqtest::readAll(unhide()), tq::unhideMarker());

    // The first shows itself at its next check, and the file is gone after it.
    EXPECT_EQ(ask(*first), "shown");
    EXPECT_FALSE(QFile::exists(unhide()));
    EXPECT_EQ(ask(*first), "quiet");
    end(*first);
}

TEST_F(TwoStartsTest, ALockLeftByACrashIsTakenOver) {
    const auto crashed = start();
    ASSERT_EQ(line(*crashed), "first");
    // kill() gives the process no chance to clean up after itself; the wait below makes sure the
    // lock's owner is really gone.
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(5000));

    const auto next = start();
    EXPECT_EQ(line(*next), "first");
    // Taking over a dead owner's lock must not pass for a second start, which would have left this
    // file.
    EXPECT_FALSE(QFile::exists(unhide()));
    // And it holds the lock in turn.
    const auto second = start();
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 3);
    end(*next);
}

} // namespace
