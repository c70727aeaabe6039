#include "core/range_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "core/ip_address.h"
#include "core/large_pages.h"
#include "core/text_sort.h"
#include "core/text_util.h"

namespace tq {

namespace {
constexpr std::string_view kNoMatch = "nomatch";
constexpr std::int64_t kMaxKeyNumber = 9999999999;

// Stable LSD radix sort of (key << 32 | index) words by their upper bits.
void radixSortHigh(std::vector<std::uint64_t>& a, unsigned keyBits) {
    std::vector<std::uint64_t> tmp(a.size());
    constexpr unsigned kDigit = 11;
    if (keyBits == 0) return;
    const unsigned passes = (keyBits + kDigit - 1) / kDigit;
    for (unsigned p = 0; p < passes; ++p) {
        const unsigned shift = 32 + p * kDigit;
        std::size_t counts[1u << kDigit] = {};
        for (auto w : a) ++counts[(w >> shift) & ((1u << kDigit) - 1)];
        std::size_t sum = 0;
        for (auto& c : counts) {
            const std::size_t t = c;
            c = sum;
            sum += t;
        }
        for (auto w : a) tmp[counts[(w >> shift) & ((1u << kDigit) - 1)]++] = w;
        a.swap(tmp);
    }
}

} // namespace

// Text store of the compact rows: one growing buffer, never zero-filled.
struct RangeTable::Arena {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t cap = 0;
    ~Arena() { std::free(data); }
    void reserve(std::size_t want) {
        if (want <= cap) return;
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

struct RangeTable::ExtRow {
    std::string texts[kColumnCount]; // key texts only where they are not the key form of the number
    std::int64_t startKey = 0;
    std::int64_t endKey = 0;
    std::int64_t sizeKey = 0;
};

struct RangeTable::Index {
    bool wide = false;
    std::vector<std::uint32_t> start32, maxEnd32;

    // The address space cut where any range starts or ends, each piece knowing who
    // holds it: nobody, exactly one row (then every search answers that row), or
    // several (then the halving path decides). Pieces are kept eight to a cache line.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kMany = 0xFFFFFFFEu;
    struct alignas(64) Block {
        std::uint32_t from[8]; // first address of each piece (the last block repeats its last piece)
        std::uint32_t who[8];  // kNone, kMany, or the storage index of the holder
    };
    std::vector<Block> blocks;
    std::vector<std::uint32_t> blockFrom; // first address of each block
    std::vector<std::uint32_t> firstBlock; // per top 16 address bits: first block starting in or after it
    bool pieces = false;

    static constexpr unsigned kTopShift = 16; // the top 16 address bits pick a bucket

    std::uint32_t piece(std::uint32_t t) const {
        // Last block starting at or before t: among the few that start in t's bucket
        // (or the one before it), then the last piece in that block.
        if (blockFrom.empty() || t < blockFrom[0]) return kNone;
        const std::uint32_t h = t >> kTopShift;
        const std::uint32_t lo = firstBlock[h] ? firstBlock[h] - 1 : 0;
        const std::uint32_t hi = firstBlock[h + 1];
        std::size_t bi;
        if (hi - lo <= 4) {
            bi = hi - 1;
            while (bi > lo && blocks[bi].from[0] > t) --bi;
        } else {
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
        for (unsigned j = 1; j < 8; ++j) k += b.from[j] <= t ? 1u : 0u;
        return b.who[k];
    }

    std::vector<std::int64_t> start64, maxEnd64;
    std::vector<std::uint32_t> argmax; // 0-based logical position of the row with that maximum

    // 0-based logical position of a row holding target, or -1.
    std::int64_t find(std::int64_t target) const {
        std::size_t n = wide ? start64.size() : start32.size();
        if (n == 0) return -1;
        std::size_t i; // number of starts <= target
        if (wide) {
            i = static_cast<std::size_t>(std::upper_bound(start64.begin(), start64.end(), target) - start64.begin());
            if (i == 0 || maxEnd64[i - 1] < target) return -1;
        } else {
            if (target < 0 || target > 0xFFFFFFFFll) return -1;
            const auto t = static_cast<std::uint32_t>(target);
            const std::uint32_t* base = start32.data();
            // Branch-free upper bound.
            while (n > 1) {
                const std::size_t half = n / 2;
                base = (base[half] <= t) ? base + half : base;
                n -= half;
            }
            i = static_cast<std::size_t>(base - start32.data()) + (*base <= t ? 1 : 0);
            if (i == 0 || maxEnd32[i - 1] < t) return -1;
        }
        return argmax[i - 1];
    }
};

RangeTable::RangeTable() : arena_(std::make_unique<Arena>()), index_(std::make_unique<Index>()) {}
RangeTable::~RangeTable() = default;

void RangeTable::addListener(TableListener* l) { listeners_.push_back(l); }
void RangeTable::removeListener(TableListener* l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

void RangeTable::touchContent() {
    ++contentRevision_;
    indexValid_ = false;
}
void RangeTable::touchOrder() { indexValid_ = false; }

void RangeTable::reserve(std::size_t rows, std::size_t textBytes) {
    // Sized once for the whole load: no copies while it grows, and (where the
    // platform offers them) large pages, so filling them costs few page faults.
    const bool rowsMove = rows_.capacity() < rows_.size() + rows;
    rows_.reserve(rows_.size() + rows);
    if (rowsMove) adviseLargePages(rows_.data() + rows_.size(), (rows_.capacity() - rows_.size()) * sizeof(Row));
    const bool arenaMoves = arena_->cap < arena_->size + textBytes;
    arena_->reserve(arena_->size + textBytes);
    if (arenaMoves) adviseLargePages(arena_->data + arena_->size, arena_->cap - arena_->size);
}

void RangeTable::clear() {
    notify([](TableListener& l) { l.beforeReset(); });
    std::vector<Row>().swap(rows_);
    std::vector<std::uint32_t>().swap(order_);
    mapped_ = false;
    ext_.clear();
    arena_->clear();
    reversed_ = false;
    touchContent();
    notify([](TableListener& l) { l.afterReset(); });
}

void RangeTable::swapRows(RangeTable& other) {
    if (&other == this) return;
    notify([](TableListener& l) { l.beforeReset(); });
    other.notify([](TableListener& l) { l.beforeReset(); });
    rows_.swap(other.rows_);
    order_.swap(other.order_);
    std::swap(mapped_, other.mapped_);
    std::swap(reversed_, other.reversed_);
    arena_.swap(other.arena_);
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
    arena_->clear();
    arena_->reserve(other.arena_->size);
    if (other.arena_->size > 0) std::memcpy(arena_->data, other.arena_->data, other.arena_->size);
    arena_->size = other.arena_->size;
    ext_.clear();
    ext_.reserve(other.ext_.size());
    for (const auto& e : other.ext_) ext_.push_back(std::make_unique<ExtRow>(*e));
    contentRevision_ = other.contentRevision_;
    indexValid_ = false;
    notify([](TableListener& l) { l.afterReset(); });
}

bool RangeTable::takeOrderFrom(RangeTable& sortedCopy) {
    if (&sortedCopy == this || sortedCopy.contentRevision_ != contentRevision_ ||
        sortedCopy.rows_.size() != rows_.size())
        return false;
    notify([](TableListener& l) { l.beforeReorder(); });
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
    const std::size_t need = a.size() + b.size() + c.size();
    if (arena_->size + need > arena_->cap) {
        std::size_t want = std::max<std::size_t>(arena_->cap * 2, 1u << 16);
        while (want < arena_->size + need) want *= 2;
        arena_->reserve(want);
    }
    if (arena_->size + need > 0xFFFFFFFFull) throw std::bad_alloc();
    const auto off = static_cast<std::uint32_t>(arena_->size);
    char* p = arena_->data + arena_->size;
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    p += a.size();
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
    if (!c.empty()) std::memcpy(p, c.data(), c.size());
    arena_->size += need;
    return off;
}

void RangeTable::addRange(std::string_view name, std::string_view start, std::string_view end,
                          std::int64_t startNumber, std::int64_t endNumber) {
    Row r{};
    std::int64_t size = 0;
    if (__builtin_sub_overflow(endNumber, startNumber, &size) || __builtin_add_overflow(size, 1, &size)) size = 0;
    const bool compact = startNumber >= 0 && startNumber <= 0xFFFFFFFFll && endNumber >= 0 && endNumber <= 0xFFFFFFFFll &&
                         start.size() <= 0xFFFFu && end.size() <= 0xFFu && name.size() <= 0xFFFFFFFFu;
    if (compact) {
        r.start = static_cast<std::uint32_t>(startNumber);
        r.end = static_cast<std::uint32_t>(endNumber);
        r.text = appendArena(name, start, end);
        r.nameLen = static_cast<std::uint32_t>(name.size());
        r.startLen = static_cast<std::uint16_t>(start.size());
        r.endLen = static_cast<std::uint8_t>(end.size());
    } else {
        auto ext = std::make_unique<ExtRow>();
        ext->texts[0] = name;
        ext->texts[1] = start;
        ext->texts[2] = end;
        // Keys hold the numeric reading of their ten-character text.
        ext->startKey = keyValue(keyText(startNumber));
        ext->endKey = keyValue(keyText(endNumber));
        ext->sizeKey = keyValue(keyText(size));
        r.flags = kExt;
        r.text = static_cast<std::uint32_t>(ext_.size());
        ext_.push_back(std::move(ext));
    }
    if (rows_.size() >= 0xFFFFFFFEu) throw std::bad_alloc();
    notify([](TableListener& l) { l.beforeInsert(1, 1); });
    // One flip makes every later insert at the top an append.
    if (mapped_) {
        if (!reversed_) std::reverse(order_.begin(), order_.end());
        order_.push_back(static_cast<std::uint32_t>(rows_.size()));
    } else if (!reversed_) {
        std::reverse(rows_.begin(), rows_.end());
    }
    reversed_ = true;
    rows_.push_back(r);
    touchContent();
    notify([](TableListener& l) { l.afterInsert(); });
}

void RangeTable::addRange(std::string_view name, std::string_view start, std::string_view end) {
    addRange(name, start, end, parseAddress(start), parseAddress(end));
}

void RangeTable::addRow(std::string_view name) {
    addRange(name, {}, {}, 0, 0);
    // A bare row has empty key texts, not the keys of 0.
    setField(1, Column::StartKey, {});
    setField(1, Column::EndKey, {});
    setField(1, Column::Size, {});
}

void RangeTable::removeAt(std::size_t pos) {
    if (pos < 1 || pos > count()) return;
    notify([pos](TableListener& l) { l.beforeRemove(pos, 1); });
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
    std::size_t next = 0;
    for (std::size_t pos = 1; pos <= n; ++pos) {
        while (next < positions.size() && positions[next] < pos) ++next;
        if (next < positions.size() && positions[next] == pos) continue;
        kept.push_back(rowAt(pos));
    }
    rows_.swap(kept);
    std::vector<std::uint32_t>().swap(order_);
    mapped_ = false;
    reversed_ = false;
    touchContent();
    notify([](TableListener& l) { l.afterReset(); });
}

std::string_view RangeTable::rowText(const Row& r, Column c) const {
    if (r.flags & kExt) return ext_[r.text]->texts[static_cast<int>(c)];
    const char* base = arena_->data + r.text;
    switch (c) {
    case Column::Name: return {base, r.nameLen};
    case Column::StartIp: return {base + r.nameLen, r.startLen};
    case Column::EndIp: return {base + r.nameLen + r.startLen, r.endLen};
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
    case Column::Size: return static_cast<std::int64_t>(r.end) - static_cast<std::int64_t>(r.start) + 1;
    default: return 0;
    }
}

namespace {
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
    if (changed && sorted_) sortNow();
}

void RangeTable::setSorted(bool on) {
    sorted_ = on;
    if (on) sortNow();
}

void RangeTable::setVisible(bool on) {
    if (on == visible_) return;
    visible_ = on;
    notify([on](TableListener& l) { l.visibleChanged(on); });
}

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
                notify([](TableListener& l) { l.beforeReorder(); });
                touchOrder();
                notify([](TableListener& l) { l.afterReorder(); });
                return;
            }
            perm.resize(n);
            if (descending) {
                // Reverse the runs, keeping equal keys in their previous order.
                std::size_t out = 0;
                std::size_t i = n;
                while (i > 0) {
                    std::size_t runStart = i - 1;
                    const std::int64_t v = keyNumberOf(rowAt(runStart + 1), col);
                    while (runStart > 0 && keyNumberOf(rowAt(runStart), col) == v) --runStart;
                    for (std::size_t k = runStart; k < i; ++k) perm[out++] = physOf(k);
                    i = runStart;
                }
            } else if (maxV <= 0xFFFFFFFFll && n <= 0xFFFFFFFFu) {
                std::vector<std::uint64_t> words(n);
                for (std::size_t i = 0; i < n; ++i)
                    words[i] = (static_cast<std::uint64_t>(keyNumberOf(rowAt(i + 1), col)) << 32) | i;
                unsigned bits = 1;
                while (bits < 32 && (static_cast<std::uint64_t>(maxV) >> bits) != 0) ++bits;
                radixSortHigh(words, bits);
                for (std::size_t i = 0; i < n; ++i) perm[i] = physOf(words[i] & 0xFFFFFFFFu);
            } else {
                std::vector<std::uint32_t> idx(n);
                std::iota(idx.begin(), idx.end(), 0u);
                std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return keyNumberOf(rowAt(a + 1), col) < keyNumberOf(rowAt(b + 1), col);
                });
                for (std::size_t i = 0; i < n; ++i) perm[i] = physOf(idx[i]);
            }
        } else {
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
    reversed_ = false;
    touchOrder();
    notify([](TableListener& l) { l.afterReorder(); });
}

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
        if (pos < 1 || pos > n || target < startOf(rowAt(static_cast<std::size_t>(pos)))) {
            pos -= step;
        } else if (target > endOf(rowAt(static_cast<std::size_t>(pos)))) {
            pos += step;
        } else {
            return static_cast<std::size_t>(pos);
        }
        step = (step + 1) / 2;
        if (step == 1) ++tries;
    }
    return 0;
}

