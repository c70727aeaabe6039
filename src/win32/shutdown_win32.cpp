/*
 * Shows the two windows that can stand before quitting, a yes/no question and a password box, and
 * passes the outcome to the hooks. ask() makes a window on first use and later shows the same one
 * again. The scale is measured once in the constructor, and all positions are multiplied by it.
 * Button presses and the Enter and Escape keys end in command(), which calls the quit hook or
 * hides the window.
 */
#include "win32/shutdown_win32.h"

#include <algorithm>

#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/window_support.h"

namespace tq {

namespace {
constexpr const wchar_t* kQuestion =
    L"An attempt has been made to shut this program down.  Are you sure you wish to quit?";
constexpr const wchar_t* kPrompt = L"Please enter your password:";
} // namespace

Win32ShutdownWindows::Win32ShutdownWindows(HINSTANCE instance, HFONT font, Hooks hooks)
    : instance_(instance), font_(font), hooks_(std::move(hooks)) {
    for (const wchar_t* cls : {win32::kConfirmQuitClass, win32::kQuitPasswordClass})
        win32::registerWindowClass(instance_, cls, &win32::toolWindowProc<Win32ShutdownWindows>);
    // fitTexts needs a DPI, and make() needs the scale that it finds, so both come before any
    // window is made.
    dpi_ = GetDpiForSystem();
    fitTexts();
}

// The font belongs to the caller and is not deleted here.
Win32ShutdownWindows::~Win32ShutdownWindows() {
    for (HWND w : {confirm_, password_})
        if (w) DestroyWindow(w);
}

HWND Win32ShutdownWindows::make(const wchar_t* cls, const wchar_t* caption, double heightTwips) {
    // The laid-out size is the inside of the window; the frame and caption come around it.
    const HWND w = win32::makeToolWindow(instance_, cls, caption, twipsToPixels(2535 * scale_, dpi_),
                                         twipsToPixels(heightTwips * scale_, dpi_), this);
    // The children are placed after this, with the DPI of the monitor the window really opened on.
    if (w) dpi_ = GetDpiForWindow(w);
    return w;
}

HWND Win32ShutdownWindows::child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                                 double left, double top, double width, double height) {
    return win32::addChild(instance_, parent, cls, text, style, id,
                           win32::twipsRect(left, top, width, height, dpi_, scale_), font_);
}

void Win32ShutdownWindows::fitTexts() {
    // Laid out for the classic 8-point face: where the desktop's font needs more room, the
    // whole window grows by the same factor, so every text shows whole.
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font_);
    const auto need = [&](const wchar_t* text, double widthTwips, double heightTwips) {
        // DT_CALCRECT draws nothing: it wraps the text at the given width and writes the needed
        // size back, widening the rectangle only for a word that does not fit.
        RECT r{0, 0, twipsToPixels(widthTwips, dpi_), 0};
        DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK);
        const double across = static_cast<double>(r.right) / twipsToPixels(widthTwips, dpi_);
        const double down = static_cast<double>(r.bottom) / twipsToPixels(heightTwips, dpi_);
        // The scale can only grow, so the neediest text decides. At 96 DPI the question has 41
        // pixels of height; if it needs 52, everything becomes about 1.27 times as large.
        scale_ = std::max({scale_, across, down});
    };
    need(kQuestion, 2175, 615);
    need(kPrompt, 2175, 195);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
}

// Any other answer shows nothing, and neither does a window that could not be made; the next call
// tries again.
void Win32ShutdownWindows::ask(CloseAnswer answer) {
    if (answer == CloseAnswer::AskConfirmation) {
        if (!confirm_) {
            confirm_ = make(win32::kConfirmQuitClass, win32::kConfirmQuitCaption, 1455);
            if (!confirm_) return;
            child(confirm_, L"BUTTON", L"", BS_GROUPBOX, 0, 60, 0, 2415, 975);
            child(confirm_, L"STATIC", kQuestion, SS_LEFT, 0, 120, 240, 2175, 615);
            child(confirm_, L"BUTTON", L"Yes", BS_PUSHBUTTON | WS_TABSTOP, win32::kYesButtonId, 60, 1020, 1215, 375);
            child(confirm_, L"BUTTON", L"No", BS_PUSHBUTTON | WS_TABSTOP, win32::kNoButtonId, 1260, 1020, 1215, 375);
        }
        showCentred(confirm_);
    } else if (answer == CloseAnswer::AskPassword) {
        if (!password_) {
            password_ = make(win32::kQuitPasswordClass, win32::kQuitPasswordCaption, 1335);
            if (!password_) return;
            child(password_, L"BUTTON", L"", BS_GROUPBOX, 0, 60, 0, 2415, 855);
            child(password_, L"STATIC", kPrompt, SS_LEFT, 0, 120, 180, 2175, 195);
            child(password_, L"EDIT", L"", WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP,
                  win32::kQuitPasswordBoxId, 120, 420, 2175, 285);
            child(password_, L"BUTTON", L"Quit Thornquill", BS_DEFPUSHBUTTON | WS_TABSTOP, win32::kQuitButtonId, 60,
                  900, 2415, 375);
        }
        showCentred(password_);
        // Comes after showing, so that typing goes straight into the box.
        SetFocus(GetDlgItem(password_, win32::kQuitPasswordBoxId));
    }
}

void Win32ShutdownWindows::hideAll() {
    for (HWND w : {confirm_, password_})
        if (w) ShowWindow(w, SW_HIDE);
}

// IsDialogMessageW supplies Tab, Enter and Escape. True means the message is used up; hidden
// windows are passed over.
bool Win32ShutdownWindows::dialogMessage(MSG* msg) {
    for (HWND w : {confirm_, password_})
        if (w && IsWindowVisible(w) && IsDialogMessageW(w, msg)) return true;
    return false;
}

void Win32ShutdownWindows::showCentred(HWND window) {
    RECT area{}, frame{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(window, &frame);
    const LONG w = frame.right - frame.left, h = frame.bottom - frame.top;
    // Centred in the work area, which leaves out the taskbar. A window of 1200 pixels in an area
    // of 1000 would start at -100; it starts at the area's edge instead, so its caption stays in
    // reach.
    SetWindowPos(window, HWND_TOP, area.left + std::max(0L, (area.right - area.left - w) / 2),
                 area.top + std::max(0L, (area.bottom - area.top - h) / 2), 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
}

void Win32ShutdownWindows::command(HWND window, int id) {
    if (id == win32::kYesButtonId) {
        if (hooks_.quit) hooks_.quit();
    } else if (id == win32::kNoButtonId || id == IDCANCEL) {
        ShowWindow(window, SW_HIDE);
    } else if (id == win32::kQuitButtonId || (id == IDOK && window == password_)) {
        // Enter arrives as IDOK and is accepted from the password window alone, so it cannot
        // confirm the yes/no question.
        const std::wstring entry = win32::windowText(GetDlgItem(password_, win32::kQuitPasswordBoxId));
        // Without a matches hook no entry is accepted.
        if (hooks_.matches && hooks_.matches(entry)) {
            if (hooks_.quit) hooks_.quit();
            return;
        }
        // A wrong entry is not answered: the window goes, the entry stays for next time.
        ShowWindow(password_, SW_HIDE);
    }
}

} // namespace tq
