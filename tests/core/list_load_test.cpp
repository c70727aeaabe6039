// The bulk load (text split at line ends and parsed on several threads) against the
// line-by-line load it replaces: the same table, errors, totals and progress points.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/blocklist_reader.h"
#include "core/list_load.h"
#include "core/range_table.h"

namespace {

namespace fs = std::filesystem;
using tq::Column;

// A progress point as the load met it.
struct Point {
    // Rows already in the table when progress was shown. The bulk load must therefore have added
    // just the rows before that point, even if its threads have parsed further.
    std::size_t rows;
    std::string total;
    bool operator==(const Point&) const = default;
};

// Turns the 128-bit total into text, which std::to_string cannot do, so that totals can be
// compared and printed by the test framework.
std::string decimal(tq::Int128 v) {
    std::string s;
    tq::appendDecimal(s, v);
    return s;
}

// Due at every `every`-th point asked.
struct Recorder : tq::ListLoadProgress {
    explicit Recorder(int every) : every_(every) {}
    // Counts the questions, not the lines. With every_ at 7 the answer is yes at the 7th, 14th and
    // 21st call, the same rhythm that serialLoad works out for itself; every_ must not be 0.
    bool due() override { return ++asked_ % every_ == 0; }
    void show(const tq::RangeTable& t, tq::Int128 total) override { points.push_back({t.count(), decimal(total)}); }
    std::vector<Point> points;

private:
    int every_;
    int asked_ = 0;
};

struct Loaded {
    std::size_t errors = 0;
    std::string total;
    std::string readError;
    std::vector<Point> points;
};

// The line-by-line load: reader.next() and addRange, progress every 25 counted lines.
Loaded serialLoad(const fs::path& file, tq::RangeTable& table, int dueEvery) {
    Loaded out;
    tq::BlocklistReader reader;
    reader.setListName("list");
    EXPECT_TRUE(reader.open(file));
    tq::Int128 total = 0;
    int asked = 0;
    std::size_t progress = 0;
    tq::ParsedLine p;
    while (reader.next(p)) {
        // The end marker stops the load even if text follows. It adds neither a row nor an error
        // and does not count towards progress.
        if (p.kind == tq::LineKind::End) break;
        // Comments, empty lines and allowed ranges pass before the progress counter. Errors do
        // count, so a progress point can fall on a line that added no row.
        if (p.kind == tq::LineKind::Skip) continue;
        if (p.kind == tq::LineKind::Error) {
            ++out.errors;
        } else {
            table.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber);
            // Widened before the subtraction so that neither the difference nor the sum can
            // overflow 64 bits. A range written backwards adds a negative amount.
            total += static_cast<tq::Int128>(p.endNumber) - p.startNumber;
        }
        // The point is taken after the row was added and the total updated, so both include the
        // line that completed the block. A dueEvery of 7 keeps the first point back until seven
        // blocks have been counted.
        if (++progress == tq::kListLoadProgressLines) {
            progress = 0;
            if (++asked % dueEvery == 0) out.points.push_back({table.count(), decimal(total)});
        }
    }
    out.total = decimal(total);
    // Read after the loop, because a damaged archive may yield many good rows before its error
    // appears.
    out.readError = reader.error();
    return out;
}

// Sets up the reader exactly as serialLoad does, with the same list name, and leaves the loop, the
// counting and the progress calls to loadListRows.
Loaded bulkLoad(const fs::path& file, tq::RangeTable& table, int dueEvery, unsigned threads) {
    Loaded out;
    tq::BlocklistReader reader;
    reader.setListName("list");
    EXPECT_TRUE(reader.open(file));
    Recorder rec(dueEvery);
    const tq::ListLoadCounts c = tq::loadListRows(reader, table, &rec, threads);
    out.errors = c.errors;
    out.total = decimal(c.total);
    out.readError = reader.error();
    out.points = std::move(rec.points);
    return out;
}

