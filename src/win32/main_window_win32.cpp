/*
 * Runs the program's main window: it builds menus, a status panel and an options panel, handles
 * the window's messages, and connects the guard, the blocklist, the settings file and the tray
 * icon. The constructor makes the guard objects and passes this object to them as their options,
 * status, counter and notice interfaces, so create() must follow before there are controls to show
 * anything. Controls are recorded in twips and placed by layout(), while showPanel() decides which
 * are visible. Long work pumps messages, so handlers can run in its middle; fills_, applying_ and
 * quitting_ tell them what is under way. quitSteps() ends the message loop in run().
 */
#include "win32/main_window_win32.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>

#include "core/range_table.h"
#include "core/text_util.h"
#include "guard/connection_log.h"
#include "guard/guard_pass.h"
#include "guard/poll_tick.h"
#include "platform/file_ops.h"
#include "ui/main_layout.h"
#include "ui/table_counters.h"
#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/manager_window_win32.h"
#include "win32/png_file.h"
#include "win32/block_notice_win32.h"
#include "win32/ip_tools_win32.h"
#include "win32/shutdown_win32.h"
#include "win32/tray_win32.h"
#include "win32/update_check_win32.h"
#include "win32/window_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tq {

namespace {
WebAddresses webAddresses() { return {TQ_HOMEPAGE_URL, TQ_MIRROR_URL, TQ_FORUM_URL, TQ_PAYPAL_URL, TQ_PAYPAL_ACCOUNT}; }
} // namespace

using win32::makeFont;
using win32::narrow;
using win32::wide;

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr int kStatusPanel = 0, kOptionsPanel = 1;
// Handles the tray record carries: the icon's own window and the host window.
constexpr std::uint32_t kTrayWindow = 1, kHostWindow = 2, kProgramIconHandle = 1;

std::filesystem::path inFolder(const std::wstring& folder, const wchar_t* name) {
    return std::filesystem::path(folder) / name;
}

// One check box of the options panel. Its top counts from its frame: the row at 960 in frame 0,
// which starts at 60, lies 1020 twips down, or 68 pixels at 96 DPI.
struct OptionRow {
    Option option;
    const wchar_t* caption;
    int frame;    // 0 blocking, 1 launch, 2 shutdown
    int column;   // 1 to 3
    double top;   // in the frame
    RowSpan span;
};

// Columns start every 1920 twips: 120, 2040, 3960. A span of two is one step plus a single width,
// 1920 + 1815 = 3735, and the full row is two steps plus one, 3840 + 1815 = 5655. Change one
// number and the others must follow.
constexpr double kCol1 = 120, kCol3 = 3960, kOne = 1815, kTwo = 3735, kFull = 5655;
// Each frame starts 45 twips below the end of the one above: 60 + 2115 + 45 = 2220, 2220 + 1035 +
// 45 = 3300, 3300 + 1395 + 45 = 4740. The tops and kFrameHeights must therefore change together.
constexpr std::array<double, 4> kFrameTops{60, 2220, 3300, 4740};
// Where the row of a column starts at the window's own size, and how wide a row of a span is.
constexpr double columnLeft(int column) { return column == 1 ? kCol1 : column == 2 ? 2040 : kCol3; }
constexpr double spanWidth(RowSpan span) { return span == RowSpan::One ? kOne : span == RowSpan::Two ? kTwo : kFull; }
constexpr std::array<double, 4> kFrameHeights{2115, 1035, 1395, 675};

const std::array<OptionRow, kOptionCount> kOptionRows{{
    {Option::Blocking, L"Block banned IPs.", 0, 1, 240, RowSpan::One},
    {Option::ConnectionLog, L"Connection Log", 0, 2, 240, RowSpan::One},
    {Option::LiveWarnings, L"Live Warnings", 0, 3, 240, RowSpan::One},
    {Option::LogPorts, L"Include Port Numbers On Connection Log", 0, 1, 600, RowSpan::Two},
    {Option::AllowHttp, L"Allow All Connections To Destination Port 80", 0, 1, 960, RowSpan::Full},
    {Option::ShowChecked, L"Show IPs Checked In Status Window", 0, 1, 1320, RowSpan::Full},
    {Option::DesktopNotes, L"Desktop notifications for new blocks", 0, 1, 1680, RowSpan::Full},
    {Option::LaunchMinimized, L"Launch Minimized", 1, 1, 240, RowSpan::One},
    {Option::HideOnLaunch, L"Hide On Launch", 1, 2, 240, RowSpan::One},
    {Option::AutoUpdate, L"Auto-Update ", 1, 3, 240, RowSpan::One},
    {Option::Autostart, L"Launch Thornquill Automatically When Windows Starts", 1, 1, 600, RowSpan::Full},
    {Option::ConfirmQuit, L"Confirmation Pop-up Window When Shutting Down", 2, 1, 240, RowSpan::Full},
    {Option::PasswordQuit, L"Password Protected Shutdown ---------->", 2, 1, 600, RowSpan::Two},
    {Option::KeepBlocking, L"Keep blocking after Thornquill closes", 2, 1, 960, RowSpan::Full},
}};

} // namespace

Win32MainWindow::Win32MainWindow(HINSTANCE instance, std::wstring programFolder, RangeTable& table,
                                 TcpTableProvider& provider)
    : instance_(instance), folder_(std::move(programFolder)), table_(table), provider_(provider),
      files_(platform::systemFileOps()) {
    // The same object seen through its separate interfaces, so that each guard object is given
    // just the part it works with.
    GuardOptions& options = *this;
    StatusSink& status = *this;
    BlockedCounter& counter = *this;
    NoticeWindow& notice = *this;
    ShowTarget& show = *this;
    log_ = std::make_unique<ConnectionLog>(inFolder(folder_, L"connlog.txt"), provider_, options, clock_, files_,
                                           &status);
    // The order of these makes matters: the pass dereferences log_ and the poll dereferences
    // pass_, so each must exist before the next line uses it.
    pass_ = std::make_unique<GuardPass>(provider_, table_, options, status, counter, notice, clock_, *log_);
    poll_ = std::make_unique<PollTick>(provider_, *pass_, inFolder(folder_, L"unhide"), show);
    manager_ = std::make_unique<Win32ManagerWindow>(instance_, table_, folder_, [this] { reloadBlocklist(); });
}

