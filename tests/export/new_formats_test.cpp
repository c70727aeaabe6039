// The exports for today's firewalls and lists: exact bytes, read back through the
// list reader, and loaded into nft and ipset where they are installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/blocklist_reader.h"
#include "core/ip_address.h"
#include "core/range_table.h"
#include "core/union_ranges.h"
#include "export/export_list.h"
#include "platform/file_ops.h"
#include "export_test_util.h"

namespace {

using tqtest::fill;
using tqtest::Row;

// Keeps each status text so a test can check the progress messages afterwards, and gives a fixed
// time so that output using the clock is the same on every run.
struct QuietHost : tq::ExportHost {
    std::vector<std::string> status;
    void setStatus(std::string_view text) override { status.emplace_back(text); }
    void yield() override {}
    tq::LocalTime now() override { return {2004, 5, 6, 7, 8, 9}; }
};

class NewFormats : public ::testing::Test {
protected:
    std::filesystem::path dir;
    tq::RangeTable table;
    void SetUp() override {
        // The process number and the test name together keep runs side by side out of each other's
        // folders, which matters because TearDown deletes the whole folder.
        dir = std::filesystem::temp_directory_path() /
              ("tq_newfmt_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Exports the fixture's table as it stands at the call. The file name depends only on the
    // code, so a second export with the same code in one test lands on the same path. A failed
    // export is recorded as a test failure but the path is still returned, and the caller goes on.
    std::string exportTo(const char* code, std::vector<std::string>* status = nullptr) {
        const std::string path = (dir / (std::string("out.") + code)).string();
        QuietHost host;
        EXPECT_EQ(tq::exportList(code, path, table, tq::platform::systemFileOps(), host), tq::ExportOutcome::Written) << code;
        if (status) *status = host.status;
        return path;
    }
    // Reads in binary so line ends reach the comparisons unchanged. A file that cannot be opened
    // gives an empty string, the same as an empty file.
    static std::string read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The addresses a file holds, read back through the list reader.
    static std::vector<tq::AddressInterval> readBack(const std::string& path) {
        tq::BlocklistReader reader;
        EXPECT_TRUE(reader.open(path)) << path;
        tq::RangeTable t;
        tq::ParsedLine p;
        while (reader.next(p)) {
            // An error line fails the test without ending the loop, so the rest of the file is
            // still read. Lines that are neither errors nor ranges are passed over.
            EXPECT_NE(p.kind, tq::LineKind::Error) << path;
            if (p.kind == tq::LineKind::Range) t.addRange(p.name, p.start, p.end, p.startNumber, p.endNumber);
        }
        // Merging here makes the result independent of the order, overlap and splitting of the
        // ranges in the file, so formats that write rows and formats that write blocks can be held
        // against the same list.
        return tq::unionIntervals(t);
    }
    // The lines of a file that match a prefix, the prefix and a trailing comma cut off.
    std::string linesAfter(const std::string& path, const std::string& prefix) {
        std::istringstream in(read(path));
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) != 0) continue;
            line.erase(0, prefix.size());
            // Commas separate the elements of an nft set and the last element has none, so the
            // comma is removed only where there is one.
            if (!line.empty() && line.back() == ',') line.pop_back();
            out += line + "\n";
        }
        // Each call writes the same lines.txt, so its result has to be read before the next call
        // replaces it.
        const std::string p = (dir / "lines.txt").string();
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // file before the path is returned.
        std::ofstream(p, std::ios::binary) << out;
        return p;
    }
};

const std::vector<Row> kRows = {
    {"Beta", "10.0.0.10", "10.0.0.20"},      {"Alpha", "10.0.0.0", "10.0.0.9"},   // adjacent
    {"Gamma", "10.0.0.15", "10.0.0.40"},     {"Solo", "192.168.1.7", "192.168.1.7"}, // overlapping, single
    {"Top", "255.255.255.0", "255.255.255.255"},
};

// Compares position by position, so both lists must be in the same order, as two results of
// unionIntervals are.
bool sameIntervals(const std::vector<tq::AddressInterval>& a, const std::vector<tq::AddressInterval>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].last != b[i].last) return false;
    return true;
}

