/*
 * Builds the manager window, keeps its virtual list in step with the range table and carries out
 * the menu commands. Changes of the table come in through the listener calls, which post a
 * kUpdateRows message; updateRows then gives the list its row count, and the list asks back
 * through WM_NOTIFY for the text of the cells it draws. Menu entries, F3 and showDialog meet in
 * command(). Imports and exports get this object as their host, with setStatus and yield() to call
 * while they run. Rows count from 0 in the list and from 1 in the table.
 */
#include "win32/manager_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>

#include "core/union_ranges.h"
#include "platform/file_ops.h"
#include "ui/manager_menu.h"
#include "ui/range_columns.h"
#include "ui/range_search.h"
#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/manager_dialogs_win32.h"
#include "win32/window_support.h"

namespace tq {

using win32::narrow;
using win32::wide;

Win32ManagerWindow::Win32ManagerWindow(HINSTANCE instance, RangeTable& table, std::wstring folder,
                                       std::function<void()> reload)
    : instance_(instance), table_(table), folder_(std::move(folder)), reload_(std::move(reload)) {
    // The table keeps a pointer to this object from here until the destructor takes it back, so
    // the table must outlive the window.
    table_.addListener(this);
}

// The order matters. The dialogs hold font_ and a reference to this object, so they go first; the
// listener goes before the window, so no late table change posts to a dead handle; the font goes
// after the controls that draw with it. The menus need no call, as Windows destroys them with the
// window that carries them.
Win32ManagerWindow::~Win32ManagerWindow() {
    dialogs_.reset();
    table_.removeListener(this);
    if (window_) DestroyWindow(window_);
    if (font_) DeleteObject(font_);
    if (accelerators_) DestroyAcceleratorTable(accelerators_);
}

// Gives false with window_ still null when the class or the window cannot be made, so the next
// show() tries again.
bool Win32ManagerWindow::create() {
    if (!win32::registerWindowClass(instance_, win32::kManagerWindowClass,
                                    &win32::objectWindowProc<Win32ManagerWindow>))
        return false;
    // No window exists yet to ask for its monitor's DPI, so the system's serves for the first
    // size: at 96 DPI a pixel is 15 twips, and 9195 by 6330 twips become 613 by 422 pixels. Font,
    // columns and layout use the window's own DPI, read again below.
    dpi_ = GetDpiForSystem();
    // The list (8955 twips) with its margins, and the menu and frame around it.
    window_ = CreateWindowExW(0, win32::kManagerWindowClass, win32::kManagerWindowCaption, WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, twipsToPixels(9195, dpi_), twipsToPixels(6330, dpi_),
                              nullptr, nullptr, instance_, this);
    if (!window_) return false;
    dpi_ = GetDpiForWindow(window_);
    font_ = win32::makeFont(dpi_, false);
    // Starts with statusText_ because setStatus may have run before there was a window. Both
    // controls are made with no size; layout() places them.
    statusLine_ = CreateWindowExW(0, L"STATIC", statusText_.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | SS_LEFT, 0, 0,
                                  0, 0, window_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(win32::kManagerStatusLineId)),
                                  instance_, nullptr);
    // LVS_SHOWSELALWAYS keeps a found row visibly selected while the search dialog has the focus,
    // and LVS_SINGLESEL lets selectedRow() stop at the first selected row.
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0,
                            0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(win32::kRangeListId)),
                            instance_, nullptr);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (HWND h : {statusLine_, list_}) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    for (int c = 0; c < kColumnCount; ++c) {
        // A writable copy, since LVCOLUMNW takes a non-const pointer; it has to live until the
        // insert message returns.
        std::wstring caption = wide(kColumnCaptions[c]);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = caption.data();
        col.cx = twipsToPixels(c == 0 ? 2400 : 1300, dpi_);
        col.iSubItem = c;
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    buildMenus();
    layout();
    // Changes made before the list existed were dropped by rowsChanged, so the rows already in the
    // table are counted here.
    updateRows();
    return true;
}

