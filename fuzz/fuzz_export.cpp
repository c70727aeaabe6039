// Rows from the input lines (split on CR and LF, as a list file is), exported in every
// format into memory. The "tq" and "p2p" outputs read back line by line give the
// rows' texts in the order shown.

#include <map>

#include "core/range_line.h"
#include "core/range_table.h"
#include "export/export_list.h"
#include "fuzz_util.h"
#include "../tests/support/memory_files.h"

namespace {

// A run must depend on the input bytes alone, so the clock is a constant; status texts and yields
// are dropped.
class Host final : public tq::ExportHost {
public:
    void setStatus(std::string_view) override {}
    void yield() override {}
    tq::LocalTime now() override { return {2026, 1, 2, 3, 4, 5}; }
};

} // namespace

// Builds one table from the input, notes its texts, then runs each format over that same table, so
// an export that changed the rows would show up in the later "p2p" read-back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RangeTable table;
    for (std::string_view line : fuzz::referenceLines(text)) {
        // The cap counts rows, not lines: lines that are not ranges don't use it up. It bounds the
        // work, since the table is exported thirteen times per input.
        if (table.count() >= 64) break;
        const ParsedLine p = parseRangeLine(line);
        if (p.kind == LineKind::Range) table.addRange(p.name, p.start, p.end);
    }
    struct Texts {
        std::string name, start, end;
    };
    // Own copies of the texts, taken before any export. Table positions start at 1, so position 1
    // becomes shown[0].
    std::vector<Texts> shown;
    for (std::size_t pos = 1; pos <= table.count(); ++pos)
        shown.push_back({std::string(table.text(pos, Column::Name)), std::string(table.text(pos, Column::StartIp)),
                         std::string(table.text(pos, Column::EndIp))});

    for (const char* code : {"tq", "blackice", "gnumorph", "kerio4", "kerio51x", "outpost2", "sygate", "za4", "nft",
                             "ipset", "cidr", "dat", "p2p"}) {
        // A new file store for each format, so the two leftover checks below concern this export
        // alone.
        tqtest::MemoryFiles file;
        Host host;
        const ExportOutcome outcome = exportList(code, "out.txt", table, file, host);
        fuzz::check(outcome == ExportOutcome::Written, "export did not write");
        fuzz::check(file.handles.empty(), "export left a file open");
        // One entry is room for out.txt itself; a second would be a leftover.
        fuzz::check(file.disk.size() <= 1, "export left a temporary file");
        const std::string_view code_view(code);
        if (code_view != "tq" && code_view != "p2p") continue;
        const std::string out = file.content("out.txt");
        std::vector<std::string_view> lines = fuzz::referenceLines(out);
        // With no rows in the table, the output must split into zero lines.
        fuzz::check(lines.size() == shown.size(), "read back a different number of rows");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ParsedLine p = parseRangeLine(lines[i]);
            fuzz::check(p.kind == LineKind::Range && p.name == shown[i].name && p.start == shown[i].start &&
                            p.end == shown[i].end,
                        "a row read back differs");
        }
    }
    return 0;
}
