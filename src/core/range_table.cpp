/*
 * Stores ranges as compact 32-bit rows with their texts in one shared arena, moves rows that do
 * not fit or have edited keys into separate records, and finds the name of a row that holds an
 * address. A view position leads to a stored row through an optional order list and a reversed
 * flag, so sorting or removing one row leaves the row data in place. Changes mark the index stale
 * and tell the listeners. findRangeName first brings the table into start key order, then rebuilds
 * the index if it is stale, and only then searches.
 */
#include "core/range_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <thread>
#include <utility>

#include "core/ip_address.h"
#include "core/large_pages.h"
#include "core/text_sort.h"
#include "core/text_util.h"

namespace tq {

namespace {
constexpr std::string_view kNoMatch = "nomatch";
// Largest number of ten decimal digits. sortNow compares key columns by number only while all
// values lie between 0 and this; otherwise it compares the key texts.
constexpr std::int64_t kMaxKeyNumber = 9999999999;

// Stable LSD radix sort of (key << 32 | index) words by their upper bits, between a
// and the scratch tmp (neither needs zero-filling); returns the one that holds the result.
std::uint64_t* radixSortHigh(std::uint64_t* a, std::uint64_t* tmp, std::size_t n, unsigned keyBits) {
    constexpr unsigned kDigit = 11;
    constexpr std::uint64_t kMask = (1u << kDigit) - 1;
    if (keyBits == 0 || n < 2) return a;
    // Rounded up: a 32-bit key takes (32 + 10) / 11 = 3 passes of 2048 counters each.
    const unsigned passes = (keyBits + kDigit - 1) / kDigit;
    // All digit counts in one pass over the words.
    std::vector<std::size_t> counts(static_cast<std::size_t>(passes) << kDigit);
    // The passes only move words around, so the digit counts taken here hold for every later pass
    // as well.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t w = a[i];
        for (unsigned p = 0; p < passes; ++p) ++counts[(p << kDigit) + ((w >> (32 + p * kDigit)) & kMask)];
    }
    for (unsigned p = 0; p < passes; ++p) {
        const unsigned shift = 32 + p * kDigit;
        std::size_t* c = counts.data() + (static_cast<std::size_t>(p) << kDigit);
        // A skipped pass does not swap the arrays, so the result can end in either one. That is
        // why the pointer is returned and callers compare it with their own.
        if (c[(a[0] >> shift) & kMask] == n) continue; // one digit value: nothing moves
        std::size_t sum = 0;
        // Turns the counts into the first output slot of each digit. Words are then placed in
        // input order, which keeps equal digits in the order the earlier passes gave them; without
        // that the passes would undo each other.
        for (std::size_t d = 0; d <= kMask; ++d) {
            const std::size_t t = c[d];
            c[d] = sum;
            sum += t;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t w = a[i];
            tmp[c[(w >> shift) & kMask]++] = w;
        }
        std::swap(a, tmp);
    }
    return a;
}

// Stable sort of one bucket's words by their low `bits` key bits (bits <= 24) in two
// passes through the scratch tmp: the result is back in a.
void sortBucketLow(std::uint64_t* a, std::uint64_t* tmp, std::size_t n, unsigned bits) {
    // The wider half goes to d2: 5 bits split into 2 and 3, and the limit of 24 into 12 and 12,
    // which is what the two counter arrays have room for.
    const unsigned d1 = bits / 2, d2 = bits - d1;
    std::uint32_t c1[1u << 12], c2[1u << 12];
    // Only the counters in use are cleared, so a small number of bits costs little on the many
    // buckets sorted this way.
    std::fill_n(c1, 1u << d1, 0u);
    std::fill_n(c2, 1u << d2, 0u);
    const std::uint64_t m1 = (1u << d1) - 1, m2 = (1u << d2) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        ++c1[(a[i] >> 32) & m1];
        ++c2[(a[i] >> (32 + d1)) & m2];
    }
    std::uint32_t sum = 0;
    // exchange stores the running sum and hands back the old count, so counts 3, 0, 2 become the
    // start slots 0, 3, 3.
    for (std::size_t d = 0; d <= m1; ++d) sum += std::exchange(c1[d], sum);
    sum = 0;
    for (std::size_t d = 0; d <= m2; ++d) sum += std::exchange(c2[d], sum);
    // The low half goes first, out to tmp, then the high half, back into a. Two passes bring the
    // words home without a copy.
    for (std::size_t i = 0; i < n; ++i) tmp[c1[(a[i] >> 32) & m1]++] = a[i];
    for (std::size_t i = 0; i < n; ++i) a[c2[(tmp[i] >> (32 + d1)) & m2]++] = tmp[i];
}

// Fills out[0 .. n) with (key << 32 | i) for i in 0 .. n, sorted stably by key, where
// keyOf(i) < 2^keyBits. Big arrays are spread by their top eight key bits as the words
// are made, then each bucket (small enough to stay in the cache) is sorted on its own,
// the buckets shared between two threads: one array of words and little scratch.
template <typename KeyOf>
void sortWordsByKey(std::uint64_t* out, std::size_t n, unsigned keyBits, KeyOf keyOf) {
    // Short keys and small arrays take the plain radix sort with a scratch as big as the array;
    // its result is copied back when it ends in the scratch. The path below takes eight bits off
    // the key, so it needs more than that.
    if (keyBits <= 12 || n < (1u << 16) || n > 0xFFFFFFFFu) {
        for (std::size_t i = 0; i < n; ++i) out[i] = (static_cast<std::uint64_t>(keyOf(i)) << 32) | i;
        auto tmp = std::make_unique_for_overwrite<std::uint64_t[]>(n);
        const std::uint64_t* r = radixSortHigh(out, tmp.get(), n, keyBits);
        if (r != out) std::copy(r, r + n, out);
        return;
    }
    constexpr unsigned kTop = 8;
    // Key bits left to sort inside a bucket: 24 for a 32-bit key, which is the most sortBucketLow
    // takes, and 12 for a 20-bit key.
    const unsigned low = std::min(keyBits - kTop, 24u);
    const unsigned shift = keyBits - kTop;
    std::size_t start[(1u << kTop) + 1] = {};
    // Counting one slot up makes the sums below give start[d] as the first word of bucket d and
    // start[256] as n, so a bucket's size is the difference of two neighbours. keyOf is called
    // twice for each index and must give the same key both times.
    for (std::size_t i = 0; i < n; ++i) ++start[((keyOf(i) >> shift) & 0xFFu) + 1];
    for (unsigned d = 1; d <= (1u << kTop); ++d) start[d] += start[d - 1];
    {
        std::size_t at[1u << kTop];
        // The writing positions move on a copy, since start is still needed as the bucket bounds.
        std::copy_n(start, 1u << kTop, at);
        // Indexes are handed out in rising order, so equal keys enter their bucket in their old
        // order and the stable bucket sort keeps it.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t k = keyOf(i);
            out[at[(k >> shift) & 0xFFu]++] = (static_cast<std::uint64_t>(k) << 32) | i;
        }
    }
    std::size_t biggest = 0;
    for (unsigned d = 0; d < (1u << kTop); ++d) biggest = std::max(biggest, start[d + 1] - start[d]);
    auto sortBuckets = [&](unsigned from, unsigned to) {
        // One scratch for each call, as large as the biggest bucket: it serves all buckets of that
        // call and is not shared with the other thread.
        auto scratch = std::make_unique_for_overwrite<std::uint64_t[]>(biggest);
        for (unsigned b = from; b < to; ++b) {
            const std::size_t lo = start[b], cnt = start[b + 1] - lo;
            if (cnt > 1) sortBucketLow(out + lo, scratch.get(), cnt, low);
        }
    };
    // Two halves by word count.
    unsigned mid = 0;
    while (mid < (1u << kTop) && start[mid] < n / 2) ++mid;
    // mid is the first bucket that starts at or after half of the words. The two threads work on
    // separate parts of out and only read start and biggest, so they need no lock; join comes
    // before out is used again.
    if (n >= (1u << 18) && std::thread::hardware_concurrency() > 1) {
        std::thread other(sortBuckets, mid, 1u << kTop);
        sortBuckets(0, mid);
        other.join();
    } else {
        sortBuckets(0, 1u << kTop);
    }
}