Win32MainWindow::~Win32MainWindow() {
    // The icon leaves the notification area with the window; the other windows go before
    // the fonts they draw with.
    trayIcon_.reset();
    shutdown_.reset();
    notice_.reset();
    ipTools_.reset();
    updateCheck_.reset();
    manager_.reset();
    // Null after quitSteps(), which has destroyed the window already; otherwise the window goes
    // here, before the fonts, pictures and brushes its controls use.
    if (window_) DestroyWindow(window_);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(boldFont_), static_cast<HGDIOBJ>(pictureOn_),
                      static_cast<HGDIOBJ>(pictureOff_)})
        if (o) DeleteObject(o);
    for (HICON i : {icon_, smallIcon_})
        if (i) DestroyIcon(i);
    for (HBRUSH b : stripeBrushes_)
        if (b) DeleteObject(b);
    // Fonts replaced by a change of DPI. They wait until here because windows made earlier with
    // the old handle could still be drawing with it.
    for (HFONT f : retiredFonts_) DeleteObject(f);
}

// Order matters throughout: the class before the window, the window before its DPI, the DPI before
// the fonts, and the fonts before the panels, which measure their captions with them. The tray
// icon and the helper windows come last, as they take window_, smallIcon_ or font_. Returns false
// if the class or the window cannot be made.
bool Win32MainWindow::create() {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &win32::objectWindowProc<Win32MainWindow>;
    wc.hInstance = instance_;
    const auto loadIcon = [this](int metric) {
        const int size = GetSystemMetrics(metric);
        return static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(win32::kProgramIconResource), IMAGE_ICON,
                                             size, size, LR_DEFAULTCOLOR));
    };
    icon_ = loadIcon(SM_CXICON);
    smallIcon_ = loadIcon(SM_CXSMICON);
    wc.hIcon = icon_;
    wc.hIconSm = smallIcon_;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    // A class brush given as a system colour is the colour's index plus one, so that index 0 is
    // not taken for "no brush".
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = win32::kMainWindowClass;
    // A class left registered by an earlier window of the same process is accepted, so a second
    // window can be created.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    dpi_ = GetDpiForSystem();
    // Loaded as DIB sections, which keep the bitmap's own pixel format; drawPicture() needs the
    // alpha channel in it. Size 0, 0 keeps the resource's own size.
    for (auto [bitmap, id] : {std::pair{&pictureOn_, win32::kBlockingOnBitmap},
                              std::pair{&pictureOff_, win32::kBlockingOffBitmap}})
        *bitmap = static_cast<HBITMAP>(
            LoadImageW(instance_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    const std::array<int, 3> greys{224, 240, 224};
    // Light grey rows with a lighter one between them. WM_CTLCOLORSTATIC returns these brushes to
    // the system at each paint, so they must live as long as the window.
    for (std::size_t i = 0; i < 3; ++i) stripeBrushes_[i] = CreateSolidBrush(RGB(greys[i], greys[i], greys[i]));

    // 6195 x 5265 twips outside, centred on the screen.
    const int w = twipsToPixels(kMainWindowWidth, dpi_), h = twipsToPixels(kMainWindowHeight, dpi_);
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // The work area leaves out the taskbar. The lower limit of 0 keeps the left edge and the title
    // bar reachable when the window is larger than the area: 800 pixels in 700 would otherwise
    // start at -50.
    const int x = area.left + std::max(0L, (area.right - area.left - w) / 2);
    const int y = area.top + std::max(0L, (area.bottom - area.top - h) / 2);
    // No WS_CLIPCHILDREN: the frames do not paint their insides, so the window must erase
    // under them when a panel changes.
    window_ = CreateWindowExW(0, win32::kMainWindowClass, win32::kMainWindowCaption,
                              WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr, nullptr, instance_, this);
    if (!window_) return false;
    // The system's DPI served to size the window before it existed; from here on the DPI of the
    // monitor it landed on counts, for fonts and layout alike.
    dpi_ = GetDpiForWindow(window_);
    font_ = makeFont(dpi_, false);
    boldFont_ = makeFont(dpi_, true);
    buildMenus();
    // Before the sizes are compared below, because it ends in measureMinimum(), which sets
    // minimumWidth_ and minimumHeight_.
    buildOptionsPanel();
    buildStatusView();
    // Larger than its own size where the desktop's font needs more room.
    const double outerW = std::max(kMainWindowWidth, minimumWidth_);
    const double outerH = std::max(kMainWindowHeight, minimumHeight_);
    // This usually concerns the height: the options panel needs 4740 + 675 + 60 + 845 = 6320
    // twips, more than the 5265 the window was created with.
    if (outerW != kMainWindowWidth || outerH != kMainWindowHeight) {
        const int w2 = twipsToPixels(outerW, dpi_), h2 = twipsToPixels(outerH, dpi_);
        SetWindowPos(window_, nullptr, area.left + std::max(0L, (area.right - area.left - w2) / 2),
                     area.top + std::max(0L, (area.bottom - area.top - h2) / 2), w2, h2,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    showPanel(kStatusPanel);
    // The controls were created with no size at all. The resize above may have placed them through
    // WM_SIZE, but it is skipped when the window is large enough, so the layout is done here in
    // either case.
    layout();
    // The icon in the notification area, as on every desktop the program runs on.
    trayBackend_ = std::make_unique<Win32TrayBackend>(window_, smallIcon_);
    // The two window handles are plain tokens, 1 and 2; the real window and icon are held by the
    // backend made just before, which must therefore exist first.
    trayIcon_ = std::make_unique<TrayIcon>(*trayBackend_, *trayBackend_, kTrayWindow, kHostWindow);
    // Connected before the icon becomes visible, so that its first click already has a receiver.
    trayIcon_->setEvents(this);
    trayIcon_->setIcon(kProgramIconHandle);
    trayIcon_->setVisible(true);
    shutdown_ = std::make_unique<Win32ShutdownWindows>(
        instance_, font_,
        Win32ShutdownWindows::Hooks{
            .matches = [this](const std::wstring& entry) {
                // The entry is compared through offThread(), so the guard's timer goes on while
                // the password is worked out.
                return password_.matches(narrow(entry), typedPassword(), offThread());
            },
            .quit = [this] { quitSteps(); }});
    // The update check of the Help menu and of "Auto-Update ".
    updateCheck_ = std::make_unique<Win32UpdateCheck>(
        window_, folder_,
        Win32UpdateCheck::Hooks{.listVersion = [this] { return listVersion_; },
                                .storeListVersion = [this](const std::string& version) {
                                    listVersion_ = version;
                                    saveSettings();
                                },
                                .reload = [this] { return reloadBlocklist().opened; },
                                .status = [this](std::string_view line) { appendStatus(line); }});
    return true;
}

// Messages handled completely return from their case; those that break, such as a WM_DRAWITEM for
// another control, end in DefWindowProcW.
LRESULT Win32MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case Win32TrayBackend::kCallbackMessage:
        trayIcon_->callback(static_cast<std::uint32_t>(LOWORD(lParam)));
        return 0;
    case WM_TIMER:
        // Two timers share this window and are told apart by their id: the tray icon's click timer
        // and the guard's poll.
        if (wParam == Win32TrayBackend::kClickTimerId) trayIcon_->clickTimerFired();
        if (wParam == kPollTimer) {
            // A fill that cannot go on (a dialog waits) must not stop the guard.
            if (fills_ > 0) poll_->tickDuringLoad();
            else poll_->tick();
        }
        return 0;
    case WM_SIZE:
        // Minimising hides the window: its icon in the notification area brings it back.
        if (wParam == SIZE_MINIMIZED) ShowWindow(window_, SW_HIDE);
        else layout();
        return 0;
    case WM_DPICHANGED: {
        // The new DPI, 144 for a scale of 150%. It must be set before the fonts are made and
        // before SetWindowPos, which can reach layout() through WM_SIZE.
        dpi_ = HIWORD(wParam);
        // The other windows may still draw with the old fonts: they go with this window.
        retiredFonts_.push_back(font_);
        retiredFonts_.push_back(boldFont_);
        font_ = makeFont(dpi_, false);
        boldFont_ = makeFont(dpi_, true);
        for (const Control& c : controls_)
            SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(c.bold ? boldFont_ : font_), FALSE);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Called even after SetWindowPos, since no WM_SIZE comes when the suggested size equals
        // the present one, and the controls still need their new pixel sizes.
        layout();
        return 0;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->hwndItem != picture_) break;
        drawPicture(*item);
        return TRUE;
    }
    case WM_GETMINMAXINFO: {
        // Never smaller than the captions need.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = twipsToPixels(minimumWidth_, dpi_);
        info->ptMinTrackSize.y = twipsToPixels(minimumHeight_, dpi_);
        return 0;
    }
    case WM_HSCROLL:
        // A trackbar reports through its parent's WM_HSCROLL with its own handle in lParam. The
        // second test is for a slider not yet made: a scroll message without a control carries
        // null and would match it.
        if (reinterpret_cast<HWND>(lParam) == whitelistSlider_ && whitelistSlider_) {
            const int value = static_cast<int>(SendMessageW(whitelistSlider_, TBM_GETPOS, 0, 0));
            // One drag sends several messages for the same position; only a new value is stored
            // and written to the file.
            if (value != whitelistBuffer_) {
                whitelistBuffer_ = value;
                if (!applying_) saveSettings();
            }
            return 0;
        }
        break;
    case WM_CTLCOLORSTATIC: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        const HDC dc = reinterpret_cast<HDC>(wParam);
        // A stripe and the counter on it share one index and so one brush, which makes the
        // number's background blend into its row. Other controls that ask here, the read-only
        // status box among them, get the default colours.
        for (std::size_t i = 0; i < 3; ++i) {
            if (control == stripes_[i] || control == counters_[i]) {
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, RGB(0, 0, 0));
                return reinterpret_cast<LRESULT>(stripeBrushes_[i]);
            }
        }
        break;
    }
    case WM_CLOSE:
        // Not passed on to DefWindowProcW, which would destroy the window before the user has
        // confirmed or typed the password.
        closeRequest();
        return 0;
    case WM_DESTROY:
        // window_ is still valid here: quitSteps() clears it only after DestroyWindow has
        // returned.
        KillTimer(window_, kPollTimer);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// Creates a child without size and without WS_VISIBLE, and records its place in twips. layout()