void RangeTable::buildIndex() {
    Index& ix = *index_;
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
        const auto s = static_cast<std::uint64_t>(startOf(r)), e = static_cast<std::uint64_t>(endOf(r));
        if (s > e) continue; // holds nothing
        const std::uint64_t p = phys(i + 1); // pieces name the stored row, one look-up fewer
        ev.push_back((s << 32) | (p << 1));
        if (e < 0xFFFFFFFFull) ev.push_back(((e + 1) << 32) | (p << 1) | 1u);
    }
    radixSortHigh(ev, 32);
    std::vector<std::uint32_t> from, who;
    from.reserve(ev.size() + 1);
    who.reserve(ev.size() + 1);
    std::uint64_t active = 0;
    std::uint32_t xorPos = 0; // with one row active, this is its position
    std::size_t k = 0;
    while (k < ev.size()) {
        const auto addr = static_cast<std::uint32_t>(ev[k] >> 32);
        while (k < ev.size() && static_cast<std::uint32_t>(ev[k] >> 32) == addr) {
            const auto pos = static_cast<std::uint32_t>((ev[k] & 0xFFFFFFFFu) >> 1);
            if (ev[k] & 1u) --active; else ++active;
            xorPos ^= pos;
            ++k;
        }
        const std::uint32_t w = active == 0 ? Index::kNone : active == 1 ? xorPos : Index::kMany;
        if (!who.empty() && who.back() == w) continue;
        from.push_back(addr);
        who.push_back(w);
    }
    std::vector<std::uint64_t>().swap(ev);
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
    ix.firstBlock.assign(kBuckets + 1, 0);
    std::size_t b = 0;
    for (std::uint32_t h = 0; h <= kBuckets; ++h) {
        const std::uint64_t top = static_cast<std::uint64_t>(h) << Index::kTopShift;
        while (b < nb && ix.blockFrom[b] < top) ++b;
        ix.firstBlock[h] = static_cast<std::uint32_t>(b);
    }
    ix.pieces = true;
}

