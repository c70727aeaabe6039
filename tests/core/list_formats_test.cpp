// Reading lists in every format, packed or not, and the union of ranges.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/blocklist_reader.h"
#include "core/range_line.h"
#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "core/union_ranges.h"

using tq::Column;
using tq::LineFormat;
using tq::LineKind;

namespace {

// The fields after kind have defaults, so a row that should give an error, an end or a plain skip
// names just its line and kind. "L" is the list name handed to the parser and is expected wherever
// the line brings no name of its own in the DAT, CIDR, bare range and single address forms. A P2P
// line without a name stays nameless instead.
TEST(ListLineParser, MixedFormats) {
    struct Case {
        const char* line;
        LineKind kind;
        LineFormat format = LineFormat::None;
        const char* name = "";
        const char* start = "";
        const char* end = "";
        std::int64_t first = 0, last = 0;
    };
    const Case cases[] = {
        // The program's own lines keep every reading they had, error lines included.
        {"Acme:1.2.3.0-1.2.3.255", LineKind::Range, LineFormat::P2P, "Acme", "1.2.3.0", "1.2.3.255", 16909056, 16909311},
        {"a:b:1.2.3.4-1.2.3.5", LineKind::Range, LineFormat::P2P, "a:b", "1.2.3.4", "1.2.3.5", 16909060, 16909061},
        {"n: 1.2.3.4 - 1.2.3.5 ", LineKind::Range, LineFormat::P2P, "n", " 1.2.3.4 ", " 1.2.3.5 ", 16909060, 16909061},
        {":1.2.3.4-1.2.3.5", LineKind::Range, LineFormat::P2P, "", "1.2.3.4", "1.2.3.5", 16909060, 16909061},
        {"n:1.2.3.4-1.2.3.5-1.2.3.6", LineKind::Range, LineFormat::P2P, "n", "1.2.3.4", "1.2.3.5", 16909060, 16909061},
        {"n:001.002.003.004-1.2.3.5", LineKind::Range, LineFormat::P2P, "n", "001.002.003.004", "1.2.3.5", 16909060, 16909061},
        {"n:garbage-x", LineKind::Range, LineFormat::P2P, "n", "garbage", "x", 0, 0},
        {"garbage-stuff", LineKind::Range, LineFormat::P2P, "", "garbage", "stuff", 0, 0},
        {"n:1.2.3.4", LineKind::Error},
        {"n:1.2.3.4-255.255.255.255 #", LineKind::Error},
        {"2001:db8::/32", LineKind::Error},
        {"**END**", LineKind::End},
        {"**END** ", LineKind::Error},
        {"", LineKind::Skip},
        // Comments, unless the line reads as a row: a name may start with "#" or "//".
        {"#1 Bad Corp:10.1.0.0-10.1.0.255", LineKind::Range, LineFormat::P2P, "#1 Bad Corp", "10.1.0.0", "10.1.0.255",
         167837696, 167837951},
        {"# a comment: 1.2.3.4-1.2.3.5", LineKind::Range, LineFormat::P2P, "# a comment", " 1.2.3.4", "1.2.3.5",
         16909060, 16909061},
        {" //x:y: 1.2.3.4 - 1.2.3.5 ", LineKind::Range, LineFormat::P2P, " //x:y", " 1.2.3.4 ", " 1.2.3.5 ", 16909060,
         16909061},
        {"  // another", LineKind::Skip},
        {"// list generated 2026-01-01", LineKind::Skip},
        {"# see http://x:80/", LineKind::Skip},
        {"# 1.2.3.4-1.2.3.5", LineKind::Skip},              // a range taken out, no colon
        {"// x:1.2.3.4", LineKind::Skip},                    // one address is no range
        {"# x:1.2.3.4-1.2.3.5-1.2.3.6", LineKind::Skip},     // more than a range after the colon
        {"# x:1.2.3.4-1.2.3.256", LineKind::Skip},           // not an address
        {"# x:1.2.3.4-1.2.3.5 and more", LineKind::Skip},
        // DAT, zero padding read as decimal, names with colons, levels.
        {"001.002.003.004 - 001.002.003.255 , 000 , Some Name  ", LineKind::Range, LineFormat::Dat, "Some Name", "1.2.3.4",
         "1.2.3.255", 16909060, 16909311},
        {"1.2.3.4-1.2.3.5,100,x: y", LineKind::Range, LineFormat::Dat, "x: y", "1.2.3.4", "1.2.3.5", 16909060, 16909061},
        {"010.0.0.8 - 010.0.0.9 , 127", LineKind::Range, LineFormat::Dat, "L", "10.0.0.8", "10.0.0.9", 167772168, 167772169},
        {"1.2.3.4 - 1.2.3.5 , 128 , allowed", LineKind::Skip, LineFormat::Dat},
        {"1.2.3.4 - 1.2.3.5 , x , bad level", LineKind::Error},
        // CIDR, bare ranges, single addresses: the list's name, canonical texts.
        {"10.1.2.3/8", LineKind::Range, LineFormat::Cidr, "L", "10.0.0.0", "10.255.255.255", 167772160, 184549375},
        {"0.0.0.0/0", LineKind::Range, LineFormat::Cidr, "L", "0.0.0.0", "255.255.255.255", 0, 4294967295},
        {" 1.2.3.4/32 ", LineKind::Range, LineFormat::Cidr, "L", "1.2.3.4", "1.2.3.4", 16909060, 16909060},
        {"1.2.3.4/33", LineKind::Error},
        {"8.8.8.0 - 8.8.8.255", LineKind::Range, LineFormat::BareRange, "L", "8.8.8.0", "8.8.8.255", 134744064, 134744319},
        {"010.000.000.001", LineKind::Range, LineFormat::Single, "L", "10.0.0.1", "10.0.0.1", 167772161, 167772161},
        {"1.2.3.256", LineKind::Error},
        {"1.2.3.4.5", LineKind::Error},
        {"1.2.3", LineKind::Error},
        {"bad line", LineKind::Error},
    };
    // One parser takes all the lines in turn, so nothing may carry over from one to the next; even
    // the end marker in the middle of the table must not change how later lines read.
    tq::ListLineParser parser("L");
    for (const Case& c : cases) {
        const tq::ParsedLine p = parser.parse(c.line);
        EXPECT_EQ(p.kind, c.kind) << c.line;
        // Of the three kinds of skipped line, just the comment sets this flag. An empty line fails
        // the *c.line test, and an allowed DAT range is told apart by its format.
        EXPECT_EQ(p.comment, c.kind == LineKind::Skip && c.format == LineFormat::None && *c.line) << c.line;
        if (c.kind == LineKind::Range) {
            EXPECT_EQ(p.format, c.format) << c.line;
            EXPECT_EQ(p.name, c.name) << c.line;
            EXPECT_EQ(p.start, c.start) << c.line;
            EXPECT_EQ(p.end, c.end) << c.line;
            EXPECT_EQ(p.startNumber, c.first) << c.line;
            EXPECT_EQ(p.endNumber, c.last) << c.line;
        }
        if (c.kind == LineKind::Skip && c.format == LineFormat::Dat) {
            EXPECT_TRUE(p.allowed) << c.line;
            EXPECT_EQ(p.startNumber, 16909060) << c.line;
        }
    }
}

// --- files -----------------------------------------------------------------------

struct QuietHost : tq::ReloadHost {
    // Text shown since the last clear. Tests compare it or search it, while the other callbacks do
    // nothing, so a reload runs without any window behind it.
    std::string status;
    void clearStatus() override { status.clear(); }
    void appendStatus(std::string_view t) override { status.append(t); }
    void setCounter(int, std::string_view) override {}
    void setManagerStatus(std::string_view) override {}
    void showBlockingOn() override {}
    void tableFirstUse() override {}
    void hideManager() override {}
    void runGuardPass() override {}
    void enablePollTimer() override {}
    void loadAndSaveSettings() override {}
    void yield() override {}
};

// The sign and size of windowBits pick the wrapping: -15 gives a bare deflate stream, as a zip
// entry holds, and 15 + 16 gives a gzip member with header and trailer.
std::string deflateRaw(const std::string& data, int windowBits) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound covers the worst case for this stream's settings, so the single Z_FINISH call
    // below can end the stream. With less room it would return Z_OK and the data would be
    // incomplete.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
    // next_in is not const in zlib's default interface, hence the cast; deflate reads the input
    // and does not write to it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Drops the unused room. Left in place, its zero bytes would count as part of the packed data
    // and spoil the sizes that zipEntry writes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string gzip(const std::string& data) { return deflateRaw(data, 15 + 16); }

// Zip headers store numbers with the low byte first, so 0x0014 is written as 14 00. put32 keeps
// the same order by writing its low half before its high half.
void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One zip entry: its local header and data (a reader of the first entry needs no more).
std::string zipEntry(const std::string& name, const std::string& data, int method, bool sizesLater = false) {
    // Method 8 is deflate and 0 is stored. The stream must be raw because the zip header itself
    // carries the checksum and sizes.
    const std::string packed = method == 8 ? deflateRaw(data, -15) : data;
    // The checksum covers the unpacked bytes, not the packed ones, so it is the same for both
    // methods.
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string h = "PK\x03\x04";
    put16(h, 20);
    // Bit 3 of the flags, value 8, tells a reader that the checksum and sizes follow the data. The
    // header then holds zeros for them, and the end of the data has to be found from the deflate
    // stream itself.
    put16(h, sizesLater ? 8 : 0);
    put16(h, static_cast<unsigned>(method));
    put32(h, 0); // time and date
    put32(h, sizesLater ? 0 : crc);
    put32(h, sizesLater ? 0 : static_cast<std::uint32_t>(packed.size()));
    put32(h, sizesLater ? 0 : static_cast<std::uint32_t>(data.size()));
    put16(h, static_cast<unsigned>(name.size()));
    // Length of the extra field. The fixed header is thus 30 bytes, with the flags at offset 6 and
    // the checksum at offset 14; the tests that damage an entry count on these offsets.
    put16(h, 0);
    h += name + packed;
    if (sizesLater) {
        // The descriptor after the data repeats the three values in header order: checksum, packed
        // size, unpacked size. The signature in front of it is optional in the format.
        h += "PK\x07\x08";
        put32(h, crc);
        put32(h, static_cast<std::uint32_t>(packed.size()));
        put32(h, static_cast<std::uint32_t>(data.size()));
    }
    return h;
}

// Gives each test a directory of its own, named after the process and the test, so that parallel
// runs do not write over each other's lists. It is removed with its contents when the test ends.
class ListFiles : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tq_lists_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const std::string& content) {
        auto p = dir / name;
        // Binary mode keeps the line ends exactly as given. The unnamed stream is destroyed at the
        // end of this statement, so the file is flushed and closed before a test opens it.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Renders the table as "name:start-end" strings in view order, which lets whole tables be
    // compared in one check. Row positions count from 1, so the loop runs up to and including
    // count().
    static std::vector<std::string> rows(const tq::RangeTable& t) {
        std::vector<std::string> out;
        for (std::size_t i = 1; i <= t.count(); ++i)
            out.push_back(t.field(i, Column::Name) + ":" + t.field(i, Column::StartIp) + "-" + t.field(i, Column::EndIp));
        return out;
    }
};