// gives it its pixels and showPanel() shows it, so a control made outside this method would be
// neither moved nor switched with its panel.
HWND Win32MainWindow::addControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, double left,
                                 double top, double width, double height, int panel, bool bold) {
    // For a child window the menu argument carries the control's id, which WM_COMMAND and
    // GetDlgItem use later.
    const HWND hwnd = CreateWindowExW(0, cls, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, window_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(bold ? boldFont_ : font_), FALSE);
    Control c;
    c.hwnd = hwnd;
    c.twips = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + width),
               static_cast<LONG>(top + height)};
    c.panel = panel;
    c.bold = bold;
    controls_.push_back(c);
    return hwnd;
}

// Sets how the control added last follows a resize. It works on the end of controls_, so it must
// come directly after its addControl() call; with another control made in between, the rule would
// go to the wrong one.
void Win32MainWindow::fitLast(Fit fit, int column, double inRow, bool tweaking) {
    Control& c = controls_.back();
    c.fit = fit;
    c.column = column;
    c.inRow = inRow;
    c.tweaking = tweaking;
}

// Measures with the window's own font at its present DPI, so window_, font_ and boldFont_ must
// exist. At 144 DPI a caption 150 pixels wide gives 150 * 1440 / 144 = 1500 twips.
double Win32MainWindow::textTwips(const wchar_t* text, bool bold) const {
    const HDC dc = GetDC(window_);
    const HGDIOBJ old = SelectObject(dc, bold ? boldFont_ : font_);
    SIZE size{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
    // The DC gets its earlier font back before it is released; a font still selected into a DC
    // cannot be deleted.
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    return pixelsToTwips(size.cx, dpi_);
}

void Win32MainWindow::buildMenus() {
    // Menu ids and MainCommand are two lists that must run in step: 2012 - 2001 = 11 has to be the
    // number of PayPal. This catches an entry added to one list only, but not two entries swapped
    // in the middle.
    static_assert(win32::kHelpPayPal - win32::kViewStatus == static_cast<int>(MainCommand::PayPal));
    const HMENU bar = CreateMenu();
    std::array<HMENU, 3> menus{};
    for (HMENU& m : menus) m = CreatePopupMenu();
    std::vector<std::pair<std::string, HMENU>> submenus; // in the order they first appear
    for (const MainMenuEntry& e : kMainMenuEntries) {
        if (e.command == MainCommand::History) continue; // no refusal history without SQLite
        HMENU menu = menus[static_cast<std::size_t>(e.menu)];
        if (e.submenu) {
            // The first entry that names a submenu creates it at that place in its menu; later
            // entries with the same name join it, even when they are not neighbours in the table.
            auto it = std::find_if(submenus.begin(), submenus.end(),
                                   [&](const auto& s) { return s.first == e.submenu; });
            if (it == submenus.end()) {
                const HMENU sub = CreatePopupMenu();
                AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), wide(e.submenu, CP_UTF8).c_str());
                it = submenus.insert(submenus.end(), {e.submenu, sub});
            }
            menu = it->second;
        }
        // Comes after the submenu is chosen, so the line is drawn in the menu that receives the
        // entry.
        if (e.separatorBefore) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(win32::kViewStatus + static_cast<int>(e.command)),
                    wide(e.caption, CP_UTF8).c_str());
    }
    for (std::size_t i = 0; i < menus.size(); ++i)
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(menus[i]), wide(kMainMenuCaptions[i], CP_UTF8).c_str());
    // Once set, the bar belongs to the window and is destroyed with it, popups included, so the
    // destructor has no menus to free.
    SetMenu(window_, bar);
}

