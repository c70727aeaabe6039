#pragma once

#include <cstddef>

#include "core/blocklist_reader.h"
#include "core/range_table.h"
#include "core/text_util.h"

namespace tq {

// Progress points of a load: one after every `kListLoadProgressLines`-th counted line
// (a range or an error line), as a line-by-line load has them.
class ListLoadProgress {
public:
    virtual ~ListLoadProgress() = default;
    // Whether this point shows itself (asked at every point, in order).
    virtual bool due() = 0;
    // A due point: the table holds exactly the ranges read up to it; total is the sum
    // of end - start over them.
    virtual void show(const RangeTable& table, Int128 total) = 0;
};

inline constexpr std::size_t kListLoadProgressLines = 25;

struct ListLoadCounts {
    std::size_t errors = 0;
    Int128 total = 0; // sum of end - start over the ranges added
};

// Adds every range of the open reader to the table at position 1, one after the other
// in file order, up to the "**END**" line or the end of the file: the same rows, texts,
// errors and progress points as reading the lines one by one with reader.next() and
// RangeTable::addRange. The text is split at line ends and parsed on `threads` threads
// at once (0: as many as the machine has); the rows are then added in file order.
ListLoadCounts loadListRows(BlocklistReader& reader, RangeTable& table, ListLoadProgress* progress = nullptr,
                            unsigned threads = 0);

} // namespace tq
