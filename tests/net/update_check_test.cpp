/*
 * Runs the update check against a local HTTP responder, a temporary folder and fakes for the host,
 * the boxes and the desktop. SetUp points both addresses at the responder; a test then sets the
 * version answer, the local list and the stored version, and check() hands everything to
 * runUpdateCheck. Results are read back from the outcome, the boxes shown, the host's records and
 * the files in the folder. Routes, host and boxes keep their state within a test, so loops over
 * cases reset what they compare. The last tests call downloadToDevice and holdsRangeLine directly.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include "http_responder.h"
#include "net/list_update.h"
#include "net/update_check.h"
#include "platform/file_ops.h"
#include "net_fakes.h"
#include "../support/write_faults.h"

namespace tq::net {
namespace {

using test::FakeDesktop;
using test::HttpResponder;
using test::RecordingBoxes;

// Two valid range lines, 69 bytes together: one copy fits the 4096 byte limit of the fixture, a
// hundred copies (6900 bytes) do not.
const QByteArray kNewList = "Doc net:192.0.2.0-192.0.2.255\r\nTest net:198.51.100.0-198.51.100.255\r\n";
const QByteArray kOldList = "Old list entry:203.0.113.0-203.0.113.255\r\n";   // 44 bytes

// Host whose settings live in plain fields. Counters and records show which of its calls the check
// made, so a test can also prove that a call did not happen.
class FakeHost final : public UpdateHost {
public:
    QString programFolder() const override { return folder; }
    QString listVersion() const override { return version; }
    void storeListVersion(const QString& v) override {
        version = v;
        // The history tells a version stored again with the same value from one not stored at all,
        // which the version field alone cannot show.
        stored.append(v);
    }
    bool reloadBlocklist() override {
        // Reads the file as it stands at the moment of the call, so a test can see whether the new
        // list was already in place when the reload came. A file that cannot be opened gives
        // nullopt, not empty content.
        QFile f(QDir(folder).filePath(QStringLiteral("thornset.p2p")));
        reloadedContent = f.open(QIODevice::ReadOnly) ? std::optional(f.readAll()) : std::nullopt;
        ++reloads;
        return reloadOpens;
    }

    bool listsInUse() const override { return lists; }
    QString serverListPath() const override { return serverPath; }
    bool rebuildAndReload() override {
        ++rebuilds;
        // Without a function set by the test, the rebuild is only counted and reported as
        // successful.
        return rebuild ? rebuild() : true;
    }

    QString folder;
    QString version;
    QStringList stored;
    int reloads = 0;
    bool lists = false;
    QString serverPath;
    int rebuilds = 0;
    std::function<bool()> rebuild; // the real build, when a test wants it
    // Set to false to play a list that cannot be opened; the call is counted and the content
    // captured all the same.
    bool reloadOpens = true;
    std::optional<QByteArray> reloadedContent;
};

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listening());
        host.folder = dir.path();
        updateServer.versionFile = server.url(QStringLiteral("/tqlistver.txt"));
        updateServer.blocklistFile = server.url(QStringLiteral("/thornset.p2p"));
        // Short limits so the stalling and over-size cases finish quickly.
        const DownloadLimits quick{std::chrono::milliseconds(300), std::chrono::milliseconds(3000), 4096};
        // The values are the longest silence, the longest whole transfer and the largest size in
        // bytes. A stalling answer therefore ends after about 300 ms, and a 5000 byte body is over
        // the limit.
        updateServer.versionLimits = quick;
        updateServer.blocklistLimits = quick;
        // The list has a good answer by default, but the version file has none: a test that wants
        // a version must call serveVersion first.
        server.route("/thornset.p2p", HttpResponder::answer(200, kNewList));
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The file is closed when the helper returns, so its content is on disk before the check reads
    // it. A failing ASSERT leaves only this helper, not the calling test.
    void writeLocal(const QByteArray& content) {
        QFile f(path("thornset.p2p"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Keeps a missing list (nullopt) apart from an empty one, a difference the failure tests
    // depend on.
    std::optional<QByteArray> local() const {
        QFile f(path("thornset.p2p"));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    }
    void serveVersion(const QByteArray& body) { server.route("/tqlistver.txt", HttpResponder::answer(200, body)); }
    // Returns only when the check has ended, downloads included, so results can be read right
    // after it.
    UpdateOutcome check() { return runUpdateCheck(host, boxes, shell, updateServer); }
    // Only the files the user owns may be left in the folder.
    QStringList leftovers() const {
        QStringList files = QDir(dir.path()).entryList(QDir::Files);
        files.removeAll(QStringLiteral("thornset.p2p"));
        return files;
    }

    QTemporaryDir dir;
    HttpResponder server;
    FakeHost host;
    RecordingBoxes boxes;
    FakeDesktop desktop;
    // Built from desktop and boxes, so it must stay declared after both: members are initialised
    // in order of declaration.
    ShellOpener shell{desktop, boxes};
    UpdateServer updateServer;
};

TEST_F(UpdateCheckTest, WithListsInUseTheServerListBecomesOneSourceOfTheBuild) {
    writeLocal(kOldList);
    host.version = QStringLiteral("1");
    host.lists = true;
    // Nothing here creates the cache folder; the check has to make it before it can put the server
    // list there.
    host.serverPath = path("cache/update-server.p2p");
    serveVersion("2\r\n");
    EXPECT_EQ(check(), UpdateOutcome::Updated);
    EXPECT_EQ(local(), std::optional<QByteArray>(kOldList)); // not replaced directly
    QFile source(host.serverPath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), kNewList);
    EXPECT_EQ(host.rebuilds, 1);
    // In this mode the rebuild call covers the reload as well, so a separate reload must not
    // follow.
    EXPECT_EQ(host.reloads, 0);
    EXPECT_EQ(host.version, QStringLiteral("2"));
}

// With subscribed lists in use, the server's list replaces the previous server list, also
// when that one came while lists were off and the first build took it into the user's
// own list; a check with the same version then finds no update.
TEST_F(UpdateCheckTest, WithListsTheServerListReplacesThePreviousOne) {
    const QByteArray kFirst = "Server one:192.0.2.0-192.0.2.255\r\n";
    // The range of "Server three" lies wholly inside that of "Server two". Its name is still
    // expected in the built list, so the build must not drop nested ranges.
    const QByteArray kSecond = "Server two:198.51.100.0-198.51.100.255\r\nServer three:198.51.100.7-198.51.100.9\r\n";
    const QByteArray kMine = "Mine:10.0.0.0-10.0.0.255\r\nAlso mine:10.9.0.0-10.9.0.3\r\n";
    const struct {
        const char* what;
        // False means the first check replaces the user's list directly, and the first build
        // happens only inside the second check.
        bool listsAtFirstCheck;
    } cases[] = {{"lists on at both checks", true}, {"lists switched on between the checks", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        // Also drops the rebuild function of the previous pass, which refers to that pass's folder
        // and options, both gone by now.
        host = FakeHost();
        host.folder = folder.path();
        boxes.shown.clear();
        const ListFiles files(folder.path());
        host.serverPath = files.updateServerCopy();
        ListUpdateOptions options;
        options.write = platform::systemFileWriter();
        // Captures loop locals by reference, so it may be called only during this pass.
        host.rebuild = [&] { return rebuildActiveList(folder.path(), options).built; };
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            // The cached copy may lie in a subfolder that does not exist yet, and QFile does not
            // create folders.
            QDir().mkpath(QFileInfo(name).path());
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        const auto read = [&](const char* name) {
            QFile f(QDir(folder.path()).filePath(QString::fromLatin1(name)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // Sets up one subscribed list without a download: the entry goes into lists.txt and its
        // content straight into the cache. The address in both places must be the same, since the
        // name of the cached copy is derived from it.
        const auto subscribe = [&] {
            const std::string url = "http://127.0.0.2:9/a";
            write(QDir(folder.path()).filePath(QStringLiteral("lists.txt")), "on http://127.0.0.2:9/a List A\r\n");
            write(files.cachedCopy(url), "Listed:172.16.0.0-172.16.0.255\r\n");
            host.lists = true;
        };
        write(QDir(folder.path()).filePath(QStringLiteral("thornset.p2p")), kMine);
        if (c.listsAtFirstCheck) {
            subscribe();
            ASSERT_TRUE(host.rebuild()); // the user's list goes to custom.p2p
        }

        serveVersion("1\r\n");
        server.route("/thornset.p2p", HttpResponder::answer(200, kFirst));
        ASSERT_EQ(check(), UpdateOutcome::Updated);
        // No rebuild here, so thornset.p2p still holds "Server one" from the direct replacement
        // when the second check starts its build.
        if (!c.listsAtFirstCheck) subscribe();

        serveVersion("2\r\n");
        server.route("/thornset.p2p", HttpResponder::answer(200, kSecond));
        ASSERT_EQ(check(), UpdateOutcome::Updated);
        const QByteArray active = read("thornset.p2p");
        EXPECT_FALSE(active.contains("Server one")) << active.constData();
        EXPECT_TRUE(active.contains("Server two:198.51.100.0-198.51.100.255"));
        EXPECT_TRUE(active.contains("Server three"));
        EXPECT_TRUE(active.contains("Listed"));
        // Server entries that slipped into the user's own list would survive later builds and
        // never be replaced by a newer server list.
        EXPECT_FALSE(read("custom.p2p").contains("Server")) << read("custom.p2p").constData();
        // In the other case the first check overwrote the user's list while lists were off, so
        // there is nothing of it left to find.
        if (c.listsAtFirstCheck) {
            EXPECT_TRUE(read("custom.p2p").contains(kMine)); // as written
        }

        // The stored version is now "2" and the server still answers "2"; the third check must
        // leave the built list byte for byte as it is.
        boxes.shown.clear();
        EXPECT_EQ(check(), UpdateOutcome::NoUpdate);
        ASSERT_EQ(boxes.titles(), QStringList{QStringLiteral("No Updates Found")});
        EXPECT_EQ(read("thornset.p2p"), active);
    }
}

// The version cases: stored version, version file, local list (nullopt: missing).
struct VersionCase {
    const char* name;
    const char* stored;
    QByteArray versionFile;
    std::optional<QByteArray> localList;
    bool downloads;
    const char* listVersionAfter;
};

TEST_F(UpdateCheckTest, VersionCases) {
    // Versions are compared as decimal numbers: 9 is not above 10, although it sorts after it as
    // text, and 1.10 is below 1.5. With equal versions the size of the local list decides: 20
    // bytes count as a list, 19 are fetched anew, as is a missing file. An empty version file
    // brings no update.
    const VersionCase cases[] = {
        {"empty vs 3", "", "3\r\n", kOldList, true, "3"},
        {"3 vs 3, 20 bytes", "3", "3\r\n", QByteArray(20, 'x'), false, "3"},
        {"3 vs 3, 19 bytes", "3", "3\r\n", QByteArray(19, 'x'), true, "3"},
        {"10 vs 9", "10", "9\r\n", kOldList, false, "9"},
        {"1.5 vs 1.10", "1.5", "1.10\r\n", kOldList, false, "1.10"},
        {"one line without line end", "3", "3", kOldList, false, "3"},
        {"LF line ends", "2", "3\n", kOldList, true, "3"},
        {"missing list, equal versions", "3", "3\r\n", std::nullopt, true, "3"},
        {"empty version file", "7", "", kOldList, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list left by the previous case must go, or the missing-list case would find one.
        QFile::remove(path("thornset.p2p"));
        if (c.localList) writeLocal(*c.localList);
        host = FakeHost{};
        host.folder = dir.path();
        host.version = QString::fromUtf8(c.stored);
        boxes.shown.clear();
        serveVersion(c.versionFile);

        const UpdateOutcome outcome = check();

        EXPECT_EQ(host.version, QString::fromUtf8(c.listVersionAfter));
        // Exactly one store per check, with or without a download. The server's version is taken
        // over even when it is lower: "10" becomes "9".
        EXPECT_EQ(host.stored.size(), 1);
        EXPECT_TRUE(desktop.opened.empty());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
        if (c.downloads) {
            EXPECT_EQ(outcome, UpdateOutcome::Updated);
            EXPECT_EQ(boxes.titles(), QStringList{QStringLiteral("Update Available")});
            EXPECT_EQ(local(), kNewList);
            EXPECT_EQ(host.reloads, 1);
            EXPECT_EQ(host.reloadedContent, kNewList);   // the list version was stored before the reload
        } else {
            EXPECT_EQ(outcome, UpdateOutcome::NoUpdate);
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].first, QStringLiteral("No Updates Found"));
            EXPECT_EQ(boxes.shown[0].second, QStringLiteral("No updates available since you last received an updated!"));
            EXPECT_EQ(local(), c.localList);
            EXPECT_EQ(host.reloads, 0);
        }
    }
}

TEST_F(UpdateCheckTest, AvailableBoxHasTheExactText) {
    serveVersion("3\r\n");
    writeLocal(kOldList);
    ASSERT_EQ(check(), UpdateOutcome::Updated);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].second,
              QStringLiteral("Blocklist update will now be downloaded.  This will replace your 'Thornset.p2p' file."));
}

TEST_F(UpdateCheckTest, NoticeLineIsOpenedOnlyWhenItIsAWebAddress) {
    struct Case {
        QByteArray notice;
        const char* opened;   // nullptr: nothing opened
    };
    const Case cases[] = {
        {"http://news.thornquill.example/update", "http://news.thornquill.example/update"},
        {"https://news.thornquill.example/a?b=c", "https://news.thornquill.example/a?b=c"},
        {"ab", nullptr},
        {"ftp://news.thornquill.example/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"http://", nullptr},
    };
    writeLocal(kOldList);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice.constData());
        desktop.opened.clear();
        // Equal to the served version, so no download mixes into the test; the notice is handled
        // even though there is no update.
        host.version = QStringLiteral("3");
        serveVersion("3\r\n" + c.notice + "\r\nignored third line\r\n");
        EXPECT_EQ(check(), UpdateOutcome::NoUpdate);
        if (c.opened) {
            ASSERT_EQ(desktop.opened.size(), 1u);
            EXPECT_EQ(desktop.opened[0], QUrl(QString::fromUtf8(c.opened)));
        } else {
            EXPECT_TRUE(desktop.opened.empty());
        }
        // The version file is not left behind in the user's folder.
        EXPECT_FALSE(QFile::exists(path("tqlistver.txt")));
    }
}

// Failures before the version is known: the error box, nothing else changes.
TEST_F(UpdateCheckTest, VersionFileFailures) {
    struct Case {
        const char* name;
        HttpResponder::Route route;
    };
    // The 500 answer carries a valid version as its body, so the status has to be checked, not
    // just the text. The two 5000 byte bodies exceed the 4096 byte limit, once with the length
    // announced and once without.
    const Case cases[] = {
        {"404", HttpResponder::answer(404, "<html>gone</html>")},
        {"500", HttpResponder::answer(500, "3\r\n")},
        {"stalls", HttpResponder::stalling()},
        {"over size with length", HttpResponder::answer(200, QByteArray(5000, '3'))},
        {"over size without length", HttpResponder::unsized(QByteArray(5000, '3'))},
    };
    writeLocal(kOldList);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        host.version = QStringLiteral("1");
        server.route("/tqlistver.txt", c.route);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(check(), UpdateOutcome::ServerError);
        // Below the 3000 ms limit for the whole transfer, so the stalling case passes only if the
        // 300 ms limit on silence ends it.
        EXPECT_LT(clock.elapsed(), 2500);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].first, QStringLiteral("Update Error"));
        EXPECT_EQ(boxes.shown[0].second, QStringLiteral("Error connecting to update server.  Please try later."));
        EXPECT_EQ(host.version, QStringLiteral("1"));
        EXPECT_TRUE(host.stored.isEmpty());
        EXPECT_EQ(local(), kOldList);
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(UpdateCheckTest, ServerDown) {
    // With the responder closed there is no HTTP answer at all, which must lead to the same box as
    // a bad status.
    server.close();
    writeLocal(kOldList);
    EXPECT_EQ(check(), UpdateOutcome::ServerError);
    EXPECT_EQ(boxes.titles(), QStringList{QStringLiteral("Update Error")});
    EXPECT_TRUE(host.stored.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

// A blocklist download that fails keeps the old list and the old list version, so the
// next check tries again; it is reported, not reloaded.
TEST_F(UpdateCheckTest, FailedBlocklistDownloadKeepsListAndVersion) {
    struct Case {
        const char* name;
        HttpResponder::Route route;
    };
    // The 404 case sends a valid list, so content alone must not be enough. The last three cases
    // arrive whole with status 200 and fail on content: no bytes, no range line, or a range line
    // that comes only after the end marker, where reading stops.
    const Case cases[] = {
        {"404", HttpResponder::answer(404, kNewList)},
        {"stalls", HttpResponder::stalling()},
        {"over size with length", HttpResponder::answer(200, kNewList.repeated(100))},
        {"over size without length", HttpResponder::unsized(kNewList.repeated(100))},
        {"empty", HttpResponder::answer(200, "")},
        {"no range line", HttpResponder::answer(200, "<html>\r\n<body>maintenance - back soon</body>\r\n</html>\r\n")},
        {"range after end marker", HttpResponder::answer(200, "**END**\r\n" + kNewList)},
    };
    serveVersion("5\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeLocal(kOldList);
        host.version = QStringLiteral("4");
        host.stored.clear();
        boxes.shown.clear();
        server.route("/thornset.p2p", c.route);

        EXPECT_EQ(check(), UpdateOutcome::DownloadFailed);

        EXPECT_EQ(local(), kOldList);
        EXPECT_EQ(host.version, QStringLiteral("4"));
        // The version may be stored only once the list is in place. Had "5" been stored here, the
        // next check would compare 5 with 5 and never fetch the list again.
        EXPECT_TRUE(host.stored.isEmpty());
        EXPECT_EQ(host.reloads, 0);
        // The order matters: the first box announces the download, the second reports its failure.
        EXPECT_EQ(boxes.titles(), (QStringList{QStringLiteral("Update Available"), QStringLiteral("Update Error")}));
        EXPECT_EQ(boxes.shown.back().second, QStringLiteral("Blocklist download failed. Your current blocklist was kept."));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    }

    // The server mends itself: the next check fetches the same version again.
    server.route("/thornset.p2p", HttpResponder::answer(200, kNewList));
    // The host is left as the last case left it, with version "4" stored, so the server's "5"
    // still counts as newer.
    boxes.shown.clear();
    EXPECT_EQ(check(), UpdateOutcome::Updated);
    EXPECT_EQ(local(), kNewList);
    EXPECT_EQ(host.version, QStringLiteral("5"));
}

// With no local list a failed download must not leave an empty one behind, while the
// box says the current list was kept.
TEST_F(UpdateCheckTest, FailedDownloadWithNoLocalListLeavesNoList) {
    serveVersion("5\r\n");
    server.route("/thornset.p2p", HttpResponder::answer(404, kNewList));
    EXPECT_EQ(check(), UpdateOutcome::DownloadFailed);
    EXPECT_EQ(local(), std::nullopt);
    // Covers every regular file listed, so a partial download or the version file would fail the
    // test too.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// A download that arrives whole but cannot be written (full disk, folder without write
// permission, failing sync or close): the old list stays byte for byte, no temporary
// file is left, the list version stays, and the box says so.
TEST_F(UpdateCheckTest, WriteFaultsKeepTheOldList) {
    serveVersion("5\r\n");
    for (const auto fault : {tqtest::WriteFault::FullDisk, tqtest::WriteFault::ReadOnlyFolder,
                             tqtest::WriteFault::FailingSync, tqtest::WriteFault::FailingClose}) {
        SCOPED_TRACE(tqtest::faultName(fault));
        // Starts with the old list inside, in a folder of its own; the fixture's folder plays no
        // part in this test.
        tqtest::FaultFolder folder(fault, {{"thornset.p2p", kOldList.toStdString()}});
        // Some faults cannot be produced on every system. Such a case is reported on the console
        // and passed over, without failing the test.
        if (!folder.ready()) {
            std::cout << "[ SKIPPED  ] " << tqtest::faultName(fault) << ": cannot be set up here\n";
            continue;
        }
        host = FakeHost{};
        host.folder = QString::fromStdString(folder.path().string());
        host.version = QStringLiteral("4");
        boxes.shown.clear();
        // The last argument swaps in file operations that fail on purpose. The download itself
        // succeeds, so the outcome comes from the writing step.
        EXPECT_EQ(runUpdateCheck(host, boxes, shell, updateServer, &folder.ops()), UpdateOutcome::DownloadFailed);
        EXPECT_TRUE(folder.unchanged());
        EXPECT_EQ(host.version, QStringLiteral("4"));
        EXPECT_EQ(host.reloads, 0);
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().second, QStringLiteral("Blocklist download failed. Your current blocklist was kept."));
    }
}

// The downloads wait in an event loop where the menu entry can be picked again.
TEST_F(UpdateCheckTest, SecondCheckWhileOneRunsDoesNothing) {
    class ReenteringBoxes final : public MessageBoxes {
    public:
        // Called in the middle of the outer check, when it announces the update. Starting another
        // check from here gives the same nesting as a menu entry picked during a download.
        void information(const QString& title, const QString&) override {
            titles.append(title);
            // Only the first box starts a second check. Its result is appended after it returns,
            // so a box shown by the inner check would nest again and also appear in titles.
            if (inner.isEmpty()) inner.append(again(*this));
        }
        std::function<UpdateOutcome(MessageBoxes&)> again;
        QStringList titles;
        QList<UpdateOutcome> inner;
    } reentering;
    reentering.again = [this](MessageBoxes& b) { return runUpdateCheck(host, b, shell, updateServer); };
    serveVersion("9\r\n");
    writeLocal(kOldList);
    EXPECT_EQ(runUpdateCheck(host, reentering, shell, updateServer), UpdateOutcome::Updated);
    EXPECT_EQ(reentering.inner, QList<UpdateOutcome>{UpdateOutcome::AlreadyRunning});
    // A single title proves that the refused inner check showed no box of its own.
    EXPECT_EQ(reentering.titles, QStringList{QStringLiteral("Update Available")});
    // Once it has ended, checks run again.
    EXPECT_EQ(check(), UpdateOutcome::NoUpdate);
}

TEST_F(UpdateCheckTest, ReloadThatCannotOpenIsReported) {
    serveVersion("9\r\n");
    writeLocal(kOldList);
    host.reloadOpens = false;
    EXPECT_EQ(check(), UpdateOutcome::ReloadFailed);
    // A failed reload does not undo the update: the new list is already on disk and its version
    // stays stored.
    EXPECT_EQ(host.version, QStringLiteral("9"));
    EXPECT_EQ(local(), kNewList);
}

TEST_F(UpdateCheckTest, ReplacedListKeepsTheOldFilesPermissions) {
    serveVersion("9\r\n");
    writeLocal(kOldList);
    // Read and write for the owner, read for the rest. The User flags belong in the comparison
    // because Qt reports the rights of the current user next to those of the owner.
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther | QFileDevice::ReadUser | QFileDevice::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(path("thornset.p2p"), perms));
    ASSERT_EQ(check(), UpdateOutcome::Updated);
    EXPECT_EQ(QFile::permissions(path("thornset.p2p")), perms);
}

TEST_F(UpdateCheckTest, Redirects) {
    serveVersion("9\r\n");
    writeLocal(kOldList);
    server.route("/thornset.p2p", HttpResponder::redirect("/lists/current.p2p"));
    server.route("/lists/current.p2p", HttpResponder::answer(200, kNewList));
    EXPECT_EQ(check(), UpdateOutcome::Updated);
    EXPECT_EQ(local(), kNewList);

    // A bare 3xx without a target is not the list.
    writeLocal(kOldList);
    // The first check stored "9"; without clearing it the versions would be equal and the list
    // would not be requested again.
    host.version.clear();
    server.route("/thornset.p2p", HttpResponder::answer(302, ""));
    EXPECT_EQ(check(), UpdateOutcome::DownloadFailed);
    EXPECT_EQ(local(), kOldList);
}

TEST(Download, EachLimitEndsTheTransfer) {
    HttpResponder server;
    ASSERT_TRUE(server.listening());
    server.route("/ok", HttpResponder::answer(200, "12345"));
    server.route("/stall", HttpResponder::stalling());
    server.route("/trickle", HttpResponder::trickling(QByteArray(100, 'x')));
    server.route("/big", HttpResponder::answer(200, QByteArray(101, 'x')));
    server.route("/bigunsized", HttpResponder::unsized(QByteArray(101, 'x')));
    // Exactly 100 bytes is still allowed, 101 is too large: the size limit is inclusive.
    server.route("/exact", HttpResponder::unsized(QByteArray(100, 'x')));
    server.route("/teapot", HttpResponder::answer(418, "short and stout"));
    struct Case {
        QString path;
        DownloadStatus status;
        // A null array means the written bytes are not compared, because part of the body may have
        // arrived; "" is not null and demands that nothing was written. So "/big", whose length is
        // announced, must be refused before its first byte is stored.
        QByteArray written;
    };
    const Case cases[] = {
        {QStringLiteral("/ok"), DownloadStatus::Ok, "12345"},
        {QStringLiteral("/exact"), DownloadStatus::Ok, QByteArray(100, 'x')},
        {QStringLiteral("/stall"), DownloadStatus::IdleTimeout, ""},
        {QStringLiteral("/trickle"), DownloadStatus::TimeLimit, {}},
        {QStringLiteral("/big"), DownloadStatus::TooLarge, ""},
        {QStringLiteral("/bigunsized"), DownloadStatus::TooLarge, {}},
        {QStringLiteral("/teapot"), DownloadStatus::HttpError, {}},
        {QStringLiteral("/missing"), DownloadStatus::HttpError, {}},
    };
    // Silence of 300 ms, 1000 ms in all, 100 bytes. The trickling answer keeps sending within the
    // first limit, so only the second one can stop it.
    const DownloadLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(1000), 100};
    QNetworkAccessManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(downloadToDevice(manager, server.url(c.path), out, limits), c.status);
        EXPECT_LT(clock.elapsed(), 1500);
        if (!c.written.isNull()) {
            EXPECT_EQ(out.data(), c.written);
        }
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Wrong scheme, local file, missing host and empty address are turned down as addresses, not
    // reported as failed transfers.
    for (const char* bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "http:///nohost", ""}) {
        EXPECT_EQ(downloadToDevice(manager, QUrl(QString::fromLatin1(bad)), out, limits), DownloadStatus::BadAddress)
            << bad;
    }
}

// Quitting the program ends every event loop, the download's too; what arrived
// until then must not count as the file. Run in a child process, because the
// quit also ends every later event loop of the process.
TEST(DownloadDeathTest, QuitDuringTransferIsNoSuccess) {
    // In this style the child starts the test program afresh instead of going on from a fork of
    // the running process, so it gets its own QApplication.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The timer quits the event loop after 300 ms, while the body is still trickling in. The child
    // ends with 3 only for Interrupted and with 1 for any other status, so the quit's own code 0
    // cannot pass as success.
    EXPECT_EXIT(
        {
            HttpResponder server;
            server.route("/trickle", HttpResponder::trickling(QByteArray(100, 'x')));
            QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            QNetworkAccessManager manager;
            const DownloadStatus status = downloadToDevice(manager, server.url(QStringLiteral("/trickle")), out, {});
            std::exit(status == DownloadStatus::Interrupted ? 3 : 1);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(UpdateCheckRules, HoldsRangeLine) {
    QTemporaryDir dir;
    struct Case {
        QByteArray content;
        bool holds;
    };
    const Case cases[] = {
        {"a:1.2.3.4-1.2.3.5\r\n", true},
        {"\r\n\r\nname with: colon:10.0.0.0-10.255.255.255", true},
        {"garbage\r\nx:1.2.3.4-1.2.3.5\r\n", true},
        {"", false},
        {"<meta http-equiv=x>\r\n", false},
        {"a:1.2.3-1.2.3.5\r\n", false},
        {"a:1.2.3.4-1.2.3.256\r\n", false},
        {"**END**\r\na:1.2.3.4-1.2.3.5\r\n", false},
    };
    for (const auto& c : cases) {
        const QString p = dir.filePath(QStringLiteral("list"));
        QFile f(p);
        // All cases share one file, so Truncate is needed to keep a longer earlier content from
        // showing through.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        // Writes out buffered data before holdsRangeLine opens the same path.
        f.close();
        EXPECT_EQ(holdsRangeLine(p), c.holds) << c.content.constData();
    }
    // A file that cannot be opened counts as holding no range line.
    EXPECT_FALSE(holdsRangeLine(dir.filePath(QStringLiteral("missing"))));
}

} // namespace
} // namespace tq::net