// Every field of every row in view order; stops at the first difference.
void expectSameRows(const tq::RangeTable& want, const tq::RangeTable& got, const std::string& what) {
    ASSERT_EQ(want.count(), got.count()) << what;
    // Declared outside the loops so that their memory is reused over millions of fields.
    // appendField adds to the string, so both have to be cleared before each field.
    std::string a, b;
    for (std::size_t pos = 1; pos <= want.count(); ++pos) {
        for (int c = 0; c < tq::kColumnCount; ++c) {
            a.clear();
            b.clear();
            want.appendField(a, pos, static_cast<Column>(c));
            got.appendField(b, pos, static_cast<Column>(c));
            ASSERT_EQ(a, b) << what << ": row " << pos << " column " << c;
        }
    }
}

// The rows in view order as (key of the column, all fields).
std::vector<std::pair<std::int64_t, std::string>> snapshot(const tq::RangeTable& t, Column key) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    rows.reserve(t.count());
    for (std::size_t pos = 1; pos <= t.count(); ++pos) {
        std::string all;
        for (int c = 0; c < tq::kColumnCount; ++c) {
            t.appendField(all, pos, static_cast<Column>(c));
            all.push_back('|');
        }
        rows.emplace_back(key == Column::StartKey ? t.startKeyNumber(pos) : t.endKeyNumber(pos), std::move(all));
    }
    return rows;
}

// Sorting by the column gives what a stable sort of the rows before gives.
void expectStableSort(tq::RangeTable& t, Column key, const std::string& what) {
    // The snapshot has to come before the sort column changes, because the order of the view at
    // this moment decides how equal keys must be placed.
    auto want = snapshot(t, key);
    // Compares keys alone. Including the row text would break ties by content and hide a sort that
    // is not stable.
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    t.setSortColumn(static_cast<int>(key));
    t.setSorted(true);
    const auto got = snapshot(t, key);
    ASSERT_EQ(got.size(), want.size()) << what;
    // Comparing whole rows catches two rows with the same key that have changed places, which a
    // look at the keys would miss.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].second, want[i].second) << what << " row " << i + 1;
}

// Loads the file both ways (several thread counts, several progress rhythms) and compares
// the tables as loaded, then sorted by start key.
void expectSameLoad(const fs::path& file, const std::string& what, std::vector<unsigned> threadCounts = {1, 2, 3},
                    std::vector<int> rhythms = {1, 7}) {
    for (const int dueEvery : rhythms) {
        tq::RangeTable want;
        const Loaded ref = serialLoad(file, want, dueEvery);
        // The tables are kept until all thread counts have run: the reference must stay in load
        // order for those comparisons and is sorted just once afterwards.
        std::vector<std::unique_ptr<tq::RangeTable>> tables;
        for (const unsigned threads : threadCounts) {
            const std::string tag = what + " threads=" + std::to_string(threads) + " due=" + std::to_string(dueEvery);
            tables.push_back(std::make_unique<tq::RangeTable>());
            const Loaded bulk = bulkLoad(file, *tables.back(), dueEvery, threads);
            EXPECT_EQ(bulk.errors, ref.errors) << tag;
            EXPECT_EQ(bulk.total, ref.total) << tag;
            EXPECT_EQ(bulk.readError, ref.readError) << tag;
            // Equal points mean that the bulk load showed the same row counts and totals at the
            // same moments, whatever the number of threads.
            EXPECT_EQ(bulk.points, ref.points) << tag;
            expectSameRows(want, *tables.back(), tag + " as loaded");
        }
        want.setSorted(true);
        for (std::size_t k = 0; k < tables.size(); ++k) {
            tables[k]->setSorted(true);
            expectSameRows(want, *tables[k], what + " sorted, threads=" + std::to_string(threadCounts[k]));
        }
    }
}

class ListLoadTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tq_list_load_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // A keep below the packed size cuts the file there to imitate a broken download; the default
    // keeps it whole. The 64 extra bytes leave room for the gzip wrapping, which is larger than
    // the zlib one that compressBound reckons with.
    fs::path writeGzip(const std::string& name, const std::string& content, std::size_t keep = std::string::npos) {
        std::string packed(compressBound(static_cast<uLong>(content.size())) + 64, '\0');
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
        zs.avail_in = static_cast<uInt>(content.size());
        zs.next_out = reinterpret_cast<Bytef*>(packed.data());
        zs.avail_out = static_cast<uInt>(packed.size());
        deflate(&zs, Z_FINISH);
        packed.resize(zs.total_out);
        deflateEnd(&zs);
        if (keep < packed.size()) packed.resize(keep);
        return write(name, packed);
    }
};

// A list in every form the parser knows, with errors, comments, allowed DAT ranges, odd
// keys, every kind of line end, lines too long, and (when asked) an end marker.
std::string mixedList(std::size_t lines, std::uint64_t seed, bool withEnd) {
    std::string s = "\xEF\xBB\xBF";
    std::uint64_t x = seed;
    auto next = [&x] {
        // A linear congruential step modulo 2^64. The low bits of such a generator repeat quickly,
        // so the top 31 are used.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(x >> 33);
    };
    auto addr = [&](std::uint32_t v) {
        return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
               "." + std::to_string(v & 255);
    };
    const char* ends[] = {"\r\n", "\n", "\r", "\r\n", "\r\n"};
    for (std::size_t i = 0; i < lines; ++i) {
        const std::uint32_t r = next();
        const std::uint32_t a = next() & 0x7FFFFFFFu;
        // The start is below 2^31 and at most 65535 is added, so the end cannot wrap and is never
        // below the start.
        const std::uint32_t b = a + (next() & 0xFFFFu);
        // Twelve of the forty remainders pick a special form and the other 28 an ordinary named
        // range, so about seven lines in ten are plain.
        switch (r % 40) {
        case 0: s += "# a comment: 12:00"; break;
        case 1: s += "bad line"; break;
        case 2:
            // Levels run up to 299, so some of these ranges are blocked and some are allowed and
            // leave no row.
            s += addr(a) + " - " + addr(b) + " , " + std::to_string(r % 300) + " , DAT name " + std::to_string(i);
            break;
        case 3: s += addr(a) + "/" + std::to_string(r % 33); break;
        case 4: s += addr(a); break;
        case 5: s += "  " + addr(a) + "-" + addr(b) + " "; break;
        case 6: s += "odd:1.2.3.4-999.1.1.1"; break;
        // Twenty nines are more than a signed 64-bit number can hold, so this tests what the
        // parser does with an end that overflows.
        case 7: s += "wide:" + addr(a) + "-" + std::string(20, '9'); break;
        case 8: s += ""; break;
        case 9: s += "#1 Corp:" + addr(a) + "-" + addr(b); break;
        case 10:
            // Lengths of exactly the limit, one over and two over, kept rare because such lines
            // are long. The other lines of this case are ranges written backwards.
            if (i % 97 == 0) s += std::string(tq::kMaxListLineLength + (r % 3), 'x'); // at and past the limit
            else s += "x:" + addr(b) + "-" + addr(a);
            break;
        case 11:
            // The marker goes in at the first fitting line past three quarters of the list, and
            // clearing the flag keeps it to one. The lines written after it must not be loaded.
            if (withEnd && i > lines * 3 / 4) {
                s += "**END**";
                withEnd = false;
            } else {
                s += "dup:" + addr(a & 0xFFFFFF00u) + "-" + addr(a | 0xFFu);
            }
            break;
        default: s += "Name " + std::to_string(r % 5000) + " Ltd:" + addr(a) + "-" + addr(b); break;
        }
        s += ends[next() % 5];
    }
    return s;
}

} // namespace

