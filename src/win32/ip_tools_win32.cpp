/*
 * Builds a small tool window with an address box and five buttons, and turns a pressed button into
 * a console command or a web page. The window is made by the first show() and kept for later
 * calls. A command arrives with its control's id; the address is read from the box at that moment
 * through target(), so no copy is stored between presses. Ping and trace start a process of their
 * own, while the three registry buttons hand a URL to the shell.
 */
#include "win32/ip_tools_win32.h"

#include <shellapi.h>

#include <algorithm>

#include "ui/ip_tool_rules.h"
#include "ui/twips.h"
#include "win32/control_ids.h"
#include "win32/window_support.h"

namespace tq {


Win32IpTools::~Win32IpTools() {
    if (window_) DestroyWindow(window_);
}

// Returns false when the class or the window cannot be made; window_ is then still null, so the
// next show() tries again.
bool Win32IpTools::create() {
    if (!win32::registerWindowClass(instance_, win32::kIpToolsClass, &win32::toolWindowProc<Win32IpTools>))
        return false;
    // Taken before the window exists, because its size depends on it: at 96 DPI a pixel is 15
    // twips, so 3075 twips become 205 pixels.
    dpi_ = GetDpiForSystem();
    // 3075 x 1395 twips inside, the frame around it.
    window_ = win32::makeToolWindow(instance_, win32::kIpToolsClass, win32::kIpToolsCaption, twipsToPixels(3075, dpi_),
                                    twipsToPixels(1395, dpi_), this, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0);
    if (!window_) return false;
    const auto add = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, double left, double top,
                         double width, double height) {
        win32::addChild(instance_, window_, cls, text, WS_TABSTOP | style, id,
                        win32::twipsRect(left, top, width, height, dpi_), font_);
    };
    add(L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, win32::kAddressBoxId, 60, 60, 2955, 285);
    // The button panel at 60, 420.
    add(L"BUTTON", L"Trace Route", BS_PUSHBUTTON, win32::kTraceRouteId, 60, 420, 1455, 315);
    add(L"BUTTON", L"Ping", BS_PUSHBUTTON, win32::kPingId, 60 + 1500, 420, 1395, 315);
    add(L"BUTTON", L"WhoIs ARIN", BS_PUSHBUTTON | BS_MULTILINE, win32::kWhoisArinId, 60, 780, 915, 495);
    add(L"BUTTON", L"WhoIs RIPE", BS_PUSHBUTTON | BS_MULTILINE, win32::kWhoisRipeId, 60 + 960, 780, 975, 495);
    add(L"BUTTON", L"WhoIs APNIC", BS_PUSHBUTTON | BS_MULTILINE, win32::kWhoisApnicId, 60 + 1980, 780, 915, 495);
    return true;
}

void Win32IpTools::show() {
    if (!window_ && !create()) return;
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
}

std::string Win32IpTools::target() const {
    const std::string out = win32::narrow(win32::windowText(GetDlgItem(window_, win32::kAddressBoxId)), CP_UTF8);
    // Blanks around the text are allowed, as in blocklist lines.
    const auto first = out.find_first_not_of(' ');
    // With two blanks before "a.b" and one after, first is 2 and the last match 4, so the length
    // is 4 - 2 + 1 = 3. A box of blanks alone gives an empty string.
    return first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
}

void Win32IpTools::command(HWND, int id) {
    const std::string text = target();
    if (id == win32::kPingId || id == win32::kTraceRouteId) {
        // Only a plain address or host name starts anything: no option, no shell syntax.
        if (!isToolTarget(text)) return;
        std::wstring line = L"cmd.exe /k ";
        line += id == win32::kPingId ? L"ping " : L"tracert ";
        line += win32::wide(text, CP_UTF8);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into its command line, so it gets the string's own buffer and
        // not a literal.
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si,
                           &pi)) {
            // Closing the two handles does not end the console; it only gives up this process's
            // hold on it.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        return;
    }
    const char* base = id == win32::kWhoisArinId   ? TQ_WHOIS_ARIN_URL
                       : id == win32::kWhoisRipeId ? TQ_WHOIS_RIPE_URL
                       : id == win32::kWhoisApnicId ? TQ_WHOIS_APNIC_URL
                                                    : nullptr;
    if (!base) return;
    const WhoisRegistry registry = id == win32::kWhoisArinId  ? WhoisRegistry::Arin
                                   : id == win32::kWhoisRipeId ? WhoisRegistry::Ripe
                                                               : WhoisRegistry::Apnic;
    const std::wstring url = win32::wide(whoisUrlText(registry, base, text), CP_UTF8);
    ShellExecuteW(window_, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace tq
