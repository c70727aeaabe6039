/*
 * Drives ShutdownProtection through its three ways in: a close event, a direct close request and
 * the end of the session. The options decide whether the program quits at once, asks for
 * confirmation or asks for a password, and a recorder stands in for the quit steps so that their
 * order and their running only once can be checked. Further tests cover the callback form of the
 * steps, including a real process exit, and the layout of both windows.
 */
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

using tq::ConfirmQuitWindow;
using tq::QuitPasswordWindow;
using tq::ShutdownProtection;

// endProcess only records and returns, unlike a real end, which lets the tests make further
// requests after a quit and see that no step is repeated.
struct StepRecorder : tq::QuitActions {
    std::vector<std::string> steps;
    void flushConnectionLog() override { steps.push_back("flush log"); }
    void saveSettings() override { steps.push_back("save settings"); }
    void hideTrayIcon() override { steps.push_back("hide icon"); }
    void endProcess() override { steps.push_back("end"); }
};

const std::vector<std::string> kQuitSteps = {"flush log", "save settings", "hide icon", "end"};

// The tests change these fields after the protection object was built and expect the next request
// to follow them, so the options must be read at each request and not copied at construction.
struct Options : tq::ShutdownOptions {
    bool confirm = false, askPassword = false;
    QString password;
    // Mutable because passwordMatches is const. It keeps each entry in order, which shows how
    // often the password was compared as well as with what.
    mutable std::vector<QString> tried;
    bool confirmationOn() const override { return confirm; }
    bool passwordOn() const override { return askPassword; }
    bool passwordMatches(const QString& entry) const override {
        tried.push_back(entry);
        return entry == password;
    }
};

// Logs the calls made on the session request. The interaction field is the answer given to
// allowsInteraction, so a test can play a session that forbids asking the user.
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
    // The icon gives the layout test something real to compare. Without it both windows could have
    // null icons, which would match even if the icon were never passed on.
    ShutdownTest() { mainWindow->setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)); }

    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();
    Options options;
    StepRecorder quit;
    // Must stay the last of these members: it is built from the three above, and members are
    // constructed in order of declaration and destroyed in reverse.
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
    // A window is made only when it is needed, so a quit without questions creates neither.
    EXPECT_FALSE(protection.confirmQuitWindowMade());
    EXPECT_FALSE(protection.quitPasswordWindowMade());
    // The steps run once, whatever comes after.
    EXPECT_FALSE(protection.closeRequest());
    EXPECT_EQ(quit.steps, kQuitSteps);
}

TEST_F(ShutdownTest, ConfirmationNoHidesAndYesQuits) {
    options.confirm = true;
    QCloseEvent event;
    protection.closeEvent(&event);
    // The event is refused as soon as the question is up. Closing goes on later from the "Yes"
    // button, not from this event.
    EXPECT_FALSE(event.isAccepted());
    ConfirmQuitWindow& form = protection.confirmQuitWindow();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(protection.quitPasswordWindowMade());
    EXPECT_TRUE(quit.steps.empty());

    QTest::mouseClick(form.noButton, Qt::LeftButton);   // "No"
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(quit.steps.empty());

    EXPECT_TRUE(protection.closeRequest());
    EXPECT_EQ(&protection.confirmQuitWindow(), &form);               // made once, shown again
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.yesButton, Qt::LeftButton);   // "Yes"
    EXPECT_EQ(quit.steps, kQuitSteps);
    // The recorded end leaves the form usable, so a second "Yes" can be clicked. The list must
    // still hold four steps and not eight.
    QTest::mouseClick(form.yesButton, Qt::LeftButton);
    EXPECT_EQ(quit.steps, kQuitSteps);
}