// The same sort for a whole vector, with the result back in v whichever array the passes ended in.
void radixSortHigh(std::vector<std::uint64_t>& v, unsigned keyBits) {
    auto tmp = std::make_unique_for_overwrite<std::uint64_t[]>(v.size());
    const std::uint64_t* out = radixSortHigh(v.data(), tmp.get(), v.size(), keyBits);
    if (out != v.data()) std::copy(out, out + v.size(), v.data());
}

} // namespace

// Text store of the compact rows: one growing buffer, never zero-filled.
struct RangeTable::Arena {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t cap = 0;
    ~Arena() { std::free(data); }
    // Growing may move the buffer, which ends every view and pointer into it. Rows therefore keep
    // offsets, not pointers.
    void reserve(std::size_t want) {
        if (want <= cap) return;
        // A failed realloc leaves the old block alone, so the throw loses no text.
        void* p = std::realloc(data, want);
        if (p == nullptr) throw std::bad_alloc();
        data = static_cast<char*>(p);
        cap = want;
    }
    void clear() {
        std::free(data);
        data = nullptr;
        size = cap = 0;
    }
};

// A row in full form, reached when its kExt flag is set; Row::text is then an index into ext_
// instead of an arena offset. The three keys are separate numbers here, so the size need not
// follow from start and end.
struct RangeTable::ExtRow {
    std::string texts[kColumnCount]; // key texts only where they are not the key form of the number
    std::int64_t startKey = 0;
    std::int64_t endKey = 0;
    std::int64_t sizeKey = 0;
};

// Two ways to look up an address, both built by buildIndex. The sorted starts with their running
// maximum end tell whether any row holds a number, for keys of any width. The pieces name a lone
// holder at once but exist only when all keys fit in 32 bits.
struct RangeTable::Index {
    // Set when any start or end lies outside 0..2^32-1. The 64-bit arrays are then filled instead
    // of the 32-bit ones.
    bool wide = false;
    // Starts in rising order, and at the same index the largest end among the rows up to and
    // including it.
    std::vector<std::uint32_t> start32, maxEnd32;

    // The address space cut where any range starts or ends, each piece knowing who
    // holds it: nobody, exactly one row (then every search answers that row), or
    // several (then the halving path decides). Pieces are kept eight to a cache line.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // The table stops at 0xFFFFFFFE rows, so the highest storage index is 0xFFFFFFFD and neither
    // mark can be taken for a row.
    static constexpr std::uint32_t kMany = 0xFFFFFFFEu;
    struct alignas(64) Block {
        std::uint32_t from[8]; // first address of each piece (the last block repeats its last piece)
        std::uint32_t who[8];  // kNone, kMany, or the storage index of the holder
    };
    std::vector<Block> blocks;
    // The same values as from[0] in the blocks, packed together so that the halving search touches
    // less memory.
    std::vector<std::uint32_t> blockFrom; // first address of each block
    std::vector<std::uint32_t> firstBlock; // per top 16 address bits: first block starting in or after it
    bool pieces = false;

    static constexpr unsigned kTopShift = 16; // the top 16 address bits pick a bucket

    std::uint32_t piece(std::uint32_t t) const {
        // Last block starting at or before t: among the few that start in t's bucket
        // (or the one before it), then the last piece in that block.
        if (blockFrom.empty() || t < blockFrom[0]) return kNone;
        // firstBlock[h] counts the blocks starting below this bucket, so the one before it may
        // reach into the bucket and is included as lo. hi is exclusive. Block 0 starts at or
        // before t, so hi is at least 1 and the search has a block to look at.
        const std::uint32_t h = t >> kTopShift;
        const std::uint32_t lo = firstBlock[h] ? firstBlock[h] - 1 : 0;
        const std::uint32_t hi = firstBlock[h + 1];
        std::size_t bi;
        if (hi - lo <= 4) {
            bi = hi - 1;
            while (bi > lo && blocks[bi].from[0] > t) --bi;
        } else {
            // base[0] <= t holds at every step: lo is either block 0 or a block from below the
            // bucket. The loop narrows down to the last block for which that is true.
            const std::uint32_t* base = blockFrom.data() + lo;
            std::size_t n = hi - lo;
            while (n > 1) {
                const std::size_t half = n / 2;
                base = (base[half] <= t) ? base + half : base;
                n -= half;
            }
            bi = static_cast<std::size_t>(base - blockFrom.data());
        }
        const Block& b = blocks[bi];
        unsigned k = 0;
        // The starts rise, so counting those at or before t gives the index of the last one, with
        // no early exit. In the last block the count may land on a repeated piece, which names the
        // same holder.
        for (unsigned j = 1; j < 8; ++j) k += b.from[j] <= t ? 1u : 0u;
        return b.who[k];
    }

    std::vector<std::int64_t> start64, maxEnd64;
    std::vector<std::uint32_t> argmax; // 0-based logical position of the row with that maximum

    // 0-based logical position of a row holding target, or -1.
    std::int64_t find(std::int64_t target) const {
        std::size_t n = wide ? start64.size() : start32.size();
        if (n == 0) return -1;
        // Of the rows starting at or before target, the one with the largest end holds it if any
        // does. With rows 1..100 and 5..6 and target 50, both starts count, the maximum end is
        // 100, and argmax leads to the first row though the second starts closer.
        std::size_t i; // number of starts <= target
        if (wide) {
            i = static_cast<std::size_t>(std::upper_bound(start64.begin(), start64.end(), target) - start64.begin());
            if (i == 0 || maxEnd64[i - 1] < target) return -1;
        } else {
            // All keys fit in 32 bits here, so no row can hold such a target, and the cast below
            // would turn it into another address.
            if (target < 0 || target > 0xFFFFFFFFll) return -1;
            const auto t = static_cast<std::uint32_t>(target);
            const std::uint32_t* base = start32.data();
            // Branch-free upper bound.
            while (n > 1) {
                const std::size_t half = n / 2;
                base = (base[half] <= t) ? base + half : base;
                n -= half;
            }
            // The loop stops at the last start at or before t, or at the first start when all are
            // beyond t. The added 1 tells these apart and turns the index into a count.
            i = static_cast<std::size_t>(base - start32.data()) + (*base <= t ? 1 : 0);
            if (i == 0 || maxEnd32[i - 1] < t) return -1;
        }
        return argmax[i - 1];
    }
};

