#pragma once

// The IP tools drawn with Win32: an address box, Trace Route and Ping (run in a console
// window of their own that stays open), and the three registries' whois pages (opened
// by the desktop's browser).

#include <windows.h>

#include <string>

#include "win32/window_support.h"

namespace tq {

class Win32IpTools {
public:
    Win32IpTools(HINSTANCE instance, HFONT font) : instance_(instance), font_(font) {}
    ~Win32IpTools();
    Win32IpTools(const Win32IpTools&) = delete;
    Win32IpTools& operator=(const Win32IpTools&) = delete;

    // Made on first use, then shown in front.
    void show();
    HWND handle() const { return window_; }

private:
    template <class T> friend LRESULT CALLBACK win32::toolWindowProc(HWND, UINT, WPARAM, LPARAM);
    bool create();
    void command(HWND window, int id);
    std::string target() const;

    HINSTANCE instance_;
    HFONT font_;
    HWND window_ = nullptr;
    UINT dpi_ = 96;
};

} // namespace tq