// Eight lines with LF, CRLF and a lone CR as line ends. Five become rows: the comment is skipped,
// the DAT line with level 200 is allowed and so left out, and the last line is the one error.
const std::string kMixed =
    "# a list in several formats\n"
    "Acme:1.2.3.0-1.2.3.255\r\n"
    "002.000.000.000 - 002.000.000.255 , 050 , Dat Net\n"
    "003.000.000.000 - 003.000.000.255 , 200 , Allowed Net\n"
    "4.0.0.0/24\r"
    "5.0.0.1\n"
    "6.0.0.0-6.0.0.9\n"
    "not a range\n";

// The plain file is loaded first and serves as the reference: each packed form must give the same
// rows, the same error count and the same status text.
TEST_F(ListFiles, PackedListsLoadLikeThePlainOne) {
    QuietHost plainHost;
    tq::RangeTable plain;
    const auto p = tq::reloadBlocklist(plain, write("blocks.txt", kMixed), plainHost, {});
    EXPECT_TRUE(p.error.empty());
    EXPECT_EQ(p.errors, 1u);
    // Rows without a name keep none: the file's name is no range's name.
    EXPECT_EQ(rows(plain), (std::vector<std::string>{"Acme:1.2.3.0-1.2.3.255", "Dat Net:2.0.0.0-2.0.0.255",
                                                     ":4.0.0.0-4.0.0.255", ":5.0.0.1-5.0.0.1", ":6.0.0.0-6.0.0.9"}));
    // The cut falls inside a line: the first two lines take 52 bytes, so the first half ends with
    // "002.000." and the second begins with the rest of that address. A reader that ended a line
    // at the end of a gzip member would lose the Dat Net row.
    const std::string half = kMixed.substr(0, 60);
    const std::string rest = kMixed.substr(60);
    // Names such as blocks.stored and blocks.later do not tell the packing, so the content has to.
    // The .zip case puts an empty directory entry in front, which must be passed over to reach the
    // list.
    struct Packed {
        const char* file;
        std::string content;
    } packed[] = {
        {"blocks.gz", gzip(kMixed)},
        {"blocks.members", gzip(half) + gzip(rest) + std::string(16, '\0')}, // two members, then padding
        {"blocks.zip", zipEntry("lists/", "", 0) + zipEntry("blocks.txt", kMixed, 8)},
        {"blocks.stored", zipEntry("blocks.txt", kMixed, 0)},
        {"blocks.later", zipEntry("blocks.txt", kMixed, 8, true)},
    };
    for (const Packed& f : packed) {
        QuietHost host;
        tq::RangeTable t;
        const auto r = tq::reloadBlocklist(t, write(f.file, f.content), host, {});
        EXPECT_TRUE(r.opened) << f.file;
        EXPECT_EQ(r.error, "") << f.file;
        EXPECT_EQ(r.errors, 1u) << f.file;
        // Equal status text means that a user sees no difference between a packed list and a plain
        // one, counts and errors included.
        EXPECT_EQ(host.status, plainHost.status) << f.file;
        EXPECT_EQ(rows(t), rows(plain)) << f.file;
    }
}

