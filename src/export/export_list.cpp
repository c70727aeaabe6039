#include "export/export_list.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "core/text_util.h"
#include "export/export_layout.h"

namespace tq {

namespace {

// The three texts of every row, copied in the order shown when the export starts.
// The table may change at every yield; this copy does not.
class RowSnapshot {
public:
    explicit RowSnapshot(const RangeTable& table) {
        const std::size_t n = table.count();
        text_.reserve(n * 40);
        ends_.reserve(3 * n);
        // In a re-sorted table every row read is a cache miss. Looking up a block of
        // rows before copying any lets those misses overlap instead of queueing.
        constexpr std::size_t kBlock = 64;
        std::string_view views[3 * kBlock];
        for (std::size_t first = 1; first <= n; first += kBlock) {
            const std::size_t rows = std::min(kBlock, n - first + 1);
            for (std::size_t k = 0; k < rows; ++k)
                for (std::size_t c = 0; c < 3; ++c) views[3 * k + c] = table.text(first + k, kColumns[c]);
            for (std::size_t k = 0; k < 3 * rows; ++k) {
                text_ += views[k];
                ends_.push_back(text_.size());
            }
        }
    }
    std::size_t count() const { return ends_.size() / 3; }
    // Field k (0 name, 1 start, 2 end) of row i (1-based).
    std::string_view field(std::size_t i, std::size_t k) const {
        const std::size_t at = 3 * (i - 1) + k;
        const std::size_t from = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(text_).substr(from, ends_[at] - from);
    }

private:
    static constexpr Column kColumns[] = {Column::Name, Column::StartIp, Column::EndIp};
    std::string text_;
    std::vector<std::size_t> ends_;
};

// The export's own temporary file, made on the first write: a format that writes
// nothing for an empty list leaves no file at all.
class Target {
public:
    explicit Target(AtomicFile& file) : file_(file) {}
    bool write(std::string_view bytes) {
        if (!file_.isOpen() && !file_.open()) return fail();
        if (!bytes.empty() && !file_.write(bytes)) return fail();
        return true;
    }
    bool made() const { return file_.isOpen(); }
    const std::string& reason() const { return reason_; }

private:
    bool fail() {
        reason_ = file_.error();
        return false;
    }
    AtomicFile& file_;
    std::string reason_;
};

// The firewall formats: the union of the table's ranges, taken before the first
// yield, so it is as stable as the row snapshot.
bool writeUnion(const ExportLayout& layout, const RangeTable& table, Target& target, ExportHost& host) {
    const std::vector<AddressInterval> intervals = unionIntervals(table);
    std::string buf;
    layout.appendUnionHeader(buf, intervals);
    const int interval = progressInterval(layout.format());
    int counter = 0;
    for (std::size_t i = 1; i <= intervals.size(); ++i) {
        layout.appendInterval(buf, i, intervals[i - 1]);
        if (++counter == interval) {
            counter = 0;
            if (!target.write(buf)) return false;
            buf.clear();
            if (!host.progressDue()) continue;
            host.setStatus(progressText(layout.format(), i, intervals.size()));
            host.yield();
        }
    }
    layout.appendUnionTrailer(buf, intervals);
    return target.write(buf);
}

// Writes the whole format; false when the target failed (the reason is in `target`).
bool writeRows(const ExportLayout& layout, const RangeTable& table, Target& target, ExportHost& host) {
    if (layout.writesUnion()) return writeUnion(layout, table, target, host);
    const RowSnapshot rows(table);
    const bool batch = layout.batchesRows();
    std::string buf;
    if (layout.opensBeforeRows()) {
        layout.appendHeader(buf);
        if (!target.write(buf)) return false;
        buf.clear();
    }
    const int interval = progressInterval(layout.format());
    int counter = 0;
    for (std::size_t i = 1; i <= rows.count(); ++i) {
        if (!batch) buf.clear();
        layout.appendRow(buf, i, rows.field(i, 0), rows.field(i, 1), rows.field(i, 2));
        if (!batch && !target.write(buf)) return false;
        if (++counter == interval) {
            counter = 0;
            if (batch) {
                if (!target.write(buf)) return false;
                buf.clear();
            }
            if (!host.progressDue()) continue;
            // Shown before the yield, which is what paints it.
            host.setStatus(progressText(layout.format(), i, table.count()));
            host.yield();
        }
    }
    if (batch && !buf.empty() && !target.write(buf)) return false;
    if (layout.writesAfterRows()) {
        buf.clear();
        layout.appendTrailer(buf, rows.count());
        if (!target.write(buf)) return false;
    }
    return true;
}

std::string idleText(std::size_t count) {
    std::string s = "Status: IDLE  (";
    appendDecimal(s, static_cast<std::int64_t>(count));
    s += " ranges)";
    return s;
}

} // namespace

LocalTime systemLocalTime() {
    const std::time_t now = std::time(nullptr);
    // Everything runs on the one window thread, so the shared result is not raced.
    const std::tm* tm = std::localtime(&now);
    if (!tm) return {};
    return {tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec};
}

std::string exportDateText(const LocalTime& t) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%d-%02d-%02d", t.year, t.month, t.day);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string exportTimeText(const LocalTime& t) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

ExportOutcome exportList(std::string_view formatCode, std::string_view fileName, const RangeTable& table,
                         FileOps& files, ExportHost& host, WriteOptions options) {
    const LocalTime now = host.now();
    const std::string date = exportDateText(now);
    const std::string time = exportTimeText(now);
    host.setStatus("Status: EXPORTING...");
    const std::string path(fileName.substr(0, fileName.find('\0')));

    const std::optional<ExportFormat> format = exportFormatFromCode(formatCode);
    if (!format) {
        // Nothing to write: the old target goes, as before any format is picked.
        removeFile(files, path);
        host.setStatus(idleText(table.count()));
        return ExportOutcome::UnknownFormat;
    }
    // Every export writes its own temporary file and replaces the target only at the
    // end, so a failure, a second export to the same file meanwhile, or a yield that
    // lasts leaves the old target whole.
    AtomicFile file(files, path, options);
    Target target(file);
    bool ok = false;
    std::string reason;
    try {
        ok = writeRows(ExportLayout(*format, date, time), table, target, host);
        if (ok && target.made()) ok = file.commit();
        else if (ok) ok = removeFile(files, path, &reason);   // the format leaves no file for an empty list
        if (reason.empty()) reason = target.reason().empty() ? file.error() : target.reason();
    } catch (const std::bad_alloc&) {
        file.discard();
        ok = false;
        reason = "out of memory";
    }
    if (!ok) {
        host.setStatus("Status: EXPORT FAILED - " + reason);
        return ExportOutcome::Failed;
    }
    host.setStatus(idleText(table.count()));
    return ExportOutcome::Written;
}

} // namespace tq