TEST_F(NewFormats, ExactBytesOfEachFormat) {
    fill(table, kRows);
    // The p2p and dat exports keep the rows in table order, unmerged and with their names; dat
    // also pads each octet to three digits.
    EXPECT_EQ(read(exportTo("p2p")), "Beta:10.0.0.10-10.0.0.20\nAlpha:10.0.0.0-10.0.0.9\nGamma:10.0.0.15-10.0.0.40\n"
                                     "Solo:192.168.1.7-192.168.1.7\nTop:255.255.255.0-255.255.255.255\n");
    EXPECT_EQ(read(exportTo("dat")), "010.000.000.010 - 010.000.000.020 , 000 , Beta\n"
                                     "010.000.000.000 - 010.000.000.009 , 000 , Alpha\n"
                                     "010.000.000.015 - 010.000.000.040 , 000 , Gamma\n"
                                     "192.168.001.007 - 192.168.001.007 , 000 , Solo\n"
                                     "255.255.255.000 - 255.255.255.255 , 000 , Top\n");
    EXPECT_EQ(read(exportTo("cidr")), "10.0.0.0/27\n10.0.0.32/29\n10.0.0.40/32\n192.168.1.7/32\n255.255.255.0/24\n");
    const std::string nft = read(exportTo("nft"));
    // An interval of one address is written without a dash, and no comma follows the last element.
    // Only this part of the script is pinned.
    EXPECT_NE(nft.find("\t\telements = {\n\t\t\t10.0.0.0-10.0.0.40,\n\t\t\t192.168.1.7,\n\t\t\t255.255.255.0-255.255.255.255\n\t\t}\n"),
              std::string::npos)
        << nft;
    const std::string ipset = read(exportTo("ipset"));
    // The order matters: the new set is filled under a second name and then swapped with the live
    // one, so the live set is never seen half filled. A swap needs both sets to exist, hence the
    // second create, and the destroy then removes the old contents.
    EXPECT_NE(ipset.find("create thornquill-new hash:net family inet hashsize 65536 maxelem 16777216 -exist\n"
                         "flush thornquill-new\nadd thornquill-new 10.0.0.0/27\nadd thornquill-new 10.0.0.32/29\n"
                         "add thornquill-new 10.0.0.40/32\nadd thornquill-new 192.168.1.7/32\n"
                         "add thornquill-new 255.255.255.0/24\n"
                         "create thornquill hash:net family inet hashsize 65536 maxelem 16777216 -exist\n"
                         "swap thornquill-new thornquill\ndestroy thornquill-new\n"),
              std::string::npos)
        << ipset;
    EXPECT_EQ(ipset.find('\r'), std::string::npos);
    EXPECT_EQ(nft.find('\r'), std::string::npos);
}

TEST_F(NewFormats, EveryFormatReadsBackToTheSameAddresses) {
    std::mt19937 rng(5);
    std::vector<Row> rows;
    for (int i = 0; i < 3000; ++i) {
        const auto a = static_cast<std::uint32_t>(rng());
        const auto b = a + static_cast<std::uint32_t>(rng() % 5000);
        if (b < a) continue;
        rows.push_back({"R" + std::to_string(i), tq::addressText(a), tq::addressText(b)});
    }
    // Covers the lowest address, which the random rows are unlikely to reach.
    rows.push_back({"All low", "0.0.0.0", "0.0.255.255"});
    fill(table, rows);
    const std::vector<tq::AddressInterval> want = tq::unionIntervals(table);
    // Makes sure the rows did not merge into a short list, since the progress check below needs
    // more than 1000 intervals.
    ASSERT_GT(want.size(), 2000u);
    for (const char* code : {"cidr", "dat", "p2p"}) EXPECT_TRUE(sameIntervals(readBack(exportTo(code)), want)) << code;
    // Three tabs pick out the element lines alone, as the closing brace of the list has two.
    EXPECT_TRUE(sameIntervals(readBack(linesAfter(exportTo("nft"), "\t\t\t")), want));
    EXPECT_TRUE(sameIntervals(readBack(linesAfter(exportTo("ipset"), "add thornquill-new ")), want));
    // Progress in steps of 1000 of what is written.
    std::vector<std::string> status;
    exportTo("cidr", &status);
    ASSERT_GE(status.size(), 3u);
    // The total here is the number of merged intervals, not of rows or of written blocks, while
    // the closing text below counts the table's rows.
    EXPECT_EQ(status[1], "Status: EXPORTING... (1000/" + std::to_string(want.size()) + ")");
    EXPECT_EQ(status.back(), "Status: IDLE  (" + std::to_string(table.count()) + " ranges)");
}