// Breaks good archives in four ways and looks for a word in the reader's message that names the
// cause, then does the same for paths that cannot be opened as a file.
TEST_F(ListFiles, DamagedPackedListsSayWhy) {
    std::string damaged = gzip(kMixed);
    // Flips four bits in the middle of the file, well past the gzip header, so the file is still
    // recognised and fails while unpacking.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    std::string cut = gzip(kMixed);
    // A gzip trailer is 8 bytes, checksum and length. Taking off 12 also removes the last 4 bytes
    // of the compressed data, so the stream stops before its end.
    cut.resize(cut.size() - 12);
    std::string badCrc = zipEntry("blocks.txt", kMixed, 8);
    // Offset 14 is the lowest byte of the checksum in the local header. The data still unpacks,
    // and just the comparison at the end can notice.
    badCrc[14] = static_cast<char>(badCrc[14] ^ 1);
    std::string encrypted = zipEntry("blocks.txt", kMixed, 8);
    // Offset 6 is the low byte of the flags, where bit 0 marks an encrypted entry. The data itself
    // is left as it was.
    encrypted[6] = 1;
    const std::pair<std::string, std::string> files[] = {
        {damaged, "damaged"}, {cut, "ends early"}, {badCrc, "checksum"}, {encrypted, "encrypted"}};
    for (const auto& [content, reason] : files) {
        tq::BlocklistReader reader;
        const bool opened = reader.open(write("bad.gz", content));
        tq::ParsedLine p;
        // The body is empty because the rows do not matter. Some faults show up at open and others
        // while reading, so the message is looked at after both.
        while (opened && reader.next(p)) {
        }
        EXPECT_NE(reader.error().find(reason), std::string::npos) << reason << ": " << reader.error();
    }
    // One reader is used for both failed opens, so the second message must replace the first
    // rather than add to it.
    tq::BlocklistReader reader;
    EXPECT_FALSE(reader.open(dir));
    EXPECT_EQ(reader.error(), "Is a directory");
    EXPECT_FALSE(reader.open(dir / "missing.p2p"));
    EXPECT_EQ(reader.error(), "No such file or directory");
}

