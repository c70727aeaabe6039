/*
 * Runs three small tool windows: adding a range, excluding an address and searching the list. Each
 * is built at its first showing, and command() hides it rather than destroying it, so its handle
 * and controls serve later showings. Button clicks and the dialog keys reach command(), which
 * reads the boxes and passes their text to the range edits or the search, all working on the one
 * shared table. Search results travel through a small adapter to the dialog's status line and the
 * manager's list. The message loop has to offer its messages to dialogMessage() for the keyboard
 * to work.
 */
#include "win32/manager_dialogs_win32.h"

#include <algorithm>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "ui/range_edits.h"
#include "ui/range_search.h"
#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/window_support.h"

namespace tq {

namespace {
constexpr const wchar_t* kAddCaption = L"Add New Range";
constexpr const wchar_t* kInvalidCaption = L"INVALID - Try Again!!!";

// Windows' own letters for the search's name test; names are in the ANSI code page.
class Win32TextLowering final : public TextLowering {
public:
    // Typed text comes in as UTF-8 and range names as ANSI bytes, yet both methods return
    // lower-case UTF-8, so their results can be compared directly.
    std::string lowerText(std::string_view utf8) const override { return lower(win32::wide(utf8, CP_UTF8)); }
    std::string lowerName(std::string_view bytes) const override { return lower(win32::wide(bytes)); }

private:
    static std::string lower(std::wstring text) {
        // Lowers the by-value copy in place; the explicit length means an empty text is handled
        // without a special case.
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        return win32::narrow(text, CP_UTF8);
    }
};

// The dialog's status line and the manager's list, as the search commands see them.
class SearchDialogView final : public SearchView {
public:
    // Holds a reference to the list and a plain window handle, so it is made afresh for one search
    // call and must not outlive either.
    SearchDialogView(HWND status, Win32SearchList& list) : status_(status), list_(list) {}
    void setSearchStatus(std::string_view text) override { SetWindowTextW(status_, win32::wide(text).c_str()); }
    void clearFound() override { list_.clearFound(); }
    void markRow(std::size_t pos) override { list_.markRow(pos); }
    void foundIt() override { list_.foundIt(); }
    std::size_t selectedPosition() const override { return list_.selectedPosition(); }

private:
    HWND status_;
    Win32SearchList& list_;
};
} // namespace

// The table and the search list are kept by reference and must outlive this object. The font is
// only borrowed: nothing here deletes it.
Win32RangeDialogs::Win32RangeDialogs(HINSTANCE instance, HFONT font, RangeTable& table,
                                     std::function<void(std::string_view)> status, Win32SearchList& searchList)
    : instance_(instance), font_(font), table_(table), status_(std::move(status)), searchList_(searchList) {
    // The classes must exist before make() can succeed. All three share one window procedure, so
    // command() tells the windows apart by their handles.
    for (const wchar_t* cls : {win32::kAddRangeClass, win32::kExcludeClass, win32::kSearchClass})
        win32::registerWindowClass(instance_, cls, &win32::toolWindowProc<Win32RangeDialogs>);
    // Read once and used for every size below. At 96 DPI a pixel is 15 twips, so the add window's
    // width of 3915 becomes 261 pixels.
    dpi_ = GetDpiForSystem();
}

Win32RangeDialogs::~Win32RangeDialogs() {
    // A window that was never shown is still null. Destroying must happen on the thread that made
    // the windows, and it takes their child controls along.
    for (HWND w : {addRange_, exclude_, search_})
        if (w) DestroyWindow(w);
}

// Hands over this object's address for the window procedure, so the object must stay in place
// while its windows exist.
HWND Win32RangeDialogs::make(const wchar_t* cls, const wchar_t* caption, double width, double height) {
    return win32::makeToolWindow(instance_, cls, caption, twipsToPixels(width, dpi_), twipsToPixels(height, dpi_),
                                 this);
}

void Win32RangeDialogs::control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                                double left, double top, double width, double height) {
    win32::addChild(instance_, parent, cls, text, style, id, win32::twipsRect(left, top, width, height, dpi_), font_);
}

