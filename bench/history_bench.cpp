// The refusal history on a year of refusals: search, top lists and chart latency, the insert
// rate during a storm with searches running meanwhile, and bytes on disk per million refusals.
// The year (10 million rows) is made once and kept in the build folder for later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/ip_address.h"
#include "history/history_store.h"
#include "history/history_writer.h"

namespace {

namespace h = tq::history;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 10'000'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kStart = 1'766'016'000'000; // 2025-12-18T00:00:00Z
constexpr std::int64_t kYearMs = 365 * kDayMs;
// "Now" for the queries: near the end of the data, off the hour, so spans have ragged ends.
constexpr std::int64_t kNow = kStart + kYearMs - 77 * 60'000 - 12'345;

constexpr int kNames = 5000;
constexpr int kAddresses = 100'000;
constexpr int kProcesses = 200;
const char* const kWords[] = {"Hosting", "Telecom", "Cloud", "Datacenter", "Networks",
                              "Tracker", "Ads", "Broadband", "University", "Mobile"};
const char* const kCommonProcesses[] = {"firefox", "chrome", "curl", "steam", "thunderbird", "wget", "apt", "spotify"};

std::string rangeName(int i) {
    return std::string(kWords[i % 10]) + " range " + std::to_string(i) + " of Example Org " + std::to_string(i / 10);
}
std::string processName(int i) {
    return i < 8 ? kCommonProcesses[i] : "proc" + std::to_string(i);
}
std::uint32_t addressOf(int i) { return 0x0B000000u + static_cast<std::uint32_t>(i) * 613u; }

// A few keys are refused far more often than the rest, as in life: index = n * u^skew.
int skewed(std::mt19937_64& rng, int n, double skew) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return std::min(n - 1, static_cast<int>(n * std::pow(u, skew)));
}

h::Refusal makeRefusal(std::mt19937_64& rng, std::int64_t timeMs) {
    h::Refusal r;
    const int a = skewed(rng, kAddresses, 3.0);
    r.timeMs = timeMs;
    r.dir = rng() % 10 == 0 ? "in" : "out";
    r.proto = rng() % 5 == 0 ? "udp" : "tcp";
    r.localAddr = 0xC0A80002u;
    r.localPort = 32768 + static_cast<int>(rng() % 28000);
    r.remoteAddr = addressOf(a);
    r.remotePort = rng() % 3 == 0 ? 80 : 443;
    r.pid = 1000 + static_cast<std::int64_t>(rng() % 30000);
    r.comm = processName(skewed(rng, kProcesses, 2.0));
    // An address lies in one range, so the range follows from it.
    r.name = rangeName(static_cast<int>((static_cast<std::int64_t>(a) * 7919) % kNames));
    r.list = rng() % 4 == 0 ? "level2" : "level1";
    r.count = rng() % 8 == 0 ? 1 + static_cast<std::int64_t>(rng() % 5) : 1;
    return r;
}

fs::path dataDir() { return fs::path(TQ_BENCH_DATA_DIR); }

