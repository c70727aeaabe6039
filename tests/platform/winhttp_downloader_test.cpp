// The WinHTTP downloader against the HTTP server that http_test_server.py starts on a
// loopback address for this run (its address in TQ_TEST_HTTP).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "core/open_file.h"
#include "platform/file_ops.h"
#include "platform/windows/winhttp_downloader.h"
#include "ui/update_check.h"

namespace {

namespace fs = std::filesystem;
using tq::DownloadStatus;
using tq::platform::WinHttpDownloader;

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer; NEEDS_SERVER takes empty as no server.
std::string serverBase() {
    const char* base = std::getenv("TQ_TEST_HTTP");
    return base ? base : "";
}

// A macro, since GTEST_SKIP returns from the function it stands in: inside a helper it would leave
// only the helper and the test would go on.
#define NEEDS_SERVER()                                                                                              \
    if (serverBase().empty()) GTEST_SKIP() << "no test HTTP server: run through ctest (http_test_server.py)"

// In order: the idle time, the total time and the largest body in bytes.
const tq::DownloadLimits kLimits{std::chrono::milliseconds(500), std::chrono::milliseconds(2000), 100};

TEST(WinHttpDownloader, AnswersAndLimits) {
    NEEDS_SERVER();
    struct Case {
        const char* path;
        DownloadStatus status;
        std::optional<std::string> body; // what reached the sink; nullopt: not looked at
        int httpStatus;
    };
    // The byte limit is inclusive: /exact sends 100 bytes against a limit of 100 and is Ok. An
    // HTTP error keeps its status but passes no body to the sink. Status 0 means that no answer
    // was received.
    const Case cases[] = {
        {"/ok", DownloadStatus::Ok, "12345", 200},
        {"/exact", DownloadStatus::Ok, std::string(100, 'x'), 200},
        {"/missing", DownloadStatus::HttpError, "", 404},
        {"/teapot", DownloadStatus::HttpError, "", 418},
        {"/big", DownloadStatus::TooLarge, "", 200},
        {"/bigunsized", DownloadStatus::TooLarge, std::nullopt, 200},
        {"/stall", DownloadStatus::IdleTimeout, "", 0},
        {"/trickle", DownloadStatus::TimeLimit, std::nullopt, 200},
        {"/redirect-relative", DownloadStatus::Ok, "12345", 200},
        {"/redirect-twice", DownloadStatus::Ok, "query", 200},
        // Refused by the downloader itself: the 3xx was received, nothing else was asked.
        {"/redirect-ftp", DownloadStatus::NetworkError, "", 302},
        {"/redirect-file", DownloadStatus::NetworkError, "", 302},
        {"/loop", DownloadStatus::NetworkError, "", 302},
        {"/redirect-bare", DownloadStatus::HttpError, "", 302},
    };
    // One downloader serves the whole table, so a status must not survive into the next fetch:
    // /stall has to report 0 right after /bigunsized left 200.
    WinHttpDownloader downloader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tq::StringSink out;
        EXPECT_EQ(downloader.fetch(serverBase() + c.path, out, kLimits), c.status)
            << "system error " << downloader.lastError();
        EXPECT_EQ(downloader.lastHttpStatus(), c.httpStatus);
        if (c.body) {
            EXPECT_EQ(out.bytes, *c.body);
        }
    }
    // A body of several reads arrives whole.
    tq::StringSink large;
    // The time limits stay, but the size limit rises to 1048576 bytes, as the 300000 expected here
    // would be TooLarge under the 100 of kLimits.
    EXPECT_EQ(downloader.fetch(serverBase() + "/large", large, {kLimits.idle, kLimits.total, 1 << 20}),
              DownloadStatus::Ok);
    EXPECT_EQ(large.bytes, std::string(300000, 'y'));
    // Only http and https are fetched.
    for (const char* bad : {"ftp://127.0.0.1/x", "file:///c:/windows/win.ini", "http:///nohost", "", "ok"}) {
        tq::StringSink out;
        EXPECT_EQ(downloader.fetch(bad, out, kLimits), DownloadStatus::BadAddress) << bad;
    }
}

// A sink that refuses to take the bytes (a full disk) ends the transfer.
TEST(WinHttpDownloader, RefusedWriteEndsTheTransfer) {
    NEEDS_SERVER();
    struct Refusing final : tq::ByteSink {
        bool write(std::string_view) override { return false; }
    } refusing;
    WinHttpDownloader downloader;
    EXPECT_EQ(downloader.fetch(serverBase() + "/ok", refusing, kLimits), DownloadStatus::WriteError);
}

