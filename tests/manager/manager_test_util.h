#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/range_table.h"
#include "ui/range_edits.h"

namespace tqtest {

// Records what a command shows and runs a hook at every yield.
struct RecordingHost final : tq::CommandHost {
    std::vector<std::string> statuses;
    int yields = 0;
    std::function<void()> onYield;
    void setStatus(std::string_view text) override { statuses.emplace_back(text); }
    void yield() override {
        ++yields;
        if (onYield) onYield();
    }
};

// Writes lines, each ended by CR LF.
inline void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream f(path, std::ios::binary);
    for (const auto& l : lines) f << l << "\r\n";
}

// n distinct range lines "Net i:10.i.0.0-10.i.0.255" (i from 1).
inline std::vector<std::string> rangeLines(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) {
        const std::string b = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".";
        v.push_back("Net " + std::to_string(i) + ":" + b + "0-" + b + "255");
    }
    return v;
}

// Rows given in view order (the first shown at position 1).
struct Row {
    std::string name, start, end;
};
inline void fill(tq::RangeTable& t, const std::vector<Row>& rows) {
    t.clear();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) t.addRange(it->name, it->start, it->end);
}

// n distinct rows "Net i" 10.i.0.0-10.i.0.255 in that order.
inline std::vector<Row> numbered(int n) {
    std::vector<Row> v;
    for (int i = 1; i <= n; ++i) {
        const std::string b = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".";
        v.push_back({"Net " + std::to_string(i), b + "0", b + "255"});
    }
    return v;
}

// "name:start-end" of every row in view order.
inline std::vector<std::string> shown(const tq::RangeTable& t) {
    std::vector<std::string> v;
    for (std::size_t i = 1; i <= t.count(); ++i)
        v.push_back(t.field(i, tq::Column::Name) + ":" + t.field(i, tq::Column::StartIp) + "-" +
                    t.field(i, tq::Column::EndIp));
    return v;
}

// The three key fields of a row, joined by "|".
inline std::string keys(const tq::RangeTable& t, std::size_t pos) {
    return t.field(pos, tq::Column::StartKey) + "|" + t.field(pos, tq::Column::EndKey) + "|" +
           t.field(pos, tq::Column::Size);
}

inline bool inStartKeyOrder(const tq::RangeTable& t) {
    for (std::size_t i = 1; i < t.count(); ++i)
        if (t.startKeyNumber(i) > t.startKeyNumber(i + 1)) return false;
    return true;
}

} // namespace tqtest
