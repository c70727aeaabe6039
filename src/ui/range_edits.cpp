/*
 * Imports, adds, splits and de-duplicates rows of a RangeTable and reports progress through a
 * CommandHost. Rows are addressed by view positions counted from 1, so sorting, inserting and
 * removing change what a position means; the larger edits therefore gather positions first and
 * remove or insert rows afterwards. Other code may change the table during host.yield, which is
 * why counts are read again and a scan may restart. An import is importRows followed by endImport,
 * which shows the table again.
 */
#include "ui/range_edits.h"

#include <string>
#include <vector>

#include "core/blocklist_reader.h"
#include "core/ip_address.h"
#include "core/range_line.h"
#include "core/text_util.h"

namespace tq {

std::string excludedStatus(std::size_t rows) {
    std::string s = "Status: IDLE (";
    appendDecimal(s, static_cast<std::int64_t>(rows));
    s += " ranges)";
    return s;
}

std::string idleStatus(std::size_t rows) {
    std::string s = "Status: IDLE  (";
    appendDecimal(s, static_cast<std::int64_t>(rows));
    s += " ranges)";
    return s;
}

// Appends the file's ranges with sorting off and the table hidden. After a successful open it
// returns with the table still in that state, so the caller must follow with endImport. When the
// open fails the table is not hidden, opened stays false and no endImport is needed.
ImportResult importRows(RangeTable& table, const std::filesystem::path& file, std::string_view displayName,
                        int progressLines, CommandHost& host) {
    ImportResult result;
    table.setSorted(false);
    BlocklistReader reader;
    if (!reader.open(file)) {
        std::string text = "Status: Could not open ";
        text += displayName;
        host.setStatus(text);
        result.error = reader.error();
        return result;
    }
    result.opened = true;
    table.setVisible(false);
    host.setStatus("Status: IMPORTING...");
    host.yield();

    // Room for one row per 24 units of the size hint, plus 16: a hint of 24000 reserves 1016 rows.
    table.reserve(reader.textSizeHint() / 24 + 16, reader.textSizeHint());
    std::size_t errors = 0;
    int progress = 0;
    std::string text;
    ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == LineKind::End) break;
        if (p.kind == LineKind::Skip) continue;
        if (p.kind == LineKind::Error)
            ++errors;
        else
            table.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber); // complete before the next yield
        // Error lines count towards progress, skipped ones do not. The counter restarts even when
        // the host wants no update yet, so the host is asked again only after another
        // progressLines lines.
        if (++progress == progressLines) {
            progress = 0;
            if (!host.progressDue()) continue;
            host.yield();
            text.assign("Status: IMPORTING ");
            appendDecimal(text, static_cast<std::int64_t>(table.count()));
            text += "...";
            host.setStatus(text);
        }
    }
    reader.close();
    // This is the whole table's count, so rows present before the import are included.
    result.rows = table.count();
    result.errors = errors;
    result.error = reader.error();
    return result;
}

void endImport(RangeTable& table, const ImportResult& read, CommandHost& host, bool sort) {
    table.setVisible(true);
    if (sort) table.setSorted(true);
    host.yield();
    std::string text = idleStatus(table.count());
    if (read.errors > 0) {
        text += " (Import errors: ";
        appendDecimal(text, static_cast<std::int64_t>(read.errors));
        text += ')';
    }
    host.setStatus(text);
    host.yield();
}

ImportResult importBlocklist(RangeTable& table, const std::filesystem::path& file, std::string_view displayName,
                             int progressLines, CommandHost& host) {
    ImportResult result = importRows(table, file, displayName, progressLines, host);
    if (!result.opened) return result;
    endImport(table, result, host);
    // endImport yields, so the count may differ from the one importRows took.
    result.rows = table.count();
    return result;
}

bool addNewRange(RangeTable& table, std::string_view name, std::string_view firstText, std::string_view lastText) {
    const std::int64_t first = parseAddress(firstText);
    const std::int64_t last = parseAddress(lastText);
    // A range ending at 0 is refused, and so is one whose end lies before its start; a single
    // address, with both equal, passes and gets size 0.
    if (!(last > 0 && last >= first)) return false;
    table.addRange(name, firstText, lastText, first, last);
    // This dialog writes the size as a plain number, one less than the loaders' size.
    table.setField(1, Column::Size, decimal(last - first));
    // Off and then on, so the table goes through the change to sorted even when it was sorted
    // before the call.
    table.setSorted(false);
    table.setSorted(true);
    return true;
}