TEST_F(ShutdownTest, WrongPasswordHidesSilentlyAndStaysInTheBox) {
    options.confirm = options.askPassword = true;
    options.password = QStringLiteral("Secret");
    EXPECT_TRUE(protection.closeRequest());
    QuitPasswordWindow& form = protection.quitPasswordWindow();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(protection.confirmQuitWindowMade());
    // Counted while the password window is showing. Hiding it must lower the count by one; a
    // message box opened in its place would bring the count back to this value.
    const int before = visibleTopLevels();

    QTest::keyClicks(form.passwordBox, QStringLiteral("secret"));
    QTest::mouseClick(form.quitButton, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(visibleTopLevels(), before - 1);           // no message took its place
    EXPECT_TRUE(quit.steps.empty());

    EXPECT_TRUE(protection.closeRequest());
    EXPECT_EQ(&protection.quitPasswordWindow(), &form);
    EXPECT_TRUE(form.isVisible());
    // Hiding the window does not clear the box, so the refused entry is there when the window
    // comes back.
    EXPECT_EQ(form.passwordBox->text(), QStringLiteral("secret"));

    // Replaces the text that stayed in the box; typing would have added to it and given
    // "secretSecret".
    form.passwordBox->setText(QStringLiteral("Secret"));
    QTest::keyClick(form.passwordBox, Qt::Key_Return);         // Enter clicks the default button
    EXPECT_EQ(quit.steps, kQuitSteps);
    // One comparison for each attempt: a hidden second check would show up as an extra entry.
    EXPECT_EQ(options.tried, (std::vector<QString>{QStringLiteral("secret"), QStringLiteral("Secret")}));
}

TEST_F(ShutdownTest, EmptyPasswordInForceQuitsOnAnEmptyEntry) {
    options.confirm = options.askPassword = true;
    // Neither the password in the options nor the box has been filled, so empty is compared with
    // empty and matches.
    protection.closeRequest();
    QTest::mouseClick(protection.quitPasswordWindow().quitButton, Qt::LeftButton);
    EXPECT_EQ(quit.steps, kQuitSteps);
}

// Escape answers as "No" does (QuitPasswordWindow has no such button: it goes as by its close box).
TEST_F(ShutdownTest, EscapeAnswersNo) {
    options.confirm = true;
    protection.closeRequest();
    ASSERT_TRUE(protection.confirmQuitWindow().isVisible());
    QTest::keyClick(&protection.confirmQuitWindow(), Qt::Key_Escape);
    EXPECT_FALSE(protection.confirmQuitWindow().isVisible());
    EXPECT_TRUE(quit.steps.empty());
    // The next close request asks again.
    protection.closeRequest();
    EXPECT_TRUE(protection.confirmQuitWindow().isVisible());

    // The option is switched on while the protection object is in use, and the next request goes
    // to the password window instead of the confirmation.
    options.askPassword = true;
    protection.closeRequest();
    QTest::keyClicks(protection.quitPasswordWindow().passwordBox, QStringLiteral("typed"));
    QTest::keyClick(protection.quitPasswordWindow().passwordBox, Qt::Key_Escape);
    EXPECT_FALSE(protection.quitPasswordWindow().isVisible());
    EXPECT_EQ(protection.quitPasswordWindow().passwordBox->text(), QStringLiteral("typed")) << "the entry stays for next time";
    EXPECT_TRUE(quit.steps.empty());
}

TEST_F(ShutdownTest, SessionEndIsRefusedWhileConfirmationIsOn) {
    options.confirm = true;
    SessionRecorder session;
    protection.sessionEnd(session);
    // The order matters: permission to interact is asked first, the session end is cancelled only
    // when it is granted, and the release comes last to give the interaction back.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"allowsInteraction", "cancel", "release"}));
    EXPECT_TRUE(protection.confirmQuitWindow().isVisible());
    EXPECT_TRUE(quit.steps.empty());

    options.askPassword = true;
    SessionRecorder noInteraction;
    noInteraction.interaction = false;
    protection.sessionEnd(noInteraction);
    // Without permission there is no cancel and, as nothing was granted, no release. The window is
    // shown all the same and the quit steps do not run.
    EXPECT_EQ(noInteraction.calls, (std::vector<std::string>{"allowsInteraction"}));
    EXPECT_TRUE(protection.quitPasswordWindow().isVisible());
    EXPECT_TRUE(quit.steps.empty());
}

TEST_F(ShutdownTest, SessionEndWithoutConfirmationQuits) {
    SessionRecorder session;
    protection.sessionEnd(session);
    // With no question to ask, the session request is not touched at all, not even to ask for
    // interaction.
    EXPECT_TRUE(session.calls.empty());
    EXPECT_EQ(quit.steps, kQuitSteps);
}

TEST(QuitCallbacks, RunInOrderAndSkipWhatIsMissing) {
    std::vector<std::string> steps;
    // The callback for saving is left unset. It has to be skipped, since calling an empty
    // std::function throws, and the steps after it must still run.
    tq::QuitCallbacks quit;
    quit.flushLog = [&] { steps.push_back("flush"); };
    quit.hideIcon = [&] { steps.push_back("icon"); };
    quit.end = [&] { steps.push_back("end"); };
    tq::runQuitSteps(quit);
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "icon", "end"}));
}