// A small file that unpacks without limit must not fill memory. The load has to stop at the cap,
// name the reason, and still keep what it read before.
TEST_F(ListFiles, ABombStopsAtTheCap) {
    // 80 MiB of text would follow the first line; the cap for this small file is 64 MiB.
    z_stream zs{};
    // Level 1 with Z_RLE looks just for runs of one byte, which is quick and packs this input of a
    // repeated letter very tightly.
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
    std::string out;
    std::string chunk = "x:1.2.3.4-1.2.3.5\n";
    std::vector<char> buf(1 << 16);
    // Packs one piece of input and appends what comes out. A full output buffer may mean that more
    // is waiting, so the loop goes on until deflate leaves room; stopping sooner would lose
    // output.
    auto feed = [&](const std::string& in, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            deflate(&zs, flush);
            out.append(buf.data(), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    feed(chunk, Z_NO_FLUSH);
    // One MiB of the letter a, without a line end. All the copies together form a single line that
    // never ends, which explains the one error below.
    const std::string zeros(1 << 20, 'a');
    for (int i = 0; i < 79; ++i) feed(zeros, Z_NO_FLUSH);
    // 79 pieces before and this one make 80 MiB. Z_FINISH on the last writes the gzip trailer, so
    // the archive is well formed and just its unpacked size is at issue.
    feed(zeros, Z_FINISH);
    deflateEnd(&zs);
    // Under 1 MiB packed is what puts the file at the lowest cap tested here; a larger result
    // would make the next check meaningless.
    ASSERT_LT(out.size(), 1u << 20);
    EXPECT_EQ(tq::expansionCap(out.size()), 64u << 20);

    QuietHost host;
    tq::RangeTable t;
    const auto r = tq::reloadBlocklist(t, write("bomb.gz", out), host, {});
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.error, "the compressed list unpacks to more than 64 MiB");
    // The line in front of the run was complete before the cap was met, so its row stays in the
    // table even though the load ends with an error.
    EXPECT_EQ(r.rows, 1u);
    EXPECT_EQ(r.errors, 1u); // the endless line
    // With the check above these give three points of the cap: under 1 MiB packed allows 64 MiB, 4
    // MiB allows 256 MiB, 64 times as much, and 100 MiB stops at 1024 MiB instead of growing to
    // 6400.
    EXPECT_EQ(tq::expansionCap(100u << 20), 1024u << 20);
    EXPECT_EQ(tq::expansionCap(4u << 20), 256u << 20);
}

TEST_F(ListFiles, LinesOverTheLimitAreOneErrorEach) {
    // The text after the name is 16 bytes long, so the name takes the limit less 16 and the whole
    // line comes to exactly kMaxListLineLength. The line end does not count towards the limit.
    const std::string name64k(tq::kMaxListLineLength - std::string(":1.2.3.4-1.2.3.5").size(), 'n');
    std::string content = name64k + ":1.2.3.4-1.2.3.5\n";   // exactly at the limit: a range
    content += "o" + name64k + ":1.2.3.4-1.2.3.5\r\n";       // one byte over: an error
    content += std::string(3u << 20, 'z') + "\r\n";           // three MiB: one error
    content += "after:5.6.7.8-5.6.7.9\n";
    content += std::string(3u << 20, 'y');                    // unended at the end: one error
    QuietHost host;
    tq::RangeTable t;
    const auto r = tq::reloadBlocklist(t, write("long.p2p", content), host, {});
    EXPECT_EQ(r.rows, 2u);
    EXPECT_EQ(r.errors, 3u);
    EXPECT_EQ(t.field(2, Column::Name), "after");
    // The 2 IPs are 1 + 1: the total adds end minus start for each range, so a pair of
    // neighbouring addresses counts as one here.
    EXPECT_NE(host.status.find("(List import errors: 3)Successfully loaded 2 IPs from 2 profiles."), std::string::npos);
}

TEST_F(ListFiles, ListNameIsEmptyUnlessGiven) {
    tq::BlocklistReader reader;
    const auto file = write("level1.p2p.gz", gzip("9.9.9.9\n8.8.8.8\n"));
    ASSERT_TRUE(reader.open(file));
    EXPECT_EQ(reader.listName(), "");
    EXPECT_EQ(reader.compression(), tq::ListCompression::Gzip);
    tq::ParsedLine p;
    ASSERT_TRUE(reader.next(p));
    EXPECT_EQ(p.name, "");
    // The name applies to lines read from now on. The first line was parsed before it was set and
    // stays nameless, while the second takes "level1", with both endings of level1.p2p.gz removed.
    reader.setListName(tq::listNameOfFile(file));
    ASSERT_TRUE(reader.next(p));
    EXPECT_EQ(p.name, "level1");
    EXPECT_EQ(tq::listNameOfFile("lists/Level 2.zip"), "Level 2");
}

// The active list, as the program loads it: a name that starts like a comment loads,
// comments load nothing and count no error, a bare range keeps its empty name.
TEST_F(ListFiles, ActiveListReadsCommentLikeNamesAndKeepsBareRangesNameless) {
    // Just the fourth and sixth lines are ranges. The other four all hold a colon, a digit or
    // both, but what follows the colon is not a full range, so they stay comments.
    const std::string text = "# Thornquill list\r\n"
                             "// generated 2026-01-01 12:00\r\n"
                             "# see http://x:80/\r\n"
                             "#1 Bad Corp:10.1.0.0-10.1.0.255\r\n"
                             "// x:1.2.3.4\r\n"
                             "10.2.0.0-10.2.0.9\r\n";
    QuietHost host;
    tq::RangeTable t;
    const auto r = tq::reloadBlocklist(t, write("thornset.p2p", text), host, {});
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(host.status.find("errors"), std::string::npos) << host.status;
    EXPECT_EQ(rows(t), (std::vector<std::string>{"#1 Bad Corp:10.1.0.0-10.1.0.255", ":10.2.0.0-10.2.0.9"}));
}

// --- CIDR cover and union ------------------------------------------------------------

// The fewest aligned blocks that make up [a, b] exactly, trying every choice.
int bruteForceBlocks(std::uint32_t a, std::uint32_t b) {
    // Works from the end back: best[i] is the fewest blocks covering a + i to b, and the extra
    // last element stands for nothing left to cover. The large start value means not reachable,
    // and leaves room to add 1 without overflow.
    std::vector<int> best(b - a + 2, 1 << 20);
    best[b - a + 1] = 0;
    // Comparing before the decrement visits b down to a and also ends properly when a is 0. The
    // caller must keep b below the highest 32-bit value, or b + 1 would wrap.
    for (std::uint32_t x = b + 1; x-- > a;) {
        for (std::uint32_t size = 1; size <= 4096; size <<= 1) {
            // A block must start at a multiple of its size and end within the range. For 1 to 6
            // the result is 4: 1, 2-3, 4-5 and 6. Sizes up to 4096 are enough because the test's
            // ranges hold at most 1200 addresses.
            if (x % size != 0 || x + size - 1 > b) continue;
            best[x - a] = std::min(best[x - a], 1 + best[x - a + size]);
        }
    }
    return best[0];
}

TEST(CidrCover, FewestBlocksHoldingExactlyTheRange) {
    // The fixed seed repeats the same 300 ranges on each run, so a failure can be reproduced.
    std::mt19937 rng(7); // 32-bit results
    for (int round = 0; round < 300; ++round) {
        const auto a = static_cast<std::uint32_t>(rng() % 3000), b = a + static_cast<std::uint32_t>(rng() % 1200);
        std::vector<bool> held(4300, false);
        int blocks = 0;
        tq::forEachCidr(a, b, 0, [&](tq::CidrBlock blk) {
            // Prefix 0 covers 2^32 addresses, which does not fit in 32 bits.
            const std::uint64_t size = std::uint64_t{1} << (32 - blk.prefix);
            // A failed ASSERT inside the lambda leaves just this call, and the walk over the
            // blocks goes on. The bound check before held[x] therefore has to stand in front of
            // each access.
            ASSERT_EQ(blk.base % size, 0u);
            for (std::uint64_t x = blk.base; x < blk.base + size; ++x) {
                ASSERT_LT(x, held.size());
                ASSERT_FALSE(held[x]);
                held[x] = true;
            }
            ++blocks;
        });
        for (std::uint32_t x = 0; x < held.size(); ++x) ASSERT_EQ(held[x], x >= a && x <= b) << a << "-" << b;
        EXPECT_EQ(blocks, bruteForceBlocks(a, b)) << a << "-" << b;
    }
    std::vector<tq::CidrBlock> all;
    tq::forEachCidr(0, 0xFFFFFFFFu, 0, [&](tq::CidrBlock b) { all.push_back(b); });
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].prefix, 0u);
    all.clear();
    // The third argument is the shortest prefix allowed. With 0 the whole address space is one
    // block; with 1 it must be split into two halves, the second starting at 128.0.0.0.
    tq::forEachCidr(0, 0xFFFFFFFFu, 1, [&](tq::CidrBlock b) { all.push_back(b); });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].base, 0x80000000u);
    all.clear();
    // The highest address is a block of its own. Stepping past it in 32 bits would wrap to 0, so
    // this call also checks that the walk ends.
    tq::forEachCidr(0xFFFFFFFFu, 0xFFFFFFFFu, 0, [&](tq::CidrBlock b) { all.push_back(b); });
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].prefix, 32u);
}