void Win32MainWindow::buildStatusView() {
    picture_ = addControl(L"STATIC", L"", SS_OWNERDRAW, win32::kBlockingPictureId, 60, 60, 1635, 735, kStatusPanel);
    const std::array<const wchar_t*, 3> captions{L" Ranges", L" Addresses", L" Blocked"};
    const std::array<double, 3> tops{60, 300, 540};
    const std::array<double, 3> heights{240, 240, 255};
    // The counters first: siblings made earlier are drawn over later ones.
    for (std::size_t i = 0; i < 3; ++i) {
        // The number ends 60 twips before the right edge of its stripe: 1740 + 4215 = 5955, and
        // 4740 + 1155 = 5895. layout() keeps that distance at every width.
        counters_[i] = addControl(L"STATIC", L"0", SS_RIGHT | SS_CENTERIMAGE, win32::kCounterId + static_cast<int>(i),
                                  1740 + 4215 - 1215, tops[i], 1155, 255, kStatusPanel, true);
        fitLast(Fit::Counter);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // The last stripe is 15 twips taller so that the three end level with the picture beside
        // them: 540 + 255 = 795 = 60 + 735.
        stripes_[i] = addControl(L"STATIC", captions[i], SS_LEFT | SS_CENTERIMAGE,
                                 win32::kCounterStripeId + static_cast<int>(i), 1740, tops[i], 4215, heights[i],
                                 kStatusPanel);
        fitLast(Fit::Stripe);
    }
    statusBox_ = addControl(L"EDIT", L"", WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                            win32::kStatusBoxId, 60, 840, 5895, 3675, kStatusPanel);
    fitLast(Fit::StatusBox);
    // Zero lifts the edit control's default text limit, at which appended text would be cut off.
    // appendStatus() applies the program's own limit instead.
    SendMessageW(statusBox_, EM_SETLIMITTEXT, 0, 0);
}

void Win32MainWindow::drawPicture(const DRAWITEMSTRUCT& item) const {
    // Painted first because the picture is blended over it, and because it is all that shows when
    // the bitmap was not loaded.
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    const HBITMAP bitmap = blockingPicture_ ? pictureOn_ : pictureOff_;
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return;
    // At the monitor's DPI, as large as the control allows, centred.
    const int boxW = item.rcItem.right - item.rcItem.left, boxH = item.rcItem.bottom - item.rcItem.top;
    // The smallest of the three wins. A bitmap of 100 x 40 at 120 DPI, in a control of about 136 x
    // 61 pixels, gets min(1.25, 1.36, 1.52) = 1.25 and is drawn at 125 x 50.
    const double scale = std::min({static_cast<double>(dpi_) / 96, static_cast<double>(boxW) / info.bmWidth,
                                   static_cast<double>(boxH) / info.bmHeight});
    const int w = static_cast<int>(info.bmWidth * scale), h = static_cast<int>(info.bmHeight * scale);
    const HDC source = CreateCompatibleDC(item.hDC);
    const HGDIOBJ old = SelectObject(source, bitmap);
    SetStretchBltMode(item.hDC, HALFTONE);
    // AC_SRC_ALPHA expects colours already multiplied by their alpha; a bitmap resource without
    // that would show bright edges.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(item.hDC, item.rcItem.left + (boxW - w) / 2, item.rcItem.top + (boxH - h) / 2, w, h, source, 0, 0,
               info.bmWidth, info.bmHeight, blend);
    // The bitmap must leave the DC, since it is selected again at the next paint and deleted by
    // the destructor.
    SelectObject(source, old);
    DeleteDC(source);
}

// Makes the controls of the options panel and then the smallest window that holds them. Captions
// are measured because a desktop's font can need more than the room planned, and a box that grows
// here raises minimumWidth_.
void Win32MainWindow::buildOptionsPanel() {
    // A check box is as wide as its row at the window's own size, or as its caption needs.
    const double boxExtra = pixelsToTwips(GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi_) + 8, dpi_);
    for (const OptionRow& row : kOptionRows) {
        const double frameTop = kFrameTops[static_cast<std::size_t>(row.frame)];
        // A box of one column is at least 1815 - 60 = 1755 twips wide. The 60 is its indent in the
        // row, which fitLast() below records as well, so that layout() puts it back at the same
        // place.
        const double width = std::max(spanWidth(row.span) - 60, textTwips(row.caption, false) + boxExtra);
        optionBoxes_[static_cast<std::size_t>(row.option)] =
            addControl(L"BUTTON", row.caption, BS_AUTOCHECKBOX | WS_TABSTOP,
                       win32::kOptionBoxId + static_cast<int>(row.option), 60 + columnLeft(row.column) + 60,
                       frameTop + row.top, width, 315, kOptionsPanel);
        fitLast(Fit::InRow, row.column, 60);
    }
    const std::wstring high = wide(kPriorityHigh), normal = wide(kPriorityNormal);
    const double captionWidth = std::max(660.0, textTwips(L"Priority:", false) + 30);
    // A static control sends clicks to its parent only with SS_NOTIFY; command() depends on that
    // to switch the priority.
    addControl(L"STATIC", L"Priority:", SS_LEFT | SS_NOTIFY, win32::kPriorityCaptionId, 60 + kCol3 + 60,
               60 + 600 + 30, captionWidth, 255, kOptionsPanel);
    fitLast(Fit::InRow, 3, 60);
    // As wide as the wider of the two words in bold, because a click replaces the text but does
    // not measure it again.
    addControl(L"STATIC", normal.c_str(), SS_LEFT | SS_NOTIFY, win32::kPriorityStateId,
               60 + kCol3 + 60 + captionWidth, 60 + 600 + 30,
               std::max({1035.0, textTwips(high.c_str(), true) + 30, textTwips(normal.c_str(), true) + 30}), 255,
               kOptionsPanel, true);
    fitLast(Fit::InRow, 3, 60 + captionWidth);
    passwordBox_ = addControl(L"EDIT", L"", ES_PASSWORD | ES_CENTER | ES_AUTOHSCROLL | WS_TABSTOP,
                              win32::kPasswordBoxId, 60 + kCol3, kFrameTops[2] + 600, kOne, 315, kOptionsPanel);
    fitLast(Fit::RowWide, 3, 0);
    // The tweaking frame's whitelist buffer, shown once the tweaking word is typed.
    const double bufferTop = kFrameTops[3] + 240;
    addControl(L"STATIC", L"Whitelist Buffer", SS_LEFT, 0, 60 + kCol1 + 60, bufferTop + 30,
               std::max(1320.0, textTwips(L"Whitelist Buffer", false) + 30), 255, kOptionsPanel);
    fitLast(Fit::Fixed, 1, 0, true);
    whitelistSlider_ = addControl(TRACKBAR_CLASSW, L"", TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | WS_TABSTOP,
                                  win32::kWhitelistSliderId, 60 + kCol1 + 1440, bufferTop, kFull - 1440, 315,
                                  kOptionsPanel);
    fitLast(Fit::SliderFull, 1, 1440, true);
    // The positions run from 0 to 30, each with a tick. The range is set before the position,
    // since the control limits a position to the range it has at that time.
    SendMessageW(whitelistSlider_, TBM_SETRANGE, FALSE, MAKELPARAM(0, 30));
    SendMessageW(whitelistSlider_, TBM_SETTICFREQ, 1, 0);
    SendMessageW(whitelistSlider_, TBM_SETPOS, TRUE, whitelistBuffer_);
    const std::array<const wchar_t*, 4> titles{L"Blocking/Logging Options", L"Launch Options", L"Shutdown Options",
                                               L"Tweaking/Debugging"};
    // The frames last, so the boxes are drawn over them.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        addControl(L"BUTTON", titles[i], BS_GROUPBOX, win32::kFrameId + static_cast<int>(i), 60, kFrameTops[i], 5895,
                   kFrameHeights[i], kOptionsPanel, true);
        fitLast(Fit::Frame, 1, 0, i == 3);
    }
    // The starting state until the settings are read. loadSettings() takes it as the base for the
    // file's lines, and with an empty file it simply stays.
    for (Option option : {Option::Blocking, Option::DesktopNotes})
        SendMessageW(optionBoxes_[static_cast<std::size_t>(option)], BM_SETCHECK, BST_CHECKED, 0);
    measureMinimum();
}

