// Rows from the input lines, then findRangeName for addresses around every row: an
// address that some row holds never answers "nomatch", and a named answer comes
// from a row that holds the address.

#include <algorithm>
#include <set>

#include "core/ip_address.h"
#include "core/range_line.h"
#include "core/range_table.h"
#include "fuzz_util.h"

namespace {

// A copy of one table row, both ends inclusive; 64-bit bounds let the probes step one below 0 or
// one above 0xFFFFFFFF without wrapping.
struct Row {
    std::string name;
    std::int64_t start;
    std::int64_t end;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RangeTable table;
    ListLineParser parser("fz");
    for (std::string_view line : fuzz::splitLf(text)) {
        // Limits the cost of a run: each row adds up to six probes, and each probe is checked
        // against all rows.
        if (table.count() >= 64) break;
        const ParsedLine p = parser.parse(line);
        if (p.kind == LineKind::Range) table.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber);
    }
    std::vector<Row> rows;
    // Table positions count from 1, so count() itself is the last valid one.
    for (std::size_t pos = 1; pos <= table.count(); ++pos)
        rows.push_back({std::string(table.text(pos, Column::Name)), table.startKeyNumber(pos), table.endKeyNumber(pos)});

    // The set merges repeats: rows 5-9 and 10-12 both yield 9 and 10, each looked up once.
    std::set<std::int64_t> probes;
    for (const Row& r : rows)
        for (std::int64_t d : {-1, 0, 1}) {
            probes.insert(r.start + d);
            probes.insert(r.end + d);
        }
    for (std::int64_t a : probes) {
        if (a < 0 || a > 0xFFFFFFFFll) continue;
        const std::string addr = addressText(a);
        if (addr == "127.0.0.1" || addr == "0.0.0.0") continue; // never looked up
        const std::string answer(table.findRangeName(addr));
        const bool held = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.start <= a && a <= r.end; });
        // Where rows overlap, the name of any holder is accepted; which one wins is not checked.
        const bool answeredByHolder = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
            return r.start <= a && a <= r.end && r.name == answer;
        });
        // A row may itself be named "nomatch", so this answer also passes when a holder bears that
        // name.
        if (answer == "nomatch")
            fuzz::check(!held || answeredByHolder, "an address some row holds answered nomatch");
        else
            fuzz::check(answeredByHolder, "the answer names no row that holds the address");
    }
    return 0;
}