std::string_view RangeTable::findRangeName(std::string_view address) {
    if (address == "127.0.0.1" || address == "0.0.0.0") return kNoMatch;
    if (sortColumn_ != static_cast<int>(Column::StartKey)) setSortColumn(static_cast<int>(Column::StartKey));
    if (!sorted_) setSorted(true);
    const std::int64_t target = parseAddress(address);
    if (!indexValid_) buildIndex();
    if (index_->pieces) {
        if (target < 0 || target > 0xFFFFFFFFll) return kNoMatch;
        const std::uint32_t w = index_->piece(static_cast<std::uint32_t>(target));
        if (w == Index::kNone) return kNoMatch;
        // A lone holder is what the halving path finds whenever it finds anything.
        if (w != Index::kMany) return rowText(rows_[w], Column::Name);
    }
    // The index knows whether any row holds the address; the halving path, when it
    // finds one, decides which row answers. Where the path misses, the index answers.
    const std::int64_t holder = index_->find(target);
    if (holder < 0) return kNoMatch;
    // Only ranges that overlap get here, so the walk over the rows themselves is fast enough.
    const std::size_t found = halvingPath(target);
    const std::size_t pos = found ? found : static_cast<std::size_t>(holder) + 1;
    return rowText(rowAt(pos), Column::Name);
}

} // namespace tq
