#include "ui/range_search.h"

#include <vector>

#include "core/ip_address.h"

namespace tq {

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

NameMatcher::NameMatcher(std::string_view searchUtf8, const TextLowering& lowering) : lowering_(lowering) {
    bool ascii = true;
    for (const char c : searchUtf8)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    ascii_ = ascii;
    if (ascii_) {
        lower_.reserve(searchUtf8.size());
        for (const char c : searchUtf8) lower_ += lowerAscii(c);
    } else {
        lower_ = lowering_.lowerText(searchUtf8);
    }
}

bool NameMatcher::matches(std::string_view name) const {
    if (lower_.empty()) return true;
    if (ascii_) {
        // A match made of ASCII bytes is a match of the decoded name as well; only a
        // name without one that holds other bytes needs decoding.
        const std::size_t m = lower_.size();
        const char* needle = lower_.data();
        bool plain = true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if (static_cast<unsigned char>(c) >= 0x80) plain = false;
            if (lowerAscii(c) != needle[0] || i + m > name.size()) continue;
            std::size_t j = 1;
            while (j < m && lowerAscii(name[i + j]) == needle[j]) ++j;
            if (j == m) return true;
        }
        if (plain) return false;
    }
    // Letters beyond ASCII: lower-case the decoded name the way the text was. A UTF-8
    // text found in UTF-8 bytes starts at a character's start, so the byte test suffices.
    return lowering_.lowerName(name).find(lower_) != std::string::npos;
}

bool rowHoldsAddress(const RangeTable& table, std::size_t pos, std::int64_t address) {
    return parseAddress(table.text(pos, Column::StartIp)) <= address &&
           address <= parseAddress(table.text(pos, Column::EndIp));
}

std::size_t findNameFrom(const RangeTable& table, std::size_t from, const NameMatcher& matcher) {
    const std::size_t n = table.count();
    for (std::size_t pos = from < 1 ? 1 : from; pos <= n; ++pos)
        if (matcher.matches(table.text(pos, Column::Name))) return pos;
    return 0;
}

std::size_t findAddressFrom(const RangeTable& table, std::size_t from, std::int64_t address) {
    const std::size_t n = table.count();
    for (std::size_t pos = from < 1 ? 1 : from; pos <= n; ++pos)
        if (rowHoldsAddress(table, pos, address)) return pos;
    return 0;
}

AddressSearch halvingAddressSearch(const RangeTable& table, std::int64_t address) {
    // The table's own halving path is this very walk (positions outside the rows
    // count as lying above the address; a lone row is tested directly).
    std::vector<std::int64_t> probes;
    AddressSearch r;
    r.found = table.halvingPath(address, &probes);
    if (!probes.empty() && probes.back() > 0) r.lastProbe = static_cast<std::size_t>(probes.back());
    return r;
}

void findFirst(const RangeTable& table, std::size_t& position, const SearchQuery& query,
               const TextLowering& lowering, SearchView& view) {
    position = 1;
    view.setSearchStatus(kSearchSeeking);
    view.clearFound();
    if (query.by == SearchBy::Names) {
        const std::size_t pos = findNameFrom(table, 1, NameMatcher(query.text, lowering));
        if (pos != 0) {
            view.markRow(pos);
            view.setSearchStatus(kSearchFound);
        } else {
            view.setSearchStatus(kSearchNoMore);
        }
        return;
    }
    const std::int64_t a = parseAddress(query.text);
    const AddressSearch search = halvingAddressSearch(table, a);
    if (search.lastProbe != 0) position = search.lastProbe;
    std::size_t pos = search.found;
    if (pos == 0) {
        // The halving path skips rows, and a view in another order than by start key
        // defeats it: a row that holds the address is then found by a scan.
        pos = findAddressFrom(table, 1, a);
        if (pos == 0) {
            view.setSearchStatus(kSearchNoMore);
            return;
        }
        position = pos;
    }
    view.markRow(pos);
    view.foundIt();
}

void findNext(const RangeTable& table, std::size_t& position, const SearchQuery& query,
              const TextLowering& lowering, SearchView& view) {
    view.setSearchStatus(kSearchSeeking);
    const std::size_t selected = view.selectedPosition();
    if (selected != 0) position = selected + 1;
    view.clearFound();
    const std::size_t pos = query.by == SearchBy::Names
                                ? findNameFrom(table, position, NameMatcher(query.text, lowering))
                                : findAddressFrom(table, position, parseAddress(query.text));
    if (pos != 0) {
        view.markRow(pos);
        view.setSearchStatus(kSearchFound);
    } else {
        view.setSearchStatus(kSearchNoMore);
    }
}

} // namespace tq
