#pragma once

// The main window's ranges and addresses counters for the rows a table holds now.

#include <string>

#include "core/range_table.h"
#include "core/text_util.h"

namespace tq {

struct TableCounters {
    std::string ranges;    // the row count, in plain decimal
    std::string addresses; // the sum of end - start over the rows (as the load counts them)
};

inline TableCounters tableCounters(const RangeTable& table) {
    const std::size_t rows = table.count();
    Int128 total = 0;
    for (std::size_t pos = 1; pos <= rows; ++pos)
        total += static_cast<Int128>(table.endKeyNumber(pos)) - table.startKeyNumber(pos);
    TableCounters out;
    appendDecimal(out.ranges, static_cast<std::int64_t>(rows));
    appendDecimal(out.addresses, total);
    return out;
}

} // namespace tq
