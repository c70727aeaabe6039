#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/open_file.h"
#include "platform/file_ops.h"
#include "ui/update_check.h"

namespace {

namespace fs = std::filesystem;
using tq::DownloadStatus;
using tq::UpdateOutcome;

// Both lists are longer than 20 bytes, so with either in place the version alone decides whether
// an update is due.
const std::string kNewList = "Doc net:192.0.2.0-192.0.2.255\r\nTest net:198.51.100.0-198.51.100.255\r\n";
const std::string kOldList = "Old list entry:203.0.113.0-203.0.113.255\r\n"; // 44 bytes
const std::string kVersionUrl = "http://update.test/tqlistver.txt";
const std::string kListUrl = "http://update.test/thornset.p2p";

// A gzip file holding text in one stored (not deflated) block, made here so the test
// needs no packer.
std::string gzipStored(const std::string& text) {
    // The CRC-32 that gzip asks for, taken bit by bit over the unpacked text. The term 0u - (crc &
    // 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in
    // only for a set bit.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : text) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // Lowest byte first, as gzip stores its numbers: le(69, 2) gives the bytes 45 00 in hex.
    const auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    const auto size = static_cast<std::uint32_t>(text.size());
    // The length 11 is passed because the literal holds zero bytes, at which a plain C string
    // would end. A stored block gives its length and then the complement: the 69 bytes of kNewList
    // become 45 00 and BA FF. With two bytes for the length, text must stay below 65536 bytes. The
    // checksum and the size close the file.
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\x01", 11) + le(size, 2) + le(~size & 0xFFFF, 2) +
           text + le(crc, 4) + le(size, 4);
}

// A scripted answer: the bytes that reach the sink, then the status (a failure may
// come after part of the body, as a cut transfer does).
struct Answer {
    DownloadStatus status = DownloadStatus::Ok;
    std::string body;
};

// Answers by exact address, and an address with no answer counts as a network error. The request
// is noted before anything can fail, so fetched and limitsSeen keep the same order and length.
class FakeDownloader final : public tq::Downloader {
public:
    DownloadStatus fetch(const std::string& url, tq::ByteSink& out, const tq::DownloadLimits& limits) override {
        fetched.push_back(url);
        limitsSeen.push_back(limits.maxBytes);
        const auto it = answers.find(url);
        if (it == answers.end()) return DownloadStatus::NetworkError;
        // A sink that refuses the bytes outranks the scripted status. An empty body makes no write
        // at all.
        if (!it->second.body.empty() && !out.write(it->second.body)) return DownloadStatus::WriteError;
        // Runs after the body was handed over but before the check learns the result, so the hook
        // sees the download still in progress.
        if (url == kListUrl && duringList) duringList();
        return it->second.status;
    }
    std::map<std::string, Answer> answers;
    std::vector<std::string> fetched;
    std::vector<std::int64_t> limitsSeen;
    std::function<void()> duringList;
};

class RecordingBoxes final : public tq::InformationBoxes {
public:
    void information(std::string_view title, std::string_view text) override {
        titles.emplace_back(title);
        texts.emplace_back(text);
        // The box is noted first and the hook runs before information() returns, so to the check
        // the box is still open while the hook works.
        if (inside) inside();
    }
    std::vector<std::string> titles;
    std::vector<std::string> texts;
    std::function<void()> inside;
};

class RecordingPages final : public tq::PageOpener {
public:
    void openPage(std::string_view address) override { opened.emplace_back(address); }
    std::vector<std::string> opened;
};

// Keeps a file that cannot be read (nullopt) apart from an empty one (an empty string), so a case
// can demand that no list exists.
std::optional<std::string> readFile(const fs::path& p) {
    std::string bytes;
    if (!tq::readWholeFile(p, bytes)) return std::nullopt;
    return bytes;
}

// Binary mode keeps CR LF as written on Windows too. The stream is a temporary, so the file is
// closed when the statement ends.
void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The path as UTF-8 in a plain string. u8string() returns char8_t characters, which do not convert
// to std::string by themselves, hence the copy. RenameLog::rename goes the other way.
std::string filesPath(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// Plays the program around the check. The stored version changes as it would in the program, so a
// second check on the same host sees what the first one stored.
class FakeHost final : public tq::UpdateCheckHost {
public:
    std::string programFolder() const override { return filesPath(folder); }
    std::string listVersion() const override { return version; }
    void storeListVersion(const std::string& v) override {
        version = v;
        stored.push_back(v);
    }
    bool reloadBlocklist() override {
        ++reloads;
        // Taken at the moment of the reload, not after the check, so the tests can tell that the
        // new list and version were already in place by then.
        reloadSaw = readFile(folder / "thornset.p2p");
        versionAtReload = version;
        return true;
    }
    bool listsInUse() const override { return lists; }
    std::string serverListPath() const override { return lists ? filesPath(folder / "cache" / "server.p2p") : ""; }
    bool rebuildAndReload() override {
        ++rebuilds;
        versionAtReload = version;
        return true;
    }
    void yield() override { ++yields; }

    fs::path folder;
    std::string version;
    std::vector<std::string> stored;
    int reloads = 0, rebuilds = 0, yields = 0;
    bool lists = false;
    std::optional<std::string> reloadSaw;
    std::string versionAtReload;
};

// The system's file calls, with the targets of every rename noted: what the atomic writer
// put in place.
class RenameLog final : public tq::FileOps {
public:
    int createExclusive(const std::string& p, unsigned m, Handle& h) override { return sys.createExclusive(p, m, h); }
    int openAppend(const std::string& p, unsigned m, Handle& h) override { return sys.openAppend(p, m, h); }
    int write(Handle h, const char* d, std::size_t n, std::size_t& w) override { return sys.write(h, d, n, w); }
    int size(Handle h, std::uint64_t& out) override { return sys.size(h, out); }
    int truncate(Handle h, std::uint64_t n) override { return sys.truncate(h, n); }
    int setMode(Handle h, unsigned m) override { return sys.setMode(h, m); }
    int sync(Handle h) override { return sys.sync(h); }
    int close(Handle h) override { return sys.close(h); }
    int rename(const std::string& from, const std::string& to) override {
        // Only the file name is kept, because the folder differs from run to run. It is noted
        // before the call, so a rename that fails is listed as well.
        renamedTo.push_back(fs::path(std::u8string(to.begin(), to.end())).filename().string());
        return sys.rename(from, to);
    }
    int remove(const std::string& p) override { return sys.remove(p); }
    int mode(const std::string& p, unsigned& out) override { return sys.mode(p, out); }
    std::string finalPath(const std::string& p) override { return sys.finalPath(p); }
    int syncFolderOf(const std::string& p) override { return sys.syncFolderOf(p); }
    std::string describe(int e) const override { return sys.describe(e); }

    // A reference member rules out assigning a new RenameLog, which is why the case loop clears
    // renamedTo where it replaces the other fakes.
    tq::FileOps& sys = tq::platform::systemFileOps();
    std::vector<std::string> renamedTo;
};

class UpdateCheckLogic : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder = fs::temp_directory_path() / ("tq-update-" + std::to_string(random()));
        // create_directories returns false for a folder that already exists, so a number drawn
        // twice stops the test instead of mixing files.
        ASSERT_TRUE(fs::create_directories(folder));
        host.folder = folder;
        server.versionFile = kVersionUrl;
        server.blocklistFile = kListUrl;
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    UpdateOutcome check() { return tq::runUpdateCheck(host, downloader, boxes, pages, server, files); }
    // Every file left in the folder but the list itself.
    std::vector<std::string> leftovers() const {
        // A finished check must leave this empty, so the version file it writes, tqlistver.txt,
        // has to be gone again by then.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "thornset.p2p" && e.path().filename() != "cache")
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path folder;
    FakeHost host;
    FakeDownloader downloader;
    RecordingBoxes boxes;
    RecordingPages pages;
    RenameLog files;
    tq::UpdateServerAddresses server;
};

struct Case {
    const char* name;
    const char* stored;
    std::optional<std::string> localList; // nullopt: no thornset.p2p
    Answer version;
    // Filled in even where no download is due; the fetched addresses then show that it was not
    // asked for.
    Answer list;
    UpdateOutcome outcome;
    std::vector<std::string> titles;
    std::optional<std::string> listAfter;   // nullopt: no thornset.p2p
    // A check that finds no update still stores the server's version, even a lower one: a stored
    // 10 becomes 9.
    std::optional<std::string> versionSet;  // what was stored; nullopt: nothing
    std::vector<std::string> opened;
};

TEST_F(UpdateCheckLogic, Cases) {
    const std::string available = "Update Available", error = "Update Error", none = "No Updates Found";
    const Answer goodList{DownloadStatus::Ok, kNewList};
    // The limits sit in neighbouring cases. With equal versions, a list of 20 bytes is kept and
    // one of 19 is fetched anew. Versions compare as numbers, not text: 9 is below 10, and 1.10 is
    // not newer than 1.5. Lines may end in CR LF, LF, CR or nothing, and blanks around the notice
    // address are dropped. The notice opens even when the list download then fails.
    const Case cases[] = {
        {"stored empty, server 3", "", kOldList, {DownloadStatus::Ok, "3\r\n"}, goodList, UpdateOutcome::Updated,
         {available}, kNewList, "3", {}},
        {"equal, list of 20 bytes", "3", std::string(20, 'x'), {DownloadStatus::Ok, "3\r\n"}, goodList,
         UpdateOutcome::NoUpdate, {none}, std::string(20, 'x'), "3", {}},
        {"equal, short list of 19 bytes", "3", std::string(19, 'x'), {DownloadStatus::Ok, "3\r\n"}, goodList,
         UpdateOutcome::Updated, {available}, kNewList, "3", {}},
        {"equal, no list", "3", std::nullopt, {DownloadStatus::Ok, "3"}, goodList, UpdateOutcome::Updated,
         {available}, kNewList, "3", {}},
        {"stored 10, server 9", "10", kOldList, {DownloadStatus::Ok, "9\n"}, goodList, UpdateOutcome::NoUpdate, {none},
         kOldList, "9", {}},
        {"stored 1.5, server 1.10", "1.5", kOldList, {DownloadStatus::Ok, "1.10\r\n"}, goodList,
         UpdateOutcome::NoUpdate, {none}, kOldList, "1.10", {}},
        {"version file 404", "1", kOldList, {DownloadStatus::HttpError, "<html>gone</html>"}, goodList,
         UpdateOutcome::ServerError, {error}, kOldList, std::nullopt, {}},
        {"version file cut off", "1", kOldList, {DownloadStatus::IdleTimeout, "9\r\nhttp://news.test/"}, goodList,
         UpdateOutcome::ServerError, {error}, kOldList, std::nullopt, {}},
        {"list download fails", "4", kOldList, {DownloadStatus::Ok, "5\r\n"}, {DownloadStatus::TooLarge, kNewList},
         UpdateOutcome::DownloadFailed, {available, error}, kOldList, std::nullopt, {}},
        {"list download fails, no list", "4", std::nullopt, {DownloadStatus::Ok, "5\r\n"},
         {DownloadStatus::HttpError, ""}, UpdateOutcome::DownloadFailed, {available, error}, std::nullopt,
         std::nullopt, {}},
        {"list without a range line", "4", kOldList, {DownloadStatus::Ok, "5\r\n"},
         {DownloadStatus::Ok, "<html>\r\nback soon\r\n</html>\r\n"}, UpdateOutcome::DownloadFailed,
         {available, error}, kOldList, std::nullopt, {}},
        {"gzip list, stored unpacked", "4", kOldList, {DownloadStatus::Ok, "5\r\n"},
         {DownloadStatus::Ok, gzipStored(kNewList)}, UpdateOutcome::Updated, {available}, kNewList, "5", {}},
        {"notice opened", "3", kOldList, {DownloadStatus::Ok, "3\r\n  http://news.test/a?b=c \r\nthird\r\n"},
         goodList, UpdateOutcome::NoUpdate, {none}, kOldList, "3", {"http://news.test/a?b=c"}},
        {"notice opened before a failed download", "4", kOldList, {DownloadStatus::Ok, "5\rhttps://news.test/\r"},
         {DownloadStatus::NetworkError, ""}, UpdateOutcome::DownloadFailed, {available, error}, kOldList,
         std::nullopt, {"https://news.test/"}},
        {"notice of two characters", "3", kOldList, {DownloadStatus::Ok, "3\r\nab\r\n"}, goodList,
         UpdateOutcome::NoUpdate, {none}, kOldList, "3", {}},
        {"notice of another scheme", "3", kOldList, {DownloadStatus::Ok, "3\r\nfile:///etc/passwd\r\n"}, goodList,
         UpdateOutcome::NoUpdate, {none}, kOldList, "3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left; a file that is not there is no error here.
        fs::remove(folder / "thornset.p2p");
        if (c.localList) writeFile(folder / "thornset.p2p", *c.localList);
        host = FakeHost{};
        // The new FakeHost has an empty folder path, so it must be set again before the check.
        host.folder = folder;
        host.version = c.stored;
        downloader = FakeDownloader{};
        downloader.answers = {{kVersionUrl, c.version}, {kListUrl, c.list}};
        boxes = RecordingBoxes{};
        pages = RecordingPages{};
        files.renamedTo.clear();

        EXPECT_EQ(check(), c.outcome);

        EXPECT_EQ(boxes.titles, c.titles);
        EXPECT_EQ(readFile(folder / "thornset.p2p"), c.listAfter);
        EXPECT_EQ(pages.opened, c.opened);
        // The message is built only on failure, when there is at least one name, so front() is not
        // called on an empty vector.
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        EXPECT_FALSE(tq::updateCheckRunning());
        if (c.versionSet) {
            // Comparing the whole vector also demands that the version was stored exactly once.
            EXPECT_EQ(host.stored, std::vector<std::string>{*c.versionSet});
        } else {
            EXPECT_TRUE(host.stored.empty());
            EXPECT_EQ(host.version, c.stored);
        }
        // Without a usable version file the check stops before writing anything, so the checks
        // further down do not apply.
        if (c.outcome == UpdateOutcome::ServerError) {
            EXPECT_EQ(downloader.fetched, std::vector<std::string>{kVersionUrl});
            EXPECT_EQ(boxes.texts.back(), "Error connecting to update server.  Please try later.");
            EXPECT_TRUE(files.renamedTo.empty());
            continue;
        }
        // Everything that got the version file wrote it through the atomic writer.
        ASSERT_FALSE(files.renamedTo.empty());
        // The version file is renamed into place first, ahead of any list.
        EXPECT_EQ(files.renamedTo.front(), "tqlistver.txt");
        EXPECT_EQ(host.yields, 1);
        if (c.outcome == UpdateOutcome::Updated) {
            EXPECT_EQ(host.reloads, 1);
            // The reload found the unpacked new list already in place, for the gzip case too.
            EXPECT_EQ(host.reloadSaw, std::optional<std::string>(kNewList));
            EXPECT_EQ(host.versionAtReload, *c.versionSet); // stored before the reload
            EXPECT_EQ(boxes.texts.back(),
                      "Blocklist update will now be downloaded.  This will replace your 'Thornset.p2p' file.");
            // One limit per fetch, in order: 1 MiB for the version file, then 256 MiB for the
            // list.
            EXPECT_EQ(downloader.limitsSeen, (std::vector<std::int64_t>{1024 * 1024, 256LL * 1024 * 1024}));
        } else {
            EXPECT_EQ(host.reloads, 0);
        }
        if (c.outcome == UpdateOutcome::NoUpdate) {
            EXPECT_EQ(boxes.texts.back(), "No updates available since you last received an updated!");
            EXPECT_EQ(downloader.fetched, std::vector<std::string>{kVersionUrl});
        }
        if (c.outcome == UpdateOutcome::DownloadFailed) {
            // The last box tells of the failure; the one before it had announced the update.
            EXPECT_EQ(boxes.texts.back(), "Blocklist download failed. Your current blocklist was kept.");
        }
    }
}

TEST_F(UpdateCheckLogic, WithListsInUseTheServerListBecomesOneSource) {
    writeFile(folder / "thornset.p2p", kOldList);
    host.version = "1";
    host.lists = true;
    downloader.answers = {{kVersionUrl, {DownloadStatus::Ok, "2\r\n"}}, {kListUrl, {DownloadStatus::Ok, kNewList}}};
    EXPECT_EQ(check(), UpdateOutcome::Updated);
    EXPECT_EQ(readFile(folder / "thornset.p2p"), std::optional<std::string>(kOldList));
    // The test does not make the cache folder, so the check has to create it. The user's own list
    // stays as it was.
    EXPECT_EQ(readFile(folder / "cache" / "server.p2p"), std::optional<std::string>(kNewList));
    EXPECT_EQ(host.rebuilds, 1);
    EXPECT_EQ(host.reloads, 0);
    EXPECT_EQ(host.versionAtReload, "2");
}

// A check started from a box of a running one (the menu works while the downloads wait)
// does nothing; once the first has ended, checks run again.
TEST_F(UpdateCheckLogic, SecondCheckWhileOneRunsDoesNothing) {
    writeFile(folder / "thornset.p2p", kOldList);
    downloader.answers = {{kVersionUrl, {DownloadStatus::Ok, "9\r\n"}}, {kListUrl, {DownloadStatus::Ok, kNewList}}};
    std::vector<UpdateOutcome> inner;
    // Starts a second check from inside the first one's box. The test on inner keeps it to one
    // attempt.
    boxes.inside = [&] {
        if (inner.empty()) inner.push_back(check());
    };
    EXPECT_EQ(check(), UpdateOutcome::Updated);
    EXPECT_EQ(inner, std::vector<UpdateOutcome>{UpdateOutcome::AlreadyRunning});
    // The version file and the list, both from the outer check: the inner one fetched nothing.
    EXPECT_EQ(downloader.fetched.size(), 2u);
    boxes.inside = nullptr;
    // The first check stored version 9 and left a list of more than 20 bytes, so the same answers
    // now mean no update.
    EXPECT_EQ(check(), UpdateOutcome::NoUpdate);
}

// Quitting while the list downloads removes the partial download: the process ends
// without unwinding the check.
TEST_F(UpdateCheckLogic, QuitDuringTheDownloadRemovesThePartialFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps an open file from being removed; the Win32 program takes no quit during a check";
#endif
    writeFile(folder / "thornset.p2p", kOldList);
    host.version = "1";
    downloader.answers = {{kVersionUrl, {DownloadStatus::Ok, "2\r\n"}}, {kListUrl, {DownloadStatus::Ok, kNewList}}};
    std::size_t filesBefore = 0, filesAfter = 0;
    // Called from within fetch, as a quit during the transfer would be, while the check still
    // holds its temporary file.
    downloader.duringList = [&] {
        // The written bytes reach the temporary file only at a flush; it exists from the start.
        filesBefore = leftovers().size();
        tq::removeUpdateCheckFiles();
        filesAfter = leftovers().size();
    };
    // The commit then fails: its temporary file is gone.
    EXPECT_EQ(check(), UpdateOutcome::DownloadFailed);
    // Just the list's temporary file: the version file has already been cleaned up by this point.
    EXPECT_EQ(filesBefore, 1u);
    EXPECT_EQ(filesAfter, 0u);
    EXPECT_EQ(readFile(folder / "thornset.p2p"), std::optional<std::string>(kOldList));
    // With no check running it touches nothing.
    writeFile(folder / "tqlistver.txt", "kept");
    // tqlistver.txt is a name the check itself uses, so this shows that removal depends on a
    // running check and not on the name.
    tq::removeUpdateCheckFiles();
    EXPECT_TRUE(fs::exists(folder / "tqlistver.txt"));
}

TEST(UpdateCheckRules, NoticeAddresses) {
    // The scheme may be in capitals and blanks around the address are allowed; a user name, a
    // port, percent escapes and a bracketed IPv6 host are accepted too.
    for (const char* yes : {"http://news.test/update", "https://news.test/a?b=c", "HTTP://N.TEST", " http://a.b/ ",
                            "http://user@host.test:8080/p%20q", "http://[::1]:80/"})
        EXPECT_TRUE(tq::isNoticeAddress(yes)) << yes;
    // Refused are other schemes, a missing host, blanks, quotes or angle brackets inside, a port
    // that is no number or above 65535 (99999), and a percent sign without two hex digits.
    for (const char* no : {"", "ab", "ftp://news.test/", "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm",
                           "http://", "http:/x", "http://a b/", "http://host:99999/", "http://host:x/",
                           "http://h/%zz", "https://h/\"onload", "http://ho<st/", "mailto:a@b.c"})
        EXPECT_FALSE(tq::isNoticeAddress(no)) << no;
}

} // namespace
