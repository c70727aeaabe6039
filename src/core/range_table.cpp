#include "core/range_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "core/ip_address.h"
#include "core/text_util.h"

namespace tq {

namespace {
constexpr std::string_view kNoMatch = "nomatch";
constexpr std::int64_t kMaxKeyNumber = 9999999999;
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
    std::string texts[kColumnCount];
};

struct RangeTable::Index {
    bool wide = false;
    std::vector<std::uint32_t> start32, maxEnd32;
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
    rows_.reserve(rows_.size() + rows);
    arena_->reserve(arena_->size + textBytes);
}

void RangeTable::clear() {
    notify([](TableListener& l) { l.beforeReset(); });
    std::vector<Row>().swap(rows_);
    ext_.clear();
    arena_->clear();
    reversed_ = false;
    touchContent();
    notify([](TableListener& l) { l.afterReset(); });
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
    // Keys hold the numeric reading of their ten-character text.
    r.startKey = (startNumber >= 0 && startNumber <= kMaxKeyNumber) ? startNumber : keyValue(keyText(startNumber));
    r.endKey = (endNumber >= 0 && endNumber <= kMaxKeyNumber) ? endNumber : keyValue(keyText(endNumber));
    r.sizeKey = (size >= 0 && size <= kMaxKeyNumber) ? size : keyValue(keyText(size));
    if (start.size() <= 0xFFFFFFFFu && end.size() <= 0xFFFFu && name.size() <= 0xFFFFFFFFu) {
        r.text = appendArena(name, start, end);
        r.nameLen = static_cast<std::uint32_t>(name.size());
        r.startLen = static_cast<std::uint32_t>(start.size());
        r.endLen = static_cast<std::uint16_t>(end.size());
    } else {
        auto ext = std::make_unique<ExtRow>();
        ext->texts[0] = name;
        ext->texts[1] = start;
        ext->texts[2] = end;
        r.flags = kExt;
        r.text = static_cast<std::uint32_t>(ext_.size());
        ext_.push_back(std::move(ext));
    }
    notify([](TableListener& l) { l.beforeInsert(1, 1); });
    if (!reversed_) {
        if (rows_.empty()) {
            reversed_ = true;
        } else {
            // One flip makes every later insert at the top cheap.
            std::reverse(rows_.begin(), rows_.end());
            reversed_ = true;
        }
    }
    rows_.push_back(r);
    touchContent();
    notify([](TableListener& l) { l.afterInsert(); });
}

void RangeTable::addRange(std::string_view name, std::string_view start, std::string_view end) {
    addRange(name, start, end, IP2LONG(start), IP2LONG(end));
}

void RangeTable::addRow(std::string_view name) {
    addRange(name, {}, {}, 0, 0);
    // A bare row has empty key texts, not the keys of 0.
    setField(1, Column::StartKey, {});
    setField(1, Column::EndKey, {});
    setField(1, Column::Size, {});
}

void RangeTable::removeAt(std::size_t pos) {
    if (pos < 1 || pos > rows_.size()) return;
    notify([pos](TableListener& l) { l.beforeRemove(pos, 1); });
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(phys(pos)));
    touchContent();
    notify([](TableListener& l) { l.afterRemove(); });
}

void RangeTable::removePositions(const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    // Many scattered rows go at once: listeners see it as one reset.
    notify([](TableListener& l) { l.beforeReset(); });
    toLogicalOrder();
    std::size_t out = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        while (next < positions.size() && positions[next] < i + 1) ++next;
        if (next < positions.size() && positions[next] == i + 1) continue;
        rows_[out++] = rows_[i];
    }
    rows_.resize(out);
    touchContent();
    notify([](TableListener& l) { l.afterReset(); });
}

