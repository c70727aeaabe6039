// The list build: three subscribed lists of together one million ranges, the user's
// own ranges and an allow-list, into thornset.p2p (read, subtract, sort, write twice).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "core/list_build.h"

namespace {

namespace fs = std::filesystem;

// The static is filled by the lambda on the first call, so the three list files and allow.p2p are
// written once and later calls only return the path. The process id in the name keeps two runs at
// the same time apart.
fs::path benchFolder() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("tq_lists_bench_" + std::to_string(::getpid()));
        fs::create_directories(d / "cache");
        std::mt19937 rng(7);
        for (int list = 0; list < 3; ++list) {
            std::vector<tq::NamedRange> rows;
            for (int i = 0; i < 333334; ++i) {
                // Starts stay below 0xFFFFE000 and lengths below 4096, so the highest possible end
                // is 0xFFFFDFFF + 0xFFF = 0xFFFFEFFE and a + len cannot wrap.
                const std::uint32_t a = static_cast<std::uint32_t>(rng() % 0xFFFFE000u);
                const std::uint32_t len = static_cast<std::uint32_t>(rng() % 4096);
                rows.push_back({"Bench list " + std::to_string(list) + " range " + std::to_string(i % 977), a, a + len});
            }
            std::FILE* f = std::fopen((d / "cache" / ("l" + std::to_string(list) + ".dat")).c_str(), "wb");
            const std::string text = tq::formatRanges(rows);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        std::FILE* allow = std::fopen((d / "allow.p2p").c_str(), "wb");
        std::string a = "Loopback:127.0.0.0-127.255.255.255\r\nPrivate:10.0.0.0-10.255.255.255\r\n"
                        "Private:172.16.0.0-172.31.255.255\r\nPrivate:192.168.0.0-192.168.255.255\r\n"
                        "Link-local:169.254.0.0-169.254.255.255\r\n";
        std::fwrite(a.data(), 1, a.size(), allow);
        std::fclose(allow);
        return d;
    }();
    return dir;
}

// Writes beside the target and renames over it, so the target is replaced only after a full write.
// This is the writer handed to buildActiveList.
bool writeFile(const fs::path& file, std::string_view bytes, std::string& error) {
    const fs::path temp = fs::path(file).concat(".tmp");
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    // The result of fclose counts too, because buffered bytes may fail to reach the disk only when
    // they are flushed.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fclose(f) == 0;
    std::error_code ec;
    if (ok) fs::rename(temp, file, ec);
    if (!ok || ec) error = "write failed";
    return ok && !ec;
}

void BM_BuildActiveList_3Lists1M(benchmark::State& state) {
    // Fetched before the loop, so making the input files is not timed.
    const fs::path dir = benchFolder();
    const std::vector<tq::BuildSource> sources{
        {dir / "cache" / "l0.dat", "L0"}, {dir / "cache" / "l1.dat", "L1"}, {dir / "cache" / "l2.dat", "L2"}};
    // Declared outside the loop because the counters below are read from the last pass.
    tq::BuildReport r;
    for (auto _ : state) {
        r = tq::buildActiveList(dir, sources, writeFile);
        if (!r.ok) state.SkipWithError(r.error.c_str());
    }
    state.counters["ranges"] = static_cast<double>(r.ranges);
    state.counters["allow_cuts"] = static_cast<double>(r.allowCuts);
}
BENCHMARK(BM_BuildActiveList_3Lists1M)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Cleanup uses the error-code form, so a failed removal does not throw out of main.
    fs::remove_all(benchFolder(), ec);
    return 0;
}
