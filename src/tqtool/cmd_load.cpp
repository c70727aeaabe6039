// tqtool load FILE: runs the real loader and prints what the status box would hold.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/range_table.h"
#include "core/reloaded.h"
#include "tqtool.h"

namespace {

int runLoad(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool load FILE\n"
                    "Loads FILE as the active blocklist, prints the status text of the load,\n"
                    "then 'ranges: N' and 'addresses: N'. Exit status 1 when FILE cannot be opened.\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "Usage: tqtool load FILE\n");
        return 2;
    }
    tq::RangeTable table;
    tqtool::PrintingHost host;
    const tq::ReloadResult r = tq::RELOADED(table, argv[1], host, tqtool::bannerSites());
    if (!r.opened) {
        std::fflush(stdout);
        std::fprintf(stderr, "tqtool: cannot open blocklist '%s': %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("ranges: %zu\naddresses: %lld\n", r.rows, static_cast<long long>(r.addresses));
    return 0;
}

const tqtool::Register reg({"load", "load a blocklist and print its status text and counters", runLoad});

} // namespace
