#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/ip_address.h"
#include "history/history_store.h"
#include "history/history_writer.h"

namespace {

namespace h = tq::history;

class History : public ::testing::Test {
protected:
    History() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() / ("tq_history_" + std::string(info->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~History() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file(const char* name = "history.sqlite") const { return dir_ / name; }

    static h::Refusal refusal(std::int64_t t, const char* addr, const char* name, const char* comm = "curl",
                              std::int64_t count = 1) {
        h::Refusal r;
        r.timeMs = t;
        r.remoteAddr = static_cast<std::uint32_t>(tq::parseAddress(addr));
        r.remotePort = 443;
        r.localAddr = static_cast<std::uint32_t>(tq::parseAddress("10.0.0.2"));
        r.localPort = 50000;
        r.pid = 4242;
        r.comm = comm;
        r.name = name;
        r.list = "level1";
        r.count = count;
        return r;
    }

    std::filesystem::path dir_;
};

TEST_F(History, RowsComeBackWithEveryFieldNewestFirst) {
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    h::Refusal udp = refusal(2000, "198.51.100.7", "Example net", "dig", 3);
    udp.dir = "in";
    udp.proto = "udp";
    ASSERT_TRUE(store->add({refusal(1000, "203.0.113.9", "Bad hosting"), udp}));
    const auto rows = store->search({});
    ASSERT_EQ(rows.size(), 2u);
    const h::Refusal& r = rows[0];
    EXPECT_EQ(r.timeMs, 2000);
    EXPECT_EQ(r.dir, "in");
    EXPECT_EQ(r.proto, "udp");
    EXPECT_EQ(tq::addressText(r.remoteAddr), "198.51.100.7");
    EXPECT_EQ(r.remotePort, 443);
    EXPECT_EQ(tq::addressText(r.localAddr), "10.0.0.2");
    EXPECT_EQ(r.localPort, 50000);
    EXPECT_EQ(r.pid, 4242);
    EXPECT_EQ(r.comm, "dig");
    EXPECT_EQ(r.name, "Example net");
    EXPECT_EQ(r.list, "level1");
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(rows[1].timeMs, 1000);
    // Stored for good: a new opening reads the same rows.
    store.reset();
    EXPECT_EQ(h::Store::open(file())->rowCount(), 2);
}

TEST_F(History, SearchFiltersAndTopLists) {
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->add({refusal(1000, "203.0.113.9", "Bad Hosting", "curl", 2),
                            refusal(2000, "203.0.113.9", "Bad Hosting", "firefox"),
                            refusal(3000, "198.51.100.7", "Example net", "firefox", 5),
                            refusal(4000, "192.0.2.1", "Tracker", "curl")}));
    struct Case {
        const char* what;
        h::Query query;
        std::vector<std::int64_t> times;
    };
    const auto since = [](std::int64_t t) { h::Query q; q.sinceMs = t; return q; };
    const auto until = [](std::int64_t t) { h::Query q; q.untilMs = t; return q; };
    const auto addr = [](const char* a) {
        h::Query q;
        q.remoteAddr = static_cast<std::uint32_t>(tq::parseAddress(a));
        return q;
    };
    const auto name = [](const char* n) { h::Query q; q.nameContains = n; return q; };
    const auto comm = [](const char* c) { h::Query q; q.comm = c; return q; };
    h::Query limited;
    limited.limit = 2;
    const Case cases[] = {
        {"everything", {}, {4000, 3000, 2000, 1000}},
        {"since, inclusive", since(2000), {4000, 3000, 2000}},
        {"until, exclusive", until(3000), {2000, 1000}},
        {"by address", addr("203.0.113.9"), {2000, 1000}},
        {"a piece of the name, any case", name("hosting"), {2000, 1000}},
        {"text that would be SQL is only text", name("x' OR 1=1 --"), {}},
        {"by process", comm("firefox"), {3000, 2000}},
        {"newest first, limited", limited, {4000, 3000}},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> got;
        for (const h::Refusal& r : store->search(c.query)) got.push_back(r.timeMs);
        EXPECT_EQ(got, c.times) << c.what;
    }
    const auto top = [&](h::TopKind kind, const h::Query& q = {}) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const h::TopRow& row : store->top(kind, q, 2)) out.emplace_back(row.key, row.count);
        return out;
    };
    using V = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(top(h::TopKind::Ranges), (V{{"Example net", 5}, {"Bad Hosting", 3}}));
    EXPECT_EQ(top(h::TopKind::Addresses), (V{{"198.51.100.7", 5}, {"203.0.113.9", 3}}));
    EXPECT_EQ(top(h::TopKind::Processes), (V{{"firefox", 6}, {"curl", 3}}));
    EXPECT_EQ(top(h::TopKind::Processes, since(2500)), (V{{"firefox", 5}, {"curl", 1}}));
    // Over time: counts added up per bucket, empty buckets left out, the filter applied.
    using B = std::vector<h::Bucket>;
    EXPECT_EQ(store->histogram({}, 2000), (B{{0, 2}, {2000, 6}, {4000, 1}}));
    EXPECT_EQ(store->histogram(comm("firefox"), 1500), (B{{1500, 1}, {3000, 5}}));
    EXPECT_TRUE(store->histogram({}, 0).empty());
}

