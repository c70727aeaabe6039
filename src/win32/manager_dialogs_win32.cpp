#include "win32/manager_dialogs_win32.h"

#include <algorithm>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "ui/range_edits.h"
#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/window_support.h"

namespace tq {

namespace {
constexpr const wchar_t* kAddCaption = L"Add New Range";
constexpr const wchar_t* kInvalidCaption = L"INVALID - Try Again!!!";
} // namespace

Win32RangeDialogs::Win32RangeDialogs(HINSTANCE instance, HFONT font, RangeTable& table,
                                     std::function<void(std::string_view)> status)
    : instance_(instance), font_(font), table_(table), status_(std::move(status)) {
    for (const wchar_t* cls : {win32::kAddRangeClass, win32::kExcludeClass})
        win32::registerWindowClass(instance_, cls, &win32::toolWindowProc<Win32RangeDialogs>);
    dpi_ = GetDpiForSystem();
}

Win32RangeDialogs::~Win32RangeDialogs() {
    for (HWND w : {addRange_, exclude_})
        if (w) DestroyWindow(w);
}

HWND Win32RangeDialogs::make(const wchar_t* cls, const wchar_t* caption, double width, double height) {
    return win32::makeToolWindow(instance_, cls, caption, twipsToPixels(width, dpi_), twipsToPixels(height, dpi_),
                                 this);
}

void Win32RangeDialogs::control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                                double left, double top, double width, double height) {
    win32::addChild(instance_, parent, cls, text, style, id, win32::twipsRect(left, top, width, height, dpi_), font_);
}

void Win32RangeDialogs::showAddRange() {
    if (!addRange_) {
        addRange_ = make(win32::kAddRangeClass, win32::kAddRangeCaption, 3915, 1575);
        if (!addRange_) return;
        control(addRange_, L"BUTTON", L"Blocklist Range", BS_GROUPBOX, 0, 60, 0, 3795, 975);
        control(addRange_, L"STATIC", L"Name:", SS_LEFT, 0, 150, 285, 720, 255);
        control(addRange_, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, win32::kRangeNameBoxId, 900, 240,
                2835, 285);
        control(addRange_, L"STATIC", L"IP Range:", SS_LEFT, 0, 150, 645, 720, 255);
        control(addRange_, L"EDIT", L"0.0.0.0", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, win32::kRangeFirstBoxId, 900,
                600, 1305, 285);
        control(addRange_, L"STATIC", L"-", SS_CENTER, 0, 2235, 645, 165, 255);
        control(addRange_, L"EDIT", L"0.0.0.0", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, win32::kRangeLastBoxId, 2430,
                600, 1305, 285);
        control(addRange_, L"BUTTON", kAddCaption, BS_DEFPUSHBUTTON | WS_TABSTOP, win32::kAddRangeButtonId, 60, 1035,
                3795, 450);
    }
    ShowWindow(addRange_, SW_SHOW);
    SetForegroundWindow(addRange_);
}

void Win32RangeDialogs::showExclude() {
    if (!exclude_) {
        exclude_ = make(win32::kExcludeClass, win32::kExcludeCaption, 2415, 1155);
        if (!exclude_) return;
        control(exclude_, L"BUTTON", L"Blocklist Range", BS_GROUPBOX, 0, 60, 0, 2295, 615);
        control(exclude_, L"STATIC", L"IP Address:", SS_LEFT, 0, 150, 285, 855, 255);
        control(exclude_, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, win32::kExcludeBoxId, 1035, 240, 1230,
                285);
        control(exclude_, L"BUTTON", L"Exclude From List", BS_DEFPUSHBUTTON | WS_TABSTOP, win32::kExcludeButtonId, 60,
                675, 2295, 405);
    }
    SetWindowTextW(GetDlgItem(exclude_, win32::kExcludeBoxId), L"");
    ShowWindow(exclude_, SW_SHOW);
    SetForegroundWindow(exclude_);
}

bool Win32RangeDialogs::dialogMessage(MSG* msg) {
    for (HWND w : {addRange_, exclude_})
        if (w && IsWindowVisible(w) && IsDialogMessageW(w, msg)) return true;
    return false;
}

std::string Win32RangeDialogs::boxText(HWND window, int id) const {
    return win32::narrow(win32::windowText(GetDlgItem(window, id)));
}

void Win32RangeDialogs::command(HWND window, int id) {
    if (id == IDCANCEL) {
        ShowWindow(window, SW_HIDE);
    } else if (window == addRange_ && (id == win32::kAddRangeButtonId || id == IDOK)) {
        if (!addNewRange(table_, boxText(window, win32::kRangeNameBoxId), boxText(window, win32::kRangeFirstBoxId),
                         boxText(window, win32::kRangeLastBoxId))) {
            SetWindowTextW(GetDlgItem(window, win32::kAddRangeButtonId), kInvalidCaption);
            return;
        }
        // Hidden, not closed: the texts and the caption stay for the next showing.
        ShowWindow(window, SW_HIDE);
    } else if (window == exclude_ && (id == win32::kExcludeButtonId || id == IDOK)) {
        const HWND button = GetDlgItem(window, win32::kExcludeButtonId);
        EnableWindow(button, FALSE);
        excludeAddress(table_, parseAddress(boxText(window, win32::kExcludeBoxId)));
        if (status_) status_(excludedStatus(table_.count()));
        EnableWindow(button, TRUE);
        ShowWindow(window, SW_HIDE);
    }
}

} // namespace tq
