/*
 * Checks the two steps of loading a block list: BlocklistReader cuts a file into lines, and
 * parseRangeLine sorts a line into range, end marker, skip or error. The parser cases pin where a
 * line is split and that spaces survive. The reader cases go through a real temporary file, so
 * line ends, chunk boundaries and over-long lines are tested on bytes from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/blocklist_reader.h"
#include "core/range_line.h"

using tq::LineKind;
using tq::parseRangeLine;

// The name ends at the last colon, so it may itself hold colons and dashes. The start runs to the
// first dash after that colon, and a second dash ends the end text.
TEST(ParseRangeLine, Grammar) {
    struct Case {
        std::string line;
        LineKind kind;
        const char* name;
        const char* start;
        const char* end;
    } cases[] = {
        {"Example Net:10.1.2.0-10.1.2.255", LineKind::Range, "Example Net", "10.1.2.0", "10.1.2.255"},
        {"a:b:1.2.3.4-1.2.3.5", LineKind::Range, "a:b", "1.2.3.4", "1.2.3.5"},
        {"x-y-z:1.2.3.4-1.2.3.5", LineKind::Range, "x-y-z", "1.2.3.4", "1.2.3.5"},
        {"n:1.2.3.4-1.2.3.5-1.2.3.6", LineKind::Range, "n", "1.2.3.4", "1.2.3.5"},
        {"n:1.2.3.4-255.255.255.255", LineKind::Range, "n", "1.2.3.4", "255.255.255.255"},
        {"n:1.2.3.4-255.255.255.255 #", LineKind::Error, "", "", ""},
        {"n: 1.2.3.4 - 1.2.3.5 ", LineKind::Range, "n", " 1.2.3.4 ", " 1.2.3.5 "},
        {"1.2.3.4-1.2.3.5", LineKind::Range, "", "1.2.3.4", "1.2.3.5"},  // no colon: empty name
        {":1.2.3.4-1.2.3.5", LineKind::Range, "", "1.2.3.4", "1.2.3.5"},
        {"n:garbage-x", LineKind::Range, "n", "garbage", "x"},           // not checked further
        {"n:1.2.3.4", LineKind::Error, "", "", ""},                      // no dash
        {"n:", LineKind::Error, "", "", ""},                             // empty address part
        {"**END**", LineKind::End, "", "", ""},
        {"**END** ", LineKind::Error, "", "", ""},                       // not the marker; no dash
        {"**end**", LineKind::Error, "", "", ""},
        {"", LineKind::Skip, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto p = parseRangeLine(c.line);
        EXPECT_EQ(p.kind, c.kind) << c.line;
        // Texts are compared for ranges only; for the other kinds the empty strings in the table
        // are fillers.
        if (c.kind == LineKind::Range) {
            EXPECT_EQ(p.name, c.name) << c.line;
            EXPECT_EQ(p.start, c.start) << c.line;
            EXPECT_EQ(p.end, c.end) << c.line;
        }
    }
    // Formatting trims nothing, so the spaces around the addresses come out as they went in.
    EXPECT_EQ(tq::formatRangeLine("a:b", " 1.2.3.4", "1.2.3.5 "), "a:b: 1.2.3.4-1.2.3.5 ");
}

namespace {

// Writes content to a temporary file, filled up with 'x' to padTo bytes if it is shorter, and
// returns the lines the reader yields. The file name depends only on the run's seed, so calls in
// one run reuse the same path one after the other.
std::vector<std::string> readAll(const std::string& content, std::size_t padTo = 0) {
    const auto path = std::filesystem::temp_directory_path() / ("tq_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".p2p");
    {
        // Binary mode keeps Windows from turning LF into CR LF, which would spoil the line-end
        // cases. The enclosing block closes the stream, so the content is on file before the
        // reader opens it.
        std::ofstream f(path, std::ios::binary);
        f << content;
        for (std::size_t i = content.size(); i < padTo; ++i) f << 'x';
    }
    tq::BlocklistReader r;
    EXPECT_TRUE(r.open(path));
    std::vector<std::string> lines;
    // This is only a view, so the loop copies each line into a string before asking for the next.
    std::string_view l;
    while (r.nextLine(l)) lines.emplace_back(r.lineTooLong() ? std::string("<too long>") : std::string(l));
    r.close();   // Windows removes no open file
    std::filesystem::remove(path);
    return lines;
}

} // namespace

TEST(BlocklistReader, LineEnds) {
    using V = std::vector<std::string>;
    EXPECT_EQ(readAll("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(readAll("a\rb\r"), (V{"a", "b"}));                  // CR alone ends a line
    EXPECT_EQ(readAll("a\r\nb"), (V{"a", "b"}));                  // last line without end
    EXPECT_EQ(readAll("a\nb\nc\n"), (V{"a", "b", "c"}));         // a lone LF ends a line too
    EXPECT_EQ(readAll("a\n\rb\n\nc"), (V{"a", "", "b", "", "c"})); // LF CR is two line ends
    EXPECT_EQ(readAll("a\r\n\r\nb\r\n"), (V{"a", "", "b"}));      // empty line kept for the parser
    // The first CR ends "a"; the CR LF after it ends an empty line.
    EXPECT_EQ(readAll("a\r\r\nb"), (V{"a", "", "b"}));
    // An empty file gives no line at all, not one empty line.
    EXPECT_EQ(readAll(""), V{});
}

TEST(BlocklistReader, LinesAcrossChunkBoundaries) {
    // Lines of every length around the reader's 1 MiB chunk and the 64 KiB line limit.
    std::string content;
    std::vector<std::string> expected;
    std::size_t len = 1;
    // Lengths run 1, 4, 13, 40 and so on, then start again from 7. The last line, 1328602 bytes,
    // is longer than a whole chunk by itself.
    while (content.size() < (3u << 20)) {
        std::string line(len, static_cast<char>('a' + len % 26));
        // Lengths alternate between odd and even, so both kinds of line end take turns.
        content += line + (len % 2 ? "\r\n" : "\n");
        // Lines over the limit come as one too-long line each, never whole.
        expected.push_back(line.size() > tq::kMaxListLineLength ? std::string("<too long>") : line);
        len = len * 3 + 1;
        if (len > (1u << 21)) len = 7;
    }
    EXPECT_EQ(readAll(content), expected);
}

TEST(BlocklistReader, MissingFileAndFolderDoNotOpen) {
    tq::BlocklistReader r;
    EXPECT_FALSE(r.open("/nonexistent/thornset.p2p"));
    // On POSIX systems a folder can be opened for reading and fails only at the read, so open()
    // must refuse it itself.
    EXPECT_FALSE(r.open(std::filesystem::temp_directory_path()));
}