// Marks each address of the random ranges in a bit set, then reads the expected intervals off the
// runs of set bits. The highest possible address is 1999 + 59 = 2058, inside the 2100 bits.
TEST(RangeUnion, JoinsOverlappingAndAdjacentRangesLikeAnAddressSet) {
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        tq::RangeTable t;
        std::vector<bool> held(2100, false);
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            const auto a = static_cast<std::uint32_t>(rng() % 2000), b = a + static_cast<std::uint32_t>(rng() % 60);
            t.addRange("r" + std::to_string(i % 7), std::to_string(a), std::to_string(b), a, b);
            for (std::uint32_t x = a; x <= b; ++x) held[x] = true;
        }
        t.addRange("backwards", "x", "y", 50, 40); // holds nothing
        const tq::RangeUnion u = tq::unionRanges(t);
        std::vector<tq::AddressInterval> expected;
        for (std::uint32_t x = 0; x < held.size(); ++x) {
            if (!held[x]) continue;
            // Extends the last interval while the addresses are consecutive, so 5-9 and 10-12 come
            // out as 5-12. Touching ranges are joined just like overlapping ones.
            if (!expected.empty() && expected.back().last + 1 == x) expected.back().last = x;
            else expected.push_back({x, x});
        }
        ASSERT_EQ(u.size(), expected.size());
        for (std::size_t i = 0; i < u.size(); ++i) {
            EXPECT_EQ(u.interval(i).first, expected[i].first);
            EXPECT_EQ(u.interval(i).last, expected[i].last);
            EXPECT_FALSE(u.name(i).empty());
        }
    }
}

