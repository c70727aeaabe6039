// Starts the real program on a temporary program folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program registers its link scheme at every start: keep that out of the real home.
QProcessEnvironment programEnvironment(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/xdg-config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/xdg-data"));
    return env;
}

int runProgram(const QString& folder, QByteArray* output) {
    QProcess p;
    const QProcessEnvironment env = programEnvironment(folder);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(TQ_PROGRAM),
            {QStringLiteral("--program-folder"), folder, QStringLiteral("--unattended"), QStringLiteral("--quit-after"),
             QStringLiteral("700"),
             QStringLiteral("--dump-state"), folder + QStringLiteral("/state.txt")});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Program, FirstLoadPassAndSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ_SOURCE_DIR "/data/thornset.p2p"), dir.filePath(QStringLiteral("thornset.p2p"))));
    QByteArray output;
    ASSERT_EQ(runProgram(dir.path(), &output), 0) << output.toStdString();

    const QByteArray state = readAll(dir.filePath(QStringLiteral("state.txt")));
    EXPECT_TRUE(state.startsWith("Label6(0)=5\nLabel6(1)=285212665\nLabel6(2)=0\nText2=\n"
                                 "Thornquill v1.99b pr14\r\nhttp://mirror.thornquill.example/\r\n"
                                 "http://www.thornquill.example/\r\nhttp://forum.thornquill.example/\r\n\r\n"
                                 "UDP support for XP soon.\r\nCheck Tools Menu for Blocklist Manager.\r\n\r\n"))
        << state.toStdString();
    EXPECT_TRUE(state.contains("Successfully loaded 285212665 IPs from 5 profiles.\r\n\r\n")) << state.toStdString();

    const QByteArray settings = readAll(dir.filePath(QStringLiteral("TQ2Config.p2p")));
    EXPECT_EQ(settings, QByteArray(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n\r\n"
                                   " 0 \r\n 9 \r\n 0 \r\n"));
    // The quit steps flushed the (empty) pending log.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("connlog.txt"))), QByteArray("\r\n"));
}

// With "Auto-Update " on, the update check of the first start speaks through the same
// message sink as everything else: an unattended run writes its messages out and goes on
// (the build's update server does not exist, so the check reports an error).
TEST(Program, UnattendedRunWithAutoUpdateNeverWaitsForAnAnswer) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ_SOURCE_DIR "/data/thornset.p2p"), dir.filePath(QStringLiteral("thornset.p2p"))));
    QFile settings(dir.filePath(QStringLiteral("TQ2Config.p2p")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 1 \r\n 0 \r\n 0 \r\n\r\n 0 \r\n 9 \r\n 0 \r\n");
    settings.close();
    QByteArray output;
    ASSERT_EQ(runProgram(dir.path(), &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Update Error: Error connecting to update server.  Please try later.\n"))
        << output.toStdString();
}

TEST(Program, MissingBlocklistEndsWithoutSettings) {
    QTemporaryDir dir;
    QByteArray output;
    EXPECT_EQ(runProgram(dir.path(), &output), 1);
    EXPECT_TRUE(output.contains("thornset.p2p")) << output.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("TQ2Config.p2p"))));
}

TEST(Program, TheEndSignalRunsTheQuitSteps) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ_SOURCE_DIR "/data/thornset.p2p"), dir.filePath(QStringLiteral("thornset.p2p"))));
    QProcess p;
    p.setProcessEnvironment(programEnvironment(dir.path()));
    p.start(QStringLiteral(TQ_PROGRAM), {QStringLiteral("--program-folder"), dir.path()});
    ASSERT_TRUE(p.waitForStarted());
    // The start-up is over once the settings were written back.
    for (int i = 0; i < 600 && readAll(dir.filePath(QStringLiteral("TQ2Config.p2p"))).count("\r\n") < 16; ++i)
        QThread::msleep(50);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("connlog.txt"))));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("connlog.txt"))), QByteArray("\r\n"));
}

} // namespace