void RangeTable::toLogicalOrder() {
    if (reversed_) {
        std::reverse(rows_.begin(), rows_.end());
        reversed_ = false;
    }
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

std::int64_t RangeTable::keyNumberOf(const Row& r, Column c) const {
    switch (c) {
    case Column::StartKey: return r.startKey;
    case Column::EndKey: return r.endKey;
    case Column::Size: return r.sizeKey;
    default: return 0;
    }
}

namespace {
std::uint16_t keyFlag(Column c) {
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
    if (pos < 1 || pos > rows_.size()) return {};
    const Row& r = rowAt(pos);
    if (isTextColumn(column)) return rowText(r, column);
    if (r.flags & keyFlag(column)) return ext_[r.text]->texts[static_cast<int>(column)];
    return {};
}

void RangeTable::appendField(std::string& out, std::size_t pos, Column column) const {
    if (pos < 1 || pos > rows_.size()) return;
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

std::int64_t RangeTable::startKeyNumber(std::size_t pos) const { return pos >= 1 && pos <= rows_.size() ? rowAt(pos).startKey : 0; }
std::int64_t RangeTable::endKeyNumber(std::size_t pos) const { return pos >= 1 && pos <= rows_.size() ? rowAt(pos).endKey : 0; }
std::int64_t RangeTable::sizeKeyNumber(std::size_t pos) const { return pos >= 1 && pos <= rows_.size() ? rowAt(pos).sizeKey : 0; }

void RangeTable::makeExt(Row& r) {
    if (r.flags & kExt) return;
    auto ext = std::make_unique<ExtRow>();
    for (Column c : {Column::Name, Column::StartIp, Column::EndIp}) ext->texts[static_cast<int>(c)] = rowText(r, c);
    r.flags = static_cast<std::uint16_t>(r.flags | kExt);
    r.text = static_cast<std::uint32_t>(ext_.size());
    ext_.push_back(std::move(ext));
}

void RangeTable::setField(std::size_t pos, Column column, std::string_view value) {
    if (pos < 1 || pos > rows_.size()) return;
    Row& r = rowAt(pos);
    if (isTextColumn(column)) {
        if (r.flags & kExt) {
            ext_[r.text]->texts[static_cast<int>(column)] = value;
        } else {
            std::string_view n = rowText(r, Column::Name), s = rowText(r, Column::StartIp), e = rowText(r, Column::EndIp);
            if (column == Column::Name) n = value;
            if (column == Column::StartIp) s = value;
            if (column == Column::EndIp) e = value;
            if (e.size() > 0xFFFFu || s.size() > 0xFFFFFFFFu || n.size() > 0xFFFFFFFFu) {
                makeExt(r);
                ext_[r.text]->texts[static_cast<int>(column)] = value;
            } else {
                // The old texts may live in the arena that appending can move: copy first.
                std::string tmp;
                tmp.reserve(n.size() + s.size() + e.size());
                tmp.append(n).append(s).append(e);
                const auto nl = n.size(), sl = s.size(), el = e.size();
                r.text = appendArena(std::string_view(tmp).substr(0, nl), std::string_view(tmp).substr(nl, sl),
                                     std::string_view(tmp).substr(nl + sl, el));
                r.nameLen = static_cast<std::uint32_t>(nl);
                r.startLen = static_cast<std::uint32_t>(sl);
                r.endLen = static_cast<std::uint16_t>(el);
            }
        }
    } else {
        const std::int64_t v = keyValue(value);
        const std::uint16_t flag = keyFlag(column);
        if (column == Column::StartKey) r.startKey = v;
        if (column == Column::EndKey) r.endKey = v;
        if (column == Column::Size) r.sizeKey = v;
        if (isCanonicalKey(value, v)) {
            r.flags = static_cast<std::uint16_t>(r.flags & ~flag);
            if (r.flags & kExt) ext_[r.text]->texts[static_cast<int>(column)].clear();
        } else {
            makeExt(r);
            ext_[r.text]->texts[static_cast<int>(column)] = value;
            r.flags = static_cast<std::uint16_t>(r.flags | flag);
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

namespace {

// Applies perm (new logical index -> old physical index) to v in place.
template <typename T> void applyPermutation(std::vector<T>& v, std::vector<std::uint32_t>& perm) {
    const auto n = static_cast<std::uint32_t>(v.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        if (perm[i] == i) continue;
        T tmp = v[i];
        std::uint32_t j = i;
        for (;;) {
            const std::uint32_t k = perm[j];
            perm[j] = j;
            if (k == i) {
                v[j] = tmp;
                break;
            }
            v[j] = v[k];
            j = k;
        }
    }
}

// Stable LSD radix sort of (key << 32 | index) words by their upper bits.
void radixSortHigh(std::vector<std::uint64_t>& a, unsigned keyBits) {
    std::vector<std::uint64_t> tmp(a.size());
    constexpr unsigned kDigit = 11;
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

// Big-endian 8-byte prefix (lower-cased when asked) whose order agrees with byte order.
std::uint64_t prefixWord(std::string_view s, bool fold) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned c = i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
        if (fold && c >= 'A' && c <= 'Z') c += 32;
        w = (w << 8) | c;
    }
    return w;
}

} // namespace

void RangeTable::sortNow() {
    const std::size_t n = rows_.size();
    if (n > 0xFFFFFFFEu) return;
    const auto col = static_cast<Column>(sortColumn_);
    std::vector<std::uint32_t> perm; // new logical order -> physical index
    auto physOf = [this](std::size_t logical) { return static_cast<std::uint32_t>(phys(logical + 1)); };

    if (!isTextColumn(col)) {
        const std::uint16_t flag = keyFlag(col);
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
                toLogicalOrder();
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
        struct Item {
            std::uint64_t prefix;
            std::uint32_t idx;
        };
        std::vector<Item> items(n);
        for (std::size_t i = 0; i < n; ++i)
            items[i] = {prefixWord(rowText(rowAt(i + 1), col), fold), static_cast<std::uint32_t>(i)};
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            const std::string_view ta = rowText(rowAt(a.idx + 1), col), tb = rowText(rowAt(b.idx + 1), col);
            const int c = fold ? compareNoCase(ta, tb) : ta.compare(tb);
            if (c != 0) return c < 0;
            return a.idx < b.idx;
        });
        perm.resize(n);
        for (std::size_t i = 0; i < n; ++i) perm[i] = physOf(items[i].idx);
    }

    notify([](TableListener& l) { l.beforeReorder(); });
    applyPermutation(rows_, perm);
    reversed_ = false;
    touchOrder();
    notify([](TableListener& l) { l.afterReorder(); });
}

std::size_t RangeTable::halvingPath(std::int64_t target, std::vector<std::int64_t>* probes) const {
    const auto n = static_cast<std::int64_t>(rows_.size());
    if (n < 2) {
        // The halving steps never reach a row here; a lone row is tested directly.
        if (n == 1) {
            if (probes) probes->push_back(1);
            const Row& r = rowAt(1);
            if (target >= r.startKey && target <= r.endKey) return 1;
        }
        return 0;
    }
    std::int64_t pos = n / 2;
    std::int64_t step = (pos + 1) / 2;
    int tries = 0;
    while (tries < 3) {
        if (probes) probes->push_back(pos);
        if (pos < 1 || pos > n || target < rowAt(static_cast<std::size_t>(pos)).startKey) {
            pos -= step;
        } else if (target > rowAt(static_cast<std::size_t>(pos)).endKey) {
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
    const std::size_t n = rows_.size();
    std::vector<std::uint32_t> order; // logical positions in numeric start order, when rows are not
    bool monotone = true;
    bool wide = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Row& r = rowAt(i + 1);
        if (r.startKey < 0 || r.startKey > 0xFFFFFFFFll || r.endKey < 0 || r.endKey > 0xFFFFFFFFll) wide = true;
        if (i > 0 && r.startKey < rowAt(i).startKey) monotone = false;
    }
    if (!monotone) {
        order.resize(n);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return rowAt(a + 1).startKey < rowAt(b + 1).startKey; });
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
        if (r.endKey > best || i == 0) {
            best = r.endKey;
            bestPos = lp;
        }
        ix.argmax[i] = bestPos;
        if (wide) {
            ix.start64[i] = r.startKey;
            ix.maxEnd64[i] = best;
        } else {
            ix.start32[i] = static_cast<std::uint32_t>(r.startKey);
            ix.maxEnd32[i] = static_cast<std::uint32_t>(best);
        }
    }
    indexValid_ = true;
}

std::string_view RangeTable::DOSEARCH(std::string_view srch) {
    if (srch == "127.0.0.1" || srch == "0.0.0.0") return kNoMatch;
    if (sortColumn_ != static_cast<int>(Column::StartKey)) setSortColumn(static_cast<int>(Column::StartKey));
    if (!sorted_) setSorted(true);
    const std::int64_t target = IP2LONG(srch);
    if (!indexValid_) buildIndex();
    // The index knows whether any row holds the address; the halving path, when it
    // finds one, decides which row answers. Where the path misses, the index answers.
    const std::int64_t holder = index_->find(target);
    if (holder < 0) return kNoMatch;
    const std::size_t found = halvingPath(target);
    const std::size_t pos = found ? found : static_cast<std::size_t>(holder) + 1;
    return rowText(rowAt(pos), Column::Name);
}

} // namespace tq