TEST(RangeUnion, NamesAreJoinedOnceAndCappedCleanly) {
    tq::RangeTable t;
    t.addRange("b", "", "", 10, 20);
    t.addRange("a", "", "", 21, 30); // adjacent
    t.addRange("b", "", "", 15, 16); // nested, same name
    t.addRange("", "", "", 12, 12);  // no name
    t.addRange("top", "", "", 0xFFFFFFF0LL, 0xFFFFFFFFLL);
    t.addRange("top2", "", "", 0xFFFFFFFELL, 0xFFFFFFFFLL);
    std::string longName(300, 'L');
    // The byte that starts the character is at index 251 and its second byte at 252, so a cut
    // after 252 bytes would keep half of it. The name expected below stops at 251 bytes before the
    // dots.
    longName[251] = '\xC3'; // a two-byte UTF-8 character across the cut after 252 bytes
    longName[252] = '\xA9';
    t.addRange(longName, "", "", 100, 100);
    // Forty neighbouring single addresses, 200 to 239, make one interval with forty names. Joined
    // with "; " they would take 628 bytes, so the list of names has to be cut short, at a
    // separator rather than within a name.
    for (int i = 0; i < 40; ++i) t.addRange("name number " + std::to_string(i), "", "", 200 + i, 200 + i);
    t.setSorted(true);
    const tq::RangeUnion u = tq::unionRanges(t);
    ASSERT_EQ(u.size(), 4u);
    // Names follow the order in which their ranges begin: b at 10, then a at 21. The second b and
    // the empty name add nothing.
    EXPECT_EQ(u.name(0), "b; a");
    EXPECT_EQ(u.interval(0).first, 10u);
    EXPECT_EQ(u.interval(0).last, 30u);
    EXPECT_EQ(u.name(1), longName.substr(0, 251) + "...");
    const std::string_view many = u.name(2);
    EXPECT_LE(many.size(), tq::kUnionNameLimit);
    EXPECT_TRUE(many.starts_with("name number 0; name number 1; "));
    EXPECT_TRUE(many.ends_with("; ...")) << many;
    EXPECT_EQ(u.name(3), "top; top2");
    // The interval reaches the last address, where adding 1 in 32 bits to test for a neighbour
    // would wrap to 0.
    EXPECT_EQ(u.interval(3).last, 0xFFFFFFFFu);

    // Merging writes the union back into the table. The rows were added with empty address texts,
    // so the dotted forms below have to be made from the numbers. The last size is 0xFFFFFFFF -
    // 0xFFFFFFF0 + 1 = 16, padded to ten digits.
    EXPECT_EQ(tq::mergeOverlapping(t), 4u);
    EXPECT_EQ(t.field(1, Column::Name), "b; a");
    EXPECT_EQ(t.field(1, Column::StartIp), "0.0.0.10");
    EXPECT_EQ(t.field(4, Column::EndIp), "255.255.255.255");
    EXPECT_EQ(t.field(4, Column::Size), "0000000016");
}

} // namespace
