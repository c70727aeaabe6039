#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

#include "core/range_table.h"

namespace tq {

// The name test of the search: the search text, lower-cased, occurs in the name,
// lower-cased. An empty text matches every name. Names are the table's bytes in the
// system's code page; plain ASCII names are compared without decoding them.
class NameMatcher {
public:
    explicit NameMatcher(const QString& searchText);
    bool matches(std::string_view name) const;

private:
    QString lower_;
    QByteArray asciiLower_; // the lower-cased text, when it is plain ASCII
    bool ascii_ = false;
};

// Whether the row's address texts hold the address: number(first) <= a <= number(last).
bool rowHoldsAddress(const RangeTable& table, std::size_t pos, std::int64_t address);

// First position from `from` on (a position below 1 counts as 1) whose name matches,
// or 0; no wrap-around.
std::size_t findNameFrom(const RangeTable& table, std::size_t from, const NameMatcher& matcher);
// Same with the address test.
std::size_t findAddressFrom(const RangeTable& table, std::size_t from, std::int64_t address);

struct AddressSearch {
    std::size_t found = 0;     // the row the halving path found, 0 when none
    std::size_t lastProbe = 0; // where the search position stands afterwards (0: none)
};
// The halving search of Find over the view as it stands, by the rows' key numbers.
AddressSearch halvingAddressSearch(const RangeTable& table, std::int64_t address);

} // namespace tq