RangeTable::RangeTable() : arena_(std::make_unique<Arena>()), index_(std::make_unique<Index>()) {}
// Defined here, where Arena, Index and ExtRow are complete types, as the unique_ptr members need
// for deleting them.
RangeTable::~RangeTable() = default;

void RangeTable::addListener(TableListener* l) { listeners_.push_back(l); }
void RangeTable::removeListener(TableListener* l) {
    // Drops every entry of l, so a listener added twice is gone after one call.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

// For changes to what rows hold or which rows there are. The new revision makes takeOrderFrom
// refuse an order worked out for the older content.
void RangeTable::touchContent() {
    ++contentRevision_;
    indexValid_ = false;
}
// For a new order of the same rows: the index holds logical positions and must be rebuilt, but the
// revision stays, so copies still count as having the same content.
void RangeTable::touchOrder() { indexValid_ = false; }

void RangeTable::reserve(std::size_t rows, std::size_t textBytes) {
    // Sized once for the whole load: no copies while it grows, and (where the
    // platform offers them) large pages, so filling them costs few page faults.
    const bool rowsMove = rows_.capacity() < rows_.size() + rows;
    rows_.reserve(rows_.size() + rows);
    // Asked only when the storage is new, and only for the part not yet filled.
    if (rowsMove) adviseLargePages(rows_.data() + rows_.size(), (rows_.capacity() - rows_.size()) * sizeof(Row));
    const bool arenaMoves = arena_->cap < arena_->size + textBytes;
    arena_->reserve(arena_->size + textBytes);
    if (arenaMoves) adviseLargePages(arena_->data + arena_->size, arena_->cap - arena_->size);
}

// The unfilled tail of the arena, from its current end to its capacity. It is not claimed: the
// next append writes over it, and growing the arena ends the pointers.
std::pair<char*, char*> RangeTable::spareTextStorage() {
    if (arena_->data == nullptr) return {nullptr, nullptr};
    return {arena_->data + arena_->size, arena_->data + arena_->cap};
}

void RangeTable::clear() {
    notify([](TableListener& l) { l.beforeReset(); });
    // Swapping with an empty vector gives the memory back, which clear() on the vector would not
    // do.
    std::vector<Row>().swap(rows_);
    std::vector<std::uint32_t>().swap(order_);
    mapped_ = false;
    ext_.clear();
    arena_->clear();
    // A Batch remembers the generation it was copied into; the new number makes it copy its texts
    // again instead of pointing into the emptied arena.
    ++arenaGeneration_;
    reversed_ = false;
    touchContent();
    notify([](TableListener& l) { l.afterReset(); });
}

void RangeTable::swapRows(RangeTable& other) {
    // Swapping with itself would only tell the listeners twice.
    if (&other == this) return;
    notify([](TableListener& l) { l.beforeReset(); });
    other.notify([](TableListener& l) { l.beforeReset(); });
    rows_.swap(other.rows_);
    order_.swap(other.order_);
    std::swap(mapped_, other.mapped_);
    std::swap(reversed_, other.reversed_);
    arena_.swap(other.arena_);
    // Both tables now have another arena under the same Batch records, so texts placed before the
    // swap no longer count as present in either. Listeners stay with their own table, which is why
    // both sets get a reset.
    ++arenaGeneration_;
    ++other.arenaGeneration_;
    ext_.swap(other.ext_);
    std::swap(sortColumn_, other.sortColumn_);
    std::swap(sorted_, other.sorted_);
    std::swap(visible_, other.visible_);
    touchContent();
    other.touchContent();
    other.notify([](TableListener& l) { l.afterReset(); });
    notify([](TableListener& l) { l.afterReset(); });
}

void RangeTable::copyRowsFrom(const RangeTable& other) {
    if (&other == this) return;
    notify([](TableListener& l) { l.beforeReset(); });
    rows_ = other.rows_;
    order_ = other.order_;
    mapped_ = other.mapped_;
    reversed_ = other.reversed_;
    // Rows hold arena offsets and indexes into ext_, so copying the bytes and the records in the
    // same order keeps every row valid without patching it.
    arena_->clear();
    arena_->reserve(other.arena_->size);
    if (other.arena_->size > 0) std::memcpy(arena_->data, other.arena_->data, other.arena_->size);
    arena_->size = other.arena_->size;
    ext_.clear();
    ext_.reserve(other.ext_.size());
    // Each ExtRow has one owner, so the copy needs records of its own; later edits in one table
    // then leave the other alone.
    for (const auto& e : other.ext_) ext_.push_back(std::make_unique<ExtRow>(*e));
    // Taking over the revision marks the two tables as having the same content, which lets
    // takeOrderFrom accept the copy's order later. The sort column and the sorted flag stay this
    // table's own.
    contentRevision_ = other.contentRevision_;
    indexValid_ = false;
    notify([](TableListener& l) { l.afterReset(); });
}

bool RangeTable::takeOrderFrom(RangeTable& sortedCopy) {
    // Order entries are indexes into the stored rows and mean the same row in both tables only
    // while neither content changed since the copy. A refusal returns false and leaves both tables
    // untouched.
    if (&sortedCopy == this || sortedCopy.contentRevision_ != contentRevision_ ||
        sortedCopy.rows_.size() != rows_.size())
        return false;
    notify([](TableListener& l) { l.beforeReorder(); });
    // The orders are exchanged, so the copy ends up with the old order of this table. The mapped
    // and reversed flags tell how to read the order and must move with it.
    order_.swap(sortedCopy.order_);
    std::swap(mapped_, sortedCopy.mapped_);
    std::swap(reversed_, sortedCopy.reversed_);
    sortColumn_ = sortedCopy.sortColumn_;
    sorted_ = sortedCopy.sorted_;
    touchOrder();
    sortedCopy.touchOrder();
    notify([](TableListener& l) { l.afterReorder(); });
    return true;
}

std::uint32_t RangeTable::appendArena(std::string_view a, std::string_view b, std::string_view c) {
    // The three texts are stored back to back under one offset; the row's lengths tell them apart.
    // None of them may point into the arena itself, since growing it can move the bytes before
    // they are copied.
    const std::size_t need = a.size() + b.size() + c.size();
    if (arena_->size + need > arena_->cap) {
        // Doubling keeps the number of moves low as rows arrive one by one. With a capacity of
        // 65536 and 200000 bytes needed, want goes from 131072 to 262144.
        std::size_t want = std::max<std::size_t>(arena_->cap * 2, 1u << 16);
        while (want < arena_->size + need) want *= 2;
        arena_->reserve(want);
    }
    // Rows store the offset in 32 bits.
    if (arena_->size + need > 0xFFFFFFFFull) throw std::bad_alloc();
    const auto off = static_cast<std::uint32_t>(arena_->size);
    char* p = arena_->data + arena_->size;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    p += a.size();
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
    if (!c.empty()) std::memcpy(p, c.data(), c.size());
    arena_->size += need;
    return off;
}

namespace {
// Whether a range fits a compact row (keys within 32 bits, short address texts).
bool fitsCompact(std::string_view name, std::string_view start, std::string_view end, std::int64_t startNumber,
                 std::int64_t endNumber) {
    // The limits are the widths of the row's fields: 32 bits for the numbers and the name length,
    // 16 for the start text and 8 for the end text. A start beyond its end still fits.
    return startNumber >= 0 && startNumber <= 0xFFFFFFFFll && endNumber >= 0 && endNumber <= 0xFFFFFFFFll &&
           start.size() <= 0xFFFFu && end.size() <= 0xFFu && name.size() <= 0xFFFFFFFFu;
}
} // namespace

std::unique_ptr<RangeTable::ExtRow> RangeTable::makeWideRow(std::string_view name, std::string_view start,
                                                            std::string_view end, std::int64_t startNumber,
                                                            std::int64_t endNumber) {
    std::int64_t size = 0;
    // Both ends count, so 10..20 has size 11. The numbers can be any 64-bit values, and a
    // difference that does not fit gives size 0.
    if (__builtin_sub_overflow(endNumber, startNumber, &size) || __builtin_add_overflow(size, 1, &size)) size = 0;
    auto ext = std::make_unique<ExtRow>();
    ext->texts[0] = name;
    ext->texts[1] = start;
    ext->texts[2] = end;
    // Keys hold the numeric reading of their ten-character text.
    ext->startKey = keyValue(keyText(startNumber));
    ext->endKey = keyValue(keyText(endNumber));
    ext->sizeKey = keyValue(keyText(size));
    return ext;
}

// The row is stored last and shows at position 1, because the table is read backwards from the
// first insert on. Ranges added one after the other therefore appear with the newest on top.
void RangeTable::addRange(std::string_view name, std::string_view start, std::string_view end,
                          std::int64_t startNumber, std::int64_t endNumber) {
    Row r{};
    if (fitsCompact(name, start, end, startNumber, endNumber)) {
        r.start = static_cast<std::uint32_t>(startNumber);
        r.end = static_cast<std::uint32_t>(endNumber);
        r.text = appendArena(name, start, end);
        r.nameLen = static_cast<std::uint32_t>(name.size());
        r.startLen = static_cast<std::uint16_t>(start.size());
        r.endLen = static_cast<std::uint8_t>(end.size());
    } else {
        r.flags = kExt;
        r.text = static_cast<std::uint32_t>(ext_.size());
        ext_.push_back(makeWideRow(name, start, end, startNumber, endNumber));
    }
    // Keeps storage indexes below the kMany and kNone marks of the index.
    if (rows_.size() >= 0xFFFFFFFEu) throw std::bad_alloc();
    notify([](TableListener& l) { l.beforeInsert(1, 1); });
    flipForTopInserts();
    // With an order list in use the new row must be listed too; appended to the reversed list it
    // comes first in the view.
    if (mapped_) order_.push_back(static_cast<std::uint32_t>(rows_.size()));
    rows_.push_back(r);
    touchContent();
    notify([](TableListener& l) { l.afterInsert(); });
}

// Rows A B C in view order are stored as C B A and read from the back; appending D gives C B A D,
// which reads D A B C. The reversal costs one pass over the rows, and later inserts find reversed_
// already set.
void RangeTable::flipForTopInserts() {
    // One flip makes every later insert at the top an append.
    if (mapped_) {
        // Only the list is turned around; the stored rows stay where they are, so its indexes keep
        // their meaning.
        if (!reversed_) std::reverse(order_.begin(), order_.end());
    } else if (!reversed_) {
        std::reverse(rows_.begin(), rows_.end());
    }
    reversed_ = true;
}

// A range that fits no compact row, kept as given until appendBatch makes the table's own record
// from it.
struct RangeTable::Batch::Wide {
    std::string name, start, end;
    std::int64_t startNumber = 0;
    std::int64_t endNumber = 0;
};

// Out of line because Wide is complete only here, and the batch's records are deleted through
// unique_ptr.
RangeTable::Batch::Batch() = default;
RangeTable::Batch::~Batch() = default;
RangeTable::Batch::Batch(Batch&&) noexcept = default;
RangeTable::Batch& RangeTable::Batch::operator=(Batch&&) noexcept = default;

void RangeTable::Batch::clear() {
    rows_.clear();
    textSize_ = 0;
    wide_.clear();
    // Makes the next appendBatch copy the new texts, even into the same table. The text buffer
    // itself is kept for reuse.
    placedIn_ = nullptr;
}

void RangeTable::Batch::add(std::string_view name, std::string_view start, std::string_view end,
                            std::int64_t startNumber, std::int64_t endNumber) {
    // Works like addRange but writes only to the batch, with no listener and no table involved, so
    // separate batches can be filled on separate threads.
    Row r{};
    if (fitsCompact(name, start, end, startNumber, endNumber)) {
        const std::size_t need = name.size() + start.size() + end.size();
        if (textSize_ + need > textCap_) {
            // Grown by copying into storage that is not zero-filled first.
            std::size_t want = std::max<std::size_t>(textCap_ * 2, 1u << 16);
            while (want < textSize_ + need) want *= 2;
            auto bigger = std::make_unique_for_overwrite<char[]>(want);
            if (textSize_ > 0) std::memcpy(bigger.get(), texts_.get(), textSize_);
            texts_ = std::move(bigger);
            textCap_ = want;
        }
        if (textSize_ + need > 0xFFFFFFFFull) throw std::bad_alloc();
        char* p = texts_.get() + textSize_;
        if (!name.empty()) std::memcpy(p, name.data(), name.size());
        p += name.size();
        if (!start.empty()) std::memcpy(p, start.data(), start.size());
        p += start.size();
        if (!end.empty()) std::memcpy(p, end.data(), end.size());
        r.start = static_cast<std::uint32_t>(startNumber);
        r.end = static_cast<std::uint32_t>(endNumber);
        // Counted from the start of the batch's own texts; appendBatch adds the place where they
        // land in the arena.
        r.text = static_cast<std::uint32_t>(textSize_);
        r.nameLen = static_cast<std::uint32_t>(name.size());
        r.startLen = static_cast<std::uint16_t>(start.size());
        r.endLen = static_cast<std::uint8_t>(end.size());
        textSize_ += need;
    } else {
        auto w = std::make_unique<Wide>();
        w->name = name;
        w->start = start;
        w->end = end;
        w->startNumber = startNumber;
        w->endNumber = endNumber;
        r.flags = kExt;
        r.text = static_cast<std::uint32_t>(wide_.size());
        wide_.push_back(std::move(w));
    }
    rows_.push_back(r);
}

// The distance from start to end, one less than the size: 10 for 10..20. It is negative when the
// start lies beyond the end.
std::int64_t RangeTable::Batch::span(std::size_t i) const {
    const Row& r = rows_[i];
    if (r.flags & kExt) {
        const Wide& w = *wide_[r.text];
        return w.endNumber - w.startNumber;
    }
    return static_cast<std::int64_t>(r.end) - static_cast<std::int64_t>(r.start);
}

void RangeTable::appendBatch(Batch& batch, std::size_t from, std::size_t to) {
    to = std::min(to, batch.rows_.size());
    // An empty part returns before the listeners hear of an insert and before any text is copied.
    if (from >= to) return;
    // A batch may be added in several parts. The first call copies all its texts, and the later
    // ones find table and generation unchanged and only add rows.
    if (batch.placedIn_ != this || batch.placedArena_ != arenaGeneration_) {
        // All the batch's texts at once: rows taken later point into the same copy
        // (copied again if the arena was emptied or exchanged meanwhile).
        if (arena_->size + batch.textSize_ > 0xFFFFFFFFull) throw std::bad_alloc();
        if (arena_->size + batch.textSize_ > arena_->cap) {
            std::size_t want = std::max<std::size_t>(arena_->cap * 2, 1u << 16);
            while (want < arena_->size + batch.textSize_) want *= 2;
            arena_->reserve(want);
        }
        if (batch.textSize_ > 0) std::memcpy(arena_->data + arena_->size, batch.texts_.get(), batch.textSize_);
        batch.placedAt_ = arena_->size;
        arena_->size += batch.textSize_;
        batch.placedIn_ = this;
        batch.placedArena_ = arenaGeneration_;
    }
    const std::size_t n = to - from;
    if (rows_.size() + n > 0xFFFFFFFEu) throw std::bad_alloc();
    // The new rows take positions 1 to n, the last row of the part at position 1, just as if they
    // had been added one at a time.
    notify([n](TableListener& l) { l.beforeInsert(1, n); });
    flipForTopInserts();
    const std::size_t first = rows_.size();
    if (mapped_) {
        order_.reserve(order_.size() + n);
        for (std::size_t i = 0; i < n; ++i) order_.push_back(static_cast<std::uint32_t>(first + i));
    }
    // The rows are copied in bulk first and their text references corrected afterwards; until then
    // they still refer to the batch's storage.
    rows_.insert(rows_.end(), batch.rows_.begin() + static_cast<std::ptrdiff_t>(from),
                 batch.rows_.begin() + static_cast<std::ptrdiff_t>(to));
    const auto base = static_cast<std::uint32_t>(batch.placedAt_);
    for (std::size_t i = first; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        if (r.flags & kExt) {
            // Read, not moved from, so the batch keeps its wide records. The row's index into them
            // is replaced by one into ext_.
            Batch::Wide& w = *batch.wide_[r.text];
            r.text = static_cast<std::uint32_t>(ext_.size());
            ext_.push_back(makeWideRow(w.name, w.start, w.end, w.startNumber, w.endNumber));
        } else {
            // Texts placed at 1000 turn an offset of 40 in the batch into 1040 in the arena.
            r.text += base;
        }
    }
    touchContent();
    notify([](TableListener& l) { l.afterInsert(); });
}

void RangeTable::addRange(std::string_view name, std::string_view start, std::string_view end) {
    addRange(name, start, end, parseAddress(start), parseAddress(end));
}

void RangeTable::addRow(std::string_view name) {
    // The insert puts the row at position 1, where the edits below find it. Listeners see one
    // insert followed by three field changes.
    addRange(name, {}, {}, 0, 0);
    // A bare row has empty key texts, not the keys of 0.
    setField(1, Column::StartKey, {});
    setField(1, Column::EndKey, {});
    setField(1, Column::Size, {});
}

void RangeTable::removeAt(std::size_t pos) {
    if (pos < 1 || pos > count()) return;
    notify([pos](TableListener& l) { l.beforeRemove(pos, 1); });
    // The list starts as the storage order, and reversed_ goes on as before but now reads the list
    // backwards instead of the rows. Of 5 rows read in reverse, position 2 is entry 3.
    if (!mapped_) {
        order_.resize(rows_.size());
        std::iota(order_.begin(), order_.end(), 0u);
        mapped_ = true;
    }
    // The row's storage stays until the next clear or compaction.
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(reversed_ ? count() - pos : pos - 1));
    touchContent();
    notify([](TableListener& l) { l.afterRemove(); });
}