TEST_F(NewFormats, EmptyListGivesAnEmptyFileOrTheFrame) {
    for (const char* code : {"cidr", "dat", "p2p"}) {
        const std::string path = exportTo(code);
        // Checked apart from the content because read() would return an empty string for a missing
        // file too.
        EXPECT_TRUE(std::filesystem::exists(path)) << code;
        EXPECT_EQ(read(path), "") << code;
    }
    EXPECT_EQ(read(exportTo("nft")).find("elements"), std::string::npos);
}

#ifdef __linux__
// Runs a shell command inside a network namespace made for it alone (root: a new
// network namespace; otherwise a new user namespace as well). Everything the
// command creates there goes with the namespace when the command ends.
int inOwnNetworkNamespace(const std::string& command) {
    // Root can make a network namespace directly. Any other user also needs a user namespace,
    // where -r maps them to root and so gives them rights over the new network.
    const std::string unshare = ::geteuid() == 0 ? "unshare -n" : "unshare -rn";
    // The command goes inside single quotes, so it must not hold any itself; callers use double
    // quotes. The result is the raw status of system(), of which only 0 is meaningful here.
    return std::system((unshare + " sh -c '" + command + "' >/dev/null 2>&1").c_str());
}

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(NewFormats, NftLoadsTheScript) {
    if (!have("nft") || !have("unshare")) GTEST_SKIP() << "nft or unshare is not installed";
    // An installed tool may still be refused by the kernel or the container, so a harmless listing
    // is tried first and the test is skipped if that fails.
    if (inOwnNetworkNamespace("nft list tables") != 0)
        GTEST_SKIP() << "no network namespace with CAP_NET_ADMIN can be made here";
    const std::string empty = (dir / "empty.nft").string();
    // Exported while the table is still empty, and renamed because the next nft export would
    // overwrite it.
    std::filesystem::rename(exportTo("nft"), empty);
    fill(table, kRows);
    const std::string full = exportTo("nft");
    EXPECT_EQ(inOwnNetworkNamespace("nft -c -f " + full), 0);
    EXPECT_EQ(inOwnNetworkNamespace("nft -c -f " + empty), 0);
    // Loaded for real twice (the second replaces the first), the set holds the ranges.
    EXPECT_EQ(inOwnNetworkNamespace("nft -f " + full + " && nft -f " + full +
                                    " && nft list set inet thornquill blocklist | grep -q 10.0.0.0-10.0.0.40"
                                    " && nft delete table inet thornquill"),
              0);
}

TEST_F(NewFormats, IpsetRestoresTheSetTwice) {
    if (!have("ipset") || !have("unshare")) GTEST_SKIP() << "ipset or unshare is not installed";
    if (inOwnNetworkNamespace("ipset list -n") != 0)
        GTEST_SKIP() << "no network namespace where ipset may work can be made here";
    fill(table, kRows);
    const std::string file = exportTo("ipset");
    EXPECT_EQ(inOwnNetworkNamespace("ipset restore -file " + file + " && ipset restore -file " + file +
                                    " && ipset list thornquill | grep -q \"Number of entries: 5\""
                                    " && ipset test thornquill 10.0.0.33 && ! ipset list -n | grep -q new"
                                    " && ipset destroy thornquill"),
              0);
}
#endif

} // namespace
