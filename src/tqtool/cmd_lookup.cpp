// tqtool lookup FILE ADDR...: what the guard's look-up answers for each address.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "tqtool.h"

namespace {

// FILE is loaded once and all addresses are answered from the same table, in argument order, with
// repeated addresses answered again.
int runLookup(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool lookup FILE ADDR...\n"
                    "Loads FILE, then prints one line per address: the address, a tab, and the\n"
                    "name of a range holding it, or 'nomatch'.\n");
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "Usage: tqtool lookup FILE ADDR...\n");
        return 2;
    }
    tq::RangeTable table;
    tqtool::PrintingHost host;
    // Set before the load, since the host receives its reports while reloadBlocklist runs.
    host.quiet = true;
    const tq::ReloadResult r = tq::reloadBlocklist(table, tqtool::pathArg(argv[1]), host, tqtool::bannerSites());
    // A load that failed ends the command before any address is answered, so a partly read list
    // cannot yield a misleading 'nomatch'.
    if (const int rc = tqtool::loadFailure(r, argv[1])) return rc;
    std::string out;
    for (int i = 2; i < argc; ++i) {
        // assign replaces the previous line but lets the string reuse its storage.
        out.assign(argv[i]);
        out.push_back('\t');
        out.append(table.findRangeName(argv[i]));
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return 0;
}

const tqtool::Register reg({"lookup", "print the range holding each address", runLookup});

} // namespace
