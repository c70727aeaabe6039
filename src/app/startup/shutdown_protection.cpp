/*
 * Turns a request to close the program into either the quit steps or a question. closeRequest,
 * closeEvent and sessionEnd put the current options through answerCloseRequest; on Quit they call
 * quit, otherwise they turn the request down as far as they can and call ask. The question windows
 * are not modal, so ask returns at once and the answer arrives later through a button's clicked
 * signal, which leads to quit or hides the window. quitting_ keeps the quit steps from running
 * twice.
 */
#include "app/startup/shutdown_protection.h"

#include "ui/shutdown_rule.h"

#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tq {

namespace {

QFont buttonFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

#ifndef QT_NO_SESSIONMANAGER
// Holds only a reference to Qt's manager, so it must not outlive the signal handler that creates
// it on the stack.
class QtSessionEnd final : public SessionEndRequest {
public:
    explicit QtSessionEnd(QSessionManager& manager) : manager_(manager) {}
    bool allowsInteraction() override { return manager_.allowsInteraction(); }
    void cancel() override { manager_.cancel(); }
    void release() override { manager_.release(); }

private:
    QSessionManager& manager_;
};
#endif

} // namespace

// ---------------------------------------------------------------------------------------
// Quit steps

void QuitCallbacks::flushConnectionLog() {
    if (flushLog) flushLog();
}
void QuitCallbacks::saveSettings() {
    if (save) save();
}
void QuitCallbacks::hideTrayIcon() {
    if (hideIcon) hideIcon();
}
// Unlike the other steps this one is not skipped when its callable is empty, so the process still
// ends.
void QuitCallbacks::endProcess() {
    if (end) end();
    else endProcessNow();
}

// endProcess comes last because it normally does not return: whatever must be on disk or off the
// screen has to be done before it.
void runQuitSteps(QuitActions& actions) {
    actions.flushConnectionLog();
    actions.saveSettings();
    actions.hideTrayIcon();
    actions.endProcess();
}

void endProcessNow() {
    // _Exit is not guaranteed to flush C streams, so that is done first; a null argument covers
    // all open output streams.
    std::fflush(nullptr);
    std::_Exit(0);
}

// ---------------------------------------------------------------------------------------
// The two windows

ShutdownWindow::ShutdownWindow(const QString& caption, double widthTwips, double heightTwips, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      fit_(this, widthTwips, heightTwips) {
    setWindowTitle(caption);
    setModal(false);
}

void ShutdownWindow::showCentred() {
    show();
    // Placed once shown, when the frame around the window is known.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The frame includes the title bar, and the available area leaves out task bars. With an
        // available area of 1920 by 1040 at 0,0 and a frame of 200 by 140, the centre is 959,519
        // and the window goes to 860,450.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    raise();
    activateWindow();
}

// QDialog::reject is not called, so neither rejected nor finished is emitted; code that waits for
// those signals would hear nothing. The object survives and can be shown again.
void ShutdownWindow::reject() {
    // Escape and the close box: the window goes, nothing else changes.
    hide();
}

ConfirmQuitWindow::ConfirmQuitWindow(QWidget* parent)
    : ShutdownWindow(QStringLiteral("Really Quit???"), 2535, 1455, parent) {
    setObjectName(QStringLiteral("ConfirmQuitWindow"));
    frame = new QGroupBox(this);
    fit_.place(frame, 60, 0, 2415, 975);
    question = new QLabel(
        QStringLiteral("An attempt has been made to shut this program down.  Are you sure you wish to quit?"), frame);
    question->setWordWrap(true);
    question->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fit_.place(question, 120, 240, 2175, 615);
    yesButton = new QPushButton(QStringLiteral("Yes"), this);
    yesButton->setObjectName(QStringLiteral("yesButton"));
    fit_.place(yesButton, 60, 1020, 1215, 375);
    noButton = new QPushButton(QStringLiteral("No"), this);
    noButton->setObjectName(QStringLiteral("noButton"));
    fit_.place(noButton, 1260, 1020, 1215, 375);
    for (QPushButton* b : {yesButton, noButton}) b->setFont(buttonFont());
    // Applied after every widget is placed and the bold button font is set, since the font changes
    // the room the texts need.
    fit_.apply();
}

QuitPasswordWindow::QuitPasswordWindow(QWidget* parent)
    : ShutdownWindow(QStringLiteral("Password To Shutdown"), 2535, 1335, parent) {
    setObjectName(QStringLiteral("QuitPasswordWindow"));
    frame = new QGroupBox(this);
    fit_.place(frame, 60, 0, 2415, 855);
    prompt = new QLabel(QStringLiteral("Please enter your password:"), frame);
    fit_.place(prompt, 120, 180, 2175, 195);
    passwordBox = new QLineEdit(frame);
    passwordBox->setObjectName(QStringLiteral("passwordBox"));
    passwordBox->setEchoMode(QLineEdit::Password);
    passwordBox->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));   // "*"
    fit_.place(passwordBox, 120, 420, 2175, 285);
    quitButton = new QPushButton(QStringLiteral("Quit Thornquill"), this);
    quitButton->setObjectName(QStringLiteral("quitButton"));
    quitButton->setFont(buttonFont());
    // As the default button it is also pressed by Enter in the password box, so both ways end in
    // quitPasswordEntered.
    quitButton->setDefault(true);
    fit_.place(quitButton, 60, 900, 2415, 375);
    fit_.apply();
}

