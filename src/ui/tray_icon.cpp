/*
 * Keeps one notification-area icon in step with its record and turns mouse callbacks into events.
 * The setters change the record first and send Modify only while the icon is added; earlier
 * changes wait in the record and go out with the Add. visible_ holds what was asked for and added_
 * what the backend was last told, and addOrRemove brings the two together.
 */
#include "ui/tray_icon.h"

#include <algorithm>
#include <cstring>

namespace tq {

TrayIcon::TrayIcon(TrayBackend& backend, TrayClickTimer& timer, std::uint32_t ownWindow,
                   std::uint32_t hostWindow, bool inDesigner)
    : backend_(backend), timer_(timer), hostWindow_(hostWindow), inDesigner_(inDesigner) {
    record_.cbSize = sizeof(NotifyIconRecord);
    record_.hWnd = ownWindow;
    record_.uID = 1;
    // All three flags are set from the start, so an Add before setIcon or setToolTipText carries a
    // zero handle and an empty tip.
    record_.uFlags = kNifMessage | kNifIcon | kNifTip;
    record_.uCallbackMessage = kWmMouseMove;
}

TrayIcon::~TrayIcon() {
    // The backend is held by reference and called here, so it must outlive this object.
    if (added_) backend_.notifyIcon(NotifyMessage::Delete, record_);
}

std::string TrayIcon::toolTipText() const {
    return std::string(record_.szTip, ::strnlen(record_.szTip, sizeof record_.szTip));
}

void TrayIcon::setToolTipText(std::string_view text) {
    // Counted in bytes: a text of 70 loses its last 7, and byte 64 stays zero from the memset.
    const std::size_t n = std::min(text.size(), sizeof record_.szTip - 1);
    std::memset(record_.szTip, 0, sizeof record_.szTip);
    std::memcpy(record_.szTip, text.data(), n);
    if (added_) backend_.notifyIcon(NotifyMessage::Modify, record_);
}

void TrayIcon::setIcon(std::uint32_t handle) {
    icon_ = handle;
    record_.hIcon = handle;
    if (added_) backend_.notifyIcon(NotifyMessage::Modify, record_);
}

void TrayIcon::setVisible(bool visible) {
    visible_ = visible;
    addOrRemove();
}

void TrayIcon::addOrRemove() {
    if (!added_ && visible_) {
        // visible() then reports true while added() stays false.
        if (inDesigner_) return;
        backend_.notifyIcon(NotifyMessage::Add, record_);
        added_ = true;
    } else if (!visible_ && added_) {
        backend_.notifyIcon(NotifyMessage::Delete, record_);
        added_ = false;
    }
}

void TrayIcon::showSystemMenu(std::uint32_t window) {
    backend_.trackSysMenu(window == 0 ? hostWindow_ : window);
}

void TrayIcon::callback(std::uint32_t mouseMessage) {
    switch (mouseMessage) {
    case kWmMouseMove:
        if (events_) events_->mouseMove();
        break;
    case kWmLButtonDown:
        if (events_) events_->mouseDown(kLeftButton);
        break;
    case kWmLButtonUp:
        // A double click brings two releases, so click is raised twice. The first starts the timer
        // and the second stops it, so singleClick follows only if the timer fires in between.
        if (events_) {
            events_->mouseUp(kLeftButton);
            events_->click(kLeftButton);
        }
        // Switched, not restarted: the release of a double click stops the pending single click.
        if (timer_.running()) timer_.stop();
        else timer_.start();
        break;
    case kWmLButtonDblClk:
        if (events_) events_->doubleClick(kLeftButton);
        break;
    case kWmRButtonDown:
        if (events_) events_->mouseDown(kRightButton);
        break;
    case kWmRButtonUp:
        // With the menu on, the default, a right release raises neither mouseUp nor click,
        // although mouseDown was raised.
        if (sysMenu_) {
            showSystemMenu(0);
        } else if (events_) {
            events_->mouseUp(kRightButton);
            events_->click(kRightButton);
        }
        break;
    case kWmRButtonDblClk:
        if (events_) events_->doubleClick(kRightButton);
        break;
    default:
        break;
    }
}

void TrayIcon::clickTimerFired() {
    // Stopped first so that one wait gives one singleClick and the next left release finds the
    // timer idle and starts it anew.
    timer_.stop();
    if (events_) events_->singleClick(kLeftButton);
}

} // namespace tq