void Win32RangeDialogs::showAddRange() {
    // When creation fails the handle stays null, so the next request simply tries again.
    if (!addRange_) {
        addRange_ = make(win32::kAddRangeClass, win32::kAddRangeCaption, 3915, 1575);
        if (!addRange_) return;
        control(addRange_, L"BUTTON", L"Blocklist Range", BS_GROUPBOX, 0, 60, 0, 3795, 975);
        control(addRange_, L"STATIC", L"Name:", SS_LEFT, 0, 150, 285, 720, 255);
        // Tab follows the order of creation: name, first address, last address, then the button.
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
    // Emptied at every showing, even if the window is already open, whereas the add window keeps
    // its texts.
    SetWindowTextW(GetDlgItem(exclude_, win32::kExcludeBoxId), L"");
    ShowWindow(exclude_, SW_SHOW);
    SetForegroundWindow(exclude_);
}

void Win32RangeDialogs::showSearch() {
    if (!search_) {
        search_ = make(win32::kSearchClass, win32::kSearchCaption, 3690, 1710);
        if (!search_) return;
        control(search_, L"STATIC", L"Find What:", SS_LEFT | SS_NOPREFIX, 0, 60, 150, 1000, 255);
        control(search_, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, win32::kSearchBoxId, 1080,
                105, 1335, 285);
        // Enter means Find wherever the focus is.
        control(search_, L"BUTTON", L"Find...", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, win32::kSearchFindId, 2520,
                60, 1095, 375);
        control(search_, L"BUTTON", L"Search", BS_GROUPBOX, 0, 60, 480, 2355, 660);
        // WS_GROUP here and on Find Next encloses just the two radio buttons, so the arrow keys
        // move between them and checking one clears the other.
        control(search_, L"BUTTON", L"Names", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, win32::kSearchNamesId, 150,
                780, 945, 255);
        control(search_, L"BUTTON", L"IP Address", BS_AUTORADIOBUTTON, win32::kSearchAddressId, 1110, 780, 1275,
                255);
        control(search_, L"BUTTON", L"Find Next...", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP,
                win32::kSearchFindNextId, 2520, 480, 1095, 375);
        control(search_, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 2520, 900, 1095, 375);
        control(search_, L"STATIC", L"", SS_LEFT | WS_BORDER, win32::kSearchStatusId, 60, 1275, 3555, 315);
    }
    // Closed before: it opens with its first contents; the search position stays.
    if (!IsWindowVisible(search_)) {
        SetWindowTextW(GetDlgItem(search_, win32::kSearchBoxId), L"");
        // Clears every id from the first to the second argument before checking the third, so the
        // Names id must stay below the Address id with no other control's id in between.
        CheckRadioButton(search_, win32::kSearchNamesId, win32::kSearchAddressId, win32::kSearchNamesId);
        SetWindowTextW(GetDlgItem(search_, win32::kSearchStatusId), win32::wide(kSearchIdle).c_str());
    }
    ShowWindow(search_, SW_SHOW);
    SetForegroundWindow(search_);
    SetFocus(GetDlgItem(search_, win32::kSearchBoxId));
}

// Reads the text and the mode anew at each click, so a change also takes effect on Find Next. The
// search position belongs to the manager's list and not to this dialog, which is why it survives
// hiding.
void Win32RangeDialogs::search(bool fromTheTop) {
    // UTF-8, unlike boxText(), because lowerText() decodes the query as UTF-8.
    const SearchQuery query{win32::narrow(win32::windowText(GetDlgItem(search_, win32::kSearchBoxId)), CP_UTF8),
                            IsDlgButtonChecked(search_, win32::kSearchAddressId) == BST_CHECKED ? SearchBy::Address
                                                                                              : SearchBy::Names};
    SearchDialogView view(GetDlgItem(search_, win32::kSearchStatusId), searchList_);
    const Win32TextLowering lowering;
    if (fromTheTop) findFirst(table_, searchList_.searchPosition(), query, lowering, view);
    else findNext(table_, searchList_.searchPosition(), query, lowering, view);
}

// To be called before a message is translated and dispatched; true means it has been handled and
// must go no further. This is what makes Tab, Enter and Esc work in these windows; hidden ones are
// passed over.
bool Win32RangeDialogs::dialogMessage(MSG* msg) {
    for (HWND w : {addRange_, exclude_, search_})
        if (w && IsWindowVisible(w) && IsDialogMessageW(w, msg)) return true;
    return false;
}

// Gives the text in narrow()'s default code page, the form the range edits receive.
std::string Win32RangeDialogs::boxText(HWND window, int id) const {
    return win32::narrow(win32::windowText(GetDlgItem(window, id)));
}

void Win32RangeDialogs::command(HWND window, int id) {
    // Esc arrives as IDCANCEL too, so it hides any of the three windows, including those without a
    // Cancel button. Likewise Enter can arrive as IDOK, which the branches below accept beside
    // their button's own id.
    if (id == IDCANCEL) {
        ShowWindow(window, SW_HIDE);
    } else if (window == search_ && (id == win32::kSearchFindId || id == IDOK)) {
        search(true);
    } else if (window == search_ && id == win32::kSearchFindNextId) {
        search(false);
    } else if (window == addRange_ && (id == win32::kAddRangeButtonId || id == IDOK)) {
        // On refusal the window stays open with the typed texts in place, and the button's caption
        // carries the message.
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
        // The count is taken after the exclusion, so the status shows the new total. The check
        // matters because calling an empty std::function throws.
        if (status_) status_(excludedStatus(table_.count()));
        EnableWindow(button, TRUE);
        ShowWindow(window, SW_HIDE);
    }
}

} // namespace tq
