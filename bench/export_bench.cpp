// Time to export a million rows in each format, to a real file in the temp folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "export/doexport.h"
#include "export/export_file.h"

namespace {

constexpr std::size_t kRows = 1000000;

// Shown in name order, as after a column click, so rows are not in address order.
tq::RangeTable& table1M() {
    static tq::RangeTable t;
    static bool made = false;
    if (!made) {
        std::mt19937 rng(7);
        static const char* words[] = {"Acme", "Global", "Peer & Co", "Hosting", "Networks", "Data \"Ltd\"", "Systems",
                                      "Telecom"};
        const std::uint64_t stride = 0xF0000000ull / kRows;
        for (std::size_t i = 0; i < kRows; ++i) {
            const auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride);
            const auto e = static_cast<std::uint32_t>(s + static_cast<std::uint32_t>(rng()) % (stride / 2));
            std::string name = words[rng() % 8];
            name += ' ';
            name += words[rng() % 8];
            name += " range ";
            name += std::to_string(i);
            t.addRange(name, tq::LONG2IP(s), tq::LONG2IP(e));
        }
        t.setSortColumn(0);
        t.setSorted(true);
        made = true;
    }
    return t;
}

struct QuietHost : tq::ExportHost {
    void setStatus(std::string_view) override {}
    void yield() override {}
    tq::LocalTime now() override { return {2004, 5, 6, 7, 8, 9}; }
};

// The other way the target could be handled: one open-append-close cycle per write.
class CyclePerAppend final : public tq::ExportFile {
public:
    void removeTarget(const std::string& path) override { inner_.removeTarget(path); }
    bool open(const std::string& path) override {
        path_ = path;
        open_ = true;
        return inner_.open(path) && inner_.close();
    }
    bool append(std::string_view bytes) override { return inner_.open(path_) && inner_.append(bytes) && inner_.close(); }
    bool close() override {
        open_ = false;
        return true;
    }
    bool isOpen() const override { return open_; }
    std::string error() const override { return inner_.error(); }

private:
    tq::StdExportFile inner_;
    std::string path_;
    bool open_ = false;
};

template <typename File>
void runExport(benchmark::State& state, const char* code) {
    auto& t = table1M();
    const std::string path = (std::filesystem::temp_directory_path() / "tq_export_bench.out").string();
    QuietHost host;
    File file;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        if (tq::DOEXPORT(code, path, t, file, host) != tq::ExportOutcome::Written) state.SkipWithError("export failed");
        state.PauseTiming();
        bytes = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}

void BM_Export1M(benchmark::State& state, const char* code) { runExport<tq::StdExportFile>(state, code); }
void BM_Export1M_CyclePerRow(benchmark::State& state, const char* code) { runExport<CyclePerAppend>(state, code); }

} // namespace

BENCHMARK_CAPTURE(BM_Export1M, tq, "tq")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, blackice, "blackice")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, gnumorph, "gnumorph")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, kerio4, "kerio4")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, kerio51x, "kerio51x")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, outpost2, "outpost2")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, sygate, "sygate")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export1M, za4, "za4")->Unit(benchmark::kMillisecond)->Iterations(3);
// For comparison: the same "tq" and "kerio51x" exports with the file opened and closed per row.
BENCHMARK_CAPTURE(BM_Export1M_CyclePerRow, tq, "tq")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Export1M_CyclePerRow, kerio51x, "kerio51x")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
