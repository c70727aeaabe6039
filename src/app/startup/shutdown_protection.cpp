#include "app/startup/shutdown_protection.h"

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

void QuitCallbacks::FlushConnectionLog() {
    if (flushConnectionLog) flushConnectionLog();
}
void QuitCallbacks::SaveSettings() {
    if (saveSettings) saveSettings();
}
void QuitCallbacks::hideTrayIcon() {
    if (hideIcon) hideIcon();
}
void QuitCallbacks::endProcess() {
    if (end) end();
    else endProcessNow();
}

void runQuitSteps(QuitActions& actions) {
    actions.FlushConnectionLog();
    actions.SaveSettings();
    actions.hideTrayIcon();
    actions.endProcess();
}

void endProcessNow() {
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
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    raise();
    activateWindow();
}

void ShutdownWindow::reject() {
    // Escape and the close box: the window goes, nothing else changes.
    hide();
}

Form4::Form4(QWidget* parent) : ShutdownWindow(QStringLiteral("Really Quit???"), 2535, 1455, parent) {
    setObjectName(QStringLiteral("Form4"));
    Frame1 = new QGroupBox(this);
    fit_.place(Frame1, 60, 0, 2415, 975);
    Label1 = new QLabel(
        QStringLiteral("An attempt has been made to shut this program down.  Are you sure you wish to quit?"), Frame1);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fit_.place(Label1, 120, 240, 2175, 615);
    Command2 = new QPushButton(QStringLiteral("Yes"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    fit_.place(Command2, 60, 1020, 1215, 375);
    Command1 = new QPushButton(QStringLiteral("No"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    fit_.place(Command1, 1260, 1020, 1215, 375);
    for (QPushButton* b : {Command2, Command1}) b->setFont(buttonFont());
    fit_.apply();
}

Form5::Form5(QWidget* parent) : ShutdownWindow(QStringLiteral("Password To Shutdown"), 2535, 1335, parent) {
    setObjectName(QStringLiteral("Form5"));
    Frame1 = new QGroupBox(this);
    fit_.place(Frame1, 60, 0, 2415, 855);
    Label1 = new QLabel(QStringLiteral("Please enter your password:"), Frame1);
    fit_.place(Label1, 120, 180, 2175, 195);
    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setEchoMode(QLineEdit::Password);
    Text1->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));   // "*"
    fit_.place(Text1, 120, 420, 2175, 285);
    Command2 = new QPushButton(QStringLiteral("Quit Thornquill"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setFont(buttonFont());
    Command2->setDefault(true);
    fit_.place(Command2, 60, 900, 2415, 375);
    fit_.apply();
}

// ---------------------------------------------------------------------------------------
// The decision

ShutdownProtection::ShutdownProtection(ShutdownOptions& options, QuitActions& quit, QWidget* mainWindow)
    : options_(options), quit_(quit), mainWindow_(mainWindow) {}

ShutdownProtection::~ShutdownProtection() {
    delete form4_.data();
    delete form5_.data();
}

Form4& ShutdownProtection::form4() {
    if (Form4* made = form4_.data()) return *made;
    auto* form = new Form4(mainWindow_);
    form4_ = form;
    connect(form->Command2, &QPushButton::clicked, this, &ShutdownProtection::quit);
    connect(form->Command1, &QPushButton::clicked, form, &QWidget::hide);
    return *form;
}

Form5& ShutdownProtection::form5() {
    if (Form5* made = form5_.data()) return *made;
    auto* form = new Form5(mainWindow_);
    form5_ = form;
    if (mainWindow_) form->setWindowIcon(mainWindow_->windowIcon());
    form->Text1->setFocus();
    connect(form->Command2, &QPushButton::clicked, this, &ShutdownProtection::form5Command2Click);
    return *form;
}

void ShutdownProtection::form5Command2Click() {
    Form5& form = form5();
    if (options_.passwordMatches(form.Text1->text())) {
        quit();
        return;
    }
    // A wrong entry is not answered: the window goes, the entry stays for next time.
    form.hide();
}

void ShutdownProtection::ask() {
    if (options_.passwordOn()) form5().showCentred();
    else form4().showCentred();
}

bool ShutdownProtection::closeRequest() {
    if (!options_.confirmationOn()) {
        quit();
        return false;
    }
    ask();
    return true;
}

void ShutdownProtection::closeEvent(QCloseEvent* event) {
    if (!options_.confirmationOn()) {
        event->accept();
        quit();
        return;
    }
    event->ignore();
    ask();
}

void ShutdownProtection::sessionEnd(SessionEndRequest& request) {
    if (!options_.confirmationOn()) {
        quit();
        return;
    }
    // Refused like any other close while the session lets us; the user answers later.
    if (request.allowsInteraction()) {
        request.cancel();
        request.release();
    }
    ask();
}

void ShutdownProtection::watchSession(QGuiApplication& app) {
#ifndef QT_NO_SESSIONMANAGER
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
    quitting_ = true;
    runQuitSteps(quit_);
}

} // namespace tq
