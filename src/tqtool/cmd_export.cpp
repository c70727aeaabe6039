// tqtool export FORMAT IN OUT: loads IN as the active list, then exports it to OUT.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "export/export_list.h"
#include "export/export_layout.h"
#include "platform/file_ops.h"
#include "tqtool.h"

namespace {

// Prints every status text of the export on its own line; nothing waits in a yield.
class PrintingExportHost : public tq::ExportHost {
public:
    void setStatus(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    void yield() override {}
    tq::LocalTime now() override { return tq::systemLocalTime(); }
};

int runExport(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool export FORMAT IN OUT\n"
                    "Loads the blocklist IN as the active list (rows in the table's order after\n"
                    "the load) and exports it to OUT, printing each status text on its own line.\n"
                    "FORMAT is one of: tq blackice gnumorph kerio4 kerio51x outpost2 sygate za4\n"
                    "nft ipset cidr dat p2p (case-sensitive). nft is an nftables script (nft -f)\n"
                    "with an interval set and rules that drop the listed ranges, ipset an\n"
                    "'ipset restore' file (hash:net set thornquill), cidr the fewest CIDR blocks\n"
                    "that hold the listed addresses; these three write the union of the ranges.\n"
                    "dat writes DAT lines, p2p the program's own lines with LF line ends.\n"
                    "IN may be in any list format the loader reads. OUT is replaced whole at the end,\n"
                    "or left as it was when the export fails. An unknown FORMAT removes OUT and writes\n"
                    "nothing, as in the program.\n"
                    "Exit status: 0 written, 1 IN cannot be opened or OUT cannot be written,\n"
                    "2 bad arguments or unknown FORMAT.\n");
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "Usage: tqtool export FORMAT IN OUT\n");
        return 2;
    }
    tq::RangeTable table;
    tqtool::PrintingHost loadHost;
    loadHost.quiet = true;
    const tq::ReloadResult r = tq::reloadBlocklist(table, tqtool::pathArg(argv[2]), loadHost, tqtool::bannerSites());
    if (const int rc = tqtool::loadFailure(r, argv[2])) return rc;
    PrintingExportHost host;
    const tq::ExportOutcome outcome = tq::exportList(argv[1], argv[3], table, tq::platform::systemFileOps(), host);
    std::fflush(stdout);
    switch (outcome) {
    case tq::ExportOutcome::Written: return 0;
    case tq::ExportOutcome::Failed: return 1;
    case tq::ExportOutcome::UnknownFormat:
        std::fprintf(stderr, "tqtool: unknown export format '%s'\n", argv[1]);
        return 2;
    }
    return 2;
}

const tqtool::Register reg({"export", "load a blocklist and export it in one of the export formats", runExport});

} // namespace
