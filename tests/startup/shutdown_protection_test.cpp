#include "app/startup/shutdown_protection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using tq::Form4;
using tq::Form5;
using tq::ShutdownProtection;

struct StepRecorder : tq::QuitActions {
    std::vector<std::string> steps;
    void FlushConnectionLog() override { steps.push_back("FlushConnectionLog"); }
    void SaveSettings() override { steps.push_back("SaveSettings"); }
    void hideTrayIcon() override { steps.push_back("ShellIcon1.Visible=false"); }
    void endProcess() override { steps.push_back("end"); }
};

const std::vector<std::string> kQuitSteps = {"FlushConnectionLog", "SaveSettings", "ShellIcon1.Visible=false", "end"};

struct Options : tq::ShutdownOptions {
    bool check4 = false, check6 = false;
    QString password;
    mutable std::vector<QString> tried;
    bool confirmationOn() const override { return check4; }
    bool passwordOn() const override { return check6; }
    bool passwordMatches(const QString& entry) const override {
        tried.push_back(entry);
        return entry == password;
    }
};

struct SessionRecorder : tq::SessionEndRequest {
    bool interaction = true;
    std::vector<std::string> calls;
    bool allowsInteraction() override {
        calls.push_back("allowsInteraction");
        return interaction;
    }
    void cancel() override { calls.push_back("cancel"); }
    void release() override { calls.push_back("release"); }
};

class ShutdownTest : public ::testing::Test {
protected:
    ShutdownTest() { mainWindow->setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)); }

    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();
    Options options;
    StepRecorder quit;
    ShutdownProtection protection{options, quit, mainWindow.get()};

    int visibleTopLevels() const {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() ? 1 : 0;
        return n;
    }
};

TEST_F(ShutdownTest, WithoutConfirmationTheQuitStepsRunInOrder) {
    QCloseEvent event;
    protection.closeEvent(&event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(quit.steps, kQuitSteps);
    EXPECT_FALSE(protection.form4Made());
    EXPECT_FALSE(protection.form5Made());
    // The steps run once, whatever comes after.
    EXPECT_FALSE(protection.closeRequest());
    EXPECT_EQ(quit.steps, kQuitSteps);
}

TEST_F(ShutdownTest, ConfirmationNoHidesAndYesQuits) {
    options.check4 = true;
    QCloseEvent event;
    protection.closeEvent(&event);
    EXPECT_FALSE(event.isAccepted());
    Form4& form = protection.form4();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(protection.form5Made());
    EXPECT_TRUE(quit.steps.empty());

    QTest::mouseClick(form.Command1, Qt::LeftButton);   // "No"
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(quit.steps.empty());

    EXPECT_TRUE(protection.closeRequest());
    EXPECT_EQ(&protection.form4(), &form);               // made once, shown again
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.Command2, Qt::LeftButton);   // "Yes"
    EXPECT_EQ(quit.steps, kQuitSteps);
    QTest::mouseClick(form.Command2, Qt::LeftButton);
    EXPECT_EQ(quit.steps, kQuitSteps);
}

TEST_F(ShutdownTest, WrongPasswordHidesSilentlyAndStaysInTheBox) {
    options.check4 = options.check6 = true;
    options.password = QStringLiteral("Secret");
    EXPECT_TRUE(protection.closeRequest());
    Form5& form = protection.form5();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(protection.form4Made());
    const int before = visibleTopLevels();

    QTest::keyClicks(form.Text1, QStringLiteral("secret"));
    QTest::mouseClick(form.Command2, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(visibleTopLevels(), before - 1);           // no message took its place
    EXPECT_TRUE(quit.steps.empty());

    EXPECT_TRUE(protection.closeRequest());
    EXPECT_EQ(&protection.form5(), &form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Text1->text(), QStringLiteral("secret"));

    form.Text1->setText(QStringLiteral("Secret"));
    QTest::keyClick(form.Text1, Qt::Key_Return);         // Enter clicks the default button
    EXPECT_EQ(quit.steps, kQuitSteps);
    EXPECT_EQ(options.tried, (std::vector<QString>{QStringLiteral("secret"), QStringLiteral("Secret")}));
}

TEST_F(ShutdownTest, EmptyPasswordInForceQuitsOnAnEmptyEntry) {
    options.check4 = options.check6 = true;
    protection.closeRequest();
    QTest::mouseClick(protection.form5().Command2, Qt::LeftButton);
    EXPECT_EQ(quit.steps, kQuitSteps);
}

// Escape answers as "No" does (Form5 has no such button: it goes as by its close box).
TEST_F(ShutdownTest, EscapeAnswersNo) {
    options.check4 = true;
    protection.closeRequest();
    ASSERT_TRUE(protection.form4().isVisible());
    QTest::keyClick(&protection.form4(), Qt::Key_Escape);
    EXPECT_FALSE(protection.form4().isVisible());
    EXPECT_TRUE(quit.steps.empty());
    // The next close request asks again.
    protection.closeRequest();
    EXPECT_TRUE(protection.form4().isVisible());

    options.check6 = true;
    protection.closeRequest();
    QTest::keyClicks(protection.form5().Text1, QStringLiteral("typed"));
    QTest::keyClick(protection.form5().Text1, Qt::Key_Escape);
    EXPECT_FALSE(protection.form5().isVisible());
    EXPECT_EQ(protection.form5().Text1->text(), QStringLiteral("typed")) << "the entry stays for next time";
    EXPECT_TRUE(quit.steps.empty());
}

TEST_F(ShutdownTest, SessionEndIsRefusedWhileConfirmationIsOn) {
    options.check4 = true;
    SessionRecorder session;
    protection.sessionEnd(session);
    EXPECT_EQ(session.calls, (std::vector<std::string>{"allowsInteraction", "cancel", "release"}));
    EXPECT_TRUE(protection.form4().isVisible());
    EXPECT_TRUE(quit.steps.empty());

    options.check6 = true;
    SessionRecorder noInteraction;
    noInteraction.interaction = false;
    protection.sessionEnd(noInteraction);
    EXPECT_EQ(noInteraction.calls, (std::vector<std::string>{"allowsInteraction"}));
    EXPECT_TRUE(protection.form5().isVisible());
    EXPECT_TRUE(quit.steps.empty());
}

TEST_F(ShutdownTest, SessionEndWithoutConfirmationQuits) {
    SessionRecorder session;
    protection.sessionEnd(session);
    EXPECT_TRUE(session.calls.empty());
    EXPECT_EQ(quit.steps, kQuitSteps);
}

TEST(QuitCallbacks, RunInOrderAndSkipWhatIsMissing) {
    std::vector<std::string> steps;
    tq::QuitCallbacks quit;
    quit.flushConnectionLog = [&] { steps.push_back("flush"); };
    quit.hideIcon = [&] { steps.push_back("icon"); };
    quit.end = [&] { steps.push_back("end"); };
    tq::runQuitSteps(quit);
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "icon", "end"}));
}