// No callback is set, yet runQuitSteps must end the process with code 0. EXPECT_EXIT runs the
// block in a child process, and its pattern ^$ requires an empty error output, so a normal exit
// would fail by letting the atexit handler print.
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
// The laid-out place in twips (15 to the pixel at 96 dpi), grown as the window grew to fit its texts.
QRect laidOut(const tq::ShutdownWindow& f, double l, double t, double w, double h) {
    // For example, at 15 twips to the pixel and a scale of 1, a window of 2535 by 1455 becomes 169
    // by 97 pixels. With scaleX at 1.25, a width of 2415 gives 201.25 and is rounded to 201.
    const double px = tq::twipsPerPixel(&f);
    const auto r = [](double v) { return static_cast<int>(std::lround(v)); };
    // Position and size are rounded separately, so the right edge is the sum of two rounded
    // numbers. Code placing the widgets has to round the same way to match exactly.
    return QRect(r(l * f.scaleX() / px), r(t * f.scaleY() / px), r(w * f.scaleX() / px), r(h * f.scaleY() / px));
}

TEST_F(ShutdownTest, ConfirmQuitWindowLayout) {
    options.confirm = true;
    protection.closeRequest();
    ConfirmQuitWindow& f = protection.confirmQuitWindow();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Really Quit???"));
    EXPECT_GE(f.scaleX(), 1.0);
    EXPECT_GE(f.scaleY(), 1.0);
    // Only the size is compared, because the window is centred on the screen and its position is
    // checked at the end.
    EXPECT_EQ(f.geometry().size(), laidOut(f, 0, 0, 2535, 1455).size());
    // Equal limits mean that the user cannot resize the window.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(f.isModal());
    EXPECT_EQ(f.frame->geometry(), laidOut(f, 60, 0, 2415, 975));
    EXPECT_EQ(f.question->text(),
              QStringLiteral("An attempt has been made to shut this program down.  Are you sure you wish to quit?"));
    EXPECT_EQ(f.question->geometry(), laidOut(f, 120, 240, 2175, 615));
    // The label wraps, so its needed height depends on its width. This is the check that fails
    // when the window did not grow enough for a larger font.
    EXPECT_LE(f.question->heightForWidth(f.question->width()), f.question->height()) << "the whole question shows";
    EXPECT_EQ(f.yesButton->text(), QStringLiteral("Yes"));
    EXPECT_EQ(f.yesButton->geometry(), laidOut(f, 60, 1020, 1215, 375));
    EXPECT_EQ(f.noButton->text(), QStringLiteral("No"));
    // "Yes" ends at 60 + 1215 = 1275 twips and "No" starts at 1260, so at a scale of 1 the buttons
    // share one pixel column.
    EXPECT_EQ(f.noButton->geometry(), laidOut(f, 1260, 1020, 1215, 375));
    for (QPushButton* b : {f.noButton, f.yesButton}) {
        EXPECT_TRUE(b->font().bold());
        EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 8.25);
    }
    const QRect screen = f.screen()->availableGeometry();
    // One pixel of tolerance is needed because QRect::center works in whole pixels and an even
    // width or height has no middle pixel.
    EXPECT_LE(std::abs(f.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(f.frameGeometry().center().y() - screen.center().y()), 1);
}

TEST_F(ShutdownTest, QuitPasswordWindowLayout) {
    options.confirm = options.askPassword = true;
    protection.closeRequest();
    QuitPasswordWindow& f = protection.quitPasswordWindow();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Password To Shutdown"));
    EXPECT_EQ(f.geometry().size(), laidOut(f, 0, 0, 2535, 1335).size());
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(f.isModal());
    // Equal cache keys mean that both icons share the same data, so the icon was taken from the
    // main window and not loaded again.
    EXPECT_EQ(f.windowIcon().cacheKey(), mainWindow->windowIcon().cacheKey());
    EXPECT_EQ(f.frame->geometry(), laidOut(f, 60, 0, 2415, 855));
    EXPECT_EQ(f.prompt->text(), QStringLiteral("Please enter your password:"));
    EXPECT_EQ(f.prompt->geometry(), laidOut(f, 120, 180, 2175, 195));
    // The prompt is a single line, so comparing widths is enough here, unlike the wrapped question
    // of the other window.
    EXPECT_LE(f.prompt->sizeHint().width(), f.prompt->width()) << "the whole request shows";
    EXPECT_EQ(f.passwordBox->geometry(), laidOut(f, 120, 420, 2175, 285));
    EXPECT_EQ(f.passwordBox->echoMode(), QLineEdit::Password);
    // The style hint returns the code of the masking character, hence the comparison with '*' as
    // an int. The box is passed along because the style may answer differently for each widget.
    EXPECT_EQ(f.passwordBox->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.passwordBox), int{'*'});
    EXPECT_EQ(f.quitButton->text(), QStringLiteral("Quit Thornquill"));
    EXPECT_EQ(f.quitButton->geometry(), laidOut(f, 60, 900, 2415, 375));
    // Being the default button is what lets Enter in the password box act as a click on it.
    EXPECT_TRUE(f.quitButton->isDefault());
    EXPECT_TRUE(f.quitButton->font().bold());
}

} // namespace
