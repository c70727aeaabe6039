// Time to export a million rows in each format, to a real file in the temp folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "export/export_list.h"
#include "platform/file_ops.h"

namespace {

constexpr std::size_t kRows = 1000000;

// Shown in name order, as after a column click, so rows are not in address order.
tq::RangeTable& table1M() {
    // The table is built once, on the first call, and shared by all the benchmarks here. runExport
    // asks for it before its timed loop, so building a million rows is in no figure.
    static tq::RangeTable t;
    static bool made = false;
    if (!made) {
        std::mt19937 rng(7);
        // Names made from these hold spaces, ampersands and double quotes, characters that formats
        // with markup or quoting have to treat specially.
        static const char* words[] = {"Acme", "Global", "Peer & Co", "Hosting", "Networks", "Data \"Ltd\"", "Systems",
                                      "Telecom"};
        // The stride is 4026. An end lies at most 2012 above its start, so no range reaches the
        // next one, and the last start, 4042773190, still fits in 32 bits.
        const std::uint64_t stride = 0xF0000000ull / kRows;
        for (std::size_t i = 0; i < kRows; ++i) {
            const auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride);
            const auto e = static_cast<std::uint32_t>(s + static_cast<std::uint32_t>(rng()) % (stride / 2));
            std::string name = words[rng() % 8];
            name += ' ';
            name += words[rng() % 8];
            name += " range ";
            name += std::to_string(i);
            t.addRange(name, tq::addressText(s), tq::addressText(e));
        }
        t.setSortColumn(0);
        t.setSorted(true);
        made = true;
    }
    return t;
}

// The empty callbacks keep display work out of the timing, and the fixed time means a date written
// into a file is the same in each run.
struct QuietHost : tq::ExportHost {
    void setStatus(std::string_view) override {}
    void yield() override {}
    tq::LocalTime now() override { return {2004, 5, 6, 7, 8, 9}; }
};

void runExport(benchmark::State& state, const char* code, tq::WriteOptions options) {
    auto& t = table1M();
    const std::string path = (std::filesystem::temp_directory_path() / "tq_export_bench.out").string();
    QuietHost host;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        // Removing the old file is not timed. Each iteration therefore creates its output and does
        // not replace an existing file.
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        if (tq::exportList(code, path, t, tq::platform::systemFileOps(), host, options) != tq::ExportOutcome::Written) state.SkipWithError("export failed");
        state.PauseTiming();
        bytes = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    // Counting rows, not files, makes the reported rate rows per second, comparable between
    // formats of very different size.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}

void BM_Export1M(benchmark::State& state, const char* code) { runExport(state, code, {}); }
// As Use List writes the active blocklist: the data synced to disk before the rename.
void BM_Export1M_Synced(benchmark::State& state, const char* code) { runExport(state, code, {false, true}); }

} // namespace

// The second argument is the label in the report, the third the format code handed to exportList.
// Three fixed iterations keep the run short, as each one writes a million rows.
BENCHMARK_CAPTURE(BM_Export1M, tq, "tq")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, blackice, "blackice")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, gnumorph, "gnumorph")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, kerio4, "kerio4")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, kerio51x, "kerio51x")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, outpost2, "outpost2")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, sygate, "sygate")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, za4, "za4")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M_Synced, tq, "tq")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
