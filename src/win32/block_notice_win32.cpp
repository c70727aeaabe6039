/*
 * Shows a small topmost notice window with a picture at the left and wrapped text beside it. The
 * window is built hidden on the first notice and then reused: each notice sets the text, measures
 * it, grows the window if needed and shows it, while closing only hides it. The text layout and
 * the painting both work from the dpi stored at creation and the fixed picture size, so they must
 * agree on the margin.
 */
#include "win32/block_notice_win32.h"

#include <algorithm>

#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/window_support.h"

namespace tq {

// The window goes first, taking its text child with it, because its painting uses the brush and
// the picture.
Win32BlockNotice::~Win32BlockNotice() {
    if (window_) DestroyWindow(window_);
    if (white_) DeleteObject(white_);
    if (picture_) DeleteObject(picture_);
}

namespace {
// In pixels at every dpi. At 96 dpi the 870 twips are 58 pixels, so the margin is (58 - 41) / 2 =
// 8 and the text starts at 57.
constexpr int kPictureSize = 41;
}

bool Win32BlockNotice::create() {
    white_ = CreateSolidBrush(RGB(255, 255, 255));
    if (!win32::registerWindowClass(instance_, win32::kBlockNoticeClass, &Win32BlockNotice::windowProc, white_))
        return false;
    dpi_ = GetDpiForSystem();
    // A failed load is not an error here: the notice then appears without its picture.
    picture_ = static_cast<HBITMAP>(
        LoadImageW(instance_, MAKEINTRESOURCEW(win32::kNoticeBitmap), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    // 4695 x 870 twips inside; the frame and caption come around it.
    RECT frame{0, 0, twipsToPixels(4695, dpi_), twipsToPixels(870, dpi_)};
    // The styles must match those given to CreateWindowExW, or the client area comes out the wrong
    // size.
    AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, win32::kBlockNoticeClass, win32::kBlockNoticeCaption,
                              WS_CAPTION | WS_SYSMENU, area.left + std::max(0L, (area.right - area.left - w) / 2),
                              area.top + std::max(0L, (area.bottom - area.top - h) / 2), w, h, nullptr, nullptr,
                              instance_, this);
    if (!window_) return false;
    // Messages sent during creation arrive before this is set, which is why windowProc tests self
    // for null.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, window_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(win32::kNoticeTextId)), instance_, nullptr);
    SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return true;
}

void Win32BlockNotice::showNotice(const std::wstring& text) {
    if (!window_ && !create()) return;
    // Trailing line breaks would be measured as empty lines and push the text off centre.
    std::wstring shown = text;
    while (!shown.empty() && (shown.back() == L'\n' || shown.back() == L'\r')) shown.pop_back();
    SetWindowTextW(text_, shown.c_str());
    // The text beside the picture's place, with the same margin on both sides.
    RECT client{};
    GetClientRect(window_, &client);
    const int margin = std::max(0, (twipsToPixels(870, dpi_) - kPictureSize) / 2);
    const int left = margin * 2 + kPictureSize;
    const int width = std::max(1L, client.right - left - margin);
    // A long range name wraps: the window grows down until every line shows.
    const HDC dc = GetDC(text_);
    // A fresh DC holds the default font; measuring needs the one the control draws with.
    const HGDIOBJ old = SelectObject(dc, font_);
    RECT need{0, 0, width, 0};
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &need, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    ReleaseDC(text_, dc);
    // Starts from the current client height, so the window never shrinks again after a long
    // notice. A client of 58 with text 80 high becomes 84, and the outer height grows by the same
    // 26.
    const int height = std::max<int>(client.bottom, need.bottom + 4);
    if (height != client.bottom) {
        RECT frame{};
        GetWindowRect(window_, &frame);
        SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left,
                     frame.bottom - frame.top + height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    MoveWindow(text_, left, std::max(0, (height - static_cast<int>(need.bottom)) / 2), width,
               static_cast<int>(need.bottom) + 2, TRUE);
    // Shown without activation, so the keyboard focus stays where the user is working.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
}

LRESULT CALLBACK Win32BlockNotice::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Win32BlockNotice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_CTLCOLORSTATIC:
        if (self) {
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
            return reinterpret_cast<LRESULT>(self->white_);
        }
        break;
    case WM_PAINT:
        if (self && self->picture_) {
            // The picture in the middle of its place at the left.
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(hwnd, &paint);
            RECT client{};
            GetClientRect(hwnd, &client);
            // Same formula as in showNotice; change both together.
            const int margin = std::max(0, (twipsToPixels(870, self->dpi_) - kPictureSize) / 2);
            const HDC source = CreateCompatibleDC(dc);
            const HGDIOBJ old = SelectObject(source, self->picture_);
            const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            AlphaBlend(dc, margin, (client.bottom - kPictureSize) / 2, kPictureSize, kPictureSize, source, 0, 0,
                       kPictureSize, kPictureSize, blend);
            // The picture must leave the DC before it can be selected elsewhere or deleted.
            SelectObject(source, old);
            DeleteDC(source);
            EndPaint(hwnd, &paint);
            return 0;
        }
        break;
    case WM_CLOSE:
        // The default handling would destroy the window and leave window_ holding a dead handle.
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace tq