void RangeTable::removePositions(const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    // Many scattered rows go at once: listeners see it as one reset. The kept rows
    // are compacted into view order, which also drops storage of earlier removals.
    notify([](TableListener& l) { l.beforeReset(); });
    const std::size_t n = count();
    std::vector<Row> kept;
    kept.reserve(n);
    // One walk over both sequences, so positions must be in rising order. Duplicates and positions
    // outside 1..n are passed over without effect.
    std::size_t next = 0;
    for (std::size_t pos = 1; pos <= n; ++pos) {
        while (next < positions.size() && positions[next] < pos) ++next;
        if (next < positions.size() && positions[next] == pos) continue;
        // The row is copied with its text offset or ext_ index, so the arena and ext_ must stay as
        // they are; the texts of removed rows remain there unused.
        kept.push_back(rowAt(pos));
    }
    rows_.swap(kept);
    std::vector<std::uint32_t>().swap(order_);
    mapped_ = false;
    // The kept rows were collected in view order, so storage and view agree and neither the list
    // nor the flag applies any longer. Earlier sorting is not lost.
    reversed_ = false;
    touchContent();
    notify([](TableListener& l) { l.afterReset(); });
}

// The view points into the arena or the row's record and ends when the arena grows or the text is
// changed.
std::string_view RangeTable::rowText(const Row& r, Column c) const {
    if (r.flags & kExt) return ext_[r.text]->texts[static_cast<int>(c)];
    const char* base = arena_->data + r.text;
    switch (c) {
    case Column::Name: return {base, r.nameLen};
    case Column::StartIp: return {base + r.nameLen, r.startLen};
    case Column::EndIp: return {base + r.nameLen + r.startLen, r.endLen};
    // A compact row stores no key texts; keyTextOf makes them from the numbers.
    default: return {};
    }
}

