#include "manager/range_search.h"

#include <vector>

#include "core/ip_address.h"

namespace tq {

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

NameMatcher::NameMatcher(const QString& searchText) : lower_(searchText.toLower()) {
    bool ascii = true;
    for (const QChar c : lower_)
        if (c.unicode() >= 0x80) ascii = false;
    ascii_ = ascii;
    if (ascii_) asciiLower_ = lower_.toLatin1();
}

bool NameMatcher::matches(std::string_view name) const {
    if (lower_.isEmpty()) return true;
    if (ascii_) {
        // A match made of ASCII bytes is a match of the decoded name as well; only a
        // name without one that holds other bytes needs decoding.
        const auto m = static_cast<std::size_t>(asciiLower_.size());
        const char* needle = asciiLower_.constData();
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
    // Letters beyond ASCII: lower-case the decoded name the way the text was.
    return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())).toLower().contains(lower_);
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

} // namespace tq
