// A short program of table edits decoded from the input, run on RangeTable and on
// a plain vector of rows. The name, start and end texts of every position must agree
// after each step; a sort may reorder, so after one the model takes the table's order
// once it has checked that the rows are the same.

#include <algorithm>
#include <array>

#include "core/range_table.h"
#include "fuzz_util.h"

namespace {

using Texts = std::array<std::string, 3>;

constexpr std::array<const char*, 8> kAddresses{"1.2.3.4", "10.0.0.0", "10.0.0.255", "192.0.0.1",
                                                "255.255.255.255", "0.0.0.1", "abc", ""};
constexpr std::array<const char*, 5> kNames{"alpha", "beta", "", "a:b", "gamma delta"};

Texts rowTexts(const tq::RangeTable& t, std::size_t pos) {
    return {std::string(t.text(pos, tq::Column::Name)), std::string(t.text(pos, tq::Column::StartIp)),
            std::string(t.text(pos, tq::Column::EndIp))};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    RangeTable table;
    std::vector<Texts> model; // position 1 is model[0]
    std::size_t i = 0;
    auto byte = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    for (int step = 0; step < 48 && i < size; ++step) {
        const std::uint8_t op = byte() % 7;
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(byte()) % n; };
        switch (op) {
        case 0: { // add a range at position 1
            const Texts r{kNames[pick(kNames.size())], kAddresses[pick(kAddresses.size())],
                          kAddresses[pick(kAddresses.size())]};
            table.addRange(r[0], r[1], r[2]);
            model.insert(model.begin(), r);
            break;
        }
        case 1: { // add an empty row with a name
            const std::string name = kNames[pick(kNames.size())];
            table.addRow(name);
            model.insert(model.begin(), Texts{name, "", ""});
            break;
        }
        case 2: // remove one row
            if (!model.empty()) {
                const std::size_t pos = pick(model.size()) + 1;
                table.removeAt(pos);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos - 1));
            }
            break;
        case 3: { // remove several rows in one pass
            std::vector<std::size_t> positions;
            const std::uint8_t mask = byte();
            for (std::size_t p = 1; p <= model.size() && p <= 8; ++p)
                if (mask & (1u << (p - 1))) positions.push_back(p);
            table.removePositions(positions);
            for (auto it = positions.rbegin(); it != positions.rend(); ++it)
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(*it - 1));
            break;
        }
        case 4: // edit a text field
            if (!model.empty()) {
                const std::size_t pos = pick(model.size()) + 1;
                const std::size_t col = pick(3);
                const std::string value = col == 0 ? kNames[pick(kNames.size())] : kAddresses[pick(kAddresses.size())];
                table.setField(pos, static_cast<Column>(col), value);
                model[pos - 1][col] = value;
            }
            break;
        case 5: { // sort by a column, or switch sorting off
            const int column = static_cast<int>(pick(6));
            const bool on = (byte() & 1) != 0;
            table.setSortColumn(column);
            table.setSorted(on);
            std::vector<Texts> now;
            for (std::size_t pos = 1; pos <= table.count(); ++pos) now.push_back(rowTexts(table, pos));
            auto a = now;
            auto b = model;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            fuzz::check(a == b, "a sort changed the rows");
            model = std::move(now);
            break;
        }
        case 6: // clear
            table.clear();
            model.clear();
            break;
        }
        fuzz::check(table.count() == model.size(), "row count differs from the model");
        for (std::size_t pos = 1; pos <= model.size(); ++pos)
            fuzz::check(rowTexts(table, pos) == model[pos - 1], "row texts differ from the model");
    }
    return 0;
}
