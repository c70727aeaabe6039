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
    // Notifications of its blocks reach no one's desktop.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + folder + QStringLiteral("/no-bus"));
    return env;
}

// The program guards the machine's real connections (as root it deletes the listed
// ones) from its first pass on. The test's own list holds reserved ranges that carry no
// traffic anywhere, so what the run shows does not depend on what else the machine is
// connected to at that moment; a list with networks that some sites use for real hosts
// (as the bundled sample once had) let such a connection be blocked now and then.
void writeOwnList(const QString& folder) {
    QFile list(folder + QStringLiteral("/thornset.p2p"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("Reserved, first block:240.0.0.0-240.255.255.255\r\n"
               "Reserved, second block:241.0.0.0-241.0.0.255\r\n"
               "This network:0.0.0.1-0.0.0.255\r\n");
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
    writeOwnList(dir.path());
    QByteArray output;
    ASSERT_EQ(runProgram(dir.path(), &output), 0) << output.toStdString();

    const QByteArray state = readAll(dir.filePath(QStringLiteral("state.txt")));
    EXPECT_TRUE(state.startsWith("Label6(0)=3\nLabel6(1)=16777724\nLabel6(2)=0\nText2=\n"
                                 "Thornquill v1.99b pr14\r\nhttp://mirror.thornquill.example/\r\n"
                                 "http://www.thornquill.example/\r\nhttp://forum.thornquill.example/\r\n\r\n"
                                 "UDP support for XP soon.\r\nCheck Tools Menu for Blocklist Manager.\r\n\r\n"))
        << state.toStdString();
    EXPECT_TRUE(state.contains("Successfully loaded 16777724 IPs from 3 profiles.\r\n\r\n")) << state.toStdString();

    const QByteArray settings = readAll(dir.filePath(QStringLiteral("TQ2Config.p2p")));
    EXPECT_EQ(settings, QByteArray(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n\r\n"
                                   " 0 \r\n 9 \r\n 0 \r\n 0 \r\n 1 \r\n"));
    // The quit steps flushed the (empty) pending log.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("connlog.txt"))), QByteArray("\r\n"));
}

// With "Auto-Update " on, the update check of the first start speaks through the same
// message sink as everything else: an unattended run writes its messages out and goes on
// (the build's update server does not exist, so the check reports an error).
TEST(Program, UnattendedRunWithAutoUpdateNeverWaitsForAnAnswer) {
    QTemporaryDir dir;
    writeOwnList(dir.path());
    QFile settings(dir.filePath(QStringLiteral("TQ2Config.p2p")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 1 \r\n 0 \r\n 0 \r\n\r\n 0 \r\n 9 \r\n 0 \r\n");
    settings.close();
    QByteArray output;
    ASSERT_EQ(runProgram(dir.path(), &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Update Error: Error connecting to update server.  Please try later.\n"))
        << output.toStdString();
}

// --help answers on standard output and ends: no lock file, no settings, no window
// (no display is needed for it); an unknown option is an error with the usage line.
TEST(Program, HelpVersionAndUnknownOptionsEndBeforeAnythingStarts) {
    QTemporaryDir dir;
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* stdoutHas;
        const char* stderrHas;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "--program-folder <folder>", ""},
        {{QStringLiteral("--version")}, 0, "thornquill 1.99 pr14", ""},
        {{QStringLiteral("--no-such-option")}, 2, "", "Usage: "},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = programEnvironment(dir.path());
        // No display at all: --help must not need one.
        if (c.exitCode == 0) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("THORNQUILL_PROGRAM_FOLDER"), dir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TQ_PROGRAM), c.arguments);
        ASSERT_TRUE(p.waitForFinished(30000)) << c.arguments.join(u' ').toStdString();
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(out.contains(c.stdoutHas)) << out.toStdString();
        EXPECT_TRUE(err.contains(c.stderrHas)) << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("thornquill.lock"))));
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("TQ2Config.p2p"))));
    }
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
    writeOwnList(dir.path());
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