// A case that returns has dealt with the message; one that breaks out leaves it to DefWindowProcW.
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
            // The list may ask for a row that is already gone, because its count is corrected by a
            // posted message. After a removal takes the table from 10 rows to 9, item 9 asks for
            // position 10 and is left unanswered.
            if ((info->item.mask & LVIF_TEXT) && pos <= table_.count() && info->item.iSubItem >= 0 &&
                info->item.iSubItem < kColumnCount) {
                cell_.clear();
                table_.appendField(cell_, pos, static_cast<Column>(info->item.iSubItem));
                // The list reads the text through the pointer after this call has returned, so it
                // must point into a member and not into a local string.
                shown_ = wide(cell_);
                info->item.pszText = shown_.data();
            }
            return 0;
        }
        if (hdr->code == NM_CUSTOMDRAW) return customDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
        if (hdr->code == LVN_COLUMNCLICK) {
            const auto* click = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // The sort column is changed while sorting is off. The list is not touched here: the
            // new order reaches it through the listener calls.
            table_.setSorted(false);
            table_.setSortColumn(sortColumnForClick(click->iSubItem));
            table_.setSorted(true);
            return 0;
        }
        break;
    }
    case WM_COMMAND:
        // The low word holds the entry's id for a menu choice and for the F3 accelerator alike.
        command(LOWORD(wParam));
        return 0;
    case WM_SIZE:
        layout();
        return 0;
    // Returning 0 keeps DefWindowProcW from destroying the window, which would leave window_ and
    // the control handles dead.
    case WM_CLOSE:
        // The window lives as long as the program; closing only hides it.
        hide();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// At 96 DPI the margin is 4 pixels, the status line runs from 4 to 21 and the list begins at 24.
void Win32ManagerWindow::layout() {
    RECT client{};
    GetClientRect(window_, &client);
    const int margin = twipsToPixels(60, dpi_);
    // A very small client area would give a negative width: 0 pixels less two margins of 4 is -8,
    // which becomes 0.
    MoveWindow(statusLine_, margin, margin, std::max(0L, client.right - 2 * margin), twipsToPixels(255, dpi_), TRUE);
    const int top = twipsToPixels(360, dpi_);
    MoveWindow(list_, margin, top, std::max(0L, client.right - 2 * margin), std::max(0L, client.bottom - top - margin),
               TRUE);
}

void Win32ManagerWindow::rowsChanged() {
    // A hidden table is being filled row by row: the list learns the rows once, when the
    // table shows again. Otherwise one update per burst of changes, after it.
    if (!list_ || !table_.visible() || updatePending_) return;
    // Set before posting and cleared in updateRows. Of 500 inserts in a row the first posts the
    // message and the other 499 return at the check above.
    updatePending_ = true;
    PostMessageW(window_, kUpdateRows, 0, 0);
}

// Also called directly, from create() and visibleChanged. A message still waiting at that moment
// merely repeats the work.
void Win32ManagerWindow::updateRows() {
    updatePending_ = false;
    const std::size_t rows = table_.visible() ? table_.count() : 0;
    // The list numbers its items with an int, hence the cap. LVSICF_NOSCROLL keeps the user's
    // place when the count changes.
    SendMessageW(list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(std::min<std::size_t>(rows, 0x7fffffff)),
                 LVSICF_NOSCROLL);
    // The count can stay the same while the cells differ, as after a sort or an edited field, so
    // the list is redrawn in any case.
    InvalidateRect(list_, nullptr, FALSE);
}

void Win32ManagerWindow::visibleChanged(bool visible) {
    if (!list_) return;
    // Hiding has to empty the list through updateRows at once, because rowsChanged returns early
    // for a hidden table.
    ShowWindow(list_, visible ? SW_SHOW : SW_HIDE);
    if (visible) rowsChanged();
    else updateRows(); // no rows while hidden
}

void Win32ManagerWindow::show() {
    if (!window_ && !create()) return;
    // SW_SHOW would leave a minimised window minimised.
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
}

void Win32ManagerWindow::hide() {
    if (window_) ShowWindow(window_, SW_HIDE);
}

void Win32ManagerWindow::buildMenus() {
    // Entries whose dialogs are not drawn on Windows yet are shown greyed.
    const HMENU bar = CreateMenu();
    const HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, win32::kManagerOpen, L"&Open 'Thornset.p2p' File...");
    AppendMenuW(file, MF_STRING, win32::kManagerSave, L"&Save 'Thornset.p2p' File...");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, win32::kManagerImportActive, L"&Import Active Thornquill Blocklist");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, win32::kManagerUseList, L"&Use List In Thornquill");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    const HMENU exports = CreatePopupMenu();
    int n = 0;
    for (const ExportEntry& e : kExportEntries) {
        // The id counts on even for an entry that is skipped, so that id minus kManagerExport
        // stays the index into kExportEntries, which command() relies on. If the second of three
        // entries has no code, the third still gets kManagerExport + 2.
        const int id = win32::kManagerExport + n++;
        if (e.code == nullptr) continue; // formats this program does not write
        AppendMenuW(exports, MF_STRING, static_cast<UINT_PTR>(id), wide(e.caption).c_str());
    }
    AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(exports), L"&Export Blocklist");
    const HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING, win32::kManagerAddRange, L"&Add New Range...");
    AppendMenuW(edit, MF_STRING, win32::kManagerRemoveSelected, L"Remove &Selected");
    AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(edit, MF_STRING, win32::kManagerExclude, L"&Exclude An IP...");
    AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    // The text after the tab is just shown at the right of the entry; the key itself works through
    // the accelerator table made below.
    AppendMenuW(edit, MF_STRING, win32::kManagerFind, L"Find...\tF3");
    const HMENU tools = CreatePopupMenu();
    AppendMenuW(tools, MF_STRING, win32::kManagerRemoveDuplicates, L"Remove &Duplicates");
    AppendMenuW(tools, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(tools, MF_STRING, win32::kManagerMergeOverlapping, L"Merge &Overlapping Ranges");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), L"&Tools");
    // From here the window owns the bar and, through it, the popups. The accelerator table stays
    // with this object and is freed in the destructor.
    SetMenu(window_, bar);
    ACCEL find{FVIRTKEY, VK_F3, static_cast<WORD>(win32::kManagerFind)};
    accelerators_ = CreateAcceleratorTableW(&find, 1);
}