// Takes the address a out of every range that holds it. With a = 15, the range 10 to 20 becomes 10
// to 14 and a new row 16 to 20, both with size text 4. A range starting or ending at a is
// shortened by one address, and a range of a alone is removed.
void excludeAddress(RangeTable& table, std::int64_t a) {
    // Every row that holds the address now, by its address texts, in view order.
    const std::size_t n = table.count();
    std::vector<std::size_t> holders;
    for (std::size_t pos = 1; pos <= n; ++pos) {
        const std::int64_t first = parseAddress(table.text(pos, Column::StartIp));
        if (first > a) continue;
        if (a <= parseAddress(table.text(pos, Column::EndIp))) holders.push_back(pos);
    }

    struct Piece {
        std::string name;
        std::int64_t last;
    };
    std::vector<Piece> pieces;
    std::vector<std::size_t> drops;
    // Positions stay put until the removals and inserts below.
    for (const std::size_t pos : holders) {
        const std::int64_t first = parseAddress(table.text(pos, Column::StartIp));
        const std::int64_t last = parseAddress(table.text(pos, Column::EndIp));
        if (first == a && a == last) {
            drops.push_back(pos);
        } else if (first == a) {
            // Key, address text and size describe the same range, so each branch writes all three
            // together.
            table.setField(pos, Column::StartKey, keyText(a + 1));
            table.setField(pos, Column::StartIp, addressText(a + 1));
            table.setField(pos, Column::Size, keyText(last - (a + 1)));
        } else if (a == last) {
            table.setField(pos, Column::EndKey, keyText(a - 1));
            table.setField(pos, Column::EndIp, addressText(a - 1));
            table.setField(pos, Column::Size, keyText(a - 1 - first));
        } else {
            // The name is copied and the old end kept now, because the second half is inserted
            // only after the removals.
            pieces.push_back({std::string(table.text(pos, Column::Name)), last});
            table.setField(pos, Column::EndKey, keyText(a - 1));
            table.setField(pos, Column::EndIp, addressText(a - 1));
            table.setField(pos, Column::Size, keyText(a - 1 - first));
        }
    }

    // A few rows go one by one (the view keeps its selection); many in one compaction.
    if (drops.size() <= 16) {
        // drops is in ascending order, so removing from the back leaves the positions still to be
        // removed unchanged.
        for (auto it = drops.rbegin(); it != drops.rend(); ++it) table.removeAt(*it);
    } else {
        table.removePositions(drops);
    }

    if (pieces.empty()) return;
    // Reached only when a range was split; the table then ends up sorted, whatever it was before.
    table.setSorted(false);
    for (const Piece& p : pieces) {
        table.addRange(p.name, addressText(a + 1), addressText(p.last), a + 1, p.last);
        // Sorting is off here, and the row just added is taken to be at position 1.
        table.setField(1, Column::Size, keyText(p.last - (a + 1)));
    }
    table.setSorted(true);
}

namespace {

// Whether a changes the table's rows or their order while the owner yields.
class ChangeWatch final : public TableListener {
public:
    // Registers for as long as the object lives, so every way out of the owner's scope unhooks it.
    // Copying is barred because a copy would unregister itself without ever having been added.
    explicit ChangeWatch(RangeTable& t) : table_(t) { table_.addListener(this); }
    ~ChangeWatch() override { table_.removeListener(this); }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    bool changed = false;

private:
    void afterReset() override { changed = true; }
    void afterInsert() override { changed = true; }
    void afterRemove() override { changed = true; }
    void afterReorder() override { changed = true; }
    void fieldChanged(std::size_t, Column) override { changed = true; }
    RangeTable& table_;
};

// Equal key texts. Keys whose text is the key form of their number compare as
// numbers; any other key text (kept by the table as it was written) as text.
bool sameKey(const RangeTable& t, std::size_t a, std::size_t b, Column c) {
    const std::string_view ta = t.text(a, c), tb = t.text(b, c);
    // Two empty texts mean the numbers decide, except when both are 0: that can stand for a
    // missing key as well as a real 0, so the full field texts are compared instead.
    if (ta.empty() && tb.empty()) {
        const std::int64_t na = c == Column::StartKey ? t.startKeyNumber(a) : t.endKeyNumber(a);
        const std::int64_t nb = c == Column::StartKey ? t.startKeyNumber(b) : t.endKeyNumber(b);
        if (na != nb) return false;
        if (na != 0) return true;
        // 0 may also be an empty key text.
    }
    return t.field(a, c) == t.field(b, c);
}

} // namespace

// Drops a row when the next one has the same start and end keys; names are not compared. Sorting
// by start key brings equal starts together. The last row of an equal run stays: of three equal
// rows at 1, 2 and 3, the first two go.
std::size_t removeDuplicates(RangeTable& table, CommandHost& host) {
    ChangeWatch watch(table);
    std::vector<std::size_t> drops;
    std::size_t removed = 0;
    std::string text;
    bool again = true;
    while (again) {
        again = false;
        table.setSortColumn(static_cast<int>(Column::StartKey));
        table.setSorted(false);
        table.setSorted(true);
        // Cleared after the sorting above, whose own notifications would otherwise look like a
        // change by someone else.
        watch.changed = false;
        drops.clear();
        removed = 0;
        const std::size_t n = table.count();
        int progress = 0;
        // Comparing k with k + 1 is the comparison of the row left at the scan's
        // place with the one after it: removing k leaves k + 1 in its place.
        for (std::size_t k = 1; k < n; ++k) {
            if (++progress == kDuplicateProgressComparisons) {
                progress = 0;
                if (host.progressDue()) {
                    text.assign("Status: SCANNING... (Removed ");
                    appendDecimal(text, static_cast<std::int64_t>(removed));
                    text += " Duplicates - ";
                    appendDecimal(text, static_cast<std::int64_t>(n - k));
                    text += " Remaining)";
                    host.setStatus(text);
                    host.yield();
                    // The gathered positions and n belong to the table as it was before the yield,
                    // so after any change they are thrown away and the sort and scan start over.
                    if (watch.changed) {
                        // Nothing has been removed yet: scan the table as it now is.
                        again = true;
                        break;
                    }
                }
            }
            if (sameKey(table, k, k + 1, Column::StartKey) && sameKey(table, k, k + 1, Column::EndKey)) {
                drops.push_back(k);
                ++removed;
            }
        }
    }
    // The removal waits until a scan has run through undisturbed, with no yield between its last
    // check and this call, so the positions still fit the rows.
    if (!drops.empty()) table.removePositions(drops);
    host.setStatus(idleStatus(table.count()));
    return removed;
}

} // namespace tq
