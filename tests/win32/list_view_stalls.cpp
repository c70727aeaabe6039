// Measures how long the Windows program's manager stops answering while its range list
// is scrolled, sorted and searched, on whatever list the program has loaded (the bench
// gives it a million ranges). A thread pings the manager window all the time; the
// longest wait for an answer within a step is that step's stall.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "probe_util.h"
#include "win32/control_ids.h"

namespace {

std::atomic<HWND> gTarget{nullptr};
std::atomic<bool> gStop{false};
std::atomic<ULONGLONG> gLongest{0};   // the longest answer since the last reset, ms
std::atomic<ULONGLONG> gLastSlow{0};  // when an answer last took longer than 20 ms
std::atomic<ULONGLONG> gAsked{0};     // when the ping now waiting was sent, 0 when none waits

void ping() {
    while (!gStop) {
        const HWND target = gTarget;
        if (!target) {
            Sleep(2);
            continue;
        }
        const ULONGLONG t0 = GetTickCount64();
        gAsked = t0;
        DWORD_PTR result = 0;
        SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 60'000, &result);
        gAsked = 0;
        const ULONGLONG took = GetTickCount64() - t0;
        ULONGLONG old = gLongest;
        while (took > old && !gLongest.compare_exchange_weak(old, took)) {
        }
        if (took > 20) gLastSlow = GetTickCount64();
        Sleep(2);
    }
}

// Runs a step that was posted to the program, and waits until the window has answered
// promptly for half a second with no ping kept waiting (at most a minute); prints the
// longest stall.
void step(const char* what, const auto& post) {
    gLongest = 0;
    const ULONGLONG t0 = GetTickCount64();
    gLastSlow = t0;
    post();
    while (GetTickCount64() - t0 < 60'000) {
        Sleep(50);
        const ULONGLONG asked = gAsked, now = GetTickCount64();
        if (asked != 0 && now - asked > 20) continue;
        if (now - gLastSlow > 500 && now - t0 > 700) break;
    }
    std::printf("%s: longest stall %llu ms\n", what, static_cast<unsigned long long>(gLongest.load()));
    std::fflush(stdout);
}

} // namespace

int main() {
    using namespace tq::win32;
    const HWND main = tqprobe::waitForMainWindow();
    if (!main) {
        std::printf("window: none\n");
        return 1;
    }
    wchar_t count[32] = L"0";
    for (int i = 0; i < 1200; ++i) {
        GetWindowTextW(GetDlgItem(main, kCounterId), count, 32);
        if (std::wstring(count) != L"0") break;
        Sleep(100);
    }
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(kToolsBlocklist, 0), 0);
    HWND manager = nullptr;
    for (int i = 0; i < 200 && !(manager && IsWindowVisible(manager)); ++i) {
        manager = FindWindowW(kManagerWindowClass, kManagerWindowCaption);
        Sleep(50);
    }
    if (!manager) {
        std::printf("manager: none\n");
        return 1;
    }
    const HWND list = GetDlgItem(manager, kRangeListId);
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    Sleep(1000);
    std::printf("rows: %d\n", static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    gTarget = manager;
    std::thread pinger(ping);

    step("scroll: 200 pages down", [&] {
        for (int i = 0; i < 200; ++i) PostMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    });
    step("scroll: to the end and back", [&] {
        PostMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
        PostMessageW(list, WM_VSCROLL, SB_TOP, 0);
    });
    step("keys: End", [&] { PostMessageW(list, WM_KEYDOWN, VK_END, 0); });
    step("keys: Home", [&] { PostMessageW(list, WM_KEYDOWN, VK_HOME, 0); });
    // A click on each column's caption sorts by it (the last one by start key again).
    int x = 0;
    int middles[6] = {};
    for (int c = 0; c < 6; ++c) {
        const int w = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
        middles[c] = x + w / 2;
        x += w;
    }
    for (const int c : {0, 1, 2, 4, 5, 3}) {
        const std::string what = "sort: column " + std::to_string(c + 1);
        step(what.c_str(), [&] {
            PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(middles[c], 5));
            PostMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(middles[c], 5));
        });
    }
    // Find by a name no row has: every name is looked at.
    PostMessageW(list, WM_KEYDOWN, VK_F3, 0);
    HWND search = nullptr;
    for (int i = 0; i < 100 && !search; ++i) {
        search = FindWindowW(kSearchClass, kSearchCaption);
        Sleep(50);
    }
    if (search) {
        SendMessageW(GetDlgItem(search, kSearchBoxId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"no such name"));
        step("find: a name in no row", [&] { PostMessageW(GetDlgItem(search, kSearchFindId), BM_CLICK, 0, 0); });
        step("find next: a name in no row", [&] {
            PostMessageW(GetDlgItem(search, kSearchFindNextId), BM_CLICK, 0, 0);
        });
        wchar_t status[64] = L"";
        SendMessageW(GetDlgItem(search, kSearchStatusId), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(status));
        std::printf("search status: %ls\n", status);
    }
    gStop = true;
    pinger.join();
    PostMessageW(main, WM_CLOSE, 0, 0);
    for (int i = 0; i < 300 && IsWindow(main); ++i) Sleep(100);
    return 0;
}