// Runs whatever command the id names; for an id other than the three dialogs the result is null.
HWND Win32ManagerWindow::showDialog(int id) {
    command(id);
    if (!dialogs_) return nullptr;
    if (id == win32::kManagerAddRange) return dialogs_->addRangeWindow();
    if (id == win32::kManagerExclude) return dialogs_->excludeWindow();
    if (id == win32::kManagerFind) return dialogs_->searchWindow();
    return nullptr;
}

// The dialogs get font_ by value, so create() has to come first if they are to draw with the
// manager's font.
void Win32ManagerWindow::ensureDialogs() {
    // The cast has to be made here: Win32SearchList is a private base, and make_unique could not
    // convert to it.
    if (!dialogs_)
        dialogs_ = std::make_unique<Win32RangeDialogs>(
            instance_, font_, table_, [this](std::string_view text) { setStatus(text); },
            static_cast<Win32SearchList&>(*this));
}

void Win32ManagerWindow::command(int id) {
    // Export ids form one block, as long as kExportEntries, and are handled before the single ids.
    if (id >= win32::kManagerExport && id < win32::kManagerExport + static_cast<int>(std::size(kExportEntries))) {
        const ExportEntry& e = kExportEntries[id - win32::kManagerExport];
        if (e.code) exportTo(e.code, L"Export Blocklist");
        return;
    }
    switch (id) {
    case win32::kManagerOpen: {
        // The table is the one the guard blocks with: emptied only once a file was chosen.
        const std::wstring path = askFile(false, L"Loading Thornset.p2p Format File");
        if (path.empty()) return;
        table_.clear();
        importFile(path, kOpenProgressLines);
        break;
    }
    case win32::kManagerSave: exportTo("tq", L"Save Thornset.p2p Format File"); break;
    case win32::kManagerImportActive:
        // No file is asked for here, so the table is emptied straight away and filled from the
        // program folder's list.
        table_.clear();
        importFile(folder_ + L"\\thornset.p2p", kImportActiveProgressLines);
        break;
    case win32::kManagerUseList: useList(); break;
    case win32::kManagerAddRange:
    case win32::kManagerExclude:
    case win32::kManagerFind:
        ensureDialogs();
        if (id == win32::kManagerAddRange) dialogs_->showAddRange();
        else if (id == win32::kManagerExclude) dialogs_->showExclude();
        else dialogs_->showSearch();
        break;
    case win32::kManagerRemoveSelected: {
        const int row = selectedRow();
        // The row is -1 when nothing is selected or the table is hidden, and then nothing is
        // removed. Row 0 of the list is position 1 of the table.
        if (row >= 0) table_.removeAt(static_cast<std::size_t>(row) + 1);
        break;
    }
    case win32::kManagerRemoveDuplicates: removeDuplicates(table_, *this); break;
    case win32::kManagerMergeOverlapping:
        // mergeOverlapping is given no host to report to, unlike removeDuplicates, so the status
        // is set before it and again from its result.
        setStatus("Status: MERGING...");
        setStatus(idleStatus(mergeOverlapping(table_)));
        break;
    default: break;
    }
}

void Win32ManagerWindow::importFile(const std::wstring& path, int progressLines) {
    importBlocklist(table_, std::filesystem::path(path), narrow(path), progressLines, *this);
}

void Win32ManagerWindow::exportTo(const char* code, const wchar_t* title) {
    const std::wstring path = askFile(true, title);
    if (path.empty()) return;
    // The path goes on as UTF-8, so that characters outside the system code page survive.
    exportList(code, narrow(path, CP_UTF8), table_, platform::systemFileOps(), *this);
}

