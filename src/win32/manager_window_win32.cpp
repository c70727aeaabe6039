#include "win32/manager_window_win32.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/range_columns.h"
#include "ui/twips.h"
#include "win32/control_ids.h"

namespace tq {

namespace {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace

Win32ManagerWindow::Win32ManagerWindow(HINSTANCE instance, RangeTable& table) : instance_(instance), table_(table) {
    table_.addListener(this);
}

Win32ManagerWindow::~Win32ManagerWindow() {
    table_.removeListener(this);
    if (window_) DestroyWindow(window_);
    if (font_) DeleteObject(font_);
}

bool Win32ManagerWindow::create() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32ManagerWindow::windowProc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = win32::kManagerWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    dpi_ = GetDpiForSystem();
    // The list (8955 twips) with its margins, and the menu and frame around it.
    window_ = CreateWindowExW(0, win32::kManagerWindowClass, win32::kManagerWindowCaption, WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, twipsToPixels(9195, dpi_), twipsToPixels(6330, dpi_),
                              nullptr, nullptr, instance_, this);
    if (!window_) return false;
    dpi_ = GetDpiForWindow(window_);
    font_ = CreateFontW(-MulDiv(825, static_cast<int>(dpi_), 7200), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    statusLine_ = CreateWindowExW(0, L"STATIC", statusText_.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | SS_LEFT, 0, 0,
                                  0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(win32::kManagerStatusLineId)),
                                  instance_, nullptr);
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0,
                            0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(win32::kRangeListId)),
                            instance_, nullptr);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (HWND h : {statusLine_, list_}) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    for (int c = 0; c < kColumnCount; ++c) {
        std::wstring caption = wide(kColumnCaptions[c]);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = caption.data();
        col.cx = twipsToPixels(c == 0 ? 2400 : 1300, dpi_);
        col.iSubItem = c;
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    layout();
    updateRows();
    return true;
}

LRESULT CALLBACK Win32ManagerWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<Win32ManagerWindow*>(cs->lpCreateParams)->window_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32ManagerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT Win32ManagerWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kUpdateRows:
        updateRows();
        return 0;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->hwndFrom != list_) break;
        if (hdr->code == LVN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            const auto pos = static_cast<std::size_t>(info->item.iItem) + 1;
            if ((info->item.mask & LVIF_TEXT) && pos <= table_.count() && info->item.iSubItem >= 0 &&
                info->item.iSubItem < kColumnCount) {
                cell_.clear();
                table_.appendField(cell_, pos, static_cast<Column>(info->item.iSubItem));
                shown_ = wide(cell_);
                info->item.pszText = shown_.data();
            }
            return 0;
        }
        if (hdr->code == LVN_COLUMNCLICK) {
            const auto* click = reinterpret_cast<const NMLISTVIEW*>(lParam);
            table_.setSorted(false);
            table_.setSortColumn(sortColumnForClick(click->iSubItem));
            table_.setSorted(true);
            return 0;
        }
        break;
    }
    case WM_SIZE:
        layout();
        return 0;
    case WM_CLOSE:
        // The window lives as long as the program; closing only hides it.
        hide();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void Win32ManagerWindow::layout() {
    RECT client{};
    GetClientRect(window_, &client);
    const int margin = twipsToPixels(60, dpi_);
    MoveWindow(statusLine_, margin, margin, std::max(0L, client.right - 2 * margin), twipsToPixels(255, dpi_), TRUE);
    const int top = twipsToPixels(360, dpi_);
    MoveWindow(list_, margin, top, std::max(0L, client.right - 2 * margin), std::max(0L, client.bottom - top - margin),
               TRUE);
}

void Win32ManagerWindow::rowsChanged() {
    // A hidden table is being filled row by row: the list learns the rows once, when the
    // table shows again. Otherwise one update per burst of changes, after it.
    if (!list_ || !table_.visible() || updatePending_) return;
    updatePending_ = true;
    PostMessageW(window_, kUpdateRows, 0, 0);
}

void Win32ManagerWindow::updateRows() {
    updatePending_ = false;
    const std::size_t rows = table_.visible() ? table_.count() : 0;
    SendMessageW(list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(std::min<std::size_t>(rows, 0x7fffffff)),
                 LVSICF_NOSCROLL);
    InvalidateRect(list_, nullptr, FALSE);
}

void Win32ManagerWindow::visibleChanged(bool visible) {
    if (!list_) return;
    ShowWindow(list_, visible ? SW_SHOW : SW_HIDE);
    if (visible) rowsChanged();
    else updateRows(); // no rows while hidden
}

void Win32ManagerWindow::show() {
    if (!window_ && !create()) return;
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
}

void Win32ManagerWindow::hide() {
    if (window_) ShowWindow(window_, SW_HIDE);
}

void Win32ManagerWindow::setStatus(std::string_view text) {
    statusText_ = wide(text);
    if (statusLine_) SetWindowTextW(statusLine_, statusText_.c_str());
}

} // namespace tq