const fs::path& yearDatabase() {
    static const fs::path file = [] {
        const fs::path done = dataDir() / "history_year.sqlite";
        if (fs::exists(done)) return done;
        fs::create_directories(dataDir());
        const fs::path part = dataDir() / "history_year.sqlite.part";
        fs::remove(part);
        std::fprintf(stderr, "making a year of refusals (%lld rows) in %s, once...\n", static_cast<long long>(kRows),
                     done.c_str());
        // Written in the first layout (plain rows, quick to fill), then upgraded by the store the
        // way a user's database is: that also times the upgrade of a year.
        const auto t0 = Clock::now();
        sqlite3* db = nullptr;
        const auto check = [&db](int rc) {
            if (rc != SQLITE_OK && rc != SQLITE_DONE) {
                std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
                std::abort();
            }
        };
        check(sqlite3_open(part.c_str(), &db));
        check(sqlite3_exec(db, R"(
PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;
PRAGMA application_id = 1414613075;
CREATE TABLE refusals(
  time INTEGER NOT NULL, dir TEXT NOT NULL, proto TEXT NOT NULL,
  laddr INTEGER NOT NULL, lport INTEGER NOT NULL, raddr INTEGER NOT NULL, rport INTEGER NOT NULL,
  pid INTEGER NOT NULL, comm TEXT NOT NULL, name TEXT NOT NULL, list TEXT NOT NULL, count INTEGER NOT NULL);
BEGIN;)", nullptr, nullptr, nullptr));
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO refusals VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &s,
                                 nullptr));
        const auto text = [&s](int i, const std::string& v) {
            sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        };
        std::mt19937_64 rng(7);
        for (std::int64_t i = 0; i < kRows; ++i) {
            const std::int64_t jitter = static_cast<std::int64_t>(rng() % 3000);
            const h::Refusal r = makeRefusal(rng, kStart + i * kYearMs / kRows + jitter);
            sqlite3_bind_int64(s, 1, r.timeMs);
            text(2, r.dir);
            text(3, r.proto);
            sqlite3_bind_int64(s, 4, r.localAddr);
            sqlite3_bind_int64(s, 5, r.localPort);
            sqlite3_bind_int64(s, 6, r.remoteAddr);
            sqlite3_bind_int64(s, 7, r.remotePort);
            sqlite3_bind_int64(s, 8, r.pid);
            text(9, r.comm);
            text(10, r.name);
            text(11, r.list);
            sqlite3_bind_int64(s, 12, r.count);
            check(sqlite3_step(s));
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
        sqlite3_close_v2(db);
        const auto t1 = Clock::now();
        std::fprintf(stderr, "  rows written in %.0f s; upgrading...\n",
                     std::chrono::duration<double>(t1 - t0).count());
        std::string error;
        if (!h::Store::open(part, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        std::fprintf(stderr, "  upgraded to the current layout in %.0f s\n",
                     std::chrono::duration<double>(Clock::now() - t1).count());
        fs::rename(part, done);
        std::fprintf(stderr, "made in %.0f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
        return done;
    }();
    return file;
}

h::Store& yearStore() {
    static const std::unique_ptr<h::Store> store = h::Store::open(yearDatabase());
    return *store;
}

// A query over the span ending now.
h::Query lastSpan(std::int64_t spanMs) {
    h::Query q;
    q.sinceMs = kNow - spanMs;
    q.untilMs = kNow;
    return q;
}

void runSearch(benchmark::State& state, const h::Query& q) {
    h::Store& store = yearStore();
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto found = store.search(q);
        rows = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchAddress(benchmark::State& state) {
    h::Query q;
    q.remoteAddr = addressOf(static_cast<int>(state.range(0)));
    runSearch(state, q);
}
BENCHMARK(BM_SearchAddress)->ArgName("address")->Arg(0)->Arg(90'000)->Unit(benchmark::kMillisecond);

void BM_SearchNamePiece(benchmark::State& state, const char* piece) {
    h::Query q;
    q.nameContains = piece;
    runSearch(state, q);
}
BENCHMARK_CAPTURE(BM_SearchNamePiece, one_range, "RANGE 4242 ")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchNamePiece, tenth_of_ranges, "cloud")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchNamePiece, no_range, "no such range")->Unit(benchmark::kMillisecond);

void BM_SearchProcess(benchmark::State& state, const char* comm) {
    h::Query q;
    q.comm = comm;
    runSearch(state, q);
}
BENCHMARK_CAPTURE(BM_SearchProcess, firefox, "firefox")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchProcess, rare, "proc190")->Unit(benchmark::kMillisecond);

void BM_SearchSpan(benchmark::State& state) { runSearch(state, lastSpan(state.range(0) * kDayMs)); }
BENCHMARK(BM_SearchSpan)->ArgName("days")->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_SearchNameAndSpan(benchmark::State& state) {
    h::Query q = lastSpan(state.range(0) * kDayMs);
    q.nameContains = "cloud";
    runSearch(state, q);
}
BENCHMARK(BM_SearchNameAndSpan)->ArgName("days")->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_Top(benchmark::State& state) {
    const auto kind = static_cast<h::TopKind>(state.range(0));
    const h::Query q = lastSpan(state.range(1) * kDayMs);
    h::Store& store = yearStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.top(kind, q, 10).data());
}
// Kinds: 0 ranges, 1 addresses, 2 processes; 182 days is the span the tallies serve worst.
BENCHMARK(BM_Top)->ArgNames({"kind", "days"})->ArgsProduct({{0, 1, 2}, {1, 30, 182, 365}})
    ->Unit(benchmark::kMillisecond);

void BM_TopFiltered(benchmark::State& state) {
    h::Query q = lastSpan(365 * kDayMs);
    q.comm = "firefox";
    h::Store& store = yearStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.top(h::TopKind::Addresses, q, 10).data());
}
// A filter of another kind than the list's: read from the rows (a year of one process).
BENCHMARK(BM_TopFiltered)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Histogram(benchmark::State& state) {
    const std::int64_t bucket = state.range(0) == 0 ? kHourMs : kDayMs;
    h::Query q = lastSpan(state.range(1) * kDayMs);
    if (state.range(2) == 1) q.nameContains = "cloud";
    if (state.range(2) == 2) q.comm = "firefox";
    if (state.range(2) == 3) q.remoteAddr = addressOf(0);
    h::Store& store = yearStore();
    std::size_t buckets = 0;
    for (auto _ : state) buckets = store.histogram(q, bucket).size();
    state.counters["buckets"] = static_cast<double>(buckets);
}
// Per hour over a week, per day over a year; no filter, a name piece, a process, an address.
BENCHMARK(BM_Histogram)->ArgNames({"per_day", "days", "filter"})
    ->ArgsProduct({{0}, {7}, {0, 1, 2, 3}})->ArgsProduct({{1}, {365}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// The yardstick, on the same data: what a plain count and the old full GROUP BYs take.
void BM_Yardstick(benchmark::State& state, const char* sql) {
    yearDatabase();
    sqlite3* db = nullptr;
    sqlite3_open_v2(yearDatabase().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close_v2(db);
}
BENCHMARK_CAPTURE(BM_Yardstick, count_all_rows, "SELECT count(*) FROM refusals")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Yardstick, group_by_address_year,
                  "SELECT raddr, sum(count) AS t FROM refusals GROUP BY raddr ORDER BY t DESC LIMIT 10")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Yardstick, name_piece_full_scan,
                  "SELECT r.time FROM refusals r JOIN names n ON n.id = r.name_id "
                  "WHERE instr(lower(n.name), lower('RANGE 4242 ')) > 0 ORDER BY r.time DESC LIMIT 1000")
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DatabaseSize(benchmark::State& state) {
    const auto bytes = static_cast<double>(fs::file_size(yearDatabase()));
    const auto rows = static_cast<double>(yearStore().rowCount());
    for (auto _ : state) benchmark::DoNotOptimize(bytes);
    state.counters["MB"] = bytes / 1e6;
    state.counters["bytes_per_million_refusals"] = bytes / rows * 1e6;
}
BENCHMARK(BM_DatabaseSize)->Iterations(1);

// A storm on a copy of the year: refusals through the writer at a given rate (0: as fast as
// they can be queued) while another connection searches, top-lists and charts the last day.
void BM_Storm(benchmark::State& state) {
    const std::int64_t total = state.range(0);
    const std::int64_t perSecond = state.range(1);
    const fs::path copy = dataDir() / "history_storm.sqlite";
    double stored = 0, seconds = 0, worstMs = 0, searches = 0, dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* tail : {"", "-wal", "-shm"}) fs::remove(copy.string() + tail);
        fs::copy_file(yearDatabase(), copy);
        auto reader = h::Store::open(copy);
        std::atomic<bool> stop{false};
        std::atomic<double> worst{0};
        std::atomic<int> done{0};
        state.ResumeTiming();
        std::thread searcher([&] {
            int i = 0;
            while (!stop.load()) {
                const auto t0 = Clock::now();
                const h::Query day = lastSpan(kDayMs);
                if (i % 3 == 0) benchmark::DoNotOptimize(reader->search(day).size());
                if (i % 3 == 1) benchmark::DoNotOptimize(reader->top(h::TopKind::Addresses, day, 10).size());
                if (i % 3 == 2) benchmark::DoNotOptimize(reader->histogram(lastSpan(7 * kDayMs), kHourMs).size());
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                worst.store(std::max(worst.load(), ms));
                ++i;
                done.store(i);
            }
        });
        const auto t0 = Clock::now();
        {
            h::Writer writer(h::Store::open(copy));
            std::mt19937_64 rng(11);
            for (std::int64_t i = 0; i < total; ++i) {
                // Each its own flow (the port), the worst case: a flow's repeats would only
                // raise its row's count.
                h::Refusal r = makeRefusal(rng, kNow + i);
                r.remotePort = static_cast<int>(i % 65536);
                writer.add(std::move(r));
                if (perSecond > 0 && i % 100 == 99)
                    std::this_thread::sleep_until(t0 + std::chrono::microseconds((i + 1) * 1'000'000 / perSecond));
            }
            writer.flush();
            dropped = static_cast<double>(writer.dropped());
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        stop.store(true);
        searcher.join();
        stored = static_cast<double>(reader->rowCount() - kRows);
        worstMs = worst.load();
        searches = done.load();
    }
    state.counters["stored"] = stored;
    state.counters["dropped"] = dropped;
    state.counters["refusals_per_s"] = stored / seconds;
    state.counters["searches"] = searches;
    state.counters["worst_search_ms"] = worstMs;
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(copy.string() + tail);
}
// 100k refusals in 10 s, then 100k as fast as they come.
BENCHMARK(BM_Storm)->ArgNames({"refusals", "per_s"})->Args({100'000, 10'000})->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
