#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// The notification record handed to Shell_NotifyIconA, in its ANSI form.
// The layout is fixed: a Windows backend passes it on as it stands.
struct NotifyIconRecord {
    std::uint32_t cbSize;            // 88
    std::uint32_t hWnd;              // the control's own window, which receives the callbacks
    std::uint32_t uID;               // 1
    std::uint32_t uFlags;            // 7: callback message, icon and tip are valid
    std::uint32_t uCallbackMessage;  // 512 (WM_MOUSEMOVE)
    std::uint32_t hIcon;             // handle of the Icon picture
    char szTip[64];                  // at most 63 characters, then a zero byte
};
static_assert(sizeof(NotifyIconRecord) == 88);
static_assert(offsetof(NotifyIconRecord, hIcon) == 20);
static_assert(offsetof(NotifyIconRecord, szTip) == 24);

inline constexpr std::uint32_t kNifMessage = 1, kNifIcon = 2, kNifTip = 4;
inline constexpr std::uint32_t kWmMouseMove = 512, kWmLButtonDown = 513, kWmLButtonUp = 514,
                               kWmLButtonDblClk = 515, kWmRButtonDown = 516, kWmRButtonUp = 517,
                               kWmRButtonDblClk = 518;
inline constexpr int kLeftButton = 1, kRightButton = 2;
inline constexpr int kMenuTimerMs = 500;

enum class NotifyMessage : std::uint32_t { Add = 0, Modify = 1, Delete = 2 }; // NIM_ADD, NIM_MODIFY, NIM_DELETE

// What the control needs from the desktop: the notification area and the host's system menu.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    virtual void notifyIcon(NotifyMessage message, const NotifyIconRecord& record) = 0;
    // Shows the system menu of the given window at the mouse position.
    virtual void trackSysMenu(std::uint32_t window) = 0;
};

// The click timer (500 ms); the owner calls TrayIcon::clickTimerFired when it fires.
class TrayClickTimer {
public:
    virtual ~TrayClickTimer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

// Events of the control, in their order of declaration.
class TrayIconEvents {
public:
    virtual ~TrayIconEvents() = default;
    virtual void mouseMove() {}
    virtual void mouseDown(int /*button*/) {}
    virtual void mouseUp(int /*button*/) {}
    virtual void doubleClick(int /*button*/) {}
    virtual void click(int /*button*/) {}
    virtual void singleClick(int /*button*/) {}
};

// One icon in the notification area: keeps the record up to date, follows Visible with
// add and delete requests, and turns the callback numbers into events. Qt-free so that
// every click sequence can be tested; a backend does the talking to the desktop.
class TrayIcon {
public:
    // ownWindow: the window that receives the callbacks; hostWindow: whose system menu is shown.
    TrayIcon(TrayBackend& backend, TrayClickTimer& timer, std::uint32_t ownWindow,
             std::uint32_t hostWindow, bool inDesigner = false);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void setEvents(TrayIconEvents* events) { events_ = events; }

    std::string toolTipText() const;
    void setToolTipText(std::string_view text);
    std::uint32_t icon() const { return icon_; }
    void setIcon(std::uint32_t handle);
    bool visible() const { return visible_; }
    void setVisible(bool visible);
    bool sysMenu() const { return sysMenu_; }
    void setSysMenu(bool on) { sysMenu_ = on; }

    // window 0 means the host window.
    void showSystemMenu(std::uint32_t window = 0);

    // A notification-area callback carrying a mouse message number.
    void callback(std::uint32_t mouseMessage);
    // The click timer fired.
    void clickTimerFired();

    const NotifyIconRecord& record() const { return record_; }
    bool added() const { return added_; }

private:
    void addOrRemove();

    TrayBackend& backend_;
    TrayClickTimer& timer_;
    TrayIconEvents* events_ = nullptr;
    std::uint32_t hostWindow_;
    bool inDesigner_;
    NotifyIconRecord record_{};
    std::uint32_t icon_ = 0;
    bool visible_ = false;
    bool sysMenu_ = true;
    bool added_ = false;
};

} // namespace tq
