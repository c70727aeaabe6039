#include "win32/tray_win32.h"

#include <shellapi.h>

#include <cstring>

namespace tq {

void Win32TrayBackend::notifyIcon(NotifyMessage message, const NotifyIconRecord& record) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = record.uID;
    data.uFlags = 0;
    if (record.uFlags & kNifMessage) {
        data.uFlags |= NIF_MESSAGE;
        // The record's callback number becomes the mouse message of our own callback.
        data.uCallbackMessage = kCallbackMessage;
    }
    if (record.uFlags & kNifIcon) {
        data.uFlags |= NIF_ICON;
        data.hIcon = icon_;
    }
    if (record.uFlags & kNifTip) {
        data.uFlags |= NIF_TIP;
        const std::size_t n = ::strnlen(record.szTip, sizeof record.szTip);
        MultiByteToWideChar(CP_ACP, 0, record.szTip, static_cast<int>(n), data.szTip,
                            static_cast<int>(sizeof data.szTip / sizeof data.szTip[0]) - 1);
    }
    const DWORD what = message == NotifyMessage::Add      ? NIM_ADD
                       : message == NotifyMessage::Modify ? NIM_MODIFY
                                                          : NIM_DELETE;
    // A desktop without a notification area refuses; the window stays reachable.
    Shell_NotifyIconW(what, &data);
}

void Win32TrayBackend::trackSysMenu(std::uint32_t) {
    const HMENU menu = GetSystemMenu(window_, FALSE);
    if (!menu) return;
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is in front.
    SetForegroundWindow(window_);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
    if (chosen) PostMessageW(window_, WM_SYSCOMMAND, chosen, 0);
}

void Win32TrayBackend::start() {
    SetTimer(window_, kClickTimerId, static_cast<UINT>(kMenuTimerMs), nullptr);
    running_ = true;
}

void Win32TrayBackend::stop() {
    KillTimer(window_, kClickTimerId);
    running_ = false;
}

} // namespace tq
