/*
 * Joins a table's rows into disjoint address intervals, names each interval after its rows, and
 * can refill the table with the result. unionRanges takes the intervals from unionIntervals,
 * assigns each row to the interval holding its start, groups the rows by interval with a counting
 * sort, and lets appendJoined write the names into one shared string cut up by offsets.
 * mergeOverlapping finishes that union before it clears the table, since the names are read from
 * the rows.
 */
#include "core/union_ranges.h"

#include <algorithm>

#include "core/ip_address.h"
#include "core/merge_ranges.h"
#include "core/range_table.h"

namespace tq {

namespace {

constexpr std::int64_t kTop = 0xFFFFFFFFLL;
constexpr std::string_view kMore = "; ...";

// Bytes of text that end cleanly at most `limit` bytes in: never inside a UTF-8 character.
std::size_t cleanCut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[k] is the first byte left out; while it is a continuation byte the cut moves back to
    // the start of that character.
    std::size_t k = limit;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0u) == 0x80u) --k;
    return k;
}

// Appends the joined name of one interval; `names` yields the row names in order.
template <typename Names>
void appendJoined(std::string& out, Names&& names, std::size_t limit, std::vector<std::string_view>& used,
                  std::vector<std::size_t>& ends) {
    used.clear();
    ends.clear();
    // out already holds the names of earlier intervals, so lengths are measured from base.
    const std::size_t base = out.size();
    bool omitted = false;
    names([&](std::string_view name) {
        if (name.empty()) return true;
        for (std::string_view u : used)
            if (u == name) return true;
        const std::size_t sep = used.empty() ? 0 : 2;
        if (out.size() - base + sep + name.size() <= limit) {
            if (sep) out += "; ";
            out += name;
            used.push_back(name);
            ends.push_back(out.size());
            return true;
        }
        if (used.empty()) { // one name longer than the limit
            const std::size_t room = limit > 3 ? limit - 3 : 0;
            out.append(name.substr(0, cleanCut(name, room)));
            out += "...";
            used.push_back(name);
            ends.push_back(out.size());
            return false;
        }
        omitted = true;
        return false; // the rest would not fit in order either
    });
    if (!omitted) return;
    // Room for the mark that names were left out: drop whole names from the end.
    while (ends.size() > 1 && ends.back() - base + kMore.size() > limit) {
        // With limit 10, "abcd; efgh" is 10 bytes and the mark needs 5, so "efgh" goes and "abcd;
        // ..." remains.
        ends.pop_back();
        out.resize(ends.back());
    }
    // Only the first name is left here; with limit 10, "abcdefgh" is cut to 5 bytes, giving
    // "abcde; ...".
    if (out.size() - base + kMore.size() > limit) {
        const std::string_view first(out.data() + base, out.size() - base);
        out.resize(base + cleanCut(first, limit > kMore.size() ? limit - kMore.size() : 0));
    }
    out += kMore;
}

} // namespace

std::vector<AddressInterval> unionIntervals(const RangeTable& table) {
    const std::vector<MergedRange> pieces = mergeRanges(table);
    std::vector<AddressInterval> out;
    out.reserve(pieces.size());
    for (const MergedRange& p : pieces) {
        // Pieces are sorted and disjoint: join those that touch the last one.
        if (!out.empty() && static_cast<std::uint64_t>(p.first) <= static_cast<std::uint64_t>(out.back().last) + 1)
            out.back().last = std::max(out.back().last, p.last);
        else
            out.push_back({p.first, p.last});
    }
    return out;
}

RangeUnion unionRanges(const RangeTable& table, std::size_t nameLimit) {
    RangeUnion u;
    u.intervals_ = unionIntervals(table);
    const std::size_t m = u.intervals_.size();
    const std::size_t n = table.count();

    // Which interval holds each row: rows in start order walk forward; others search.
    std::vector<std::uint32_t> owner(n + 1, UINT32_MAX);
    std::vector<std::uint32_t> count(m + 1, 0);
    std::size_t cur = 0;
    for (std::size_t pos = 1; pos <= n && m > 0; ++pos) {
        // Keys outside the IPv4 span are clipped to it, so a row from -5 to 10 counts as 0 to 10;
        // a row with nothing left keeps owner UINT32_MAX and names no interval.
        const std::int64_t s = std::max<std::int64_t>(table.startKeyNumber(pos), 0);
        const std::int64_t e = std::min(table.endKeyNumber(pos), kTop);
        if (s > e) continue;
        const auto a = static_cast<std::uint32_t>(s);
        if (!(u.intervals_[cur].first <= a && a <= u.intervals_[cur].last)) {
            if (cur + 1 < m && u.intervals_[cur + 1].first <= a && a <= u.intervals_[cur + 1].last) {
                ++cur;
            } else {
                const auto it = std::upper_bound(u.intervals_.begin(), u.intervals_.end(), a,
                                                 [](std::uint32_t v, const AddressInterval& iv) { return v < iv.first; });
                // upper_bound finds the first interval starting after a, so the one before it
                // holds a; this relies on the union covering each row that gets here.
                cur = static_cast<std::size_t>(it - u.intervals_.begin()) - 1;
            }
        }
        owner[pos] = static_cast<std::uint32_t>(cur);
        // Counted one slot ahead so that the running sum turns counts into start offsets: rows per
        // interval 2, 1, 3 give 0, 2, 1, 3 and then 0, 2, 3, 6.
        ++count[cur + 1];
    }
    for (std::size_t i = 1; i <= m; ++i) count[i] += count[i - 1];
    std::vector<std::uint32_t> rows(count[m]);
    {
        // fill moves on as rows are placed, while count keeps the group borders for the name loop.
        // Going through positions upward keeps table order within each group.
        std::vector<std::uint32_t> fill(count.begin(), count.end() - 1);
        for (std::size_t pos = 1; pos <= n; ++pos)
            if (owner[pos] != UINT32_MAX) rows[fill[owner[pos]]++] = static_cast<std::uint32_t>(pos);
    }
    std::vector<std::uint32_t>().swap(owner);

    u.nameAt_.reserve(m + 1);
    u.names_.reserve(m * 24);
    std::vector<std::string_view> used;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < m; ++i) {
        u.nameAt_.push_back(u.names_.size());
        appendJoined(
            u.names_,
            [&](auto&& take) {
                for (std::uint32_t k = count[i]; k < count[i + 1]; ++k)
                    if (!take(table.text(rows[k], Column::Name))) break;
            },
            nameLimit, used, ends);
    }
    // The closing offset lets name(i) take its length from the next entry, also for the last
    // interval.
    u.nameAt_.push_back(u.names_.size());
    return u;
}

std::size_t mergeOverlapping(RangeTable& table) {
    const RangeUnion u = unionRanges(table);
    const bool wasVisible = table.visible();
    table.setVisible(false);
    table.setSorted(false);
    table.clear();
    table.reserve(u.size(), u.size() * 30 + 64);
    char first[16], last[16];
    // Rows go in at the top: the last interval first leaves them in address order.
    for (std::size_t i = u.size(); i-- > 0;) {
        const AddressInterval& iv = u.interval(i);
        const std::string_view a(first, formatIPv4(iv.first, first));
        const std::string_view b(last, formatIPv4(iv.last, last));
        table.addRange(u.name(i), a, b, iv.first, iv.last);
    }
    table.setVisible(wasVisible);
    table.setSorted(true);
    return table.count();
}

} // namespace tq