TEST_F(History, RetentionByAgeThenBySize) {
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    std::vector<h::Refusal> rows;
    for (int i = 0; i < 20000; ++i) rows.push_back(refusal(i, "203.0.113.9", "A range with a longish name"));
    ASSERT_TRUE(store->add(rows));
    EXPECT_EQ(store->prune(5000, 0), 5000);
    EXPECT_EQ(store->rowCount(), 15000);
    EXPECT_EQ(store->search({})[0].timeMs, 19999);
    // A cap well below what is left: the oldest go first, the newest stay.
    EXPECT_GT(store->prune(0, 200 * 1024), 0);
    const std::int64_t left = store->rowCount();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 15000);
    EXPECT_EQ(store->search({})[0].timeMs, 19999);
    h::Query oldest;
    oldest.untilMs = 19999 - left + 1;
    EXPECT_TRUE(store->search(oldest).empty()) << "only the newest rows are kept";
}

TEST_F(History, ForeignFilesAreRefused) {
    std::ofstream(file("notes.txt")) << "not a database at all, just some words\n";
    std::string error;
    EXPECT_EQ(h::Store::open(file("notes.txt"), &error), nullptr);
    EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
    // Another program's SQLite database: opened by SQLite, refused by us, left as it was.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file("other.sqlite").string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(h::Store::open(file("other.sqlite"), &error), nullptr);
    EXPECT_NE(error.find("not a history database"), std::string::npos) << error;
    ASSERT_EQ(sqlite3_open(file("other.sqlite").string().c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "SELECT * FROM refusals", nullptr, nullptr, nullptr), SQLITE_ERROR)
        << "no table of ours was added";
    sqlite3_close(other);
    EXPECT_EQ(h::Store::open(dir_ / "missing-folder" / "h.sqlite", &error), nullptr);
}

TEST_F(History, WriterStoresABurstFromSeveralThreads) {
    {
        h::Writer writer(h::Store::open(file()));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 5000; ++i) writer.add(refusal(t * 10000 + i, "203.0.113.9", "Storm"));
            });
        for (std::thread& th : threads) th.join();
        writer.flush();
        EXPECT_EQ(h::Store::open(file())->rowCount(), 20000);
        for (int i = 0; i < 10; ++i) writer.add(refusal(100000 + i, "192.0.2.1", "Tail"));
        EXPECT_EQ(writer.dropped(), 0u);
        EXPECT_EQ(writer.failedBatches(), 0u);
    } // the tail is stored when the writer ends
    EXPECT_EQ(h::Store::open(file())->rowCount(), 20010);
    // A full queue drops and counts instead of growing without bound.
    h::Writer small(h::Store::open(file()), 0);
    small.add(refusal(1, "192.0.2.1", "Dropped"));
    EXPECT_EQ(small.dropped(), 1u);
}

} // namespace

