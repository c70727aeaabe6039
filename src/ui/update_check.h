#pragma once

// The blocklist update check of the Help menu entry "Check for blocklist updates" and of
// the option "Auto-Update ", toolkit-free: the Qt program and the Win32 program each give
// it a downloader, message boxes, a page opener and a host.

#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/downloader.h"

namespace tq {

// Message boxes with the information icon and a single OK button, modal to the program's
// windows. Texts in the system's own encoding (the program's texts are plain ASCII).
class InformationBoxes {
public:
    virtual ~InformationBoxes() = default;
    virtual void information(std::string_view title, std::string_view text) = 0;
};

// Hands a web address (system text) to the user's browser.
class PageOpener {
public:
    virtual ~PageOpener() = default;
    virtual void openPage(std::string_view address) = 0;
};

// What the check needs from the main window. Paths are in the file calls' own form
// (UTF-8 on Windows, the bytes elsewhere); the list version is system text.
class UpdateCheckHost {
public:
    virtual ~UpdateCheckHost() = default;
    virtual std::string programFolder() const = 0;
    virtual std::string listVersion() const = 0;                     // version of the last blocklist received
    virtual void storeListVersion(const std::string& version) = 0;   // set the list version, then save the settings
    // Reloads thornset.p2p into the table; false when it could not be opened.
    virtual bool reloadBlocklist() = 0;
    // Whether subscribed lists are in use. Then the downloaded list is moved to
    // `serverListPath()` instead of over thornset.p2p, and `rebuildAndReload()` makes
    // the active list from every source and reloads it.
    virtual bool listsInUse() const { return false; }
    virtual std::string serverListPath() const { return {}; }
    virtual bool rebuildAndReload() { return reloadBlocklist(); }
    // Lets the windows handle what is waiting (after the version file is read).
    virtual void yield() {}
};

struct UpdateServerAddresses {
    std::string versionFile;     // http or https address, UTF-8
    std::string blocklistFile;
    DownloadLimits versionLimits{std::chrono::milliseconds(30'000), std::chrono::milliseconds(600'000), 1024 * 1024};
    DownloadLimits blocklistLimits{};
};

enum class UpdateOutcome {
    AlreadyRunning,   // a check was still waiting for the server; nothing done
    ServerError,      // the version file could not be fetched
    NoUpdate,
    Updated,          // new blocklist in place, list version stored, table reloaded
    DownloadFailed,   // old blocklist and list version kept
    ReloadFailed,     // new blocklist in place, but the reload could not open it
};

inline constexpr std::string_view kUpdateVersionFileName = "tqlistver.txt";
inline constexpr std::string_view kUpdateBlocklistFileName = "thornset.p2p";

// The notice line of the version file is opened only when it is an http or https
// address with a host, of more than two characters (blanks around it allowed).
bool isNoticeAddress(std::string_view line);

// True when the file (file calls' form) holds a range line with two dotted-quad
// addresses before any end marker: what a usable blocklist must have.
bool holdsRangeLine(const std::string& path);

// Runs one check.
//
// The version file is fetched whole into memory, written to tqlistver.txt through the
// atomic writer and removed again once read; its notice line is opened on every check
// that got that far. The blocklist is streamed into a temporary file beside its target and
// moved over it only when complete and holding at least one range, so a broken transfer
// can never empty the user's list; the list version names a new version only once its
// list is in place, so a failed transfer is retried at the next check. The list version
// is stored (and the settings written) before the reload, because the reload reads the
// settings file again. A second check while one waits for the server does nothing.
UpdateOutcome runUpdateCheck(UpdateCheckHost& host, Downloader& downloader, InformationBoxes& boxes,
                             PageOpener& pages, const UpdateServerAddresses& server, FileOps& files);

// Whether a check is waiting for the server now.
bool updateCheckRunning();
// Removes the files a running check has made so far (tqlistver.txt, a partial
// download): quitting may end the process without unwinding the check.
void removeUpdateCheckFiles();

} // namespace tq