std::int64_t RangeTable::startOf(const Row& r) const { return (r.flags & kExt) ? ext_[r.text]->startKey : r.start; }
std::int64_t RangeTable::endOf(const Row& r) const { return (r.flags & kExt) ? ext_[r.text]->endKey : r.end; }

std::int64_t RangeTable::keyNumberOf(const Row& r, Column c) const {
    if (r.flags & kExt) {
        const ExtRow& e = *ext_[r.text];
        switch (c) {
        case Column::StartKey: return e.startKey;
        case Column::EndKey: return e.endKey;
        case Column::Size: return e.sizeKey;
        default: return 0;
        }
    }
    switch (c) {
    case Column::StartKey: return r.start;
    case Column::EndKey: return r.end;
    // Computed in 64 bits: the range from 0 to 2^32-1 has size 2^32. With start 20 and end 10 it
    // is -9, which makes sortNow compare the size column by text.
    case Column::Size: return static_cast<std::int64_t>(r.end) - static_cast<std::int64_t>(r.start) + 1;
    default: return 0;
    }
}

namespace {
// The bit in Row::flags that says this key column has a text of its own in the ExtRow. Without it
// the text is made from the number. Text columns give 0, so a test against them fails.
std::uint8_t keyFlag(Column c) {
    switch (c) {
    case Column::StartKey: return 2;
    case Column::EndKey: return 4;
    case Column::Size: return 8;
    default: return 0;
    }
}
bool isTextColumn(Column c) { return c == Column::Name || c == Column::StartIp || c == Column::EndIp; }
} // namespace

// buf needs room for ten characters and must outlive out, which may point into it. A stored text
// is returned without touching buf.
void RangeTable::keyTextOf(const Row& r, Column c, char* buf, std::string_view& out) const {
    if (r.flags & keyFlag(c)) {
        out = ext_[r.text]->texts[static_cast<int>(c)];
        return;
    }
    keyChars(keyNumberOf(r, c), buf);
    out = std::string_view(buf, 10);
}

