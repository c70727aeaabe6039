// Shutdown protection wired to the main window as the program does it: the two check
// boxes and the password in force come from the settings file.
#include "app/main_window.h"
#include "ui/password_record.h"
#include "app/startup/shutdown_protection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Records the steps instead of doing them. endProcess returns here, so the test goes on after a
// quit and can look at the order.
struct StepRecorder : tq::QuitActions {
    std::vector<std::string> steps;
    void flushConnectionLog() override { steps.push_back("flush"); }
    void saveSettings() override { steps.push_back("save"); }
    void hideTrayIcon() override { steps.push_back("icon"); }
    void endProcess() override { steps.push_back("end"); }
};

const std::vector<std::string> kQuit = {"flush", "save", "icon", "end"};

class ShutdownPasswordTest : public ::testing::Test {
protected:
    QTemporaryDir folder;

    // A settings file with confirmation and password on and the given line 13.
    void writeSettings(const std::string& record) {
        // ASSERT_TRUE returns from the function on failure, which compiles only in a function
        // returning void; that is why writing the file is kept apart from attempts.
        QFile f(folder.filePath(QStringLiteral("TQ2Config.p2p")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const char* lines[] = {" 0 ", " 1 ", " 0 ", "90%", "", " 1 ", " 0 ", " 1 ", " 0 ", " 0 ", " 0 ", " 0 "};
        for (const char* l : lines) f.write(QByteArray(l) + "\r\n");
        // An empty record still gets its own line, which keeps the lines behind it in place.
        f.write(QByteArray::fromStdString(record) + "\r\n");
        f.write(" 0 \r\n 9 \r\n 0 \r\n");
    }

    // Runs one attempt with the entry typed into QuitPasswordWindow; true when the program quit.
    struct Result {
        // Whether the steps had run after this click, and in left the text still in the password
        // box.
        bool quit;
        QString left;
    };
    // Tries the entries in turn against one window and one protection object, stopping at the
    // first that quits. The number of results therefore shows how far it got: three entries with
    // three results and quit only in the last means the first two were refused.
    std::vector<Result> attempts(const std::string& record, const std::vector<QString>& entries) {
        writeSettings(record);
        tq::MainWindow::Options o;
        o.programFolder = folder.path();
        tq::MainWindow window(o);
        window.loadSettings();
        // Proves that the file was read as meant. With either option off, the password window
        // would not be what the close request brings up.
        EXPECT_TRUE(window.optionOn(tq::Option::ConfirmQuit));
        EXPECT_TRUE(window.optionOn(tq::Option::PasswordQuit));
        tq::ShutdownOptionCallbacks options;
        // The callbacks hold references and ask the window at each request. The window is declared
        // before the protection object, so it is destroyed after it.
        options.confirmation = [&] { return window.optionOn(tq::Option::ConfirmQuit); };
        options.password = [&] { return window.optionOn(tq::Option::PasswordQuit); };
        options.matches = [&](const QString& entry) { return window.shutdownPasswordMatches(entry); };
        StepRecorder quit;
        tq::ShutdownProtection protection(options, quit, &window);
        std::vector<Result> results;
        for (const QString& entry : entries) {
            // True means the close is held back while the user is being asked.
            EXPECT_TRUE(protection.closeRequest());
            tq::QuitPasswordWindow& form = protection.quitPasswordWindow();
            EXPECT_TRUE(form.isVisible());
            form.passwordBox->setText(entry);
            QTest::mouseClick(form.quitButton, Qt::LeftButton);
            results.push_back({!quit.steps.empty(), form.passwordBox->text()});
            if (!quit.steps.empty()) {
                EXPECT_EQ(quit.steps, kQuit);
                break;
            }
            EXPECT_FALSE(form.isVisible());
        }
        return results;
    }
};

TEST_F(ShutdownPasswordTest, HashedRecord) {
    const std::string record = tq::makePasswordRecordWithSalt("Secret", "0123456789abcdef", 1000);
    // A different case and an empty entry must both fail against the hashed record before the
    // exact text succeeds. The refused entry is also still in the box afterwards.
    const auto r = attempts(record, {QStringLiteral("secret"), QStringLiteral(""), QStringLiteral("Secret")});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FALSE(r[0].quit);
    EXPECT_EQ(r[0].left, QStringLiteral("secret"));
    EXPECT_FALSE(r[1].quit);
    EXPECT_TRUE(r[2].quit);
}

TEST_F(ShutdownPasswordTest, LegacyPlainTextComparesExactly) {
    // A record that is not in the hashed form is compared as it stands: neither case nor a
    // trailing blank is forgiven.
    const auto r = attempts("Plain", {QStringLiteral("plain"), QStringLiteral("Plain ")
                                      , QStringLiteral("Plain")});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FALSE(r[0].quit);
    EXPECT_FALSE(r[1].quit);
    EXPECT_TRUE(r[2].quit);
}

TEST_F(ShutdownPasswordTest, EmptyPasswordInForce) {
    // An empty record does not switch the question off. The window still appears, "x" is refused
    // and only the empty entry quits.
    const auto r = attempts("", {QStringLiteral("x"), QStringLiteral("")});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].quit);
    EXPECT_TRUE(r[1].quit);
}

} // namespace
