#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/range_table.h"

namespace tq {

// What the manager's long commands need from their window: its status line
// and a yield to pending window events (where guard passes may run on the table).
class CommandHost {
public:
    virtual ~CommandHost() = default;
    virtual void setStatus(std::string_view text) = 0;
    virtual void yield() = 0;
    // Whether a progress point shows its text and yields now (see YieldThrottle); the
    // default shows every one.
    virtual bool progressDue() { return true; }
};

// "Status: IDLE  (" count " ranges)" — the resting text after imports and clean-ups.
std::string idleStatus(std::size_t rows);
// "Status: IDLE (" count " ranges)" — the text after Exclude An IP (one blank).
std::string excludedStatus(std::size_t rows);

// --- import -------------------------------------------------------------------------

// Lines between two progress texts: Open, Import Active.
inline constexpr int kOpenProgressLines = 25;
inline constexpr int kImportActiveProgressLines = 100;

struct ImportResult {
    bool opened = false;
    std::size_t rows = 0;
    std::size_t errors = 0;
    std::string error; // why the file could not be opened or reading ended early; empty otherwise
};

// Fills the table (already emptied by the caller) from a blocklist file, the rows
// going in at the top with the sort off and one re-sort at the end. Progress and
// resting texts go to the host; a file that cannot be opened leaves the table as it
// is and the status line saying so, naming `displayName`.
ImportResult importBlocklist(RangeTable& table, const std::filesystem::path& file, std::string_view displayName,
                             int progressLines, CommandHost& host);
// The two halves of importBlocklist, for a window that reads into a table of its own away
// from its thread and then swaps it in: importRows reads (up to the last line: the table
// hidden, the file closed, not yet sorted); endImport shows the table, sorts it unless
// it is sorted already, and gives the resting text with its yields.
ImportResult importRows(RangeTable& table, const std::filesystem::path& file, std::string_view displayName,
                        int progressLines, CommandHost& host);
void endImport(RangeTable& table, const ImportResult& read, CommandHost& host, bool sort = true);

// --- range editing ----------------------------------------------------------------

// Add New Range: false (and nothing changed) unless last > 0 and last >= first, the
// numbers read from the address texts. Otherwise the row goes in at the top with the
// texts as typed, its size key last - first in plain decimal, and the table re-sorts.
bool addNewRange(RangeTable& table, std::string_view name, std::string_view firstText, std::string_view lastText);

// Exclude An IP: takes the address out of every row whose address texts hold it,
// in view order: trims a first or last address (keeping the size key true as
// last - first), removes a one-address row, splits a row around an inside address
// (pieces re-sorted into place). Does not yield.
void excludeAddress(RangeTable& table, std::int64_t address);

// Remove Duplicates: sorts by start key, then of every run of neighbours with equal
// start and end keys keeps the last. Progress every 100 comparisons with a yield; the
// table stays complete and in start-key order at every yield, and the rows go in one
// compaction at the end. Should the table change during a yield, the scan starts
// again on the table as it then is. Returns the number of rows removed.
std::size_t removeDuplicates(RangeTable& table, CommandHost& host);
inline constexpr int kDuplicateProgressComparisons = 100;

} // namespace tq
