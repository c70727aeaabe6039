#pragma once

#include "app/startup/shutdown_protection.h"

#include <functional>

class QGuiApplication;

namespace tq {

class MainWindow;

// Every way out of the main window: a close request goes through shutdown protection
// (the confirmation and password options of the window), and the quit steps flush the
// connection log, save the settings and remove the tray icon before `end` ends the
// process. The desktop session's end is a close request like any other.
class ShutdownWiring {
public:
    ShutdownWiring(MainWindow& window, QGuiApplication& app, std::function<void()> end);

    // The quit steps, once per process.
    void quit() { protection_.quit(); }

private:
    QuitCallbacks steps_;
    ShutdownOptionCallbacks options_;
    ShutdownProtection protection_;
};

} // namespace tq