TEST_F(ListLoadTest, TheSeedCorporaLoadTheSameOnAnyNumberOfThreads) {
    const fs::path corpora = fs::path(TQ_SOURCE_DIR) / "fuzz" / "corpus";
    int files = 0;
    for (const char* target : {"fuzz_reader", "fuzz_line_parser"}) {
        for (const auto& entry : fs::recursive_directory_iterator(corpora / target)) {
            if (!entry.is_regular_file()) continue;
            expectSameLoad(entry.path(), entry.path().filename().string());
            ++files;
        }
    }
    // Without this the test would pass after comparing nothing if the directories were there but
    // empty.
    EXPECT_GT(files, 3);
}

TEST_F(ListLoadTest, MixedListsWithEveryLineEndLoadTheSame) {
    struct Case {
        const char* name;
        std::size_t lines;
        bool withEnd;
    } cases[] = {{"empty", 0, false}, {"few", 30, false}, {"chunks", 60000, false}, {"ended", 60000, true}};
    // The seed depends on the line count alone, so "chunks" and "ended" share their text except
    // for the one line that becomes the end marker.
    for (const auto& c : cases) expectSameLoad(write(c.name, mixedList(c.lines, c.lines + 1, c.withEnd)), c.name);
    // The last line without a line end, and a file that is nothing but a line too long.
    expectSameLoad(write("open_end.p2p", "a:1.2.3.4-1.2.3.5\r\nb:2.2.3.4-2.2.3.5"), "open end");
    expectSameLoad(write("too_long.p2p", std::string(3u << 20, 'y')), "too long");
    // The short line must survive right after one that was thrown away. It ends in a lone CR at
    // the very end of the file, where no LF can follow to settle the kind of line end.
    expectSameLoad(write("too_long_then.p2p", std::string(3u << 20, 'y') + "\r\nc:3.3.3.3-3.3.3.4\r"), "too long then");
}

TEST_F(ListLoadTest, PackedAndDamagedPackedListsEndAtTheSamePlace) {
    const std::string text = mixedList(40000, 5, false);
    expectSameLoad(writeGzip("whole.p2p.gz", text), "gzip");
    const std::size_t packedSize = fs::file_size(dir / "whole.p2p.gz");
    // The first cut falls in the middle of the compressed data. The second removes the 8-byte
    // trailer and one byte more, so almost all of the text unpacks before the error. Both loaders
    // must keep the same rows and report the same message.
    for (const std::size_t keep : {packedSize / 3, packedSize - 9}) {
        const std::string name = "cut" + std::to_string(keep) + ".p2p.gz";
        expectSameLoad(writeGzip(name, text, keep), name);
    }
}

// Large enough to spread real work over the threads and to try the sort at full size. One progress
// rhythm and two thread counts keep the running time down.
TEST_F(ListLoadTest, AMillionRangesLoadTheSame) {
    std::string text;
    text.reserve(64u << 20);
    std::uint64_t x = 42;
    for (int i = 0; i < 1000000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const auto a = static_cast<std::uint32_t>(x >> 32);
        const std::uint32_t b = a + static_cast<std::uint32_t>(x >> 52);
        text += "Range Holder " + std::to_string(i % 7919) + ":";
        for (const std::uint32_t v : {a, b}) {
            text += std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                    std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
            text += v == a ? "-" : "\r\n";
        }
    }
    const fs::path file = write("million.p2p", text);
    text = {};
    expectSameLoad(file, "1M", {0, 2}, {40});
    // The big-table sort itself, against a plain stable sort: from the load's storage
    // order, then from a sorted view by another column and back.
    tq::RangeTable t;
    bulkLoad(file, t, 40, 0);
    expectStableSort(t, Column::StartKey, "1M by start");
    // The view is in start key order by now, so rows with equal end keys must stay in that order.
    expectStableSort(t, Column::EndKey, "1M by end");
    expectStableSort(t, Column::StartKey, "1M by start again");
}