// Needs no server: redirectTarget works out the next address from two strings alone.
TEST(WinHttpDownloader, RedirectTargets) {
    struct Case {
        const char* from;
        const char* location;
        const char* target; // nullptr: refused
    };
    // A relative name replaces the last path segment and drops the old query, so /x/y?q with z
    // gives /x/z, while ?p=1 keeps path and port. A location starting with // takes over the
    // scheme of the page it came from. Schemes compare without regard to case but keep their
    // spelling. Going from http to https is allowed, from https to http refused even on the same
    // host.
    const Case cases[] = {
        {"http://a.test/x/y?q", "z", "http://a.test/x/z"},
        {"http://a.test", "z", "http://a.test/z"},
        {"http://a.test/x/y", "/top", "http://a.test/top"},
        {"http://a.test:81/x", "?p=1", "http://a.test:81/x?p=1"},
        {"http://a.test/x", "//b.test/y", "http://b.test/y"},
        {"https://a.test/x", "//b.test/y", "https://b.test/y"},
        {"http://a.test/x", " https://b.test/y ", "https://b.test/y"},
        {"https://a.test/x", "HTTPS://b.test/", "HTTPS://b.test/"},
        {"http://a.test/x", "http://b.test/", "http://b.test/"},
        {"https://a.test/x", "http://b.test/", nullptr},
        {"HTTPS://a.test/x", "Http://a.test/", nullptr},
        {"http://a.test/x", "ftp://b.test/", nullptr},
        {"http://a.test/x", "file:///etc/passwd", nullptr},
        {"http://a.test/x", "javascript:alert(1)", nullptr},
        {"http://a.test/x", "http://", nullptr},
        {"http://a.test/x", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
        const std::optional<std::string> target = tq::platform::redirectTarget(c.from, c.location);
        if (c.target) {
            ASSERT_TRUE(target.has_value());
            EXPECT_EQ(*target, c.target);
        } else {
            // The value is read only when the expectation fails, which is just when there is one.
            EXPECT_FALSE(target.has_value()) << *target;
        }
    }
}

// Keeps a file that cannot be read (nullopt) apart from an empty one.
std::optional<std::string> readFile(const fs::path& p) {
    std::string bytes;
    if (!tq::readWholeFile(p, bytes)) return std::nullopt;
    return bytes;
}

// The path as UTF-8 bytes in a plain string. On Windows path::string() would convert to the
// system's code page instead, and u8string() yields char8_t, hence the copy.
std::string filesPath(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tq-winhttp-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // With an error_code remove_all reports failure without throwing, which must not happen in
        // a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Into a file: the target changes only when the whole body arrived and the atomic writer
// commits it; a failed transfer leaves the old file as it was and no temporary file.
TEST(WinHttpDownloader, IntoAFileOnlyThroughTheAtomicWriter) {
    NEEDS_SERVER();
    TempFolder folder;
    const fs::path target = folder.path() / "list.p2p";
    // The temporary stream closes at the end of this statement, so the old content is on disk and
    // the file is no longer held open when the transfers begin.
    std::ofstream(target, std::ios::binary) << "old";
    WinHttpDownloader downloader;
    // The successful path comes last, because the check after the loop expects its 12345 in the
    // target.
    for (const char* path : {"/missing", "/big", "/ok"}) {
        SCOPED_TRACE(path);
        tq::AtomicFile file(tq::platform::systemFileOps(), filesPath(target), {.sync = true});
        ASSERT_TRUE(file.open());
        tq::AtomicFileSink sink(file);
        if (downloader.fetch(serverBase() + path, sink, kLimits) == DownloadStatus::Ok) {
            EXPECT_TRUE(file.commit()) << file.error();
        } else {
            file.discard();
        }
        // Only the target may be in the folder. This is counted while the AtomicFile still exists,
        // so commit or discard must already have cleared the temporary file, not the destructor.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(readFile(target), std::optional<std::string>("12345"));
}

// The shared update check over WinHTTP and the system's files: the server's newer list
// replaces thornset.p2p.
TEST(WinHttpDownloader, UpdateCheckReplacesTheList) {
    NEEDS_SERVER();
    // Keeps the list version in memory, starting at 1, and counts the reloads; reloadBlocklist
    // reports success each time, since the count is raised before it is compared.
    struct Host final : tq::UpdateCheckHost {
        std::string programFolder() const override { return folder; }
        std::string listVersion() const override { return version; }
        void storeListVersion(const std::string& v) override { version = v; }
        bool reloadBlocklist() override { return ++reloads > 0; }
        std::string folder, version = "1";
        int reloads = 0;
    } host;
    struct Boxes final : tq::InformationBoxes {
        void information(std::string_view title, std::string_view) override { titles.emplace_back(title); }
        std::vector<std::string> titles;
    } boxes;
    struct Pages final : tq::PageOpener {
        void openPage(std::string_view) override {}
    } pages;
    TempFolder folder;
    host.folder = filesPath(folder.path());
    // Binary mode keeps the \r\n as written; text mode on Windows would turn it into \r\r\n.
    std::ofstream(folder.path() / "thornset.p2p", std::ios::binary) << "Old:203.0.113.0-203.0.113.255\r\n";
    tq::UpdateServerAddresses server;
    server.versionFile = serverBase() + "/tqlistver.txt";
    server.blocklistFile = serverBase() + "/thornset.p2p";
    WinHttpDownloader downloader;
    EXPECT_EQ(tq::runUpdateCheck(host, downloader, boxes, pages, server, tq::platform::systemFileOps()),
              tq::UpdateOutcome::Updated);
    // Comparing the whole vector also fails on a second box, not just on a wrong title.
    EXPECT_EQ(boxes.titles, std::vector<std::string>{"Update Available"});
    EXPECT_EQ(host.version, "2");
    EXPECT_EQ(host.reloads, 1);
    // The whole content is compared, so a new list appended to the old line would fail too.
    EXPECT_EQ(readFile(folder.path() / "thornset.p2p"),
              std::optional<std::string>("Doc net:192.0.2.0-192.0.2.255\r\nTest net:198.51.100.0-198.51.100.255\r\n"));
    // The version text must not be left behind as a file in the program folder.
    EXPECT_FALSE(fs::exists(folder.path() / "tqlistver.txt"));
}

} // namespace