// Looks only at controls in a row, as the widths of the others follow from the window. It needs
// the widths that buildOptionsPanel() measured, so it runs after the last of them is added.
void Win32MainWindow::measureMinimum() {
    // The narrowest outer width whose rows hold every control, as the rules lay them out.
    double W = 0;
    for (const Control& c : controls_) {
        if (c.fit != Fit::InRow) continue;
        // Controls that are not check boxes, namely the priority caption and its state, count as a
        // single column. At their smallest they reach 60 + 660 + 1035 = 1755 twips into it.
        RowSpan span = RowSpan::One;
        for (const OptionRow& row : kOptionRows)
            if (c.hwnd == optionBoxes_[static_cast<std::size_t>(row.option)]) span = row.span;
        W = std::max(W, outerWidthForRow(span, c.inRow + (c.twips.right - c.twips.left)));
    }
    // Leaves the whitelist slider, which starts 1440 twips into its row, at least 600 twips of
    // length.
    W = std::max(W, outerWidthForRow(RowSpan::Full, 1440 + 600));
    minimumWidth_ = std::ceil(W);
    // The options panel holds the tweaking frame too (panel = H - 845, 60 below its frame).
    minimumHeight_ = kFrameTops[3] + kFrameHeights[3] + 60 + 845;
}

// Places every recorded control for the window's present size. It runs after creation, on WM_SIZE
// and on a change of DPI, and changes neither the recorded places nor what is visible.
void Win32MainWindow::layout() {
    if (!window_) return;
    RECT outer{};
    GetWindowRect(window_, &outer);
    // The resize rules work on the outer size in twips, as the Qt window's do.
    const MainLayout l =
        mainLayout(pixelsToTwips(outer.right - outer.left, dpi_), pixelsToTwips(outer.bottom - outer.top, dpi_));
    const auto rowLeft = [&](int column) {
        return 60 + (column == 1 ? kCol1 : column == 2 ? l.secondColumnLeft : l.thirdColumnLeft);
    };
    for (Control& c : controls_) {
        // A copy of the planned place, never the result of the last layout, so rounding does not
        // add up over many resizes.
        RECT r = c.twips;
        const LONG width = r.right - r.left;
        // Keeps the left edge and stops at 0, so a very small window cannot turn a rectangle
        // inside out.
        const auto setWidth = [&](double w) { r.right = r.left + static_cast<LONG>(std::max(0.0, w)); };
        switch (c.fit) {
        case Fit::Fixed: break;
        case Fit::StatusBox:
            setWidth(l.statusBoxWidth);
            r.bottom = r.top + static_cast<LONG>(std::max(0.0, l.statusBoxHeight));
            break;
        case Fit::Frame: setWidth(l.frameWidth); break;
        case Fit::Stripe: setWidth(l.counterPanelWidth); break;
        // Keeps its width and follows the stripe's right edge: with a panel of 4215 twips it
        // starts at 1740 + 4215 - (1155 + 60) = 4740, the place it was created at.
        case Fit::Counter:
            r.left = static_cast<LONG>(1740 + l.counterPanelWidth - (width + 60));
            r.right = r.left + width;
            break;
        case Fit::InRow:
            r.left = static_cast<LONG>(rowLeft(c.column) + c.inRow);
            r.right = r.left + width;
            break;
        // Like InRow, but the width follows the column instead of the caption; the password box
        // uses it.
        case Fit::RowWide:
            r.left = static_cast<LONG>(rowLeft(c.column) + c.inRow);
            setWidth(l.oneColumn - c.inRow);
            break;
        case Fit::SliderFull: setWidth(l.sliderWidthFull); break;
        }
        MoveWindow(c.hwnd, twipsToPixels(r.left, dpi_), twipsToPixels(r.top, dpi_),
                   twipsToPixels(r.right - r.left, dpi_),
                   twipsToPixels(r.bottom - r.top, dpi_), TRUE);
    }
}

void Win32MainWindow::setTweaking(bool on) {
    if (on == tweaking_) return;
    tweaking_ = on;
    // With another panel in front nothing needs redrawing: the next showPanel() reads the new flag
    // itself.
    if (panel_ == kOptionsPanel) showPanel(kOptionsPanel);
}

