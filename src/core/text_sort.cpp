#include "core/text_sort.h"

#include <algorithm>
#include <utility>

#include "core/text_util.h"

namespace tq {

namespace {

struct Sorter {
    bool fold;

    std::uint64_t wordAt(const TextSortItem& it, std::size_t depth) const {
        std::uint64_t w = 0;
        const std::size_t from = depth * 8;
        for (std::size_t i = 0; i < 8; ++i) {
            unsigned c = from + i < it.len ? static_cast<unsigned char>(it.ptr[from + i]) : 0u;
            if (fold && c >= 'A' && c <= 'Z') c += 32;
            w = (w << 8) | c;
        }
        return w;
    }

    bool less(const TextSortItem& a, const TextSortItem& b) const {
        const std::string_view ta(a.ptr, a.len), tb(b.ptr, b.len);
        const int c = fold ? compareNoCase(ta, tb) : ta.compare(tb);
        if (c != 0) return c < 0;
        return a.idx < b.idx;
    }

    // Items [lo, hi) agree on their first `depth` words; word holds the word at depth.
    void sort(TextSortItem* lo, TextSortItem* hi, std::size_t depth) const {
        for (;;) {
            const auto n = static_cast<std::size_t>(hi - lo);
            if (n <= 1) return;
            if (n <= 24) {
                std::sort(lo, hi, [this](const TextSortItem& a, const TextSortItem& b) { return less(a, b); });
                return;
            }
            // Three-way partition on the word at this depth.
            std::uint64_t a = lo[0].word, b = lo[n / 2].word, c = hi[-1].word;
            if (a > b) std::swap(a, b);
            if (b > c) std::swap(b, c);
            if (a > b) std::swap(a, b);
            const std::uint64_t pivot = b;
            TextSortItem* lt = lo;
            TextSortItem* gt = hi;
            TextSortItem* i = lo;
            while (i < gt) {
                if (i->word < pivot) {
                    std::swap(*lt++, *i++);
                } else if (i->word > pivot) {
                    std::swap(*i, *--gt);
                } else {
                    ++i;
                }
            }
            sort(lo, lt, depth);
            sort(gt, hi, depth);
            // Equal words: texts that end within this word are decided (shorter
            // first, then their old order); the others go one word deeper.
            const std::size_t limit = (depth + 1) * 8;
            TextSortItem* mid = std::stable_partition(lt, gt, [limit](const TextSortItem& it) { return it.len <= limit; });
            std::sort(lt, mid, [](const TextSortItem& x, const TextSortItem& y) {
                return x.len != y.len ? x.len < y.len : x.idx < y.idx;
            });
            for (TextSortItem* k = mid; k < gt; ++k) k->word = wordAt(*k, depth + 1);
            lo = mid;
            hi = gt;
            ++depth;
        }
    }
};

} // namespace

void sortTexts(std::vector<TextSortItem>& items, bool fold) {
    const Sorter s{fold};
    for (auto& it : items) it.word = s.wordAt(it, 0);
    const auto before = [&s](const TextSortItem& a, const TextSortItem& b) {
        return a.word != b.word ? a.word < b.word : s.less(a, b);
    };
    // A view sorted before and then added to at the top (a new range, the pieces of
    // a split) is in order from some row on: sort only the rows above it and merge.
    std::size_t from = items.size();
    while (from > 1 && before(items[from - 2], items[from - 1])) --from;
    if (from <= 1) return;
    const std::size_t head = from - 1; // items[head..] are in order
    s.sort(items.data(), items.data() + head, 0);
    for (std::size_t i = 0; i < head; ++i) items[i].word = s.wordAt(items[i], 0);
    std::inplace_merge(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head), items.end(), before);
}

} // namespace tq
