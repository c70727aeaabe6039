// tqtool load FILE: runs the real loader and prints what the status box would hold.
#include <cstdio>
#include <cstring>

#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "tqtool.h"

namespace {

// Loads into a table that lives only for this call, so the command shows the effect of a load
// without leaving anything behind in memory.
int runLoad(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool load FILE\n"
                    "Loads FILE as the active blocklist, prints the status text of the load,\n"
                    "then 'ranges: N' and 'addresses: N'. FILE may be in P2P, DAT or CIDR form,\n"
                    "gzip- or zip-packed. Exit status 1 when FILE cannot be opened or its reading\n"
                    "stops early (a read error, damaged or oversized packed data).\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "Usage: tqtool load FILE\n");
        return 2;
    }
    tq::RangeTable table;
    // Left with its default settings, unlike in the look-up command, because the status text
    // reported during the load is part of the output here.
    tqtool::PrintingHost host;
    const tq::ReloadResult r = tq::reloadBlocklist(table, tqtool::pathArg(argv[1]), host, tqtool::bannerSites());
    // Any non-zero result is the exit status. It is tested before the counters are printed, so a
    // failed load shows no totals.
    if (const int rc = tqtool::loadFailure(r, argv[1])) return rc;
    std::printf("ranges: %zu\naddresses: %lld\n", r.rows, static_cast<long long>(r.addresses));
    return 0;
}

const tqtool::Register reg({"load", "load a blocklist and print its status text and counters", runLoad});

} // namespace
