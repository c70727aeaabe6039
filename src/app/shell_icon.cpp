/*
 * Keeps one notification icon record and mirrors it to the backend, and turns the mouse messages
 * passed to callback() into events. The setters change the record at once but send it only while
 * the icon is added, so values set earlier go out with the Add. A left release raises Click and
 * starts the timer; tmrMenuTimer() then raises SingleClick, unless a further release has stopped
 * the timer first.
 */
#include "app/shell_icon.h"

#include <algorithm>
#include <cstring>

namespace tq {

ShellIcon::ShellIcon(ShellIconBackend& backend, ShellIconTimer& timer, std::uint32_t ownWindow,
                     std::uint32_t hostWindow, bool inDesigner)
    : backend_(backend), timer_(timer), hostWindow_(hostWindow), inDesigner_(inDesigner) {
    record_.cbSize = sizeof(NotifyIconRecord);
    record_.hWnd = ownWindow;
    record_.uID = 1;
    record_.uFlags = kNifMessage | kNifIcon | kNifTip;
    record_.uCallbackMessage = kWmMouseMove;
}

ShellIcon::~ShellIcon() {
    if (added_) backend_.notifyIcon(NotifyMessage::Delete, record_);
}

std::string ShellIcon::ToolTipText() const {
    return std::string(record_.szTip, ::strnlen(record_.szTip, sizeof record_.szTip));
}

void ShellIcon::setToolTipText(std::string_view text) {
    // Longer text is cut to one byte less than the field, so the zero fill below always leaves a
    // terminator.
    const std::size_t n = std::min(text.size(), sizeof record_.szTip - 1);
    std::memset(record_.szTip, 0, sizeof record_.szTip);
    std::memcpy(record_.szTip, text.data(), n);
    if (added_) backend_.notifyIcon(NotifyMessage::Modify, record_);
}

void ShellIcon::setIcon(std::uint32_t handle) {
    icon_ = handle;
    record_.hIcon = handle;
    if (added_) backend_.notifyIcon(NotifyMessage::Modify, record_);
}

void ShellIcon::setVisible(bool visible) {
    visible_ = visible;
    addOrRemove();
}

void ShellIcon::addOrRemove() {
    if (!added_ && visible_) {
        // added_ stays false here, so no later Modify or Delete is sent for an icon the backend
        // never got.
        if (inDesigner_) return;
        backend_.notifyIcon(NotifyMessage::Add, record_);
        added_ = true;
    } else if (!visible_ && added_) {
        backend_.notifyIcon(NotifyMessage::Delete, record_);
        added_ = false;
    }
}

void ShellIcon::ShowSysMenu(std::uint32_t hWnd) {
    backend_.trackSysMenu(hWnd == 0 ? hostWindow_ : hWnd);
}

void ShellIcon::callback(std::uint32_t mouseMessage) {
    switch (mouseMessage) {
    case kWmMouseMove:
        if (events_) events_->MouseMove();
        break;
    case kWmLButtonDown:
        if (events_) events_->MouseDown(kLeftButton);
        break;
    case kWmLButtonUp:
        if (events_) {
            events_->MouseUp(kLeftButton);
            events_->Click(kLeftButton);
        }
        // Switched, not restarted: the release of a double click stops the pending single click.
        if (timer_.running()) timer_.stop();
        else timer_.start();
        break;
    case kWmLButtonDblClk:
        if (events_) events_->DblClick(kLeftButton);
        break;
    case kWmRButtonDown:
        if (events_) events_->MouseDown(kRightButton);
        break;
    case kWmRButtonUp:
        // With sysMenu_ set the menu takes the place of the right button's MouseUp and Click.
        if (sysMenu_) {
            ShowSysMenu(0);
        } else if (events_) {
            events_->MouseUp(kRightButton);
            events_->Click(kRightButton);
        }
        break;
    case kWmRButtonDblClk:
        if (events_) events_->DblClick(kRightButton);
        break;
    default:
        break;
    }
}

void ShellIcon::tmrMenuTimer() {
    // Stopping first makes the timer fire once; left running, the next left release would stop it
    // instead of starting a new wait.
    timer_.stop();
    if (events_) events_->SingleClick(kLeftButton);
}

} // namespace tq
