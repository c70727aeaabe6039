// Look-ups per second on a sorted table of a million ranges.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "platform/large_pages.h"

namespace {

tq::RangeTable& table1M() {
    static tq::RangeTable t;
    static bool made = false;
    if (!made) {
        std::mt19937 rng(1);
        const std::uint64_t stride = 0xF0000000ull / 1000000;
        std::vector<std::uint32_t> order(1000000);
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (auto i : order) {
            const auto s = static_cast<std::uint32_t>(0x01000000ull + i * stride);
            const auto e = static_cast<std::uint32_t>(s + static_cast<std::uint32_t>(rng()) % (stride / 2));
            t.addRange("Synthetic range name number " + std::to_string(i), tq::addressText(s), tq::addressText(e));
        }
        t.setSortColumn(3);
        t.setSorted(true);
        made = true;
    }
    return t;
}

void BM_FindRangeName_Random1M(benchmark::State& state) {
    auto& t = table1M();
    std::mt19937 rng(2);
    std::vector<std::string> addrs(4096);
    for (auto& a : addrs) a = tq::addressText(static_cast<std::uint32_t>(rng()));
    t.findRangeName("1.1.1.1"); // build the index outside the timing
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        auto r = t.findRangeName(addrs[i++ & 4095]);
        hits += r.size() != 7;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindRangeName_Random1M);

// A column click by name, then the guard's forced re-sort by start key.
void BM_SortByName1M(benchmark::State& state) {
    auto& t = table1M();
    for (auto _ : state) {
        t.setSortColumn(0);
        state.PauseTiming();
        t.setSortColumn(3);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortByName1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByStartKeyFromNameOrder1M(benchmark::State& state) {
    auto& t = table1M();
    for (auto _ : state) {
        state.PauseTiming();
        t.setSortColumn(0);
        state.ResumeTiming();
        t.setSortColumn(3);
    }
}
BENCHMARK(BM_SortByStartKeyFromNameOrder1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// A view sorted by name, a range added on top, the view re-sorted (the range editor's way).
void BM_ResortByNameAfterAdd1M(benchmark::State& state) {
    auto& t = table1M();
    t.setSortColumn(0);
    for (auto _ : state) {
        state.PauseTiming();
        t.addRange("Added range", "1.2.3.4", "1.2.3.5");
        state.ResumeTiming();
        t.setSorted(true);
        state.PauseTiming();
        t.removeAt(1);
        state.ResumeTiming();
    }
    t.setSortColumn(3);
}
BENCHMARK(BM_ResortByNameAfterAdd1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first look-up after a change rebuilds the look-up index.
void BM_IndexRebuild1M(benchmark::State& state) {
    auto& t = table1M();
    for (auto _ : state) {
        state.PauseTiming();
        t.setSorted(true); // a re-sort invalidates the index
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.findRangeName("1.2.3.4"));
    }
}
BENCHMARK(BM_IndexRebuild1M)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    tq::platform::installLargePageAdvice(); // as the program does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
