#pragma once

// What every Win32 window of the program does the same way: text between the wide
// forms Windows speaks and the byte forms the core keeps, the window class, the
// window procedure that finds its object, and an event-loop turn.

#include <windows.h>

#include <string>
#include <string_view>

namespace tq::win32 {

// Bytes of `codePage` (CP_ACP: the system's own text, as lists and settings hold it;
// CP_UTF8: paths for the file calls) to UTF-16 and back.
std::wstring wide(std::string_view text, UINT codePage = CP_ACP);
std::string narrow(std::wstring_view text, UINT codePage = CP_ACP);

// Registers a class of a plain window with the button-face background (or `background`);
// true also when it exists already.
bool registerWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, HBRUSH background = nullptr);

// The window procedure of a class whose object (T) is the creation parameter: the object
// is kept in the window's user data and its `handle(message, wParam, lParam)` answers,
// once `window_` is set.
template <class T>
LRESULT CALLBACK objectWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<T*>(cs->lpCreateParams)->window_ = hwnd;
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

// The windows' 8.25-point sans serif at the monitor's DPI.
HFONT makeFont(UINT dpi, bool bold);

// Handles the waiting messages (a yield of a long command); a quit request is put back.
void pumpMessages();

} // namespace tq::win32
