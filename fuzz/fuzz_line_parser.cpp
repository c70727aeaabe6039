// parseRangeLine and ListLineParser on every line of the input: a range written
// back with formatRangeLine parses to the same texts, and the rows of the newer
// formats carry canonical texts that match their numbers.

#include "core/ip_address.h"
#include "core/range_line.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // One parser takes all the lines in order, so anything it keeps from one line is in force for
    // the next.
    ListLineParser parser("fuzzlist");
    for (std::string_view line : fuzz::referenceLines(text)) {
        const ParsedLine p = parseRangeLine(line);
        if (p.kind == LineKind::Range) {
            // The second parse is held against the first, not against the input line, whose
            // spelling may differ from what formatRangeLine writes.
            const std::string again = formatRangeLine(p.name, p.start, p.end);
            const ParsedLine q = parseRangeLine(again);
            fuzz::check(q.kind == LineKind::Range, "a formatted range does not parse as a range");
            fuzz::check(q.name == p.name && q.start == p.start && q.end == p.end,
                        "a formatted range parses to other texts");
        }
        // One direction only: an **END** line that gives another kind passes.
        fuzz::check(p.kind != LineKind::End || line == "**END**", "End from a line that is not **END**");

        const ParsedLine l = parser.parse(line);
        // P2P rows are left out of the canonical check; for them only the comparison with
        // parseAddress below applies.
        if (l.kind == LineKind::Range && l.format != LineFormat::P2P && l.format != LineFormat::None) {
            fuzz::check(l.startNumber >= 0 && l.startNumber <= 0xFFFFFFFFll, "start number out of range");
            fuzz::check(l.endNumber >= 0 && l.endNumber <= 0xFFFFFFFFll, "end number out of range");
            fuzz::check(l.start == addressText(l.startNumber), "start text is not canonical");
            fuzz::check(l.end == addressText(l.endNumber), "end text is not canonical");
        }
        // Holds for every range row, whatever its format, so text and number cannot drift apart.
        if (l.kind == LineKind::Range)
            fuzz::check(l.startNumber == parseAddress(l.start) && l.endNumber == parseAddress(l.end),
                        "numbers differ from parseAddress of the texts");
    }
    return 0;
}