TEST(QuitCallbacks, EndsTheProcessAtOnce) {
    // No exit handler and no event runs after the end step.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handler ran", stderr); });
            tq::QuitCallbacks quit;
            tq::runQuitSteps(quit);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Sizes are in twips, 15 to a pixel.
// The design's place in twips (15 to the pixel at 96 dpi), grown as the window grew to fit its texts.
QRect designed(const tq::ShutdownWindow& f, double l, double t, double w, double h) {
    const double px = tq::twipsPerPixel(&f);
    const auto r = [](double v) { return static_cast<int>(std::lround(v)); };
    return QRect(r(l * f.scaleX() / px), r(t * f.scaleY() / px), r(w * f.scaleX() / px), r(h * f.scaleY() / px));
}

TEST_F(ShutdownTest, Form4Layout) {
    options.check4 = true;
    protection.closeRequest();
    Form4& f = protection.form4();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Really Quit???"));
    EXPECT_GE(f.scaleX(), 1.0);
    EXPECT_GE(f.scaleY(), 1.0);
    EXPECT_EQ(f.geometry().size(), designed(f, 0, 0, 2535, 1455).size());
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(f.isModal());
    EXPECT_EQ(f.Frame1->geometry(), designed(f, 60, 0, 2415, 975));
    EXPECT_EQ(f.Label1->text(),
              QStringLiteral("An attempt has been made to shut this program down.  Are you sure you wish to quit?"));
    EXPECT_EQ(f.Label1->geometry(), designed(f, 120, 240, 2175, 615));
    EXPECT_LE(f.Label1->heightForWidth(f.Label1->width()), f.Label1->height()) << "the whole question shows";
    EXPECT_EQ(f.Command2->text(), QStringLiteral("Yes"));
    EXPECT_EQ(f.Command2->geometry(), designed(f, 60, 1020, 1215, 375));
    EXPECT_EQ(f.Command1->text(), QStringLiteral("No"));
    EXPECT_EQ(f.Command1->geometry(), designed(f, 1260, 1020, 1215, 375));
    for (QPushButton* b : {f.Command1, f.Command2}) {
        EXPECT_TRUE(b->font().bold());
        EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 8.25);
    }
    const QRect screen = f.screen()->availableGeometry();
    EXPECT_LE(std::abs(f.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(f.frameGeometry().center().y() - screen.center().y()), 1);
}

TEST_F(ShutdownTest, Form5Layout) {
    options.check4 = options.check6 = true;
    protection.closeRequest();
    Form5& f = protection.form5();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Password To Shutdown"));
    EXPECT_EQ(f.geometry().size(), designed(f, 0, 0, 2535, 1335).size());
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(f.isModal());
    EXPECT_EQ(f.windowIcon().cacheKey(), mainWindow->windowIcon().cacheKey());
    EXPECT_EQ(f.Frame1->geometry(), designed(f, 60, 0, 2415, 855));
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Please enter your password:"));
    EXPECT_EQ(f.Label1->geometry(), designed(f, 120, 180, 2175, 195));
    EXPECT_LE(f.Label1->sizeHint().width(), f.Label1->width()) << "the whole request shows";
    EXPECT_EQ(f.Text1->geometry(), designed(f, 120, 420, 2175, 285));
    EXPECT_EQ(f.Text1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.Text1->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.Text1), int{'*'});
    EXPECT_EQ(f.Command2->text(), QStringLiteral("Quit Thornquill"));
    EXPECT_EQ(f.Command2->geometry(), designed(f, 60, 900, 2415, 375));
    EXPECT_TRUE(f.Command2->isDefault());
    EXPECT_TRUE(f.Command2->font().bold());
}

} // namespace
