#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// Columns of the active table, in the manager's column order.
enum class Column : int { Name = 0, StartIp = 1, EndIp = 2, StartKey = 3, EndKey = 4, Size = 5 };
inline constexpr int kColumnCount = 6;

// Change notifications of the table, in the order a Qt model needs them.
// Positions are 1-based, as everywhere in the table's interface.
class TableListener {
public:
    virtual ~TableListener() = default;
    virtual void beforeReset() {}
    virtual void afterReset() {}
    virtual void beforeInsert(std::size_t /*first*/, std::size_t /*count*/) {}
    virtual void afterInsert() {}
    virtual void beforeRemove(std::size_t /*first*/, std::size_t /*count*/) {}
    virtual void afterRemove() {}
    virtual void beforeReorder() {}
    virtual void afterReorder() {}
    virtual void fieldChanged(std::size_t /*pos*/, Column /*column*/) {}
    virtual void visibleChanged(bool /*visible*/) {}
};

// The one active blocklist table: ordered rows of six text fields, a sort column,
// a sorted flag and a visible flag. Rows keep their texts in one arena and their
// keys as numbers, so sorting and look-ups never build strings per comparison.
class RangeTable {
public:
    RangeTable();
    ~RangeTable();
    RangeTable(const RangeTable&) = delete;
    RangeTable& operator=(const RangeTable&) = delete;

    // --- rows -------------------------------------------------------------
    std::size_t count() const { return mapped_ ? order_.size() : rows_.size(); }
    void clear();
    // Adds an empty row with the given name at position 1 (all other fields empty).
    void addRow(std::string_view name);
    // Adds a complete row at position 1, made from a range as the loaders do:
    // texts as given, keys from the numbers, size key from end - start + 1.
    void addRange(std::string_view name, std::string_view start, std::string_view end,
                  std::int64_t startNumber, std::int64_t endNumber);
    // Same, with the texts and numbers read from the address texts.
    void addRange(std::string_view name, std::string_view start, std::string_view end);
    // Ranges gathered away from the table (on any thread) to be added later.
    class Batch;
    // Adds the batch's ranges [from, to) as addRange would one by one, in one step (one
    // insert for the listeners). The batch's texts are copied on its first use; later
    // calls with the same batch take further ranges of it until it is cleared.
    void appendBatch(Batch& batch, std::size_t from, std::size_t to);
    void removeAt(std::size_t pos);
    // Removes the rows at the given positions (ascending, 1-based) in one pass.
    void removePositions(const std::vector<std::size_t>& ascendingPositions);
    // Capacity hint for a load: about how many rows and text bytes will come.
    void reserve(std::size_t rows, std::size_t textBytes);
    // The text storage reserved but not used yet, [first, second): valid until the
    // storage grows (an append of more text than fits). A loader may write to it, on
    // another thread, to have its pages faulted in before they are needed.
    std::pair<char*, char*> spareTextStorage();
    // Exchanges the rows, sort state and visibility with `other` in one step (one reset
    // for the listeners of each): a table built elsewhere takes the place of these rows
    // without a half-filled moment. Listeners stay with their table.
    void swapRows(RangeTable& other);
    // Makes these rows a copy of `other`'s: rows, their order and the content revision (the
    // sort state, visibility and listeners stay; one reset for the listeners). Reads `other`
    // only, so it may run on another thread while nothing changes `other`. Work away from the window thread sorts
    // or edits the copy while `other` stays in use.
    void copyRowsFrom(const RangeTable& other);
    // Takes the order and sort state of `sortedCopy`, a copy of these rows (copyRowsFrom)
    // whose rows neither side has changed since, only re-sorted: one reorder for the
    // listeners, as a sort here gives. False (and nothing changed) when the rows differ.
    bool takeOrderFrom(RangeTable& sortedCopy);

    // Field text of the row at pos (1-based).
    std::string field(std::size_t pos, Column column) const;
    // Appends the field text to out without allocating for key columns.
    void appendField(std::string& out, std::size_t pos, Column column) const;
    // Name, start and end texts as views into the table (valid until the next change).
    std::string_view text(std::size_t pos, Column column) const;
    void setField(std::size_t pos, Column column, std::string_view value);

    // Numeric readings of the key fields (what the look-up compares).
    std::int64_t startKeyNumber(std::size_t pos) const;
    std::int64_t endKeyNumber(std::size_t pos) const;
    std::int64_t sizeKeyNumber(std::size_t pos) const;

    // --- sort and visibility ----------------------------------------------
    int sortColumn() const { return sortColumn_; }
    // Changing the column while the sorted flag is on sorts at once.
    void setSortColumn(int column);
    bool sorted() const { return sorted_; }
    // Switching the flag on always sorts (also when it was on already).
    void setSorted(bool on);
    bool visible() const { return visible_; }
    void setVisible(bool on);

