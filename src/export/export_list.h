#pragma once

#include <string>
#include <string_view>

#include "core/range_table.h"
#include "core/atomic_file.h"

namespace tq {

// A local date and time of day (month and day from 1, 24-hour clock).
struct LocalTime {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The system's local time now.
LocalTime systemLocalTime();

// "YYYY-MM-DD" and "hh:mm:ss", as the export prints its timestamp.
std::string exportDateText(const LocalTime& t);
std::string exportTimeText(const LocalTime& t);

// What an export needs from its caller besides the table and the file: a place for
// its progress texts, a yield, the clock.
class ExportHost {
public:
    virtual ~ExportHost() = default;
    // Shows a progress or result text (a status line).
    virtual void setStatus(std::string_view text) = 0;
    // Processes pending window events. The table may be sorted, edited or re-loaded
    // meanwhile, and another export may run; this export is not disturbed by it.
    virtual void yield() = 0;
    // Local date and time; read once per export.
    virtual LocalTime now() = 0;
    // Whether a progress point shows its text and yields now (see YieldThrottle); the
    // default shows every one.
    virtual bool progressDue() { return true; }
};

enum class ExportOutcome {
    Written,       // every row is in the file (or the format leaves no file for an empty list)
    UnknownFormat, // nothing written; the old target is gone
    Failed,        // the file could not be written; the old target is as it was; the status line says why
};

// Writes the rows of the table, as shown when the export starts, to fileName in the
// format named by formatCode (see exportFormatFromCode).
//
// - fileName counts up to its first NUL, so a dialog's NUL-ended, blank-padded buffer
//   can be passed as it is.
// - In order: reads the clock once, shows "Status: EXPORTING...", writes the format
//   to a temporary file of its own in the target's folder, replaces the target with it,
//   and ends with "Status: IDLE  (" count " ranges)", count being the table's row count
//   at that moment. A format that writes nothing for an empty list removes the target.
// - The name, start and end texts of every row are taken at the start, so each row
//   present then is written exactly once, in the order shown then, whatever the
//   yields do to the table. Progress texts (every 10 rows, 50 for "blackice" and
//   "outpost2") show the number of the row just written and the table's current count.
// - The target changes only at the end, in one step: until then it holds its old
//   content, whole. Two exports to one target while the first yields each write their
//   own file; the one that ends last wins.
// - An unknown code writes nothing and still ends with the resting text.
// - When the file cannot be created, written, closed or put in place, the export stops,
//   the old target stays byte for byte, no temporary file is left, and the status line
//   ends with "Status: EXPORT FAILED - " and the reason.
// - Output is single-byte text in the code page the rows were read in. The table
//   keeps names and addresses as the bytes of the file they came from, so they are
//   written byte for byte and every character is one the code page holds. Text that
//   enters the table from Unicode (an edit in the manager) is turned into code-page
//   bytes there, with "?" for what the code page lacks; the export does not re-encode.
//
// `files` are the system's file calls (platform::systemFileOps); `options` asks for
// the data to be synced before the rename (the active blocklist).
ExportOutcome exportList(std::string_view formatCode, std::string_view fileName, const RangeTable& table,
                         FileOps& files, ExportHost& host, WriteOptions options = {});

} // namespace tq
