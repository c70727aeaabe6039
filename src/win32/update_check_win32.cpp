#include "win32/update_check_win32.h"

#include <shellapi.h>

#include <atomic>
#include <thread>

#include "platform/file_ops.h"
#include "win32/window_support.h"

namespace tq {

namespace {

constexpr const wchar_t* kProgramTitle = L"Thornquill";

// Handles the waiting timers (the guard's poll) and painting, and sent messages; input
// waits until the check is done: a quit or a second command in the middle would find the
// check's files and settings half done.
void pumpTimersAndPaint() {
    MSG msg;
    // Sent messages are handled inside PeekMessageW.
    while (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE) ||
           PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
        DispatchMessageW(&msg);
}

// Runs each download on a worker while the window thread keeps the guard's timer and the
// painting going.
class WaitingDownloader final : public Downloader {
public:
    DownloadStatus fetch(const std::string& url, ByteSink& out, const DownloadLimits& limits) override {
        std::atomic<bool> done{false};
        DownloadStatus status = DownloadStatus::Interrupted;
        std::thread worker([&] {
            status = inner_.fetch(url, out, limits);
            done = true;
        });
        while (!done) {
            pumpTimersAndPaint();
            if (!done) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_TIMER | QS_PAINT | QS_SENDMESSAGE);
        }
        worker.join();
        return status;
    }

private:
    platform::WinHttpDownloader inner_;
};

} // namespace

Win32UpdateCheck::Win32UpdateCheck(HWND owner, const std::wstring& programFolder, Hooks hooks)
    : owner_(owner), folder_(win32::narrow(programFolder, CP_UTF8)), hooks_(std::move(hooks)) {}

UpdateOutcome Win32UpdateCheck::run() {
    if (updateCheckRunning()) {
        MessageBoxW(owner_, L"A check for blocklist updates is already running.", kProgramTitle,
                    MB_OK | MB_ICONINFORMATION);
        return UpdateOutcome::AlreadyRunning;
    }
    // The check waits for the server: say so.
    if (hooks_.status) hooks_.status("Checking for blocklist updates...\r\n");
    UpdateServerAddresses server;
    server.versionFile = TQ_UPDATE_VERSION_URL;
    server.blocklistFile = TQ_UPDATE_BLOCKLIST_URL;
    WaitingDownloader downloader;
    UpdateCheckHost& host = *this;
    InformationBoxes& boxes = *this;
    PageOpener& pages = *this;
    return runUpdateCheck(host, downloader, boxes, pages, server, platform::systemFileOps());
}

void Win32UpdateCheck::yield() { pumpTimersAndPaint(); }

void Win32UpdateCheck::information(std::string_view title, std::string_view text) {
    MessageBoxW(owner_, win32::wide(text).c_str(), win32::wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
}

void Win32UpdateCheck::openPage(std::string_view address) {
    const std::wstring target = win32::wide(address);
    // Values up to 32 are errors; then the user is told what could not be opened.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(GetDesktopWindow(), L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return;
    MessageBoxW(owner_, L"Couldn't load the default application", kProgramTitle, MB_OK | MB_ICONINFORMATION);
    MessageBoxW(owner_, (L"No application is set up to open:\n" + target).c_str(), kProgramTitle,
                MB_OK | MB_ICONINFORMATION);
}

} // namespace tq
