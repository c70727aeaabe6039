// tqtool merge IN... OUT: the union of the ranges of every IN, written to OUT.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "core/blocklist_reader.h"
#include "core/ip_address.h"
#include "core/range_table.h"
#include "core/union_ranges.h"
#include "platform/file_ops.h"
#include "tqtool.h"

namespace {

// Reads one list into the table (any format, packed or not); false with a message
// when it cannot be read whole.
bool readList(const char* path, tq::RangeTable& table, std::size_t& errors) {
    tq::BlocklistReader reader;
    if (!reader.open(tqtool::pathArg(path))) {
        std::fprintf(stderr, "tqtool: cannot open blocklist '%s': %s\n", path, reader.error().c_str());
        return false;
    }
    // Merged lists lose their files: a nameless row keeps the name of the list it came from.
    reader.setListName(tq::listNameOfFile(tqtool::pathArg(path)));
    table.reserve(reader.textSizeHint() / 24 + 16, reader.textSizeHint());
    tq::ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == tq::LineKind::End) break;
        if (p.kind == tq::LineKind::Error) ++errors;
        if (p.kind == tq::LineKind::Range) table.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber);
    }
    if (reader.failed()) {
        std::fprintf(stderr, "tqtool: reading blocklist '%s' stopped early: %s\n", path, reader.error().c_str());
        return false;
    }
    return true;
}

// Writes the union in the program's own line form (CR LF) through the atomic writer:
// OUT is replaced only when every byte is written.
bool writeUnion(const tq::RangeUnion& u, const char* out) {
    // The file calls take UTF-8 names on every system, as the argument is.
    tq::AtomicFile file(tq::platform::systemFileOps(), out);
    std::string line;
    char a[16], b[16];
    bool ok = file.open();
    for (std::size_t i = 0; i < u.size() && ok; ++i) {
        const tq::AddressInterval& iv = u.interval(i);
        line.assign(u.name(i)).append(1, ':');
        line.append(a, tq::formatIPv4(iv.first, a)).append(1, '-');
        line.append(b, tq::formatIPv4(iv.last, b)).append("\r\n");
        ok = file.write(line);
    }
    if (ok && file.commit()) return true;
    std::fprintf(stderr, "tqtool: %s\n", file.error().c_str());
    file.discard();
    return false;
}

int runMerge(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool merge IN... OUT\n"
                    "Reads every IN (P2P, DAT, CIDR, bare ranges or single addresses, gzip- or\n"
                    "zip-packed) and writes to OUT the union of their ranges: overlapping and\n"
                    "adjacent ranges joined, sorted by start, one 'name:first-last' line each\n"
                    "(CR LF), the names of the joined ranges joined with '; ' (at most 255 bytes).\n"
                    "OUT is replaced only when it is written whole. Prints 'ranges: N' (read),\n"
                    "'merged: N' (written) and 'errors: N' (lines that are no range).\n"
                    "Exit status: 0 written, 1 an IN cannot be read or OUT cannot be written,\n"
                    "2 bad arguments.\n");
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "Usage: tqtool merge IN... OUT\n");
        return 2;
    }
    tq::RangeTable table;
    std::size_t errors = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!readList(argv[i], table, errors)) return 1;
    // Start order, so the names of a joined range come in address order.
    table.setSorted(true);
    const tq::RangeUnion u = tq::unionRanges(table);
    if (!writeUnion(u, argv[argc - 1])) return 1;
    std::printf("ranges: %zu\nmerged: %zu\nerrors: %zu\n", table.count(), u.size(), errors);
    return 0;
}

const tqtool::Register reg({"merge", "join the ranges of several lists into one sorted list", runMerge});

} // namespace
