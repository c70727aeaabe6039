#pragma once

// The range list's columns as every view shows them: the captions, and which key a
// click on a column sorts by (the address columns sort by their numbers).

#include "core/range_table.h"

namespace tq {

inline constexpr const char* kColumnCaptions[kColumnCount] = {"Range Name",    "Start IP",    "End IP",
                                                              "Start IP Long", "End IP Long", "Size"};

// The sort column for a click on the column header `clicked`.
inline int sortColumnForClick(int clicked) {
    if (clicked == static_cast<int>(Column::StartIp)) return static_cast<int>(Column::StartKey);
    if (clicked == static_cast<int>(Column::EndIp)) return static_cast<int>(Column::EndKey);
    return clicked;
}

} // namespace tq
