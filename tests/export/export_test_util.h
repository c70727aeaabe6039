#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/range_table.h"

namespace tqtest {

// Lines joined with CR LF after each, as every export line ends.
inline std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string s;
    for (auto l : lines) {
        s += l;
        s += "\r\n";
    }
    return s;
}

struct Row {
    std::string name, start, end;
};

// Fills the table so that rows[0] is shown at position 1.
inline void fill(tq::RangeTable& t, const std::vector<Row>& rows) {
    t.clear();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) t.addRange(it->name, it->start, it->end);
}

// n distinct rows "Range 1" 10.0.0.1-10.0.1.1 ... in that order.
inline std::vector<Row> numberedRows(std::size_t n) {
    std::vector<Row> rows;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string b = std::to_string(i / 256) + "." + std::to_string(i % 256);
        rows.push_back({"Range " + std::to_string(i), "10.0." + b, "10.1." + b});
    }
    return rows;
}

} // namespace tqtest