std::string_view RangeTable::text(std::size_t pos, Column column) const {
    if (pos < 1 || pos > count()) return {};
    const Row& r = rowAt(pos);
    if (isTextColumn(column)) return rowText(r, column);
    if (r.flags & keyFlag(column)) return ext_[r.text]->texts[static_cast<int>(column)];
    // The key is held only as a number, so there is no text to point to; field and appendField
    // write it out.
    return {};
}

void RangeTable::appendField(std::string& out, std::size_t pos, Column column) const {
    if (pos < 1 || pos > count()) return;
    const Row& r = rowAt(pos);
    if (isTextColumn(column)) {
        out.append(rowText(r, column));
        return;
    }
    char buf[10];
    std::string_view v;
    keyTextOf(r, column, buf, v);
    out.append(v);
}

std::string RangeTable::field(std::size_t pos, Column column) const {
    std::string s;
    appendField(s, pos, column);
    return s;
}

// A position outside the table gives 0, which is also a valid key, so callers that must tell them
// apart check the position first.
std::int64_t RangeTable::startKeyNumber(std::size_t pos) const {
    return pos >= 1 && pos <= count() ? keyNumberOf(rowAt(pos), Column::StartKey) : 0;
}
std::int64_t RangeTable::endKeyNumber(std::size_t pos) const {
    return pos >= 1 && pos <= count() ? keyNumberOf(rowAt(pos), Column::EndKey) : 0;
}
std::int64_t RangeTable::sizeKeyNumber(std::size_t pos) const {
    return pos >= 1 && pos <= count() ? keyNumberOf(rowAt(pos), Column::Size) : 0;
}

void RangeTable::makeExt(Row& r) {
    if (r.flags & kExt) return;
    auto ext = std::make_unique<ExtRow>();
    // The texts are read out before the flag and Row::text change, since rowText uses Row::text as
    // an arena offset only while kExt is clear. The key flags stay clear, as the numbers alone
    // give the key texts.
    for (Column c : {Column::Name, Column::StartIp, Column::EndIp}) ext->texts[static_cast<int>(c)] = rowText(r, c);
    ext->startKey = keyNumberOf(r, Column::StartKey);
    ext->endKey = keyNumberOf(r, Column::EndKey);
    ext->sizeKey = keyNumberOf(r, Column::Size);
    r.flags = static_cast<std::uint8_t>(r.flags | kExt);
    r.text = static_cast<std::uint32_t>(ext_.size());
    ext_.push_back(std::move(ext));
}

void RangeTable::setField(std::size_t pos, Column column, std::string_view value) {
    if (pos < 1 || pos > count()) return;
    Row& r = rowAt(pos);
    if (isTextColumn(column)) {
        // A compact row gets all three texts written anew at the end of the arena, even when one
        // changes; the old bytes stay unused. Its numbers do not follow an edited address text.
        if (!(r.flags & kExt)) {
            std::string_view n = rowText(r, Column::Name), s = rowText(r, Column::StartIp), e = rowText(r, Column::EndIp);
            if (column == Column::Name) n = value;
            if (column == Column::StartIp) s = value;
            if (column == Column::EndIp) e = value;
            if (e.size() <= 0xFFu && s.size() <= 0xFFFFu && n.size() <= 0xFFFFFFFFu) {
                // The old texts live in the arena that appending may move: copy first.
                std::string tmp;
                tmp.reserve(n.size() + s.size() + e.size());
                tmp.append(n).append(s).append(e);
                const auto nl = n.size(), sl = s.size(), el = e.size();
                const std::string_view all(tmp);
                r.text = appendArena(all.substr(0, nl), all.substr(nl, sl), all.substr(nl + sl, el));
                r.nameLen = static_cast<std::uint32_t>(nl);
                r.startLen = static_cast<std::uint16_t>(sl);
                r.endLen = static_cast<std::uint8_t>(el);
                touchContent();
                notify([pos, column](TableListener& l) { l.fieldChanged(pos, column); });
                return;
            }
            // The new text is too long for the length fields, so the row moves to an ExtRow and
            // the text is set there.
            makeExt(r);
        }
        ext_[r.text]->texts[static_cast<int>(column)] = value;
    } else {
        // Key fields are independent texts: a compact row, whose size follows its
        // start and end, becomes an ExtRow before one of them changes.
        makeExt(r);
        ExtRow& x = *ext_[r.text];
        const std::int64_t v = keyValue(value);
        const std::uint8_t flag = static_cast<std::uint8_t>(keyFlag(column));
        if (column == Column::StartKey) x.startKey = v;
        if (column == Column::EndKey) x.endKey = v;
        if (column == Column::Size) x.sizeKey = v;
        // A text that equals the key form of its number is not kept, since keyTextOf can make it
        // again. Any other text, such as an empty one on a bare row, is stored and flagged, and
        // sortNow then orders this column by text.
        if (isCanonicalKey(value, v)) {
            r.flags = static_cast<std::uint8_t>(r.flags & ~flag);
            x.texts[static_cast<int>(column)].clear();
        } else {
            x.texts[static_cast<int>(column)] = value;
            r.flags = static_cast<std::uint8_t>(r.flags | flag);
        }
    }
    touchContent();
    notify([pos, column](TableListener& l) { l.fieldChanged(pos, column); });
}

void RangeTable::setSortColumn(int column) {
    if (column < 0 || column >= kColumnCount) return;
    const bool changed = column != sortColumn_;
    sortColumn_ = column;
    // Choosing the same column again does not sort, nor does choosing one while sorting is off;
    // then the column only waits for setSorted.
    if (changed && sorted_) sortNow();
}

void RangeTable::setSorted(bool on) {
    // Switching on sorts each time, even when it was on already, so rows added since are put in
    // place. Switching off leaves the order as it is.
    sorted_ = on;
    if (on) sortNow();
}

void RangeTable::setVisible(bool on) {
    if (on == visible_) return;
    visible_ = on;
    notify([on](TableListener& l) { l.visibleChanged(on); });
}

