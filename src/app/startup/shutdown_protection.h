#pragma once

#include <QDialog>

#include "widgets/twips_fit.h"
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QCloseEvent;
class QGroupBox;
class QGuiApplication;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tq {

// The way out, in this order: the connection log flushed, the settings saved, the tray
// icon removed, then the process ends at once without running further events. Behind
// an interface so that tests record the steps instead of ending.
class QuitActions {
public:
    virtual ~QuitActions() = default;
    virtual void flushConnectionLog() = 0;
    virtual void saveSettings() = 0;
    virtual void hideTrayIcon() = 0;
    virtual void endProcess() = 0;
};

// The four steps from plain callables; an empty one is skipped, an empty end step
// ends the process with endProcessNow.
class QuitCallbacks final : public QuitActions {
public:
    std::function<void()> flushLog, save, hideIcon, end;

    void flushConnectionLog() override;
    void saveSettings() override;
    void hideTrayIcon() override;
    void endProcess() override;
};

void runQuitSteps(QuitActions& actions);

// Ends the process now: the C streams are flushed, nothing else runs (no event, no
// destructor, no exit handler).
[[noreturn]] void endProcessNow();

// What shutdown protection reads at the moment of a request.
class ShutdownOptions {
public:
    virtual ~ShutdownOptions() = default;
    virtual bool confirmationOn() const = 0;   // "Confirmation Pop-up Window When Shutting Down"
    virtual bool passwordOn() const = 0;       // "Password Protected Shutdown ---------->"
    // The entry against the password in force (the typed one, else the stored record).
    virtual bool passwordMatches(const QString& entry) const = 0;
};

class ShutdownOptionCallbacks final : public ShutdownOptions {
public:
    std::function<bool()> confirmation, password;
    std::function<bool(const QString&)> matches;

    bool confirmationOn() const override { return confirmation && confirmation(); }
    bool passwordOn() const override { return password && password(); }
    bool passwordMatches(const QString& entry) const override { return matches && matches(entry); }
};

// A session that is ending (log-off or shutdown), as far as we answer it.
class SessionEndRequest {
public:
    virtual ~SessionEndRequest() = default;
    virtual bool allowsInteraction() = 0;
    virtual void cancel() = 0;
    virtual void release() = 0;
};

// A fixed tool window of the shutdown questions: no minimise or maximise button, not
// in the taskbar, sized in twips and grown to its texts, centred on the screen when
// shown. Escape answers as "No" (ConfirmQuitWindow) or as the close box
// (QuitPasswordWindow): the window hides.
class ShutdownWindow : public QDialog {
    Q_OBJECT
public:
    void showCentred();
    // How much the laid-out geometry grew to fit the texts (1 where it fits as laid out).
    double scaleX() const { return fit_.scaleX(); }
    double scaleY() const { return fit_.scaleY(); }

protected:
    ShutdownWindow(const QString& caption, double widthTwips, double heightTwips, QWidget* parent);
    void reject() override;
    TwipsFit fit_;
};

// "Really Quit???"
class ConfirmQuitWindow final : public ShutdownWindow {
    Q_OBJECT
public:
    explicit ConfirmQuitWindow(QWidget* parent = nullptr);

    QGroupBox* frame = nullptr;
    QLabel* question = nullptr;
    QPushButton* yesButton = nullptr;
    QPushButton* noButton = nullptr;
};

// "Password To Shutdown"
class QuitPasswordWindow final : public ShutdownWindow {
    Q_OBJECT
public:
    explicit QuitPasswordWindow(QWidget* parent = nullptr);

    QGroupBox* frame = nullptr;
    QLabel* prompt = nullptr;
    QLineEdit* passwordBox = nullptr;
    QPushButton* quitButton = nullptr;   // "Quit Thornquill", the default button
};

// Every close request of the main window comes here. Without confirmation the quit
// steps run; with it the request is refused and ConfirmQuitWindow asks, or
// QuitPasswordWindow when a password is needed. Both windows are made once, on first
// need, and then only shown and hidden.
class ShutdownProtection final : public QObject {
    Q_OBJECT
public:
    // mainWindow: owner of the two windows and the source of QuitPasswordWindow's icon.
    ShutdownProtection(ShutdownOptions& options, QuitActions& quit, QWidget* mainWindow);
    ~ShutdownProtection() override;

    // For the main window's closeEvent: accepts and quits, or ignores and asks.
    void closeEvent(QCloseEvent* event);
    // True when the request was refused and a window now asks; false when the quit steps ran.
    bool closeRequest();
    // The desktop session ends: refused while we may interact, then handled as any close.
    void sessionEnd(SessionEndRequest& request);
    // Routes the application's session-end requests to sessionEnd.
    void watchSession(QGuiApplication& app);

    // The quit steps, once per process.
    void quit();

    ConfirmQuitWindow& confirmQuitWindow();
    QuitPasswordWindow& quitPasswordWindow();
    bool confirmQuitWindowMade() const { return confirmQuitWindow_ != nullptr; }
    bool quitPasswordWindowMade() const { return quitPasswordWindow_ != nullptr; }

private:
    void ask();
    void quitPasswordEntered();

    ShutdownOptions& options_;
    QuitActions& quit_;
    QWidget* mainWindow_;
    QPointer<ConfirmQuitWindow> confirmQuitWindow_;
    QPointer<QuitPasswordWindow> quitPasswordWindow_;
    bool quitting_ = false;
};

} // namespace tq
