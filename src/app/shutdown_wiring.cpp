/*
 * Fills the callbacks with the window's options and quit steps, then routes close requests and the
 * session's end through shutdown protection.
 */
#include "app/shutdown_wiring.h"

#include "app/main_window.h"

namespace tq {

ShutdownWiring::ShutdownWiring(MainWindow& window, QGuiApplication& app, std::function<void()> end)
    : protection_(options_, steps_, &window) {
    steps_.flushLog = [&window] { window.flushConnectionLog(); };
    steps_.save = [&window] { window.saveSettings(); };
    steps_.hideIcon = [&window] { window.trayIcon().setVisible(false); };
    steps_.end = std::move(end);
    options_.confirmation = [&window] { return window.optionOn(Option::ConfirmQuit); };
    options_.password = [&window] { return window.optionOn(Option::PasswordQuit); };
    options_.matches = [&window](const QString& entry) { return window.shutdownPasswordMatches(entry); };
    // The hook gives the opposite of closeRequest(): true from the one is false from the other.
    window.setCloseRequestHook([this] { return !protection_.closeRequest(); });
    protection_.watchSession(app);
}

} // namespace tq
