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

// A fixed tool window whose inside is clientWidth x clientHeight pixels; `self` is kept
// in its user data for toolWindowProc.
HWND makeToolWindow(HINSTANCE instance, const wchar_t* cls, const wchar_t* caption, int clientWidth, int clientHeight,
                    void* self, DWORD style = WS_CAPTION | WS_SYSMENU,
                    DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME);

// A control's whole text.
std::wstring windowText(HWND window);

// A place laid out in twips (grown by `scale`), in pixels at `dpi`.
RECT twipsRect(double left, double top, double width, double height, UINT dpi, double scale = 1.0);

// A child control at a place in pixels, in the given font.
HWND addChild(HINSTANCE instance, HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
              const RECT& pixels, HFONT font);

// The window procedure of a tool window made by makeToolWindow: a click (or Enter and
// Escape through IsDialogMessage) goes to T::command(window, id); closing only hides it.
template <class T>
LRESULT CALLBACK toolWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        if (self && HIWORD(wParam) == BN_CLICKED) self->command(hwnd, LOWORD(wParam));
        return 0;
    case WM_CLOSE:
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Handles the waiting messages (a yield of a long command); a quit request is put back.
void pumpMessages();

} // namespace tq::win32