// ---------------------------------------------------------------------------------------
// The decision

ShutdownProtection::ShutdownProtection(ShutdownOptions& options, QuitActions& quit, QWidget* mainWindow)
    : options_(options), quit_(quit), mainWindow_(mainWindow) {}

// The windows are children of the main window when there is one. If it was destroyed first, it
// took them along and the QPointers read null, so these deletes do nothing; otherwise the windows
// are freed here.
ShutdownProtection::~ShutdownProtection() {
    delete confirmQuitWindow_.data();
    delete quitPasswordWindow_.data();
}

// Builds the window and its connections on the first call and returns the same one afterwards.
// Should the main window have deleted it, the QPointer is null and a new one is built.
ConfirmQuitWindow& ShutdownProtection::confirmQuitWindow() {
    if (ConfirmQuitWindow* made = confirmQuitWindow_.data()) return *made;
    auto* window = new ConfirmQuitWindow(mainWindow_);
    confirmQuitWindow_ = window;
    connect(window->yesButton, &QPushButton::clicked, this, &ShutdownProtection::quit);
    connect(window->noButton, &QPushButton::clicked, window, &QWidget::hide);
    return *window;
}

QuitPasswordWindow& ShutdownProtection::quitPasswordWindow() {
    if (QuitPasswordWindow* made = quitPasswordWindow_.data()) return *made;
    auto* window = new QuitPasswordWindow(mainWindow_);
    quitPasswordWindow_ = window;
    if (mainWindow_) window->setWindowIcon(mainWindow_->windowIcon());
    // Focus set before the window is shown is remembered by Qt and takes effect when the window
    // becomes active.
    window->passwordBox->setFocus();
    connect(window->quitButton, &QPushButton::clicked, this, &ShutdownProtection::quitPasswordEntered);
    return *window;
}

void ShutdownProtection::quitPasswordEntered() {
    QuitPasswordWindow& window = quitPasswordWindow();
    if (options_.passwordMatches(window.passwordBox->text())) {
        quit();
        return;
    }
    // A wrong entry is not answered: the window goes, the entry stays for next time.
    window.hide();
}

void ShutdownProtection::ask() {
    // Passes true instead of reading the confirmation option, because the callers have already
    // ruled out quitting and only the choice of window is left.
    if (answerCloseRequest(true, options_.passwordOn()) == CloseAnswer::AskPassword) quitPasswordWindow().showCentred();
    else confirmQuitWindow().showCentred();
}

bool ShutdownProtection::closeRequest() {
    if (answerCloseRequest(options_.confirmationOn(), options_.passwordOn()) == CloseAnswer::Quit) {
        quit();
        // Reached only when the end step returns, as with a QuitActions that merely records its
        // calls.
        return false;
    }
    ask();
    return true;
}

void ShutdownProtection::closeEvent(QCloseEvent* event) {
    if (answerCloseRequest(options_.confirmationOn(), options_.passwordOn()) == CloseAnswer::Quit) {
        // Accepted before quit, which normally does not return.
        event->accept();
        quit();
        return;
    }
    // A close event counts as accepted unless ignored; without this the main window would close
    // while the question is still open.
    event->ignore();
    ask();
}

void ShutdownProtection::sessionEnd(SessionEndRequest& request) {
    if (answerCloseRequest(options_.confirmationOn(), options_.passwordOn()) == CloseAnswer::Quit) {
        quit();
        return;
    }
    // Refused like any other close while the session lets us; the user answers later.
    if (request.allowsInteraction()) {
        // allowsInteraction has to come first, as it asks the session manager for leave to
        // interact; release then hands that leave back. When it is refused, neither call is made,
        // but the question is still shown.
        request.cancel();
        request.release();
    }
    ask();
}

void ShutdownProtection::watchSession(QGuiApplication& app) {
#ifndef QT_NO_SESSIONMANAGER
    // The cancel must happen while the signal is being delivered, so sessionEnd runs directly
    // inside the handler. Each call of watchSession adds another connection, so one call is
    // enough.
    connect(&app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        QtSessionEnd request(manager);
        sessionEnd(request);
    });
#else
    Q_UNUSED(app);
#endif
}

void ShutdownProtection::quit() {
    if (quitting_) return;
    // Set before the steps run, so that a close request arising during one of them returns at once
    // instead of starting the sequence again. It is never reset.
    quitting_ = true;
    runQuitSteps(quit_);
}

} // namespace tq