namespace {

// tqtool history over a database the store wrote: what scripts read.
std::string run(const std::string& args, int* status) {
    std::string out;
    std::FILE* p = popen((std::string(TQTOOL_PATH) + " history " + args + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST_F(History, TqtoolHistoryPrintsFiltersAndRefuses) {
    {
        auto store = h::Store::open(file());
        ASSERT_NE(store, nullptr);
        // 2026-12-16T08:00:00Z and an hour later.
        const std::int64_t t0 = 1797408000000;
        h::Refusal quoted = refusal(t0 + 3'600'000, "198.51.100.7", "Say \"hi\"\\now", "fire fox", 2);
        quoted.proto = "udp";
        ASSERT_TRUE(store->add({refusal(t0, "203.0.113.9", "Bad Hosting"), quoted}));
    }
    const std::string db = "'" + file().string() + "'";
    struct Case {
        std::string args;
        int status;
        std::string out; // exact, or a piece of it when it starts with "~"
    };
    const Case cases[] = {
        {db + " --json", 0,
         "[{\"time\":\"2026-12-16T09:00:00Z\",\"dir\":\"out\",\"proto\":\"udp\",\"addr\":\"198.51.100.7\",\"port\":443,"
         "\"pid\":4242,\"comm\":\"fire fox\",\"name\":\"Say \\\"hi\\\"\\\\now\",\"count\":2},"
         "{\"time\":\"2026-12-16T08:00:00Z\",\"dir\":\"out\",\"proto\":\"tcp\",\"addr\":\"203.0.113.9\",\"port\":443,"
         "\"pid\":4242,\"comm\":\"curl\",\"name\":\"Bad Hosting\",\"count\":1}]\n"},
        {db + " --addr 203.0.113.9", 0, "2026-12-16T08:00:00Z out tcp 203.0.113.9:443 pid 4242 curl  Bad Hosting  x1\n"},
        {db + " --since 2026-12-16T08:30 --json", 0, "~\"198.51.100.7\""},
        {db + " --until 2026-12-16T08:30:00Z --name HOSTING", 0, "~Bad Hosting"},
        {db + " --since 2026-12-16 --top procs --json", 0, "[{\"key\":\"fire fox\",\"count\":2},{\"key\":\"curl\",\"count\":1}]\n"},
        {db + " --since 2027-01-01", 0, ""},
        {db + " --addr 10.1", 2, "~not an IPv4 address"},
        {db + " --since yesterday", 2, "~not a time"},
        {db + " --top nothing", 2, "~give ranges, addrs or procs"},
        {"'" + (dir_ / "none.sqlite").string() + "'", 1, "~no such history database"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = run(c.args, &status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        if (!c.out.empty() && c.out[0] == '~') {
            EXPECT_NE(out.find(c.out.substr(1)), std::string::npos) << c.args << "\n" << out;
        } else {
            EXPECT_EQ(out, c.out) << c.args;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.sqlite")) << "a query makes no database";
    // How long ago, against the clock: a row of a minute ago and one of two hours ago.
    {
        auto store = h::Store::open(file("recent.sqlite"));
        ASSERT_NE(store, nullptr);
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        ASSERT_TRUE(store->add({refusal(now - 60'000, "192.0.2.1", "Recent"),
                                refusal(now - 7'200'000, "192.0.2.2", "Older")}));
    }
    int status = -1;
    const std::string recent = run("'" + file("recent.sqlite").string() + "' --since 1h", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(recent.find("Recent"), std::string::npos) << recent;
    EXPECT_EQ(recent.find("Older"), std::string::npos) << recent;
}

} // namespace
