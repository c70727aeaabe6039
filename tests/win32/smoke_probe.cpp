// Drives the running Windows program from outside, as a user would: finds its main window
// by class and caption, waits for the list to load, reads the status box and the
// counters, opens the options panel from the menu, clicks two options, and closes the
// window. Prints one "key: value" line per observation for the smoke test to check.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "ui/options.h"
#include "probe_util.h"
#include "win32/control_ids.h"

namespace {

std::wstring textOf(HWND control) {
    const LRESULT n = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::wstring out(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessageW(control, WM_GETTEXT, static_cast<WPARAM>(out.size()), reinterpret_cast<LPARAM>(out.data()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void print(const char* key, const std::wstring& value) {
    std::string bytes;
    for (wchar_t c : value) {
        if (c == L'\r') continue;
        bytes += c == L'\n' ? '|' : c < 128 ? static_cast<char>(c) : '?';
    }
    std::printf("%s: %s\n", key, bytes.c_str());
}

bool checked(HWND main, tq::Option option) {
    return SendMessageW(GetDlgItem(main, tq::win32::kOptionBoxId + static_cast<int>(option)), BM_GETCHECK, 0, 0) ==
           BST_CHECKED;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tq::win32;
    // --load-only: wait for the window and its list, say how long that took, close it.
    const bool loadOnly = argc > 1 && std::string(argv[1]) == "--load-only";
    // --count: how many main windows there are now.
    if (argc > 1 && std::string(argv[1]) == "--count") {
        int n = 0;
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, kMainWindowClass, nullptr)) != nullptr;) ++n;
        std::printf("main windows: %d\n", n);
        return 0;
    }
    const ULONGLONG started = GetTickCount64();
    const HWND main = tqprobe::waitForMainWindow();
    if (!main) {
        std::printf("window: none\n");
        return 1;
    }
    // --minimise: the window goes to the notification area.
    if (argc > 1 && std::string(argv[1]) == "--minimise") {
        SendMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        std::printf("main window: %s\n", IsWindowVisible(main) ? "shown" : "hidden");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--restore") {
        // A double click on the notification-area icon.
        SendMessageW(main, kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
        std::printf("main window: %s\n", IsWindowVisible(main) ? "shown" : "hidden");
        return 0;
    }
    // --wait-shown: until the window is shown (at most a minute), then whether it is.
    if (argc > 1 && std::string(argv[1]) == "--wait-shown") {
        for (int i = 0; i < 600 && !IsWindowVisible(main); ++i) Sleep(100);
        std::printf("main window: %s after %llu ms\n", IsWindowVisible(main) ? "shown" : "hidden",
                    GetTickCount64() - started);
        return 0;
    }
    std::printf("window: found\n");
    // Loaded when the ranges counter shows a number other than 0.
    for (int i = 0; i < 600 && textOf(GetDlgItem(main, kCounterId)) == L"0"; ++i) Sleep(100);
    // --wait-window: only until the window is there with its list loaded.
    if (argc > 1 && std::string(argv[1]) == "--wait-window") return 0;
    if (loadOnly) {
        print("ranges", textOf(GetDlgItem(main, kCounterId)));
        std::printf("loaded after: %llu ms\n", GetTickCount64() - started);
        PostMessageW(main, WM_CLOSE, 0, 0);
        for (int i = 0; i < 300 && IsWindow(main); ++i) Sleep(100);
        return 0;
    }
    Sleep(300);
    // The guard finds the test's connection to a listed address: the block notice shows it.
    HWND notice = nullptr;
    for (int i = 0; i < 600 && !(notice && IsWindowVisible(notice)); ++i) {
        notice = FindWindowW(kBlockNoticeClass, kBlockNoticeCaption);
        if (!(notice && IsWindowVisible(notice))) Sleep(100);
    }
    print("notice", notice ? textOf(GetDlgItem(notice, kNoticeTextId)) : L"none");
    // --release FILE: the test's connection may end now (its reports would slow the rest).
    if (argc > 2 && std::string(argv[1]) == "--release") {
        const HANDLE done =
            CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (done != INVALID_HANDLE_VALUE) CloseHandle(done);
    }
    print("status", textOf(GetDlgItem(main, kStatusBoxId)));
    print("ranges", textOf(GetDlgItem(main, kCounterId)));
    print("addresses", textOf(GetDlgItem(main, kCounterId + 1)));
    print("blocked", textOf(GetDlgItem(main, kCounterId + 2)));

    // Tools, Blocklist...: the manager with the table in its range list.
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kToolsBlocklist, 0), 0);
    HWND manager = nullptr;
    for (int i = 0; i < 100 && !(manager && IsWindowVisible(manager)); ++i) {
        manager = FindWindowW(kManagerWindowClass, kManagerWindowCaption);
        if (!(manager && IsWindowVisible(manager))) Sleep(50);
    }
    if (manager) {
        const HWND list = GetDlgItem(manager, kRangeListId);
        std::printf("manager rows: %d, columns: %d\n", static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)),
                    static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)),
                                                  HDM_GETITEMCOUNT, 0, 0)));
        print("manager status", textOf(GetDlgItem(manager, kManagerStatusLineId)));
        // File, Import Active Thornquill Blocklist, then Tools, Remove Duplicates.
        SendMessageW(manager, WM_COMMAND, MAKEWPARAM(kManagerImportActive, 0), 0);
        std::printf("after import active: %d rows\n", static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
        SendMessageW(manager, WM_COMMAND, MAKEWPARAM(kManagerRemoveDuplicates, 0), 0);
        print("after remove duplicates", textOf(GetDlgItem(manager, kManagerStatusLineId)));
        // Edit, Add New Range...: a good range is added; a bad address turns the button into a warning.
        const auto setText = [](HWND w, int id, const wchar_t* text) {
            SendMessageW(GetDlgItem(w, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        };
        SendMessageW(manager, WM_COMMAND, MAKEWPARAM(kManagerAddRange, 0), 0);
        const HWND add = FindWindowW(kAddRangeClass, kAddRangeCaption);
        if (add) {
            setText(add, kRangeNameBoxId, L"Probe range");
            setText(add, kRangeFirstBoxId, L"127.0.0.90");
            setText(add, kRangeLastBoxId, L"127.0.0.91");
            SendMessageW(GetDlgItem(add, kAddRangeButtonId), BM_CLICK, 0, 0);
            const int added = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            SendMessageW(manager, WM_COMMAND, MAKEWPARAM(kManagerAddRange, 0), 0);
            setText(add, kRangeFirstBoxId, L"127.0.0.95"); // after its end
            SendMessageW(GetDlgItem(add, kAddRangeButtonId), BM_CLICK, 0, 0);
            std::printf("add range: %d rows, then %d rows, button ", added,
                        static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
            print("says", textOf(GetDlgItem(add, kAddRangeButtonId)));
            SendMessageW(add, WM_CLOSE, 0, 0);
        }
        // Edit, Exclude An IP...: the address leaves its range.
        SendMessageW(manager, WM_COMMAND, MAKEWPARAM(kManagerExclude, 0), 0);
        const HWND exclude = FindWindowW(kExcludeClass, kExcludeCaption);
        if (exclude) {
            setText(exclude, kExcludeBoxId, L"127.0.0.90");
            SendMessageW(GetDlgItem(exclude, kExcludeButtonId), BM_CLICK, 0, 0);
            print("after exclude", textOf(GetDlgItem(manager, kManagerStatusLineId)));
        }
        // Edit, Find... (F3): by name in another case, on to the end, then by address, which
        // says "Found It" in a box of its own.
        PostMessageW(list, WM_KEYDOWN, VK_F3, 0);
        HWND search = nullptr;
        for (int i = 0; i < 100 && !(search && IsWindowVisible(search)); ++i) {
            search = FindWindowW(kSearchClass, kSearchCaption);
            if (!(search && IsWindowVisible(search))) Sleep(50);
        }
        if (search) {
            // The row's text cannot be asked for from another process; its place can.
            const auto selectedName = [&] {
                const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                              LVNI_SELECTED));
                return row < 0 ? std::wstring(L"(none)") : L"row " + std::to_wstring(row);
            };
            print("search opens with", textOf(GetDlgItem(search, kSearchStatusId)));
            setText(search, kSearchBoxId, L"SMOKE test");
            SendMessageW(GetDlgItem(search, kSearchFindId), BM_CLICK, 0, 0);
            print("find by name", textOf(GetDlgItem(search, kSearchStatusId)) + L" " + selectedName());
            SendMessageW(GetDlgItem(search, kSearchFindNextId), BM_CLICK, 0, 0);
            print("find next", textOf(GetDlgItem(search, kSearchStatusId)));
            SendMessageW(GetDlgItem(search, kSearchAddressId), BM_CLICK, 0, 0);
            setText(search, kSearchBoxId, L"127.0.0.77");
            // The box waits for its OK: the click is posted, the box found and answered.
            PostMessageW(GetDlgItem(search, kSearchFindId), BM_CLICK, 0, 0);
            HWND box = nullptr;
            for (int i = 0; i < 100 && !box; ++i) {
                box = FindWindowW(L"#32770", kManagerWindowCaption);
                if (!box) Sleep(50);
            }
            std::wstring said = L"(no box)";
            if (box) {
                said.clear();
                for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                    if (textOf(c) == L"Found It") said = L"Found It";
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
            }
            print("find by address", said + L" " + selectedName());
            SendMessageW(search, WM_CLOSE, 0, 0);
        }
        SendMessageW(manager, WM_CLOSE, 0, 0);
        std::printf("manager after close: %s\n", IsWindow(manager) && !IsWindowVisible(manager) ? "hidden" : "other");
    } else {
        std::printf("manager: none\n");
    }

    // Tools, IP Tools...: the address box and the five tools.
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kToolsIpTools, 0), 0);
    const HWND tools = FindWindowW(kIpToolsClass, kIpToolsCaption);
    int parts = 0;
    for (const int id : {kAddressBoxId, kTraceRouteId, kPingId, kWhoisArinId, kWhoisRipeId, kWhoisApnicId})
        if (tools && GetDlgItem(tools, id)) ++parts;
    print("ip tools", tools && IsWindowVisible(tools) ? textOf(GetDlgItem(tools, kTraceRouteId)) + L", " +
                                                            textOf(GetDlgItem(tools, kWhoisApnicId)) + L", " +
                                                            std::to_wstring(parts) + L" parts"
                                                      : L"none");
    if (tools) SendMessageW(tools, WM_CLOSE, 0, 0);

    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kToolsOptions, 0), 0);
    std::printf("options panel: %s\n",
                IsWindowVisible(GetDlgItem(main, kOptionBoxId + static_cast<int>(tq::Option::ConnectionLog))) &&
                        !IsWindowVisible(GetDlgItem(main, kStatusBoxId))
                    ? "shown"
                    : "not shown");
    // The priority label switches on a click on it or on its caption.
    const auto clickLabel = [&](int id) {
        SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, STN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(main, id)));
        return textOf(GetDlgItem(main, kPriorityStateId));
    };
    const std::wstring before = textOf(GetDlgItem(main, kPriorityStateId));
    const std::wstring high = clickLabel(kPriorityStateId);
    print("priority", before + L", " + high + L", " + clickLabel(kPriorityCaptionId));
    // The tweaking word in the password box shows the whitelist buffer; its slider's value is saved.
    const HWND slider = GetDlgItem(main, kWhitelistSliderId);
    const HWND passwordBox = GetDlgItem(main, kPasswordBoxId);
    const bool hiddenBefore = !IsWindowVisible(slider);
    SendMessageW(passwordBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"plinthave"));
    const bool shownWithWord = IsWindowVisible(slider);
    SendMessageW(slider, TBM_SETPOS, TRUE, 12);
    SendMessageW(main, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 12), reinterpret_cast<LPARAM>(slider));
    SendMessageW(passwordBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    std::printf("whitelist buffer: %s before, %s with the word, %s after\n", hiddenBefore ? "hidden" : "shown",
                shownWithWord ? "shown" : "hidden", IsWindowVisible(slider) ? "shown" : "hidden");
    SendMessageW(GetDlgItem(main, kOptionBoxId + static_cast<int>(tq::Option::ConnectionLog)), BM_CLICK, 0, 0);
    SendMessageW(GetDlgItem(main, kOptionBoxId + static_cast<int>(tq::Option::PasswordQuit)), BM_CLICK, 0, 0);
    std::printf("connection log: %d, password quit: %d, confirm quit: %d\n",
                checked(main, tq::Option::ConnectionLog), checked(main, tq::Option::PasswordQuit),
                checked(main, tq::Option::ConfirmQuit));
    // The autostart option writes the Run value, and clears it again.
    const auto runValue = [] {
        wchar_t value[1024] = L"(none)";
        DWORD size = sizeof value;
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", kAutostartValueName,
                     RRF_RT_REG_SZ, nullptr, value, &size);
        return std::wstring(value);
    };
    const HWND autostart = GetDlgItem(main, kOptionBoxId + static_cast<int>(tq::Option::Autostart));
    SendMessageW(autostart, BM_CLICK, 0, 0);
    const std::wstring set = runValue();
    SendMessageW(autostart, BM_CLICK, 0, 0);
    const std::wstring cleared = runValue();
    // The link scheme, registered at start for this user.
    wchar_t command[1024] = L"";
    DWORD commandSize = sizeof command;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\tqdat\\shell\\open\\command", nullptr, RRF_RT_REG_SZ,
                 nullptr, command, &commandSize);
    const std::wstring link(command);
    const std::wstring tail = L"\\thornquill.exe\" %1";
    std::printf("link scheme: %s\n", link.size() > tail.size() && link.front() == L'"' &&
                                              link.compare(link.size() - tail.size(), tail.size(), tail) == 0
                                          ? "runs the program"
                                          : "wrong");
    std::printf("autostart: set %s, cleared %s\n",
                set.size() > 15 && set.substr(set.size() - 15) == L"\\thornquill.exe" ? "to the program" : "wrong",
                cleared.empty() ? "to empty" : "wrong");
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kViewStatus, 0), 0);

    // Minimising hides the window; a double click on its notification-area icon brings it back.
    SendMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    const bool hidden = !IsWindowVisible(main);
    SendMessageW(main, kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
    std::printf("tray: %s on minimise, %s after a double click on the icon\n", hidden ? "hidden" : "shown",
                IsWindowVisible(main) && !IsIconic(main) ? "shown" : "hidden");

    // A password in the options panel (saved when the box loses the focus); closing then
    // asks for it: a wrong entry only hides the question, the right one quits.
    const HWND box = GetDlgItem(main, kPasswordBoxId);
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tq-Pr\u00fcfung"));
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kPasswordBoxId, EN_KILLFOCUS), reinterpret_cast<LPARAM>(box));
    const auto askPassword = [&]() -> HWND {
        PostMessageW(main, WM_CLOSE, 0, 0);
        for (int i = 0; i < 100; ++i) {
            const HWND w = FindWindowW(kQuitPasswordClass, kQuitPasswordCaption);
            if (w && IsWindowVisible(w)) return w;
            Sleep(50);
        }
        return nullptr;
    };
    HWND question = askPassword();
    std::printf("password question: %s\n", question ? "shown" : "none");
    if (question) {
        SendMessageW(GetDlgItem(question, kQuitPasswordBoxId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tq-Prufung"));
        SendMessageW(GetDlgItem(question, kQuitButtonId), BM_CLICK, 0, 0);
        Sleep(200);
        std::printf("wrong password: question %s, program %s\n", IsWindowVisible(question) ? "shown" : "hidden",
                    IsWindow(main) ? "running" : "ended");
        question = askPassword();
        if (question) {
            SendMessageW(GetDlgItem(question, kQuitPasswordBoxId), WM_SETTEXT, 0,
                         reinterpret_cast<LPARAM>(L"tq-Pr\u00fcfung"));
            PostMessageW(GetDlgItem(question, kQuitButtonId), BM_CLICK, 0, 0);
        }
    }
    for (int i = 0; i < 300 && IsWindow(main); ++i) Sleep(100);
    std::printf("closed: %s\n", IsWindow(main) ? "no" : "yes");
    return 0;
}
