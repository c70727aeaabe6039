#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/range_table.h"

namespace tq {

// What a load touches outside the core: the main window, the manager window,
// the guard, the poll timer and the settings. The app implements it with
// widgets; tests and tqtool implement it headless.
class ReloadHost {
public:
    virtual ~ReloadHost() = default;
    virtual void clearStatus() = 0;                                // empty the status box
    virtual void appendStatus(std::string_view text) = 0;          // append at the end of the status box
    virtual void setCounter(int index, std::string_view text) = 0; // 0 ranges, 1 addresses, 2 blocked
    virtual void setManagerStatus(std::string_view text) = 0;      // the manager window's status line
    virtual void showBlockingOn() = 0;                             // the blocking picture shows "on"
    virtual void tableFirstUse() = 0;    // the manager window loads and shows itself on first use
    virtual void hideManager() = 0;
    virtual void runGuardPass() = 0;
    virtual void enablePollTimer() = 0;
    virtual void loadAndSaveSettings() = 0;                        // read the settings, then write them
    virtual void yield() = 0;                                      // process pending window events
    // The table is being filled (from clearing it to its final sort): guard passes
    // wait meanwhile. Only the filling is marked, never the guard pass, the settings
    // or what they may start (an update check, its message boxes and downloads).
    virtual void fillBegins() {}
    virtual void fillEnds() {}
    // Whether a progress point shows its text and yields now (see YieldThrottle); the
    // default shows every one.
    virtual bool progressDue() { return true; }
};

// The three web addresses of the banner.
struct BannerSites {
    std::string mirror;
    std::string homepage;
    std::string forum;
};

struct ReloadResult {
    bool opened = false;          // false: the file could not be opened, the load stopped there
    std::size_t rows = 0;
    std::int64_t addresses = 0;   // sum of (end - start) over the loaded ranges
    std::size_t errors = 0;
    // Why the file could not be opened, or why reading ended before the end of the
    // file (a read error, damaged or oversized compressed data); empty otherwise.
    std::string error;
};

// Lines read between two progress points of the active list load; a point updates
// the texts and yields only when the host says it is due.
inline constexpr int kReloadProgressLines = 25;

// Loads the active table from the blocklist file and restarts the guard.
ReloadResult reloadBlocklist(RangeTable& table, const std::filesystem::path& blocklistFile, ReloadHost& host,
                             const BannerSites& sites);

// Reads the blocklist file into `fresh` (cleared first) and sorts it by start key, with
// no host: a table built away from the window thread, to be swapped in whole
// (RangeTable::swapRows). `opened` false: the file could not be opened.
ReloadResult readBlocklistTable(RangeTable& fresh, const std::filesystem::path& blocklistFile);

// The banner that every load starts the status box with.
std::string reloadBanner(const BannerSites& sites);

} // namespace tq