// The steps go from question to empty check to writing to reloading, and each can end the command
// before the next. The table is reloaded from the new file after the write has not failed.
void Win32ManagerWindow::useList() {
    const int answer = MessageBoxW(
        window_, L"Are you SURE you want to replace the current Thornquill blocklist with the list here?",
        L"Are you sure???", MB_YESNO);
    if (answer != IDYES) return;
    if (table_.count() == 0) {
        // Writing an empty list would delete the active blocklist, and the program
        // would refuse to start without it.
        MessageBoxW(window_, L"An empty list cannot be used. The active blocklist was not changed.", L"Thornquill",
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The file the program cannot start without: synced to disk before it replaces the old one.
    const std::wstring path = folder_ + L"\\thornset.p2p";
    if (exportList("tq", narrow(path, CP_UTF8), table_, platform::systemFileOps(), *this, {.sync = true}) ==
        ExportOutcome::Failed) {
        // A partial file must not replace the table the guard is using.
        const std::wstring text = L"The list could not be written to " + path + L", so it was not reloaded. " +
                                  statusText_;
        MessageBoxW(window_, text.c_str(), L"Thornquill", MB_OK | MB_ICONWARNING);
        return;
    }
    // An empty std::function would throw when called.
    if (reload_) reload_();
}

int Win32ManagerWindow::selectedRow() const {
    // A hidden list is being filled: what was selected before is on its way out.
    if (!table_.visible() || !list_) return -1;
    // Starting from -1 searches from the top, and the answer is again -1 when no row is selected,
    // so callers test for one value.
    return static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

std::wstring Win32ManagerWindow::askFile(bool save, const wchar_t* title) {
    // Room for the longest path Windows allows. The zero fill also matters: the dialog reads the
    // buffer first, and an empty string there means no suggested name.
    std::wstring path(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    // The filter must end with two nulls; the second is the literal's own terminator.
    ofn.lpstrFilter = L"All Files (*.*)\0*.*\0";
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    // Cancelling and a failed dialog look the same to the callers: an empty path, on which they
    // stop.
    if (!chosen) return {};
    // Cuts the string at its first null; otherwise all 32768 characters would go along into the
    // file name.
    path.resize(std::char_traits<wchar_t>::length(path.c_str()));
    return path;
}

// True means the message is used up, and the message loop must not dispatch it again.
bool Win32ManagerWindow::dialogMessage(MSG* msg) {
    // F3 opens the search from the manager and from its list.
    if (accelerators_ && window_ && (msg->hwnd == window_ || IsChild(window_, msg->hwnd)) &&
        TranslateAcceleratorW(window_, accelerators_, msg))
        return true;
    return dialogs_ && dialogs_->dialogMessage(msg);
}

// foundRow_ is reset before the redraw because customDraw reads it while painting. It is set by
// markRow alone, which needs the list, so a row of 0 or more implies that list_ exists.
void Win32ManagerWindow::clearFound() {
    const int old = foundRow_;
    foundRow_ = -1;
    if (old >= 0) ListView_RedrawItems(list_, old, old);
}

void Win32ManagerWindow::markRow(std::size_t pos) {
    if (pos < 1 || pos > table_.count() || !list_) return;
    const int row = static_cast<int>(pos - 1);
    // Index -1 addresses all items, so the old selection and focus go before the new row gets
    // them. Position 5, for example, selects row 4.
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // A row found earlier is not repainted here; clearFound does that and belongs before this
    // call.
    foundRow_ = row;
    ListView_EnsureVisible(list_, row, FALSE);
    ListView_RedrawItems(list_, row, row);
}

std::size_t Win32ManagerWindow::selectedPosition() const {
    const int row = selectedRow();
    return row < 0 ? 0 : static_cast<std::size_t>(row) + 1;
}

void Win32ManagerWindow::foundIt() {
    const std::wstring text = wide(kSearchFoundIt);
    // Owned by the search dialog where there is one, so the box opens in front of it and blocks it
    // until answered.
    MessageBoxW(dialogs_ && dialogs_->searchWindow() ? dialogs_->searchWindow() : window_, text.c_str(),
                win32::kManagerWindowCaption, MB_OK);
}

LRESULT Win32ManagerWindow::customDraw(NMLVCUSTOMDRAW* draw) const {
    // Without this answer the list would send no notification for the single rows, and the red row
    // could not be coloured.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        // dwItemSpec is the 0-based row; a foundRow_ of -1 matches none.
        if (static_cast<int>(draw->nmcd.dwItemSpec) == foundRow_) draw->clrText = RGB(255, 0, 0);
        return CDRF_DODEFAULT;
    }
    return CDRF_DODEFAULT;
}

// Messages handled here can re-enter handle() and command() in the middle of a long operation, so
// the table may be changed before this returns.
void Win32ManagerWindow::yield() {
    throttle_.turned();
    win32::pumpMessages();
}

void Win32ManagerWindow::setStatus(std::string_view text) {
    // Kept even without a window: create() shows it later, and useList quotes it when writing
    // fails.
    statusText_ = wide(text);
    if (statusLine_) SetWindowTextW(statusLine_, statusText_.c_str());
}

} // namespace tq