// Works out the complete new order in perm while the view still has its old one, picking the
// cheapest way the keys allow, and swaps it in at the end. The number and key text paths keep rows
// with equal keys in their previous order.
void RangeTable::sortNow() {
    const std::size_t n = count();
    if (n > 0xFFFFFFFEu) return;
    const auto col = static_cast<Column>(sortColumn_);
    std::vector<std::uint32_t> perm; // new logical order -> physical index
    auto physOf = [this](std::size_t logical) { return static_cast<std::uint32_t>(phys(logical + 1)); };

    if (!isTextColumn(col)) {
        const std::uint8_t flag = keyFlag(col);
        bool plain = true;
        std::int64_t maxV = 0;
        // Goes over the storage, removed rows included. Such a row can at most select a slower
        // path or raise maxV; it does not enter the order.
        for (const Row& r : rows_) {
            const std::int64_t v = keyNumberOf(r, col);
            if ((r.flags & flag) || v < 0 || v > kMaxKeyNumber) {
                plain = false;
                break;
            }
            maxV = std::max(maxV, v);
        }
        if (plain) {
            // Already in order: nothing moves.
            bool ascending = true, descending = true;
            for (std::size_t i = 1; i < n && (ascending || descending); ++i) {
                const std::int64_t a = keyNumberOf(rowAt(i), col), b = keyNumberOf(rowAt(i + 1), col);
                if (a > b) ascending = false;
                if (a < b) descending = false;
            }
            if (ascending) {
                // Nothing moves, but the listeners still get their pair of calls and the index is
                // marked stale. A column of equal keys comes here as well.
                notify([](TableListener& l) { l.beforeReorder(); });
                touchOrder();
                notify([](TableListener& l) { l.afterReorder(); });
                return;
            }
            if (descending) {
                perm.resize(n);
                // Reverse the runs, keeping equal keys in their previous order.
                std::size_t out = 0;
                // i is one past the run being handled, and the 0-based element k is rowAt(k + 1).
                // Keys 5a 5b 3c come out as 3c 5a 5b, where a plain reversal would put 5b before
                // 5a.
                std::size_t i = n;
                while (i > 0) {
                    std::size_t runStart = i - 1;
                    const std::int64_t v = keyNumberOf(rowAt(runStart + 1), col);
                    while (runStart > 0 && keyNumberOf(rowAt(runStart), col) == v) --runStart;
                    for (std::size_t k = runStart; k < i; ++k) perm[out++] = physOf(k);
                    i = runStart;
                }
            } else if (maxV <= 0xFFFFFFFFll && n <= 0xFFFFFFFFu) {
                // One array of words on large pages (few page faults), not zero-filled.
                auto words = std::make_unique_for_overwrite<std::uint64_t[]>(n);
                adviseLargePages(words.get(), n * sizeof(std::uint64_t));
                // The number of bits in the largest key, at least 1; a maximum of 1000 gives 10.
                // Fewer bits mean fewer sorting passes.
                unsigned bits = 1;
                while (bits < 32 && (static_cast<std::uint64_t>(maxV) >> bits) != 0) ++bits;
                // All three calls read the keys in view order; the first two index the rows
                // directly, without going through the order list.
                if (!mapped_ && !reversed_) {
                    sortWordsByKey(words.get(), n, bits, [&](std::size_t i) {
                        return static_cast<std::uint32_t>(keyNumberOf(rows_[i], col));
                    });
                } else if (!mapped_) {
                    sortWordsByKey(words.get(), n, bits, [&](std::size_t i) {
                        return static_cast<std::uint32_t>(keyNumberOf(rows_[n - 1 - i], col));
                    });
                } else {
                    sortWordsByKey(words.get(), n, bits, [&](std::size_t i) {
                        return static_cast<std::uint32_t>(keyNumberOf(rowAt(i + 1), col));
                    });
                }
                // Made by appending (no zero-fill).
                perm.reserve(n);
                adviseLargePages(perm.data(), n * sizeof(std::uint32_t));
                // The lower half of each sorted word is the old logical position, which physOf
                // turns into a storage index.
                for (std::size_t i = 0; i < n; ++i) perm.push_back(physOf(words[i] & 0xFFFFFFFFu));
            } else {
                // For values beyond 32 bits, such as the size 2^32 of a full range, which do not
                // fit the upper half of a word.
                std::vector<std::uint32_t> idx(n);
                std::iota(idx.begin(), idx.end(), 0u);
                std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return keyNumberOf(rowAt(a + 1), col) < keyNumberOf(rowAt(b + 1), col);
                });
                perm.resize(n);
                for (std::size_t i = 0; i < n; ++i) perm[i] = physOf(idx[i]);
            }
        } else {
            // Some key has a text of its own or no plain ten-digit number, so the column is
            // ordered by the texts it shows. Each comparison needs two buffers, as both texts may
            // have to be made.
            std::vector<std::uint32_t> idx(n);
            std::iota(idx.begin(), idx.end(), 0u);
            std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
                char ba[10], bb[10];
                std::string_view ta, tb;
                keyTextOf(rowAt(a + 1), col, ba, ta);
                keyTextOf(rowAt(b + 1), col, bb, tb);
                return ta < tb;
            });
            perm.resize(n);
            for (std::size_t i = 0; i < n; ++i) perm[i] = physOf(idx[i]);
        }
    } else {
        const bool fold = col == Column::Name;
        std::vector<TextSortItem> items(n);
        // The items point straight at the texts, which stay in place because nothing is changed
        // until sorting is done. The last field carries the logical position back out.
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view t = rowText(rowAt(i + 1), col);
            items[i] = {0, t.data(), static_cast<std::uint32_t>(std::min<std::size_t>(t.size(), 0xFFFFFFFFu)),
                        static_cast<std::uint32_t>(i)};
        }
        sortTexts(items, fold);
        perm.resize(n);
        for (std::size_t i = 0; i < n; ++i) perm[i] = physOf(items[i].idx);
    }

    notify([](TableListener& l) { l.beforeReorder(); });
    order_.swap(perm);
    mapped_ = true;
    // perm already accounts for the old direction through physOf, so leaving the flag set would
    // show the new order backwards.
    reversed_ = false;
    touchOrder();
    notify([](TableListener& l) { l.afterReorder(); });
}

// Tests positions in steps that halve and returns the first row tested that holds target, or 0.
// Each position tried is added to probes when given. It can pass over a holder: among 8 sorted
// rows, a target in row 8 leads to 4, 6 and 7 and then ends, which is why findRangeName also asks
// the index.
std::size_t RangeTable::halvingPath(std::int64_t target, std::vector<std::int64_t>* probes) const {
    const auto n = static_cast<std::int64_t>(count());
    if (n < 2) {
        // The halving steps never reach a row here; a lone row is tested directly.
        if (n == 1) {
            if (probes) probes->push_back(1);
            const Row& r = rowAt(1);
            if (target >= startOf(r) && target <= endOf(r)) return 1;
        }
        return 0;
    }
    std::int64_t pos = n / 2;
    std::int64_t step = (pos + 1) / 2;
    int tries = 0;
    while (tries < 3) {
        if (probes) probes->push_back(pos);
        // Steps can leave 1..n on either side, so the bounds are tested before the row is read;
        // such a position moves downwards.
        if (pos < 1 || pos > n || target < startOf(rowAt(static_cast<std::size_t>(pos)))) {
            pos -= step;
        } else if (target > endOf(rowAt(static_cast<std::size_t>(pos)))) {
            pos += step;
        } else {
            return static_cast<std::size_t>(pos);
        }
        step = (step + 1) / 2;
        // Rounding up keeps the step at 1 once it gets there, so the loop needs this count to end.
        if (step == 1) ++tries;
    }
    return 0;
}

