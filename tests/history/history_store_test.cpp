/*
 * Tests the refusal history from the database file up to the command-line tool. A Store opens or
 * upgrades the file, takes rows through add, answers search, top and histogram, and drops old rows
 * through prune; a Writer queues refusals and stores them from a thread of its own. Since the
 * writer works in the background, its rows can be counted on after flush() or after its end.
 * Several tests open the file a second time, or through SQLite directly, to see what was really
 * stored.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/ip_address.h"
#include "history/history_store.h"
#include "history/history_writer.h"

namespace {

namespace h = tq::history;

class History : public ::testing::Test {
protected:
    History() {
        // Each test has a folder named after itself, cleared before use, so a database left by an
        // interrupted run cannot add rows to the counts.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() / ("tq_history_" + std::string(info->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~History() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file(const char* name = "history.sqlite") const { return dir_ / name; }

    // Fields without a parameter get fixed values that the tests check again on reading, such as
    // port 443, pid 4242 and list level1. Tests that need other values change the returned row.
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
    // The older row is added first, so reading the newer one first shows an order by time and not
    // by insertion. The second row also differs in direction, protocol and count, which would
    // reveal a value that is fixed on writing.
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
    // The first store is closed before this opening, so the two rows can come from nowhere but the
    // file.
    EXPECT_EQ(h::Store::open(file())->rowCount(), 2);
}

TEST_F(History, SearchFiltersAndTopLists) {
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    // The counts differ from the number of rows on purpose: Bad Hosting has two rows but a count
    // of 3, Example net one row with 5. A top list that counted rows would come out in the wrong
    // order.
    ASSERT_TRUE(store->add({refusal(1000, "203.0.113.9", "Bad Hosting", "curl", 2),
                            refusal(2000, "203.0.113.9", "Bad Hosting", "firefox"),
                            refusal(3000, "198.51.100.7", "Example net", "firefox", 5),
                            refusal(4000, "192.0.2.1", "Tracker", "curl")}));
    struct Case {
        const char* what;
        h::Query query;
        std::vector<std::int64_t> times;
    };
    // Each helper sets one field and leaves the others unset, so every case below tests a single
    // filter.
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
    // Asks for two entries, which leaves out the third range and the third address.
    const auto top = [&](h::TopKind kind, const h::Query& q = {}) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const h::TopRow& row : store->top(kind, q, 2)) out.emplace_back(row.key, row.count);
        return out;
    };
    using V = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(top(h::TopKind::Ranges), (V{{"Example net", 5}, {"Bad Hosting", 3}}));
    EXPECT_EQ(top(h::TopKind::Addresses), (V{{"198.51.100.7", 5}, {"203.0.113.9", 3}}));
    // firefox has 1 + 5 and curl 2 + 1. With since(2500) in the next check the rows at 1000 and
    // 2000 drop out, leaving 5 and 1.
    EXPECT_EQ(top(h::TopKind::Processes), (V{{"firefox", 6}, {"curl", 3}}));
    EXPECT_EQ(top(h::TopKind::Processes, since(2500)), (V{{"firefox", 5}, {"curl", 1}}));
    // Over time: counts added up per bucket, empty buckets left out, the filter applied.
    using B = std::vector<h::Bucket>;
    // A bucket is named by its start. With a width of 2000 the row at 1000 falls into 0, those at
    // 2000 and 3000 into 2000 (1 + 5 = 6), and the one at 4000 into its own.
    EXPECT_EQ(store->histogram({}, 2000), (B{{0, 2}, {2000, 6}, {4000, 1}}));
    EXPECT_EQ(store->histogram(comm("firefox"), 1500), (B{{1500, 1}, {3000, 5}}));
    // A width of zero has no buckets and must give an empty chart, not a division by zero.
    EXPECT_TRUE(store->histogram({}, 0).empty());
}

TEST_F(History, RetentionByAgeThenBySize) {
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    std::vector<h::Refusal> rows;
    // The time of each row is its index, so counts and times can be worked out from each other
    // below.
    for (int i = 0; i < 20000; ++i) rows.push_back(refusal(i, "203.0.113.9", "A range with a longish name"));
    ASSERT_TRUE(store->add(rows));
    // Removes the rows with times 0 to 4999; the time given is itself kept. The 0 as second
    // argument means that no size limit applies.
    EXPECT_EQ(store->prune(5000, 0), 5000);
    EXPECT_EQ(store->rowCount(), 15000);
    EXPECT_EQ(store->search({})[0].timeMs, 19999);
    // A cap well below what is left: the oldest go first, the newest stay.
    EXPECT_GT(store->prune(0, 200 * 1024), 0);
    // How many rows fit under the cap depends on how the file is laid out, so the test asks for
    // bounds and works out the rest from the number left.
    const std::int64_t left = store->rowCount();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 15000);
    EXPECT_EQ(store->search({})[0].timeMs, 19999);
    h::Query oldest;
    // With consecutive times, the newest rows start at 19999 - left + 1. If 1000 were left, that
    // would be 19000, and a search before it must find nothing.
    oldest.untilMs = 19999 - left + 1;
    EXPECT_TRUE(store->search(oldest).empty()) << "only the newest rows are kept";
}

TEST_F(History, ForeignFilesAreRefused) {
    std::ofstream(file("notes.txt")) << "not a database at all, just some words\n";
    std::string error;
    EXPECT_EQ(h::Store::open(file("notes.txt"), &error), nullptr);
    // The message has to name the file, as that is what tells a user which one was refused.
    EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
    // Another program's SQLite database: opened by SQLite, refused by us, left as it was.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file("other.sqlite").string().c_str(), &other), SQLITE_OK);
    // One foreign table makes this a valid SQLite file that is not empty, so the refusal must come
    // from looking at what the database holds.
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(h::Store::open(file("other.sqlite"), &error), nullptr);
    EXPECT_NE(error.find("not a history database"), std::string::npos) << error;
    ASSERT_EQ(sqlite3_open(file("other.sqlite").string().c_str(), &other), SQLITE_OK);
    // Selecting from a table that does not exist fails while the statement is prepared, and
    // sqlite3_exec then returns SQLITE_ERROR. Success here would mean that opening had created it.
    EXPECT_EQ(sqlite3_exec(other, "SELECT * FROM refusals", nullptr, nullptr, nullptr), SQLITE_ERROR)
        << "no table of ours was added";
    sqlite3_close(other);
    // Opening creates a missing database file, as the other tests rely on, but not a missing
    // folder.
    EXPECT_EQ(h::Store::open(dir_ / "missing-folder" / "h.sqlite", &error), nullptr);
}

TEST_F(History, WriterStoresABurstFromSeveralThreads) {
    {
        // The writer owns its store from here on; the test reads through separate openings of the
        // same file.
        h::Writer writer(h::Store::open(file()));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 5000; ++i) {
                    h::Refusal r = refusal(t * 10000 + i, "203.0.113.9", "Storm");
                    // The ports run from 0 to 19999 without repeating across threads. With a
                    // shared port, refusals close in time would be merged into one row and the row
                    // count would say nothing about lost entries.
                    r.remotePort = t * 5000 + i; // a flow each
                    writer.add(std::move(r));
                }
            });
        // All producers must have finished before the flush, or entries added after it could be
        // missing from the count.
        for (std::thread& th : threads) th.join();
        writer.flush();
        // Read through a second opening while the writer still has the file open, so the rows must
        // be committed and not just queued.
        EXPECT_EQ(h::Store::open(file())->rowCount(), 20000);
        for (int i = 0; i < 10; ++i) {
            // These ten are added without a flush; the end of the block has to store them, giving
            // 20010.
            h::Refusal r = refusal(100000 + i, "192.0.2.1", "Tail");
            r.remotePort = i;
            writer.add(std::move(r));
        }
        EXPECT_EQ(writer.dropped(), 0u);
        EXPECT_EQ(writer.failedBatches(), 0u);
    } // the tail is stored when the writer ends
    EXPECT_EQ(h::Store::open(file())->rowCount(), 20010);
    // A full queue drops and counts instead of growing without bound.
    h::Writer small(h::Store::open(file()), 0);
    small.add(refusal(1, "192.0.2.1", "Dropped"));
    EXPECT_EQ(small.dropped(), 1u);
}

// Opened on the writer's own thread: a file that is no history is said through the
// callback, and refusals are counted as dropped, never written into it.
TEST_F(History, AWriterOpensItsDatabaseOnItsOwnThread) {
    {
        std::ofstream(file("notes.txt")) << "not a database\n";
        // Both variables are declared outside the writer's block because the callback fills them
        // from the writer's thread. They are read after the writer has ended, when nothing can
        // write to them any more.
        std::string said;
        std::thread::id saidOn;
        {
            h::Writer writer(file("notes.txt"), [&](const std::string& error) {
                said = error;
                saidOn = std::this_thread::get_id();
            });
            // Waits until the attempt to open is over. The refusal added next therefore meets a
            // writer that already knows it has no database.
            writer.flush();
            writer.add(refusal(1, "192.0.2.1", "Lost"));
            // The drop may be counted on the writer's thread, so the count is read after this
            // flush.
            writer.flush();
            EXPECT_EQ(writer.dropped(), 1u);
        }
        EXPECT_FALSE(said.empty());
        EXPECT_NE(saidOn, std::this_thread::get_id());
        std::ifstream in(file("notes.txt"));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "not a database");
        // A second line would mean that something was appended to the foreign file.
        EXPECT_FALSE(std::getline(in, line)); // and nothing after it
    }
    {
        // The callback is for failures, so being called at all fails this half of the test.
        h::Writer writer(file(), [](const std::string& error) { ADD_FAILURE() << error; });
        // Added at once, perhaps before the database is open. It must wait in the queue and be
        // stored by the time the writer ends.
        writer.add(refusal(1, "192.0.2.1", "Kept"));
    }
    EXPECT_EQ(h::Store::open(file())->rowCount(), 1);
}

// A flow is one row: its refusals within a minute of the last one raise the row's count
// (and the tallies with it); after a quiet minute, or on another port, a new row begins.
TEST_F(History, AFlowsRepeatsRaiseItsRowsCount) {
    constexpr std::int64_t t0 = 1'800'000'000'000;
    {
        h::Writer writer(h::Store::open(file()));
        // Address, process and name stay the same; time, port and direction are what these calls
        // vary to tell one flow from another.
        const auto at = [](std::int64_t t, int port = 443, const char* dir = "out") {
            h::Refusal r = refusal(t, "203.0.113.9", "Bad Hosting");
            r.remotePort = port;
            r.dir = dir;
            return r;
        };
        writer.add(at(t0));
        writer.flush(); // the row is stored before its repeats arrive
        // The minute is measured from the last refusal, not from the first. These come 20, 40, 60
        // and 80 seconds after t0, each 20 seconds after the one before, so even the last still
        // belongs to the first row and brings it to 5.
        for (int i = 1; i <= 4; ++i) writer.add(at(t0 + i * 20'000)); // a retry every 20 s
        writer.add(at(t0 + 80'000, 80));                              // another port: another flow
        writer.add(at(t0 + 80'000, 443, "in"));                       // another direction too
        // 120 seconds after the last refusal of this flow, which is more than a minute.
        writer.add(at(t0 + 200'000));                                 // after a quiet minute: new row
        // The row it repeats may itself still be waiting in the queue, so merging must also work
        // inside a batch and not just against stored rows.
        writer.add(at(t0 + 210'000));                                 // its repeat, in the same batch
    } // the writer stores what waits, repeats included
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    std::vector<std::pair<int, std::int64_t>> rows; // port, count, oldest first
    const auto found = store->search({});
    // search gives the newest first; walking it backwards gives the order in which the rows began.
    // The rows on port 80 and in the other direction share a time and keep the order they were
    // added in.
    for (auto it = found.rbegin(); it != found.rend(); ++it) rows.emplace_back(it->remotePort, it->count);
    EXPECT_EQ(rows, (std::vector<std::pair<int, std::int64_t>>{{443, 5}, {80, 1}, {443, 1}, {443, 2}}));
    ASSERT_EQ(store->top(h::TopKind::Addresses, {}, 1).size(), 1u);
    // 5 + 1 + 1 + 2 = 9 refusals in four rows. A repeat that raised the row but not the tally
    // would make this smaller, and so would the chart below.
    EXPECT_EQ(store->top(h::TopKind::Addresses, {}, 1)[0].count, 9);
    std::int64_t charted = 0;
    for (const h::Bucket& b : store->histogram({}, 3'600'000)) charted += b.count;
    EXPECT_EQ(charted, 9);
    // A repeat whose row is gone has nothing to add to.
    EXPECT_TRUE(store->addRepeats({h::Repeat{"out", "tcp", 0x01020304, 9, t0, 3}}));
    // The repeat above names a flow that was never stored. The call succeeds, and neither a row
    // nor a count may appear for it.
    EXPECT_EQ(store->rowCount(), 4);
}

// The chart and the top lists read tallies kept beside the rows; whatever the span and the
// filter, they must give what adding up the rows themselves gives, also after pruning.
TEST_F(History, TalliesAgreeWithTheRowsForEverySpanAndFilter) {
    auto store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    constexpr std::int64_t hour = 3'600'000, day = 24 * hour;
    // A multiple of a day, so hours and days counted from t0 line up with the buckets, which are
    // counted from the epoch.
    const std::int64_t t0 = 20'000 * day; // a midnight, UTC
    const char* names[] = {"Bad Hosting", "bad hosting 2", "Example Net", "Tracker", "Cloud Ads"};
    const char* comms[] = {"curl", "firefox", "dig"};
    const char* addrs[] = {"203.0.113.9", "198.51.100.7", "192.0.2.1", "192.0.2.200"};
    std::vector<h::Refusal> rows;
    // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 5000; ++i) {
        // Ten days, some rows on the stroke of an hour, some counts of zero; a few addresses
        // refused often and a long tail of others, as a top list over many days meets them.
        const std::int64_t t = t0 + static_cast<std::int64_t>(rng() % (10 * 24)) * hour +
                               (i % 7 == 0 ? 0 : static_cast<std::int64_t>(rng() % hour));
        const std::int64_t count = i % 50 == 0 ? 0 : rng() % 4 + 1;
        const std::string tail = "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200);
        // The order in which the arguments draw their random numbers is up to the compiler. That
        // does no harm, as the expected results are worked out from this same vector.
        rows.push_back(refusal(t, i < 3000 ? addrs[rng() % 4] : tail.c_str(), names[rng() % 5], comms[rng() % 3],
                               i < 3000 ? count : 1));
    }
    // A negative time, where rounding to a bucket behaves differently from rounding a positive
    // one. It also lies outside the ten days, so spans with a lower end must leave it out.
    rows.push_back(refusal(-5 * hour - 17, "192.0.2.1", "Before the epoch", "curl", 2));
    // Added 500 at a time, so that tallies for the same hour and key are raised by several
    // batches. The last batch holds the single row left over from 5001.
    for (std::size_t i = 0; i < rows.size(); i += 500)
        ASSERT_TRUE(store->add({rows.begin() + static_cast<std::ptrdiff_t>(i),
                                rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + 500))}));

    const auto lower = [](std::string s) {
        // tolower is defined for values of unsigned char, so a plain char that may be negative is
        // converted first.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The plain definition of a match that the store is measured against: the start is included,
    // the end is not, address and process must be equal, and the name needs to contain the text in
    // any case.
    const auto passes = [&](const h::Refusal& r, const h::Query& q) {
        return (!q.sinceMs || r.timeMs >= *q.sinceMs) && (!q.untilMs || r.timeMs < *q.untilMs) &&
               (!q.remoteAddr || r.remoteAddr == *q.remoteAddr) && (q.comm.empty() || r.comm == q.comm) &&
               (q.nameContains.empty() || lower(r.name).find(lower(q.nameContains)) != std::string::npos);
    };
    using Top = std::vector<std::pair<std::string, std::int64_t>>;
    const auto expectedTop = [&](h::TopKind kind, const h::Query& q) {
        // The map is ordered by address or by text, and that order decides between equal counts
        // further down. Keys whose counts add up to zero stay in as well.
        std::map<std::pair<std::int64_t, std::string>, std::int64_t> sums; // (address or 0, text)
        for (const h::Refusal& r : rows) {
            if (!passes(r, q)) continue;
            const std::pair<std::int64_t, std::string> key =
                kind == h::TopKind::Addresses ? std::pair<std::int64_t, std::string>{r.remoteAddr, ""}
                : kind == h::TopKind::Ranges  ? std::pair<std::int64_t, std::string>{0, r.name}
                                              : std::pair<std::int64_t, std::string>{0, r.comm};
            sums[key] += r.count;
        }
        std::vector<std::pair<std::pair<std::int64_t, std::string>, std::int64_t>> sorted(sums.begin(), sums.end());
        // A stable sort by count alone leaves equal counts in the map's order: lower address
        // first, or text in byte order. The store has to break ties the same way, or the
        // comparison fails.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        Top out;
        for (std::size_t i = 0; i < sorted.size() && i < 3; ++i) {
            const auto& [key, count] = sorted[i];
            out.emplace_back(kind == h::TopKind::Addresses ? tq::addressText(static_cast<std::uint32_t>(key.first))
                                                           : key.second,
                             count);
        }
        return out;
    };
    const auto expectedChart = [&](const h::Query& q, std::int64_t bucket) {
        std::map<std::int64_t, std::int64_t> sums;
        // The remainder has the sign of the time, so buckets round towards zero. The row at
        // -18000017 with a width of one hour has remainder -17 and lands in -18000000; with a
        // width of a day it lands in 0, together with the first day after the epoch.
        for (const h::Refusal& r : rows)
            if (passes(r, q)) sums[r.timeMs - r.timeMs % bucket] += r.count;
        std::vector<h::Bucket> out;
        for (const auto& [start, count] : sums) out.push_back({start, count});
        return out;
    };
    const auto span = [](std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
        h::Query q;
        q.sinceMs = since;
        q.untilMs = until;
        return q;
    };
    // The spans differ in how their ends cut hours and days. Some begin or end in the middle of an
    // hour, one covers whole days, one lies within a single hour and so contains no complete one,
    // and one starts where it ends and must match nothing.
    const std::vector<std::pair<const char*, h::Query>> spans = {
        {"all time", {}},
        {"since a ragged hour", span(t0 + 2 * day + 5 * hour + 1234, std::nullopt)},
        {"until a ragged hour", span(std::nullopt, t0 + 6 * day + 30 * 60'000)},
        {"ragged at both ends, days apart", span(t0 + day + 90 * 60'000 - 1, t0 + 8 * day + 13 * hour + 7)},
        {"whole days", span(t0 + 2 * day, t0 + 5 * day)},
        {"inside one hour", span(t0 + 3 * day + 10 * 60'000, t0 + 3 * day + 50 * 60'000)},
        {"nearly everything", span(t0 + 3 * hour + 5, t0 + 10 * day - 2 * hour - 5)},
        {"across the epoch", span(-6 * hour, t0 + day + 1)},
        {"empty", span(t0 + 5 * day, t0 + 5 * day)},
    };
    // Filter 0 leaves the query as it is. The upper-case text in filter 1 also tests that case is
    // ignored, and filter 4 combines two conditions.
    const auto withFilter = [](h::Query q, int filter) {
        if (filter == 1) q.nameContains = "HOSTING";
        if (filter == 2) q.remoteAddr = static_cast<std::uint32_t>(tq::parseAddress("192.0.2.1"));
        // The comma joins both assignments into one statement, so both depend on the condition.
        if (filter == 3) q.comm = "firefox";
        if (filter == 4) q.nameContains = "net", q.comm = "curl";
        return q;
    };
    // Compares the store with rows, so each change to the store below has to be made to that
    // vector too before this is called again.
    const auto checkAll = [&](const char* when) {
        for (const auto& [what, base] : spans) {
            for (int filter = 0; filter <= 4; ++filter) {
                const h::Query q = withFilter(base, filter);
                const std::string label = std::string(when) + ", " + what + ", filter " + std::to_string(filter);
                for (const h::TopKind kind : {h::TopKind::Ranges, h::TopKind::Addresses, h::TopKind::Processes}) {
                    Top got;
                    for (const h::TopRow& row : store->top(kind, q, 3)) got.emplace_back(row.key, row.count);
                    EXPECT_EQ(got, expectedTop(kind, q)) << label << ", top kind " << static_cast<int>(kind);
                }
                // The last width is 25 minutes, which is no multiple of an hour: sums per hour
                // cannot be divided into it, so it has to be answered from finer data. The others
                // are whole hours or days.
                for (const std::int64_t bucket : {hour, 3 * hour, day, 7 * day, 1500 * std::int64_t{1000}})
                    EXPECT_EQ(store->histogram(q, bucket), expectedChart(q, bucket)) << label << ", bucket " << bucket;
            }
        }
        EXPECT_EQ(store->rowCount(), static_cast<std::int64_t>(rows.size())) << when;
    };
    checkAll("as added");
    // A count below zero: a key's all time no longer bounds its span, which the top lists must
    // notice. Here one leads late spans though all time puts it last.
    std::vector<h::Refusal> late = {refusal(t0 + 5, "192.0.2.77", "Late comer", "late", -10000)};
    // Over all time the key adds up to -10000 + 5 * 1000 = -5000 and ranks last, but a span that
    // starts after the first row sees 5000.
    for (int i = 0; i < 5; ++i) late.push_back(refusal(t0 + 8 * day + i, "192.0.2.77", "Late comer", "late", 1000));
    ASSERT_TRUE(store->add(late));
    rows.insert(rows.end(), late.begin(), late.end());
    checkAll("with a count below zero");
    // Pruned at a ragged time: the tallies of the day and hour it cuts through must follow.
    const std::int64_t cut = t0 + 3 * day + 7 * hour + 999;
    // prune reports how many rows it removed. The time itself is kept, which is why the comparison
    // is strict here and in the erase below.
    EXPECT_EQ(store->prune(cut, 0),
              std::count_if(rows.begin(), rows.end(), [&](const h::Refusal& r) { return r.timeMs < cut; }));
    std::erase_if(rows, [&](const h::Refusal& r) { return r.timeMs < cut; });
    checkAll("after pruning by age");
    // By size: the oldest go (rows of one time in the order they were added).
    EXPECT_GT(store->prune(0, 100 * 1024), 0);
    // Rows were added in random order of time, so they are sorted before the oldest can be cut
    // off. The sort is stable so that rows of the same time keep their order of adding, on which
    // the store's choice depends.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.timeMs < b.timeMs; });
    // How many rows survive depends on file size, so the number is taken from the store; which
    // ones survive is what checkAll then tests.
    rows.erase(rows.begin(), rows.end() - store->rowCount());
    checkAll("after pruning by size");
}

// The first layout (every name as text in every row) is upgraded in place on opening.
TEST_F(History, TheFirstLayoutIsUpgradedKeepingItsRows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().string().c_str(), &db), SQLITE_OK);
    const char* firstLayout = R"(
PRAGMA auto_vacuum = INCREMENTAL;
PRAGMA journal_mode = WAL;
CREATE TABLE refusals(
  time INTEGER NOT NULL, dir TEXT NOT NULL, proto TEXT NOT NULL,
  laddr INTEGER NOT NULL, lport INTEGER NOT NULL, raddr INTEGER NOT NULL, rport INTEGER NOT NULL,
  pid INTEGER NOT NULL, comm TEXT NOT NULL, name TEXT NOT NULL, list TEXT NOT NULL, count INTEGER NOT NULL);
CREATE INDEX refusals_by_time ON refusals(time);
CREATE INDEX refusals_by_address ON refusals(raddr, time);
PRAGMA application_id = 1414613075;
INSERT INTO refusals VALUES
  (1000, 'out', 'tcp', 167772162, 50000, 3405803785, 443, 4242, 'curl', 'Bad Hosting', 'level1', 2),
  (5000, 'in', 'udp', 167772162, 53, 3325256711, 53, 0, '', 'Example net', '', 1),
  (5000, 'out', 'tcp', 167772162, 50001, 3405803785, 80, 7, 'firefox', 'Bad Hosting', 'level1', 4),
  (90000000, 'out', 'tcp', 167772162, 50002, 3405803785, 443, 7, 'firefox', 'Bad Hosting', 'level2', 1);
)";
    ASSERT_EQ(sqlite3_exec(db, firstLayout, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before the store opens the file, so that no second connection is there during the
    // upgrade.
    sqlite3_close(db);

    std::string error;
    auto store = h::Store::open(file(), &error);
    ASSERT_NE(store, nullptr) << error;
    const auto rows = store->search({});
    ASSERT_EQ(rows.size(), 4u);
    // Every field as written, rows of the same millisecond in the order they were added.
    EXPECT_EQ(rows[0].timeMs, 90000000);
    EXPECT_EQ(rows[0].list, "level2");
    // Of the two rows at 5000 the one added later comes first, so newest first holds within a
    // millisecond too.
    EXPECT_EQ(rows[1].comm, "firefox");
    EXPECT_EQ(rows[1].remotePort, 80);
    EXPECT_EQ(rows[1].count, 4);
    EXPECT_EQ(rows[2].dir, "in");
    EXPECT_EQ(rows[2].proto, "udp");
    // An empty process name must come back as empty text and must not shift or hide the row.
    EXPECT_EQ(rows[2].comm, "");
    EXPECT_EQ(rows[2].name, "Example net");
    EXPECT_EQ(rows[2].list, "");
    EXPECT_EQ(tq::addressText(rows[2].remoteAddr), "198.51.100.7");
    EXPECT_EQ(rows[3].pid, 4242);
    EXPECT_EQ(tq::addressText(rows[3].localAddr), "10.0.0.2");
    EXPECT_EQ(rows[3].localPort, 50000);
    // Found by every filter, counted by the tallies.
    h::Query byName;
    byName.nameContains = "hosting";
    EXPECT_EQ(store->search(byName).size(), 3u);
    h::Query byComm;
    byComm.comm = "firefox";
    EXPECT_EQ(store->search(byComm).size(), 2u);
    const auto top = store->top(h::TopKind::Ranges, {}, 5);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].key, "Bad Hosting");
    // 2 + 4 + 1 over three old rows, which had no tallies of their own: the upgrade has to build
    // them.
    EXPECT_EQ(top[0].count, 7);
    using B = std::vector<h::Bucket>;
    // The first three rows fall into the first hour, 2 + 1 + 4 = 7. 90000000 is exactly 25 hours
    // and so is the start of its own bucket.
    EXPECT_EQ(store->histogram({}, 3'600'000), (B{{0, 7}, {90'000'000, 1}}));
    EXPECT_EQ(store->rowCount(), 4);
    // New rows go beside the old ones; a second opening finds it upgraded already.
    ASSERT_TRUE(store->add({refusal(100000000, "203.0.113.9", "Bad Hosting", "firefox")}));
    store.reset();
    store = h::Store::open(file());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->search(byName).size(), 4u);
    // firefox has 4 + 1 from the old rows and 1 from the new one. A second upgrade on this opening
    // could count the old ones twice.
    EXPECT_EQ(store->top(h::TopKind::Processes, {}, 1)[0].count, 6);
}

// A database a newer version of the program wrote is refused and left exactly as it was.
TEST_F(History, ANewerLayoutIsRefusedUntouched) {
    {
        // The store writes a valid database first and is closed at the end of the block, so the
        // version number set next is the one thing that speaks against the file.
        auto store = h::Store::open(file());
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->add({refusal(1000, "203.0.113.9", "Bad Hosting")}));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().string().c_str(), &db), SQLITE_OK);
    // Leaving write-ahead mode moves all content into the main file. The comparison of bytes then
    // covers the whole database, and a -wal file found later must come from the attempt to open
    // it.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99; PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Reads the whole file in binary mode into a string of exactly its size, so equality means the
    // same length and the same bytes.
    const auto bytes = [](const std::filesystem::path& p) {
        std::string out(std::filesystem::file_size(p), '\0');
        std::ifstream(p, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
        return out;
    };
    const std::string before = bytes(file());
    std::string error;
    EXPECT_EQ(h::Store::open(file(), &error), nullptr);
    // The message is checked as well, since a refusal for some other reason would also return
    // null.
    EXPECT_NE(error.find("newer version"), std::string::npos) << error;
    EXPECT_EQ(bytes(file()), before);
    EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal")) << "not even switched to its write-ahead log";
}

} // namespace

namespace {

// tqtool history over a database the store wrote: what scripts read.
std::string run(const std::string& args, int* status) {
    std::string out;
    // Runs through the shell with error output joined to normal output, so the messages of failing
    // calls can be compared too. If the process cannot be started, status is left alone, which is
    // why callers begin with -1.
    std::FILE* p = popen((std::string(TQTOOL_PATH) + " history " + args + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the tool and returns its wait status, from which the exit code is taken. A
    // tool ended by a signal is given as -1, which no case expects.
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
        // A name with quotes and a backslash tests the escaping in the JSON output, and a process
        // name with a space shows that it is not split. The store is closed at the end of the
        // block, before the tool opens the file.
        h::Refusal quoted = refusal(t0 + 3'600'000, "198.51.100.7", "Say \"hi\"\\now", "fire fox", 2);
        quoted.proto = "udp";
        ASSERT_TRUE(store->add({refusal(t0, "203.0.113.9", "Bad Hosting"), quoted}));
    }
    // In single quotes, because the path goes through the shell.
    const std::string db = "'" + file().string() + "'";
    struct Case {
        std::string args;
        int status;
        std::string out; // exact, or a piece of it when it starts with "~"
    };
    // The rows lie at 08:00 and 09:00, so the half-hour limits separate them. Exit status 0
    // includes a search that finds nothing, 2 stands for an argument that cannot be understood,
    // and 1 for a database that is not there.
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
        // Without the mark the whole output must match, and that includes an empty one: no text at
        // all may be printed when nothing is found.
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
        // One minute and two hours before now, far enough on either side of the one-hour limit
        // that the time the tool takes to start does not matter.
        ASSERT_TRUE(store->add({refusal(now - 60'000, "192.0.2.1", "Recent"),
                                refusal(now - 7'200'000, "192.0.2.2", "Older")}));
    }
    int status = -1;
    const std::string recent = run("'" + file("recent.sqlite").string() + "' --since 1h", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(recent.find("Recent"), std::string::npos) << recent;
    // The text is printed when the check fails, to show whether the limit was ignored or the times
    // were read wrongly.
    EXPECT_EQ(recent.find("Older"), std::string::npos) << recent;
}

} // namespace