    // --- look-up ------------------------------------------------------------
    // Name of a range that holds the address text, or "nomatch". Forces the sort
    // to the start key. The view is valid until the table next changes.
    std::string_view findRangeName(std::string_view address);
    // The halving search alone, on the table as it stands (no re-sort, no index):
    // returns the 1-based position found, or 0. `probes` receives every position tested.
    std::size_t halvingPath(std::int64_t target, std::vector<std::int64_t>* probes = nullptr) const;

    // Rises whenever the rows' content changes (not their order): a load, an edit.
    std::uint64_t contentRevision() const { return contentRevision_; }

    // --- listeners ----------------------------------------------------------
    void addListener(TableListener* l);
    void removeListener(TableListener* l);

private:
    // A row as a loaded range usually is: keys within 32 bits, the size key
    // end - start + 1, short address texts. Anything else (edits, odd files) moves
    // the row's fields into an ExtRow and the compact row only points to it.
    struct Row {
        std::uint32_t start;    // start key number (compact rows)
        std::uint32_t end;      // end key number (compact rows)
        std::uint32_t text;     // arena offset of name|start|end, or index into ext_
        std::uint32_t nameLen;
        std::uint16_t startLen;
        std::uint8_t endLen;
        std::uint8_t flags;
    };
    static_assert(sizeof(Row) == 20);
    struct ExtRow;
    enum : std::uint8_t { kExt = 1, kStartKeyText = 2, kEndKeyText = 4, kSizeKeyText = 8 };

    std::size_t phys(std::size_t pos) const {
        const std::size_t i = reversed_ ? count() - pos : pos - 1;
        return mapped_ ? order_[i] : i;
    }
    const Row& rowAt(std::size_t pos) const { return rows_[phys(pos)]; }
    Row& rowAt(std::size_t pos) { return rows_[phys(pos)]; }
    std::string_view rowText(const Row& r, Column c) const;
    void keyTextOf(const Row& r, Column c, char* buf, std::string_view& out) const;
    std::int64_t keyNumberOf(const Row& r, Column c) const;
    std::int64_t startOf(const Row& r) const;
    std::int64_t endOf(const Row& r) const;
    std::uint32_t appendArena(std::string_view a, std::string_view b, std::string_view c);
    void makeExt(Row& r);
    static std::unique_ptr<ExtRow> makeWideRow(std::string_view name, std::string_view start, std::string_view end,
                                               std::int64_t startNumber, std::int64_t endNumber);
    void flipForTopInserts();
    void sortNow();
    void touchContent();
    void touchOrder();
    void buildIndex();
    void buildPieces();

    template <typename F> void notify(F f) {
        for (auto* l : listeners_) f(*l);
    }

    // Rows are stored where they were added; the view order is either the storage
    // order itself or, once sorted or edited, the map order_ (position -> storage
    // index). Sorting then moves four-byte indexes, never the rows. reversed_ reads
    // the order back to front, so adding at position 1 is an append.
    std::vector<Row> rows_;
    std::vector<std::uint32_t> order_;
    bool mapped_ = false;
    bool reversed_ = false;
    struct Arena;
    std::unique_ptr<Arena> arena_;
    std::uint64_t arenaGeneration_ = 0; // rises whenever arena_ is emptied or exchanged
    std::vector<std::unique_ptr<ExtRow>> ext_;
    int sortColumn_ = 3; // start key until the user picks a column
    bool sorted_ = false;
    bool visible_ = true;
    std::uint64_t contentRevision_ = 0;

    // Look-up index over the start-key order: rebuilt only after rows or order changed.
    struct Index;
    std::unique_ptr<Index> index_;
    bool indexValid_ = false;

    std::vector<TableListener*> listeners_;
};

// Ranges made ready for RangeTable::appendBatch: rows and texts as addRange makes them,
// built without touching any table, so several can be filled at once on other threads.
class RangeTable::Batch {
public:
    Batch();
    ~Batch();
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) noexcept;
    // Empties the batch, keeping its storage for the next run of ranges.
    void clear();
    void add(std::string_view name, std::string_view start, std::string_view end, std::int64_t startNumber,
             std::int64_t endNumber);
    std::size_t size() const { return rows_.size(); }
    // Bytes of text the batch's ranges bring into the table.
    std::size_t textBytes() const { return textSize_; }
    // endNumber - startNumber of range i, as the loaders add it up.
    std::int64_t span(std::size_t i) const;

private:
    friend class RangeTable;
    struct Wide; // a range that does not fit a compact row
    std::vector<Row> rows_;   // compact rows: text is an offset into texts_; others: index into wide_
    std::unique_ptr<char[]> texts_;
    std::size_t textSize_ = 0;
    std::size_t textCap_ = 0;
    std::vector<std::unique_ptr<Wide>> wide_;
    // Where texts_ was copied: the table, its arena's generation then, and the offset.
    const RangeTable* placedIn_ = nullptr;
    std::uint64_t placedArena_ = 0;
    std::size_t placedAt_ = 0;
};

} // namespace tq
