/*
 * Converts text between code pages and UTF-16 and builds the pieces of a window: its class, font,
 * frame and child controls. The functions keep no state of their own; the caller carries each
 * result to the next step. A class is registered before makeToolWindow names it, and the rectangle
 * from twipsRect and the font from makeFont go into addChild. pumpMessages runs the waiting
 * messages in the middle of longer work.
 */
#include "win32/window_support.h"

#include <algorithm>

#include "ui/twips.h"

namespace tq::win32 {

std::wstring wide(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminator is counted, and a failed call gives 0 and thus an empty string.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text, UINT codePage) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool registerWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.hbrBackground = background ? background : reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    // A class that exists already counts as success but keeps the procedure and brush it was first
    // registered with.
    return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HFONT makeFont(UINT dpi, bool bold) {
    // 825 is 8.25 points in hundredths, at 72 points to the inch: 96 dpi gives -11, negative to
    // ask for character height instead of cell height. The caller owns the font.
    return CreateFontW(-MulDiv(825, static_cast<int>(dpi), 7200), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

HWND makeToolWindow(HINSTANCE instance, const wchar_t* cls, const wchar_t* caption, int clientWidth, int clientHeight,
                    void* self, DWORD style, DWORD exStyle) {
    RECT r{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    const HWND w = CreateWindowExW(exStyle, cls, caption, style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                                   r.bottom - r.top, nullptr, nullptr, instance, self);
    // Set only after creation, so toolWindowProc finds a null object for messages sent during
    // CreateWindowExW.
    if (w) SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return w;
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT twipsRect(double left, double top, double width, double height, UINT dpi, double scale) {
    const int x = twipsToPixels(left * scale, dpi), y = twipsToPixels(top * scale, dpi);
    return RECT{x, y, x + twipsToPixels(width * scale, dpi), y + twipsToPixels(height * scale, dpi)};
}

HWND addChild(HINSTANCE instance, HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
              const RECT& pixels, HFONT font) {
    const HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, pixels.left, pixels.top,
                                   pixels.right - pixels.left, pixels.bottom - pixels.top, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
}

void pumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Returning right after this matters: the loop would otherwise fetch the reposted
            // WM_QUIT again without end.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace tq::win32
