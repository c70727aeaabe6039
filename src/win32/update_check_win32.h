#pragma once

// The blocklist update check of the Windows program: the shared check (ui/update_check.h)
// over WinHTTP, MessageBoxW and ShellExecuteW.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/windows/winhttp_downloader.h"
#include "ui/update_check.h"

namespace tq {

class Win32UpdateCheck final : private UpdateCheckHost, private InformationBoxes, private PageOpener {
public:
    struct Hooks {
        std::function<std::string()> listVersion;                     // system text
        std::function<void(const std::string&)> storeListVersion;     // set it, then save the settings
        std::function<bool()> reload;                                 // false: thornset.p2p could not be opened
        std::function<void(std::string_view)> status;                 // a line for the status box
    };

    // `owner`: the main window, which the boxes belong to; `programFolder` in UTF-16.
    Win32UpdateCheck(HWND owner, const std::wstring& programFolder, Hooks hooks);

    // The Help menu entry "Check for blocklist updates" and "Auto-Update " at start.
    UpdateOutcome run();

private:
    // UpdateCheckHost
    std::string programFolder() const override { return folder_; }
    std::string listVersion() const override { return hooks_.listVersion(); }
    void storeListVersion(const std::string& version) override { hooks_.storeListVersion(version); }
    bool reloadBlocklist() override { return hooks_.reload(); }
    void yield() override;
    // InformationBoxes, PageOpener
    void information(std::string_view title, std::string_view text) override;
    void openPage(std::string_view address) override;

    HWND owner_;
    std::string folder_; // UTF-8, the file calls' form
    Hooks hooks_;
};

} // namespace tq