void RangeTable::buildIndex() {
    Index& ix = *index_;
    // Starts from an empty index, which also clears the pieces flag; a table that has become wide
    // must not be answered from old pieces.
    ix = Index{};
    const std::size_t n = count();
    std::vector<std::uint32_t> order; // positions in numeric start order, when the view is not in it
    bool monotone = true;
    bool wide = false;
    std::int64_t prev = INT64_MIN;
    for (std::size_t i = 0; i < n; ++i) {
        const Row& r = rowAt(i + 1);
        const std::int64_t s = startOf(r), e = endOf(r);
        if (s < 0 || s > 0xFFFFFFFFll || e < 0 || e > 0xFFFFFFFFll) wide = true;
        // A column sorted by key text need not be in numeric order, and the searches in the index
        // need rising numbers.
        if (s < prev) monotone = false;
        prev = s;
    }
    if (!monotone) {
        order.resize(n);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return startOf(rowAt(a + 1)) < startOf(rowAt(b + 1)); });
    }
    ix.wide = wide;
    ix.argmax.resize(n);
    if (wide) {
        ix.start64.resize(n);
        ix.maxEnd64.resize(n);
    } else {
        ix.start32.resize(n);
        ix.maxEnd32.resize(n);
    }
    std::int64_t best = INT64_MIN;
    std::uint32_t bestPos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t lp = monotone ? static_cast<std::uint32_t>(i) : order[i];
        const Row& r = rowAt(lp + 1);
        const std::int64_t s = startOf(r), e = endOf(r);
        // Strictly greater, so of several rows with the same largest end the first one stays the
        // answer. The test for i == 0 sets the first row whatever its end is.
        if (e > best || i == 0) {
            best = e;
            bestPos = lp;
        }
        ix.argmax[i] = bestPos;
        if (wide) {
            ix.start64[i] = s;
            ix.maxEnd64[i] = best;
        } else {
            ix.start32[i] = static_cast<std::uint32_t>(s);
            ix.maxEnd32[i] = static_cast<std::uint32_t>(best);
        }
    }
    // Pieces use 32-bit addresses; for a wide table findRangeName goes on with find and
    // halvingPath.
    if (!wide) buildPieces();
    indexValid_ = true;
}

void RangeTable::buildPieces() {
    Index& ix = *index_;
    const std::size_t n = count();
    // Events: (address << 32) | (position << 1) | ends-here. A range ending at the
    // top address has no end event.
    std::vector<std::uint64_t> ev;
    ev.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const Row& r = rowAt(i + 1);
        // Called only when all keys are within 0..2^32-1, so the casts keep the values.
        const auto s = static_cast<std::uint64_t>(startOf(r)), e = static_cast<std::uint64_t>(endOf(r));
        if (s > e) continue; // holds nothing
        const std::uint64_t p = phys(i + 1); // pieces name the stored row, one look-up fewer
        ev.push_back((s << 32) | (p << 1));
        // The end event sits on the first address no longer held. For the top address that would
        // be 2^32, which has no room in the upper half of the word.
        if (e < 0xFFFFFFFFull) ev.push_back(((e + 1) << 32) | (p << 1) | 1u);
    }
    // Only the address is sorted; the order of events at one address does not matter, since the
    // loop below takes them all before it makes a piece.
    radixSortHigh(ev, 32);
    std::vector<std::uint32_t> from, who;
    from.reserve(ev.size() + 1);
    who.reserve(ev.size() + 1);
    std::uint64_t active = 0;
    std::uint32_t xorPos = 0; // with one row active, this is its position
    std::size_t k = 0;
    // Stored rows 0 with 10..20 and 1 with 15..30 give pieces from 10 held by row 0, from 15 by
    // several, from 21 by row 1 and from 31 by nobody.
    while (k < ev.size()) {
        const auto addr = static_cast<std::uint32_t>(ev[k] >> 32);
        while (k < ev.size() && static_cast<std::uint32_t>(ev[k] >> 32) == addr) {
            const auto pos = static_cast<std::uint32_t>((ev[k] & 0xFFFFFFFFu) >> 1);
            if (ev[k] & 1u) --active; else ++active;
            // Each row goes in at its start and out at its end. With rows 3 and 5 active the value
            // is 6; when 3 ends, 6 ^ 3 leaves 5, with no list of active rows to keep.
            xorPos ^= pos;
            ++k;
        }
        const std::uint32_t w = active == 0 ? Index::kNone : active == 1 ? xorPos : Index::kMany;
        // Neighbouring stretches with the same answer become one piece, for instance when a third
        // row starts where two already overlap.
        if (!who.empty() && who.back() == w) continue;
        from.push_back(addr);
        who.push_back(w);
    }
    // Gives the events' memory back before the blocks are allocated.
    std::vector<std::uint64_t>().swap(ev);
    // Rounded up: 9 pieces take 2 blocks. When no row holds an address there are no blocks, and
    // piece answers kNone from the empty blockFrom.
    const std::size_t nb = (from.size() + 7) / 8;
    ix.blocks.clear();
    ix.blocks.shrink_to_fit();
    ix.blocks.reserve(nb);
    adviseLargePages(ix.blocks.data(), nb * sizeof(Index::Block)); // before the first touch
    ix.blocks.assign(nb, Index::Block{});
    ix.blockFrom.resize(nb);
    for (std::size_t b = 0; b < nb; ++b) {
        for (std::size_t j = 0; j < 8; ++j) {
            const std::size_t p = b * 8 + j;
            // The last block is filled up with copies of the last piece: a piece may
            // itself start at the top address, so no address value can mark a free slot.
            const std::size_t q = p < from.size() ? p : from.size() - 1;
            ix.blocks[b].from[j] = from[q];
            ix.blocks[b].who[j] = who[q];
        }
        ix.blockFrom[b] = from[b * 8];
    }
    constexpr std::uint32_t kBuckets = 1u << (32 - Index::kTopShift);
    // One entry more than there are buckets, because piece reads the entry after its own even for
    // the last bucket.
    ix.firstBlock.assign(kBuckets + 1, 0);
    std::size_t b = 0;
    for (std::uint32_t h = 0; h <= kBuckets; ++h) {
        // In 64 bits, as the bound after the last bucket is 2^32. b only moves forward, so filling
        // the whole list is one walk over the blocks.
        const std::uint64_t top = static_cast<std::uint64_t>(h) << Index::kTopShift;
        while (b < nb && ix.blockFrom[b] < top) ++b;
        ix.firstBlock[h] = static_cast<std::uint32_t>(b);
    }
    ix.pieces = true;
}

// The returned view of a row's name lasts only until the table changes. The call itself can
// reorder the table, so positions taken before it may not hold afterwards.
std::string_view RangeTable::findRangeName(std::string_view address) {
    if (address == "127.0.0.1" || address == "0.0.0.0") return kNoMatch;
    // halvingPath relies on start key order. Setting the column first means one sort at most: it
    // sorts here if sorting is on, otherwise the next line does.
    if (sortColumn_ != static_cast<int>(Column::StartKey)) setSortColumn(static_cast<int>(Column::StartKey));
    if (!sorted_) setSorted(true);
    const std::int64_t target = parseAddress(address);
    // Comes after the sorting, which marks the index stale.
    if (!indexValid_) buildIndex();
    if (index_->pieces) {
        // Pieces exist only when all keys fit in 32 bits, so no row can hold such a target.
        if (target < 0 || target > 0xFFFFFFFFll) return kNoMatch;
        const std::uint32_t w = index_->piece(static_cast<std::uint32_t>(target));
        if (w == Index::kNone) return kNoMatch;
        // A lone holder is what the halving path finds whenever it finds anything.
        if (w != Index::kMany) return rowText(rows_[w], Column::Name);
    }
    // The index knows whether any row holds the address; the halving path, when it
    // finds one, decides which row answers. Where the path misses, the index answers.
    const std::int64_t holder = index_->find(target);
    // Saves the halving steps when no row holds the address.
    if (holder < 0) return kNoMatch;
    // Only ranges that overlap get here, so the walk over the rows themselves is fast enough.
    const std::size_t found = halvingPath(target);
    // found counts from 1 and holder from 0.
    const std::size_t pos = found ? found : static_cast<std::size_t>(holder) + 1;
    return rowText(rowAt(pos), Column::Name);
}

} // namespace tq
