#pragma once

#include "app/main_window.h"
#include "app/startup/startup.h"

namespace tq {

// What the start-up drives on the main window: the first load, the tray icon's tip.
class WindowStartupHost final : public StartupHost {
public:
    explicit WindowStartupHost(MainWindow& window) : window_(window) {}
    bool reloadBlocklist() override { return window_.reloadBlocklist().opened; }
    void setTrayTipText(const QString& text) override { window_.setTrayTip(text); }
    void removeTrayIcon() override { window_.trayIcon().setVisible(false); }

private:
    MainWindow& window_;
};

} // namespace tq
