#pragma once

// The notification-area icon on Windows: the toolkit-free TrayIcon decides what a click
// means; this backend hands its record to Shell_NotifyIconW, shows the main window's
// system menu, and runs the click timer as a window timer.

#include <windows.h>

#include "ui/tray_icon.h"
#include "win32/control_ids.h"

namespace tq {

class Win32TrayBackend final : public TrayBackend, public TrayClickTimer {
public:
    // The callbacks and the timer go to `window`; `icon` is the program's.
    Win32TrayBackend(HWND window, HICON icon) : window_(window), icon_(icon) {}

    static constexpr UINT kCallbackMessage = win32::kTrayCallbackMessage;
    static_assert(kCallbackMessage == WM_APP + 2);
    static constexpr UINT_PTR kClickTimerId = 2;

    void notifyIcon(NotifyMessage message, const NotifyIconRecord& record) override;
    void trackSysMenu(std::uint32_t window) override;

    void start() override;
    void stop() override;
    bool running() const override { return running_; }

private:
    HWND window_;
    HICON icon_;
    bool running_ = false;
};

} // namespace tq