// Shows the controls of one panel and hides the rest. Controls of the tweaking frame also need
// tweaking_, so this runs again when that flag changes.
void Win32MainWindow::showPanel(int panel) {
    panel_ = panel;
    for (const Control& c : controls_)
        ShowWindow(c.hwnd, c.panel == panel && (!c.tweaking || tweaking_) ? SW_SHOW : SW_HIDE);
    // The erase is needed because group boxes leave their insides unpainted, and the panel just
    // hidden would stay visible there.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// Receives control notifications and menu choices alike, told apart by ranges of ids. Each range
// returns by itself, so a new id must not fall inside an existing one, above all not within the
// option boxes from 1100 on.
void Win32MainWindow::command(int id, int notification) {
    if (id >= win32::kOptionBoxId && id < win32::kOptionBoxId + static_cast<int>(kOptionCount)) {
        if (notification == BN_CLICKED) optionClicked(static_cast<Option>(id - win32::kOptionBoxId));
        return;
    }
    if ((id == win32::kPriorityCaptionId || id == win32::kPriorityStateId) && notification == STN_CLICKED) {
        if (!priority_) priority_ = makeSystemPrioritySwitch();
        const HWND state = GetDlgItem(window_, win32::kPriorityStateId);
        // The label is the only record of the present state here: its text goes into
        // switchPriority(), and the text that comes back replaces it.
        SetWindowTextW(state, wide(switchPriority(narrow(win32::windowText(state)), *priority_)).c_str());
        return;
    }
    if (id == win32::kPasswordBoxId) {
        // Leaving the box saves: the typed password becomes the stored record.
        if (notification == EN_KILLFOCUS) saveSettings();
        // Compared at every change of the text, so the tweaking frame appears with the last letter
        // of the word and disappears as soon as the text differs again.
        if (notification == EN_CHANGE) setTweaking(typedPassword() == kTweakingWord);
        return;
    }
    // The id minus 2001 is the command's number: 2001 gives 0 and 2012 gives 11. buildMenus() adds
    // the same base.
    if (id >= win32::kViewStatus && id <= win32::kHelpPayPal)
        runMainCommand(static_cast<MainCommand>(id - win32::kViewStatus), *this, webAddresses());
}

void Win32MainWindow::showStatusView() { showPanel(kStatusPanel); }

void Win32MainWindow::showOptionsPanel() { showPanel(kOptionsPanel); }

void Win32MainWindow::showManager() { manager_->show(); }

void Win32MainWindow::importActiveList() { manager_->importActive(); }

void Win32MainWindow::showIpTools() {
    // Made when first asked for and kept, so a second call brings the same window back with its
    // text.
    if (!ipTools_) ipTools_ = std::make_unique<Win32IpTools>(instance_, font_);
    ipTools_->show();
}

void Win32MainWindow::checkForUpdates() { updateCheck_->run(); }

void Win32MainWindow::writeConnectionLog() {
    log_->setPendingCount(1);
    log_->flush();
}

void Win32MainWindow::openConnectionLog() {
    const std::wstring file = folder_ + L"\\" + wide(kConnectionLogFileName, CP_UTF8);
    ShellExecuteW(window_, L"open", file.c_str(), nullptr, folder_.c_str(), SW_SHOWNORMAL);
}

void Win32MainWindow::openWebPage(const std::string& address) {
    ShellExecuteW(window_, L"open", wide(address, CP_UTF8).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The check box has already changed itself when the click arrives, so currentSettings() reads the
// new state. One option can alter others through applyOptionChange(), which is why all boxes are
// written back; BM_SETCHECK sends no click, so this does not call itself again.
void Win32MainWindow::optionClicked(Option option) {
    SettingsValues values = currentSettings();
    applyOptionChange(values, option, values.on(option));
    setOptionBoxes(values);
    setPasswordBoxEnabled(values.on(Option::PasswordQuit));
    // The picture depends on the option as well as on the table, and refreshCounters() sets it
    // from both.
    if (option == Option::Blocking) refreshCounters();
    if (option == Option::AllowHttp) pass_->forgetCleanAddresses();
    if (option == Option::Autostart) applyAutostart(values.on(Option::Autostart));
    if (!applying_) saveSettings();
}

bool Win32MainWindow::optionOn(Option option) const {
    const HWND box = optionBoxes_[static_cast<std::size_t>(option)];
    // A box not yet created counts as off, so options can be asked for before create() has run.
    return box && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32MainWindow::setOptionBoxes(const SettingsValues& values) {
    for (const OptionLine& entry : kOptionLines)
        SendMessageW(optionBoxes_[static_cast<std::size_t>(entry.option)], BM_SETCHECK,
                     values.on(entry.option) ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Collects the settings from where they live: the options from the check boxes, the rest from
// fields. The password is the stored record and not the text in the box; saveSettings() replaces
// it with a fresh one.
SettingsValues Win32MainWindow::currentSettings() const {
    SettingsValues values;
    for (const OptionLine& entry : kOptionLines) values.set(entry.option, optionOn(entry.option));
    values.aggression = aggression_;
    values.whitelistBuffer = whitelistBuffer_;
    values.listVersion = listVersion_;
    values.password = password_.stored();
    return values;
}

std::string Win32MainWindow::settingsPath() const {
    return narrow(folder_ + L"\\" + wide(kSettingsFileName, CP_UTF8));
}

// Reads the settings file and brings controls, fields and window in line with it. It can run many
// times, since a reload applies the settings again; firstApplicationDone_ limits the update check
// and the hiding of the icon to the first time.
void Win32MainWindow::loadSettings() {
    const SettingsRead read = readSettingsLines(files_, settingsPath());
    // Without settings the window is shown and everything keeps its present value; applying_ and
    // firstApplicationDone_ stay untouched.
    if (read.empty) {
        ShowWindow(window_, SW_SHOW);
        return;
    }
    // While this is set, clicks on options and moves of the slider change their values but do not
    // write the file that is being applied.
    applying_ = true;
    // Starts from the present state, which the file's lines then change.
    SettingsValues values = currentSettings();
    applySettingsLines(read.lines, values);
    setOptionBoxes(values);
    listVersion_ = values.listVersion;
    password_.setStored(values.password);
    setPasswordBoxEnabled(values.on(Option::PasswordQuit));
    aggression_ = values.aggression;
    whitelistBuffer_ = values.whitelistBuffer;
    // Setting the position from code sends no WM_HSCROLL, so the field had to be set by itself on
    // the line before.
    SendMessageW(whitelistSlider_, TBM_SETPOS, TRUE, whitelistBuffer_);
    // Launching minimised hides or shows the window at every application, not only at start.
    ShowWindow(window_, values.on(Option::LaunchMinimized) ? SW_HIDE : SW_SHOW);
    if (!firstApplicationDone_) {
        firstApplicationDone_ = true;
        // Set first: the check's reload applies the settings again.
        if (values.on(Option::AutoUpdate)) updateCheck_->run();
        if (values.on(Option::HideOnLaunch)) {
            // Neither window nor icon: the "unhide" signal file brings both back.
            trayIcon_->setVisible(false);
            ShowWindow(window_, SW_HIDE);
        }
    }
    refreshCounters();
    applying_ = false;
}

void Win32MainWindow::saveSettings() {
    // The password record first: it is slow on purpose, and what changes meanwhile must be
    // in the lines written after it.
    const std::string record = password_.lineToSave(typedPassword(), [this] { return typedPassword(); }, offThread());
    // Read after the slow step on purpose. The guard and painting go on during it, and values
    // collected earlier could be out of date by now.
    SettingsValues values = currentSettings();
    // currentSettings() has filled in the record kept so far; the one just worked out from the
    // typed password takes its place.
    values.password = record;
    std::string error;
    if (writeSettingsLines(files_, settingsPath(), settingsLinesOf(values), &error)) {
        saveFailureShown_ = false;
    } else if (!saveFailureShown_) {
        // Reports only the first of a run of failures, and a save that works arms the message
        // again. Three failures in a row give one line; failure, success, failure gives two.
        saveFailureShown_ = true;
        appendStatus("Settings could not be saved: " + error + "\r\n");
    }
}

void Win32MainWindow::loadAndSaveSettings() {
    loadSettings();
    saveSettings();
}

void Win32MainWindow::clearStatus() {
    SetWindowTextW(statusBox_, L"");
    statusLength_ = 0;
}

// Adds text at the end of the status box. When the total passes kStatusTextLimit, the box is
// emptied and the new text is dropped with the old, so the count starts again from 0.
void Win32MainWindow::appendStatus(std::string_view text) {
    const std::wstring w = wide(text);
    statusLength_ += w.size();
    if (statusLength_ > static_cast<std::size_t>(kStatusTextLimit)) {
        clearStatus();
        return;
    }
    const LRESULT end = SendMessageW(statusBox_, WM_GETTEXTLENGTH, 0, 0);
    // Start and end equal the text's length, so the selection is empty and EM_REPLACESEL inserts
    // at the end instead of overwriting. It also moves a selection the user has made in the box.
    SendMessageW(statusBox_, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(statusBox_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
}

void Win32MainWindow::setCounter(int index, std::string_view text) {
    // Index 0 is the ranges, 1 the addresses and 2 the blocked connections; other values are
    // ignored.
    if (index >= 0 && index < 3) SetWindowTextW(counters_[static_cast<std::size_t>(index)], wide(text).c_str());
}

void Win32MainWindow::setBlockingPicture(bool on) {
    blockingPicture_ = on;
    // Only marks the picture for painting; the new state appears when WM_DRAWITEM calls
    // drawPicture().
    InvalidateRect(picture_, nullptr, TRUE);
}

void Win32MainWindow::refreshCounters() {
    // During a fill the table is incomplete, so counters and picture keep their last state.
    // fillEnds() calls here again once its own fill is counted off.
    if (fills_ > 0) return;
    const TableCounters counters = tableCounters(table_);
    setCounter(0, counters.ranges);
    setCounter(1, counters.addresses);
    // An empty table blocks nothing, whatever the blocking option says.
    setBlockingPicture(optionOn(Option::Blocking) && table_.count() > 0);
}

void Win32MainWindow::runGuardPass() { pass_->runPass(); }

// Setting a timer with the same window and id replaces the old one, so repeated calls do not make
// a second poll.
void Win32MainWindow::enablePollTimer() {
    // The system's timers tick every 10-16 ms at best: each tick polls once.
    SetTimer(window_, kPollTimer, 2, nullptr);
}

// Called in the middle of long work to let messages through. Timers, painting and commands run
// inside this call, so the caller must expect options and windows to have changed when it returns.
void Win32MainWindow::yield() {
    throttle_.turned();
    win32::pumpMessages();
}

void Win32MainWindow::fillBegins() {
    // A count and not a flag, because one fill can begin inside another: after two begins and one
    // end it is 1, and timer ticks still take the form meant for loading.
    ++fills_;
    poll_->beginLoad();
}

void Win32MainWindow::fillEnds() {
    // The test keeps an end without a begin from taking the count below zero.
    if (fills_ > 0) --fills_;
    poll_->endLoad();
    refreshCounters();
}

// Passes this window to the shared routine, which reports back through it. The tq:: is needed,
// since the plain name would find this method and not the function.
ReloadResult Win32MainWindow::reloadBlocklist() {
    const BannerSites sites{TQ_MIRROR_URL, TQ_HOMEPAGE_URL, TQ_FORUM_URL};
    return tq::reloadBlocklist(table_, inFolder(folder_, L"thornset.p2p"), *this, sites);
}

void Win32MainWindow::setManagerStatus(std::string_view text) { manager_->setStatus(text); }

// The manager shows itself while the first load fills the table, then hides at its end.
void Win32MainWindow::tableFirstUse() { manager_->show(); }

void Win32MainWindow::hideManager() { manager_->hide(); }

void Win32MainWindow::showBlocked(std::uint64_t count) { setCounter(2, std::to_string(count)); }

void Win32MainWindow::showNotice(std::string_view text) {
    // A window of its own, not a child: it must show while the main window is hidden.
    if (!notice_) notice_ = std::make_unique<Win32BlockNotice>(instance_, font_);
    notice_->showNotice(wide(text));
}

// Undoes "Hide On Launch", which takes away both the icon and the window. A window minimised
// before it was hidden is still minimised, and SW_SHOW would leave it so, hence the choice of
// SW_RESTORE.
void Win32MainWindow::showWindowAndIcon() {
    trayIcon_->setVisible(true);
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
}

void Win32MainWindow::doubleClick(int button) {
    if (button == kLeftButton) restoreFromTray();
}

void Win32MainWindow::restoreFromTray() {
    // One call for both steps: WM_SIZE hides a minimised window, and SW_RESTORE shows it and
    // brings back its size.
    ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
}

void Win32MainWindow::applyAutostart(bool on) {
    // Set, the Run value holds the program's full path (unquoted); clear, the value stays
    // with an empty text, which starts nothing.
    std::wstring exe(32768, L'\0');
    // The call returns the number of characters without the closing null, so the resize cuts the
    // buffer to the path itself. On failure it returns 0 and the text becomes empty.
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    const std::wstring value = on ? exe : std::wstring();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // The size is in bytes and includes the closing null: a path of 20 characters is stored as 21
    // * 2 = 42 bytes, and the empty text as 2.
    RegSetValueExW(key, win32::kAutostartValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::string Win32MainWindow::typedPassword() const {
    return narrow(win32::windowText(passwordBox_));
}

void Win32MainWindow::setPasswordBoxEnabled(bool on) { EnableWindow(passwordBox_, on ? TRUE : FALSE); }

// Returns a function that runs the work on a second thread and comes back only when it is
// finished. To the caller it looks like a plain call, except that messages have been dispatched
// meanwhile.
PasswordKeeper::OffThread Win32MainWindow::offThread() {
    // The work runs on a worker; meanwhile timers (guard ticks), painting and sent messages
    // go on, but no input: no command can start in the middle.
    return [](const std::function<void()>& work) {
        std::atomic<bool> done{false};
        // The worker uses work and done by reference; the join at the end keeps both alive until
        // it has stopped.
        std::thread worker([&] {
            work();
            done = true;
        });
        while (!done) {
            MSG msg;
            // Posted messages include timers under this filter. Keyboard and mouse are left in the
            // queue and handled once the work is over.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE | PM_QS_PAINT | PM_QS_SENDMESSAGE)) {
                // The quit message is put back for the loop in run(), which has to see it to end.
                // Without the break, this inner loop would fetch the same message again at once
                // and never look at done.
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    break;
                }
                DispatchMessageW(&msg);
            }
            // The worker does not signal its end, so the wait lasts 5 ms at most before done is
            // looked at again. It also returns early for a message of the kinds named.
            if (!done) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_POSTMESSAGE | QS_PAINT | QS_SENDMESSAGE);
        }
        worker.join();
    };
}

void Win32MainWindow::closeRequest() {
    // Quit leaves at once. The other answers open a window that asks first, and quitSteps() then
    // runs from the hook given in create().
    const CloseAnswer answer = answerCloseRequest(optionOn(Option::ConfirmQuit), optionOn(Option::PasswordQuit));
    if (answer == CloseAnswer::Quit) quitSteps();
    else shutdown_->ask(answer);
}

// The one way out of the program: log and settings are written while the controls still exist,
// then the window goes, and its WM_DESTROY posts the quit message for run().
void Win32MainWindow::quitSteps() {
    if (quitting_) return;
    // Set before anything else, because saveSettings() dispatches messages while it works and
    // another request to quit could arrive in its middle.
    quitting_ = true;
    log_->flush();
    saveSettings();
    trayIcon_->setVisible(false);
    DestroyWindow(window_);
    // Keeps the destructor from destroying the window a second time, and makes a late layout()
    // return at once.
    window_ = nullptr;
}

namespace {

// Lets the windows paint what was just shown.
void settle() {
    // Twenty rounds with 15 ms between them, 300 ms or a little more, so that paint messages which
    // arrive late are dispatched too.
    for (int i = 0; i < 20; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(15);
    }
}

// The window as it is on the screen, frame and all.
bool capture(HWND window, const std::filesystem::path& file, std::string& error) {
    if (!window) {
        error = "no window for " + file.filename().string();
        return false;
    }
    // The pixels are copied from the screen, so a window lying above this one would be in the
    // picture; it is raised without being moved.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    settle();
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap && bits;
    if (ok) {
        const HGDIOBJ old = SelectObject(memory, bitmap);
        // CAPTUREBLT takes layered windows into the copy as well.
        ok = BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != 0;
        SelectObject(memory, old);
    }
    std::vector<std::uint32_t> pixels;
    if (ok) {
        const auto* p = static_cast<const std::uint32_t*>(bits);
        // Rows of 32-bit pixels need no padding, so w * h values lie in one block. They are copied
        // now because the memory behind bits goes with the bitmap just below.
        pixels.assign(p, p + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!ok) {
        error = "cannot read the screen for " + file.filename().string();
        return false;
    }
    return writePng(file, w, h, pixels, error);
}

// The icon drawn on white at its size.
bool captureIcon(HICON icon, int size, const std::filesystem::path& file, std::string& error) {
    if (!icon) {
        error = "the program's icon was not loaded";
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC memory = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap && bits;
    std::vector<std::uint32_t> pixels;
    if (ok) {
        const HGDIOBJ old = SelectObject(memory, bitmap);
        const RECT all{0, 0, size, size};
        // A new DIB section is filled with zeros, which is black; the icon's transparent parts
        // would show that.
        FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        ok = DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL) != 0;
        // GDI may hold drawing calls back in a batch; they must be carried out before the pixels
        // are read directly from memory.
        GdiFlush();
        const auto* p = static_cast<const std::uint32_t*>(bits);
        pixels.assign(p, p + static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    if (!ok) {
        error = "cannot draw the program's icon";
        return false;
    }
    return writePng(file, size, size, pixels, error);
}

} // namespace

// Shows each window in turn and writes its picture into dir. A failure is reported in the status
// box and the rest still run, so false means that at least one picture is absent.
bool Win32MainWindow::renderScreenshots(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    bool all = true;
    const auto shot = [&](HWND window, const char* name) {
        std::string error;
        if (capture(window, dir / name, error)) return;
        all = false;
        appendStatus("Screenshot not written: " + error + "\r\n");
    };
    std::string iconError;
    if (!captureIcon(icon_, GetSystemMetrics(SM_CXICON), dir / "icon.png", iconError)) {
        all = false;
        appendStatus("Screenshot not written: " + iconError + "\r\n");
    }
    // The window may be hidden or minimised after the settings were applied, and a copy of the
    // screen needs it visible.
    ShowWindow(window_, SW_SHOWNORMAL);
    showPanel(kStatusPanel);
    shot(window_, "main_status.png");
    showPanel(kOptionsPanel);
    shot(window_, "main_options.png");
    showPanel(kStatusPanel);
    manager_->show();
    shot(manager_->handle(), "manager.png");
    for (const auto& [id, name] : {std::pair{win32::kManagerAddRange, "add_range.png"},
                                   std::pair{win32::kManagerExclude, "exclude.png"},
                                   std::pair{win32::kManagerFind, "search.png"}}) {
        // Can be null; capture() then reports the picture as failed, and there is nothing to hide.
        const HWND dialog = manager_->showDialog(id);
        shot(dialog, name);
        if (dialog) ShowWindow(dialog, SW_HIDE);
    }
    manager_->hide();
    showNotice("Rejected: 127.0.0.79:8077 - Test range (12-16-2026 @ 12:00:00)");
    shot(notice_ ? notice_->handle() : nullptr, "notice.png");
    if (notice_) ShowWindow(notice_->handle(), SW_HIDE);
    if (!ipTools_) ipTools_ = std::make_unique<Win32IpTools>(instance_, font_);
    ipTools_->show();
    shot(ipTools_->handle(), "ip_tools.png");
    ShowWindow(ipTools_->handle(), SW_HIDE);
    for (const CloseAnswer answer : {CloseAnswer::AskConfirmation, CloseAnswer::AskPassword}) {
        shutdown_->ask(answer);
        shot(shutdown_->window(answer),
             answer == CloseAnswer::AskPassword ? "quit_password.png" : "confirm_quit.png");
        // Hidden before the next question opens, so that the two windows do not overlap in a
        // picture.
        shutdown_->hideAll();
    }
    return all;
}

// The program's main loop. GetMessageW gives 0 for the quit message and -1 for an error, and both
// end it. The result is the code passed to PostQuitMessage, 0 for a normal close.
int Win32MainWindow::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The shutdown windows and the manager look at each message first. One they have handled
        // goes no further, as dispatching it again would process the same key twice.
        if (shutdown_ && shutdown_->dialogMessage(&msg)) continue;
        if (manager_ && manager_->dialogMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

} // namespace tq
