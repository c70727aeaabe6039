#pragma once

// The two shutdown questions drawn with Win32: "Really Quit???" (Yes, No) and "Password
// To Shutdown" (the password, "Quit Thornquill"). Fixed tool windows, made on first
// need, centred when shown; Escape and the close box only hide them.

#include <windows.h>

#include <functional>
#include <string>

#include "ui/shutdown_rule.h"
#include "win32/window_support.h"

namespace tq {

class Win32ShutdownWindows {
public:
    struct Hooks {
        std::function<bool(const std::wstring& entry)> matches; // the entry opens the way out
        std::function<void()> quit;                             // the quit steps
    };
    Win32ShutdownWindows(HINSTANCE instance, HFONT font, Hooks hooks);
    ~Win32ShutdownWindows();
    Win32ShutdownWindows(const Win32ShutdownWindows&) = delete;
    Win32ShutdownWindows& operator=(const Win32ShutdownWindows&) = delete;

    // Shows the window the answer asks for (nothing for CloseAnswer::Quit).
    void ask(CloseAnswer answer);
    // For the message loop: keyboard navigation of the two windows (Escape, Enter, Tab).
    bool dialogMessage(MSG* msg);
    // The window an answer shows (null until first shown), and hides them both.
    HWND window(CloseAnswer answer) const { return answer == CloseAnswer::AskPassword ? password_ : confirm_; }
    void hideAll();

private:
    template <class T> friend LRESULT CALLBACK win32::toolWindowProc(HWND, UINT, WPARAM, LPARAM);
    HWND make(const wchar_t* cls, const wchar_t* caption, double heightTwips);
    HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, double left, double top,
               double width, double height);
    void showCentred(HWND window);
    void command(HWND window, int id);
    void fitTexts();

    HINSTANCE instance_;
    HFONT font_;
    Hooks hooks_;
    UINT dpi_ = 96;
    double scale_ = 1.0; // how much the laid-out twips grow to fit the texts
    HWND confirm_ = nullptr;
    HWND password_ = nullptr;
};

} // namespace tq
