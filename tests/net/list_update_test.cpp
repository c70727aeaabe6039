/*
 * Runs list updates from end to end against a loopback HTTP server and a temporary folder. A test
 * writes lists.txt, runs an update or a rebuild, then reads the cached copies, the recorded states
 * and the built thornset.p2p back from disk. The ListUpdate fixture shares the folder, the server
 * and a clock that moves only when a test changes it; since each step starts from the files the
 * last one left, the order of steps matters. The controller and its windows run over the same
 * folder. The last tests drive ListsWiring through its hooks, with the real clock and a running
 * event loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QTemporaryDir>

#include <zlib.h>

#include "http_responder.h"
#include "net/list_update.h"
#include "net/lists_window.h"
#include "net/lists_wiring.h"
#include "core/atomic_file.h"
#include "core/folder_policy.h"
#include "core/open_file.h"
#include "platform/file_ops.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace tq::net {
namespace {

using test::HttpResponder;

// The two ranges leave a gap at 10.0.1.x, so they cannot run together into one, and kMine lies
// well away from both. Each line in a built file can therefore be traced to its source.
const QByteArray kListA = "spam one:10.0.0.0-10.0.0.255\r\nspam two:10.0.2.0-10.0.2.255\r\n";
const QByteArray kMine = "mine:192.168.77.0-192.168.77.255\r\n";

QByteArray readAll(const QString& path) {
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one; a test below expects
    // the built list to exist and be empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Holds what one update needs: folder, server, network manager and options. A test changes the
// server's routes, lists.txt or now between calls to update() and looks at what changed on disk.
class ListUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listening());
        // The short times keep the stalling answer from slowing the test. The size of 4096 lets
        // the normal lists through, while the body of about 5000 bytes further down is too large.
        options.limits = {std::chrono::milliseconds(400), std::chrono::milliseconds(5000), 4096};
        options.write = [](const std::filesystem::path& file, std::string_view bytes, std::string& error) {
            // QSaveFile writes to a temporary file and replaces the target only in commit(). After
            // a short write commit() is never reached, so the old file stays as it was.
            QSaveFile f(QFile::decodeName(file.c_str()));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
                !f.commit()) {
                error = f.errorString().toStdString();
                return false;
            }
            return true;
        };
        options.nowText = [] { return QStringLiteral("12-16-2026 06:00:00"); };
        // Reads the member at each call, so a test moves time forward just by adding to now.
        options.nowEpoch = [this] { return now; };
        HttpResponder::Route a = HttpResponder::answer(200, kListA);
        // The validators the server hands out with the list; the next request must send them back
        // to get a 304.
        a.etag = "\"v1\"";
        a.lastModified = "Wed, 16 Dec 2026 05:00:00 GMT";
        server.route("/a", a);
        // The user's own list stands in thornset.p2p before anything is built, as for someone who
        // has not used downloaded lists yet.
        writeAll(path("thornset.p2p"), kMine);
    }

    QString path(const char* name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
    // Replaces the whole file, so the lines passed in are the complete set of lists.
    void subscribe(const QByteArray& lines) { writeAll(path("lists.txt"), lines); }
    // The file name is derived from the list's URL, so it is asked from ListFiles and not spelled
    // out here.
    QString copyOf(const char* route) const {
        return ListFiles(dir.path()).cachedCopy(server.url(QString::fromLatin1(route)).toString().toStdString());
    }
    // Gives a line such as "on <url> List A": flag, address, then the name, which may contain
    // spaces because it comes last.
    QByteArray line(const char* flag, const char* route, const char* name) const {
        return QByteArray(flag) + ' ' + server.url(QString::fromLatin1(route)).toEncoded() + ' ' + name + "\r\n";
    }
    ListUpdateRun update() { return updateLists(dir.path(), manager, options); }

    QTemporaryDir dir;
    // A loopback address of this process's own, so tests running side by side never meet.
    HttpResponder server{QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + QCoreApplication::applicationPid() % 253))};
    QNetworkAccessManager manager;
    ListUpdateOptions options;
    // The same instant as the text from nowText, read as UTC.
    qint64 now = 1797400800;
};

TEST_F(ListUpdate, DownloadsBuildsAndA304CostsNothing) {
    // The comment line and the "off" list must give no outcome, so two results are expected from
    // four lines. No route exists for /nothere, which makes the server answer 404.
    subscribe("# mine\r\n" + line("on", "/a", "List A") + line("on", "/nothere", "Gone") + line("off", "/c", "Off"));
    const ListUpdateRun run = update();
    ASSERT_EQ(run.lists.size(), 2u);
    EXPECT_EQ(run.lists[0].kind, ListOutcomeKind::Updated);
    EXPECT_EQ(run.lists[0].ranges, 2);
    EXPECT_EQ(run.lists[1].kind, ListOutcomeKind::Failed);
    EXPECT_EQ(run.lists[1].error, QStringLiteral("HTTP error 404"));
    // One failed list does not stop the build; the list that did arrive is enough.
    ASSERT_TRUE(run.built) << run.error.toStdString();
    // Downloaded ranges come first, and the user's own follow unchanged.
    EXPECT_EQ(readAll(path("thornset.p2p")), "spam one:10.0.0.0-10.0.0.255\r\nspam two:10.0.2.0-10.0.2.255\r\n" + kMine);
    // thornset.p2p is now a built file, so the user's own ranges are kept in custom.p2p, where
    // later builds can find them.
    EXPECT_EQ(readAll(path("custom.p2p")), kMine);
    EXPECT_EQ(readAll(copyOf("/a")), kListA);
    EXPECT_FALSE(server.requests().contains("/c"));

    const std::vector<ListState> states = readListStates(ListFiles(dir.path()));
    const ListState* a = findState(states, server.url(QStringLiteral("/a")).toString().toStdString());
    // The pointer leads into states, which must stay alive while it is used. ASSERT stops the test
    // before a null is read.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->etag, "\"v1\"");
    EXPECT_EQ(a->lastModified, "Wed, 16 Dec 2026 05:00:00 GMT");
    EXPECT_EQ(a->rangeCount, 2);
    EXPECT_EQ(a->lastError, "");
    const ListState* gone = findState(states, server.url(QStringLiteral("/nothere")).toString().toStdString());
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->lastError, "HTTP error 404");

    // The next update asks with the validators and gets a 304: no build, nothing written.
    const QByteArray built = readAll(path("thornset.p2p"));
    const ListUpdateRun again = update();
    // Two lists in two updates make four requests, in the order of lists.txt: index 2 is the
    // second request for /a, index 3 the second for /nothere.
    ASSERT_EQ(server.requestHeads().size(), 4);
    EXPECT_TRUE(server.requestHeads()[2].startsWith("GET /a "));
    EXPECT_TRUE(server.requestHeads()[2].contains("If-None-Match: \"v1\""));
    EXPECT_TRUE(server.requestHeads()[2].contains("If-Modified-Since: Wed, 16 Dec 2026 05:00:00 GMT"));
    EXPECT_FALSE(server.requestHeads()[3].contains("If-None-Match")); // no copy held: no validators
    EXPECT_EQ(again.lists[0].kind, ListOutcomeKind::NotModified);
    EXPECT_EQ(again.lists[0].ranges, 2);
    // A 304 and another failure bring no new ranges, so there is nothing to build.
    EXPECT_FALSE(again.built);
    EXPECT_EQ(readAll(path("thornset.p2p")), built);
    EXPECT_EQ(readAll(copyOf("/a")), kListA);
}

TEST_F(ListUpdate, AFailedListKeepsItsLastGoodCopyAndTheActiveTable) {
    subscribe(line("on", "/a", "List A"));
    // A good first update gives the failures below something to preserve: a cached copy, its etag
    // and a built list.
    ASSERT_TRUE(update().built);
    const QByteArray built = readAll(path("thornset.p2p"));

    struct Case {
        const char* what;
        HttpResponder::Route route;
        QString error;
    };
    // Begins with a valid range, so that the size is the reason for the refusal and not the
    // content.
    const QByteArray big = "x:1.2.3.4-1.2.3.5\r\n" + QByteArray(5000, 'y');
    // In the last case the server announces no length, so the limit can only be noticed while the
    // body is coming in.
    const std::vector<Case> cases{
        {"404", HttpResponder::answer(404, "no"), QStringLiteral("HTTP error 404")},
        {"stall", HttpResponder::stalling(), QStringLiteral("no data from the server for too long")},
        {"oversize", HttpResponder::answer(200, big), QStringLiteral("list too large")},
        {"oversize without a length", HttpResponder::unsized(big), QStringLiteral("list too large")},
    };
    for (const Case& c : cases) {
        server.route("/a", c.route);
        const ListUpdateRun run = update();
        ASSERT_EQ(run.lists.size(), 1u) << c.what;
        EXPECT_EQ(run.lists[0].kind, ListOutcomeKind::Failed) << c.what;
        EXPECT_EQ(run.lists[0].error, c.error) << c.what;
        // A failure alone leads to no build, and the active file keeps its bytes.
        EXPECT_FALSE(run.built) << c.what;
        EXPECT_EQ(readAll(copyOf("/a")), kListA) << c.what;
        EXPECT_EQ(readAll(path("thornset.p2p")), built) << c.what;
        const std::vector<ListState> states = readListStates(ListFiles(dir.path()));
        const ListState* a = findState(states, server.url(QStringLiteral("/a")).toString().toStdString());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->lastError, c.error.toStdString()) << c.what;
        // The count and the etag describe the copy still held, not the failed answer. Losing the
        // etag would make the next request fetch the whole list again.
        EXPECT_EQ(a->rangeCount, 2) << c.what;
        EXPECT_EQ(a->etag, "\"v1\"") << c.what;
        // A broken download leaves no partial file behind in the cache folder.
        EXPECT_TRUE(QDir(ListFiles(dir.path()).cacheFolder).entryList({QStringLiteral("*.part")}).isEmpty()) << c.what;
    }
    // A later rebuild (an allow-list change) still takes the failed list's last good copy.
    writeAll(path("allow.p2p"), "home:10.0.0.7-10.0.0.7\r\n");
    const ListUpdateRun rebuilt = rebuildActiveList(dir.path(), options);
    ASSERT_TRUE(rebuilt.built);
    EXPECT_EQ(readAll(path("thornset.p2p")), "spam one:10.0.0.0-10.0.0.6\r\nspam one:10.0.0.8-10.0.0.255\r\n"
                                             "spam two:10.0.2.0-10.0.2.255\r\n" + kMine);
}

TEST_F(ListUpdate, WithNoListEnabledNothingChanges) {
    for (const QByteArray& lists : {QByteArray(), QByteArray("# nothing yet\r\n"), line("off", "/a", "List A")}) {
        // A default QByteArray is null and stands for no lists.txt at all; the others are written
        // as files, one holding just a comment and one a list switched off.
        if (lists.isNull()) QFile::remove(path("lists.txt"));
        else subscribe(lists);
        const ListUpdateRun run = update();
        EXPECT_TRUE(run.lists.empty());
        EXPECT_FALSE(run.built);
        EXPECT_TRUE(run.error.isEmpty());
        EXPECT_FALSE(rebuildActiveList(dir.path(), options).built);
        EXPECT_EQ(readAll(path("thornset.p2p")), kMine);
        // As nothing was built, the user's list was not set aside either: thornset.p2p is still
        // that list.
        EXPECT_FALSE(QFile::exists(path("custom.p2p")));
        EXPECT_FALSE(QDir(ListFiles(dir.path()).cacheFolder).exists());
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_FALSE(listUpdateDue(dir.path(), now));
    }
    // Switched on, built, switched off again: the user's own list is back, as it was.
    subscribe(line("on", "/a", "List A"));
    // A list that is on and has never been fetched is due at once.
    EXPECT_TRUE(listUpdateDue(dir.path(), now));
    ASSERT_TRUE(update().built);
    // After a successful fetch an hour is too soon, while 24 hours, counted from the same now, is
    // enough.
    EXPECT_FALSE(listUpdateDue(dir.path(), now + 3600));
    EXPECT_TRUE(listUpdateDue(dir.path(), now + 24 * 3600));
    subscribe(line("off", "/a", "List A"));
    const ListUpdateRun off = rebuildActiveList(dir.path(), options);
    // With no list on, this still counts as a build, because an earlier build has to be undone.
    // Compare the loop above, where nothing had ever been built and the same call did nothing.
    EXPECT_TRUE(off.built);
    EXPECT_EQ(readAll(path("thornset.p2p")), kMine);
}

TEST_F(ListUpdate, AllowWindowAddsTheLocalNetworksOnceAndSavesForTheGuardAndTheBuild) {
    subscribe(line("on", "/a", "List A"));
    ListsSetup setup;
    setup.programFolder = dir.path();
    setup.write = options.write;
    int allowReads = 0;
    int reloads = 0;
    // The two hooks count separately: allowChanged for a changed allow list, reload for a newly
    // built block list that has to be taken into use.
    setup.allowChanged = [&] { ++allowReads; };
    setup.reload = [&] {
        ++reloads;
        return true;
    };
    ListsController controller(setup);
    ASSERT_TRUE(controller.updateNow().built);
    EXPECT_EQ(reloads, 1);

    AllowWindow allow(controller);
    // There is no allow.p2p yet, which shows as an empty editor and not as an error.
    EXPECT_EQ(allow.editor()->toPlainText(), QString());
    allow.addLocalNetworks();
    const QString once = allow.editor()->toPlainText();
    EXPECT_TRUE(once.contains(QStringLiteral("Loopback:127.0.0.0-127.255.255.255\n")));
    EXPECT_TRUE(once.contains(QStringLiteral("Private network:10.0.0.0-10.255.255.255\n")));
    EXPECT_TRUE(once.contains(QStringLiteral("Link-local:169.254.0.0-169.254.255.255\n")));
    allow.addLocalNetworks(); // nothing twice
    EXPECT_EQ(allow.editor()->toPlainText(), once);

    // Reset so that the check below counts only the calls that save() causes.
    allowReads = 0;
    ASSERT_TRUE(allow.save());
    EXPECT_GE(allowReads, 1);
    EXPECT_EQ(reloads, 2); // lists in use: rebuilt and reloaded
    // The editor works with plain line feeds; the file gets CRLF like the other lists.
    EXPECT_TRUE(readAll(path("allow.p2p")).startsWith("Loopback:127.0.0.0-127.255.255.255\r\n"));
    // List A's ranges lie in 10.0.0.0/8, now allowed; the user's own range in 192.168/16 too.
    EXPECT_EQ(readAll(path("thornset.p2p")), QByteArray());

    // The Lists window shows the list with its state.
    ListsWindow lists(controller);
    // The columns below are read by position: 3 is the state, 4 the number of ranges, 8 the HTTP
    // status and 10 the error text, so moving a column means changing these numbers.
    ASSERT_EQ(lists.table()->rowCount(), 1);
    EXPECT_EQ(lists.table()->item(0, 1)->text(), QStringLiteral("List A"));
    EXPECT_EQ(lists.table()->item(0, 3)->text(), QStringLiteral("ok"));
    EXPECT_EQ(lists.table()->item(0, 4)->text(), QStringLiteral("2"));
    EXPECT_EQ(lists.table()->item(0, 5)->text(), QStringLiteral("+2"));
    EXPECT_EQ(lists.table()->item(0, 8)->text(), QStringLiteral("200"));
    EXPECT_EQ(lists.table()->item(0, 10)->text(), QString());
}

// count ranges "r<i>:10.1.<i/256>.<i%256>-..." , one address each.
QByteArray rangesText(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // The quotient gives the third field and the remainder the fourth: 300 becomes 10.1.1.44.
        // The addresses adjoin, yet 20 lines are expected to count as 20 ranges.
        const QByteArray a = "10.1." + QByteArray::number(i / 256) + '.' + QByteArray::number(i % 256);
        out += "r" + QByteArray::number(i) + ':' + a + '-' + a + "\r\n";
    }
    return out;
}

// Packs the text in one call as a gzip body. EXPECT is used because ASSERT cannot be in a function
// that returns a value.
QByteArray gzipped(const QByteArray& text) {
    z_stream zs{};
    // compressBound reckons with zlib's own wrapper; the extra 64 bytes leave room for the longer
    // gzip header and trailer, so a single deflate call can finish.
    QByteArray out(int(compressBound(uLong(text.size())) + 64), '\0');
    // Adding 16 to the window bits makes zlib write the gzip format instead of its own.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // next_in is not const by default in zlib's interface, hence the cast; deflate only reads from
    // it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer down to the bytes written; the zeros left after them are not part of the
    // body.
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// The Lists window with a list held back: its row says so and why, the status box says
// it once (not at every retry), and Accept Held puts the download in force.
TEST_F(ListUpdate, TheListsWindowShowsAHeldListAndAcceptsIt) {
    subscribe(line("on", "/h", "Health"));
    // Twenty ranges become the copy in force, the measure for judging the next download.
    server.route("/h", HttpResponder::answer(200, rangesText(20)));
    QStringList said;
    ListsSetup setup;
    setup.programFolder = dir.path();
    setup.write = options.write;
    setup.reload = [] { return true; };
    setup.status = [&](const QString& line) { said << line; };
    // Starts with a value no note would have, so an empty string later proves that the hook was
    // called to clear the note.
    QString tray = QStringLiteral("unset");
    setup.trayNote = [&](const QString& note) { tray = note; };
    ListsController controller(setup);
    ASSERT_TRUE(controller.updateNow().built);
    EXPECT_EQ(tray, QString()) << "all is well: no note";
    // From 20 ranges to 2 is a drop to 10 %, below the half a list must keep, so the download is
    // held back.
    server.route("/h", HttpResponder::answer(200, rangesText(2)));
    controller.updateNow();
    // The second update meets the same held list; only one line may have been said after both.
    controller.updateNow();
    ASSERT_EQ(said.size(), 1) << said.join(u'|').toStdString();
    EXPECT_EQ(tray, QStringLiteral("Lists: 1 held back (Health)"));
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("List update: Health: held back: the list shrank from 20 to 2 ranges")))
        << said[0].toStdString();
    ListsWindow lists(controller);
    ASSERT_EQ(lists.table()->rowCount(), 1);
    EXPECT_EQ(lists.table()->item(0, 3)->text(), QStringLiteral("held back"));
    // The count belongs to the copy in force, which is still the one with 20 ranges and not the
    // waiting one with 2.
    EXPECT_EQ(lists.table()->item(0, 4)->text(), QStringLiteral("20"));
    EXPECT_TRUE(lists.table()->item(0, 10)->text().contains(QStringLiteral("shrank")));
    // Selects the row first, to give the button a list to act on.
    lists.table()->setCurrentCell(0, 1);
    // Found by its object name, so renaming the button in the window makes this null.
    auto* accept = lists.findChild<QPushButton*>(QStringLiteral("acceptHeld"));
    ASSERT_NE(accept, nullptr);
    accept->click();
    // The window that is already open must show the new state after the click, without being built
    // again.
    EXPECT_EQ(lists.table()->item(0, 3)->text(), QStringLiteral("ok"));
    EXPECT_EQ(lists.table()->item(0, 4)->text(), QStringLiteral("2"));
    EXPECT_EQ(tray, QString()) << "accepted: the note goes";
}

// One list through a series of server answers: what state it is left in, what stays in
// force, and when the schedule asks again.
TEST_F(ListUpdate, SuspectDownloadsAreHeldBackAndFailuresBackOff) {
    subscribe(line("on", "/h", "Health"));
    const std::string url = server.url(QStringLiteral("/h")).toString().toStdString();
    const ListFiles files(dir.path());
    const QString held = files.heldCopy(url);
    // Reads the state file anew at each call and returns a copy, because findState points into a
    // vector that ends with the lambda. A list without an entry gives a default state.
    const auto stateNow = [&] {
        const std::vector<ListState> states = readListStates(files);
        const ListState* s = findState(states, url);
        return s ? *s : ListState{};
    };
    const QByteArray twenty = rangesText(20);
    // The literal is split after the BOM because a hex escape takes in every hex digit that
    // follows, and the b of "bom" is one.
    const QByteArray bom = "\xEF\xBB\xBF" "bom first:10.9.0.0-10.9.0.255\r\nbom second:10.9.1.0-10.9.1.255\r\n";
    // The etag makes a repeated request for the same body come back as a 304, which the second
    // case relies on.
    const auto etagged = [](QByteArray body) {
        HttpResponder::Route r = HttpResponder::answer(200, std::move(body));
        r.etag = "\"t20\"";
        return r;
    };

    enum class Step { Update, Accept, Scheduled };
    struct Case {
        const char* what;
        Step step;
        HttpResponder::Route route;
        ListOutcomeKind outcome;
        ListHealthState state;
        std::int64_t ranges;   // in force after the step
        QByteArray copy;       // the cached copy in force after the step
        bool heldFile;         // a held-back download waits
        const char* errorPart; // in the state's error ("" none)
    };
    // The cases form one sequence, each starting from the state the last one left. The held
    // downloads never touch the 20 ranges in force. Accept then takes the latest one waiting, with
    // 2 ranges, and needs no route. The BOM list passes although it is shorter: 2 of 3 ranges is
    // above the 50 % limit.
    const std::vector<Case> cases{
        {"good list", Step::Update, etagged(twenty), ListOutcomeKind::Updated, ListHealthState::Ok, 20, twenty,
         false, ""},
        {"304", Step::Update, etagged(twenty), ListOutcomeKind::NotModified, ListHealthState::Ok, 20, twenty, false,
         ""},
        {"empty 200", Step::Update, HttpResponder::answer(200, ""), ListOutcomeKind::Held, ListHealthState::Held, 20,
         twenty, true, "holds no ranges"},
        {"web page", Step::Update,
         HttpResponder::answer(200, "  <!DOCTYPE html>\n<html><body>1.2.3.4-1.2.3.5</body></html>\n"),
         ListOutcomeKind::Held, ListHealthState::Held, 20, twenty, true, "web page"},
        {"mostly not ranges", Step::Update, HttpResponder::answer(200, "a:1.2.3.4-1.2.3.4\nxx\nyy\nzz\n"),
         ListOutcomeKind::Held, ListHealthState::Held, 20, twenty, true, "most lines are not ranges (3 of 4)"},
        {"shrunk to 10 %", Step::Update, HttpResponder::answer(200, rangesText(2)), ListOutcomeKind::Held,
         ListHealthState::Held, 20, twenty, true, "shrank from 20 to 2 ranges (below 50%)"},
        {"accept", Step::Accept, {}, ListOutcomeKind::Updated, ListHealthState::Ok, 2, rangesText(2), false, ""},
        {"gzip body", Step::Update, HttpResponder::answer(200, gzipped(rangesText(3))), ListOutcomeKind::Updated,
         ListHealthState::Ok, 3, rangesText(3), false, ""},
        {"BOM list", Step::Update, HttpResponder::answer(200, bom), ListOutcomeKind::Updated, ListHealthState::Ok, 2,
         bom, false, ""},
    };
    for (const Case& c : cases) {
        server.route("/h", c.route);
        const ListUpdateRun run = c.step == Step::Accept ? acceptHeldList(dir.path(), options, "Health") : update();
        ASSERT_EQ(run.lists.size(), 1u) << c.what << ' ' << run.error.toStdString();
        EXPECT_EQ(run.lists[0].kind, c.outcome) << c.what << ' ' << run.lists[0].error.toStdString();
        const ListState st = stateNow();
        EXPECT_EQ(st.state, c.state) << c.what;
        EXPECT_EQ(st.rangeCount, c.ranges) << c.what;
        // The gzip list is cached unpacked, while the BOM list keeps its bytes as downloaded, BOM
        // included.
        EXPECT_EQ(readAll(copyOf("/h")), c.copy) << c.what;
        EXPECT_EQ(QFile::exists(held), c.heldFile) << c.what;
        // An empty errorPart means that no error may be recorded, which is checked apart because
        // find("") would match anything.
        if (*c.errorPart) {
            EXPECT_NE(st.lastError.find(c.errorPart), std::string::npos) << c.what << ": " << st.lastError;
        } else {
            EXPECT_EQ(st.lastError, "") << c.what;
        }
        // A download that is held back arrived properly, so it does not count as a failure and
        // does not lengthen the wait.
        EXPECT_EQ(st.failures, 0) << c.what;
    }
    // Accepting put the short list in force and built it; the BOM never reaches a name.
    const QByteArray active = readAll(path("thornset.p2p"));
    EXPECT_TRUE(active.startsWith("bom first:10.9.0.0-10.9.0.255\r\n")) << active.toStdString();
    // The waiting file was used up by the accept above, so a second accept reports an error.
    EXPECT_EQ(acceptHeldList(dir.path(), options, "Health").error, QStringLiteral("nothing of Health is held back"));

    // A server error three times: the copy stays; each scheduled retry waits twice as
    // long, and nothing is asked before its time.
    server.route("/h", HttpResponder::answer(500, "down"));
    std::int64_t wait = kRetryBaseSeconds;
    // The first failure comes from an update the user asked for; it starts the count that the loop
    // then follows.
    ASSERT_EQ(update().lists[0].kind, ListOutcomeKind::Failed);
    // From here on update() asks only for lists whose time has come.
    options.scheduled = true;
    for (int failures = 1; failures <= 3; ++failures) {
        const ListState st = stateNow();
        EXPECT_EQ(st.state, ListHealthState::Failed);
        EXPECT_EQ(st.failures, failures);
        EXPECT_EQ(st.httpStatus, 500);
        EXPECT_EQ(st.rangeCount, 2);
        // The waits are one, two and four times kRetryBaseSeconds, counted from the failed
        // attempt.
        EXPECT_EQ(st.nextCheckEpoch, now + wait) << failures;
        const qsizetype asked = server.requests().size();
        // One second before the time: the update must return no lists and send no request. The
        // next second makes the list due.
        now += wait - 1;
        EXPECT_TRUE(update().lists.empty()) << failures;
        EXPECT_FALSE(listUpdateDue(dir.path(), now));
        EXPECT_EQ(server.requests().size(), asked);
        ++now;
        EXPECT_TRUE(listUpdateDue(dir.path(), now));
        // The last round makes no further attempt, so the count ends at three failures.
        if (failures < 3) {
            ASSERT_EQ(update().lists.size(), 1u);
        }
        wait *= 2;
    }
    // Never longer than the interval.
    EXPECT_EQ(retryDelaySeconds(30, 24 * 3600), 24 * 3600);
    // After the server errors the cached copy is still the last good list.
    EXPECT_EQ(readAll(copyOf("/h")), bom);
    // The user's update fetches at once, whatever the schedule says.
    options.scheduled = false;
    // now stands at the moment the retry falls due, but the count shows that an unscheduled update
    // sends exactly one request.
    const qsizetype asked = server.requests().size();
    update();
    EXPECT_EQ(server.requests().size(), asked + 1);
}

TEST(LocalNetworks, LoopbackPrivateLinkLocalAndOwnAddresses) {
    const std::vector<NamedRange> nets = localNetworks({0xC0A8010Au});
    const AddressSet set = AddressSet::fromRanges(nets);
    for (const std::uint32_t a : {0x7F000001u, 0x0A010203u, 0xAC1F0001u, 0xC0A80101u, 0xA9FE0101u, 0xC0A8010Au})
        EXPECT_TRUE(set.contains(a)) << a;
    for (const std::uint32_t a : {0x08080808u, 0xAC200000u, 0x00000000u, 0xF0000001u}) EXPECT_FALSE(set.contains(a)) << a;
    EXPECT_EQ(nets.back().name, "This machine");
}

} // namespace
} // namespace tq::net

namespace tq::net {
namespace {

// An allow given from a shell reaches the guard's look-up (and so the service) within a
// second, and leaves it when it ends, without a restart.
TEST(ListsWiringAllows, AnAllowForAWhileComesAndGoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = QFile::encodeName(dir.path()).toStdString();
    // Collects each set the wiring hands over, so the number of entries shows how often the allow
    // list was put in force. Only the latest pointer is read.
    std::vector<const AddressSet*> handed;
    ListsWiring wiring(dir.path(), ListsWiring::Hooks{.reload = {}, .refresh = {}, .status = {},
                                                      .allowList = [&](const AddressSet* a) { handed.push_back(a); },
                                                      .autoUpdateOn = [] { return false; },
                                                      .trayNote = {}});
    // The constructor hands over a set at once, empty here because the folder holds no allows.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed.back()->empty());
    const std::uint32_t address = 0xC0000201; // 192.0.2.1
    // Far enough ahead for the allow to be noticed before it ends, yet near enough for the test to
    // wait for that end.
    const std::int64_t ends = epochNow() + 3;
    // Written past the wiring, as another process would do it, so the wiring has to notice the
    // file by itself. The atomic write keeps it from reading half a file.
    ASSERT_TRUE(writeFileAtomically(platform::systemFileOps(), (folder / kTemporaryAllowFileName).string(),
                                    formatTemporaryAllows({{{address, address}, ends}})));
    // Runs an event loop for 100 ms so that Qt events are handled meanwhile; a plain sleep would
    // block this thread's timers.
    const auto wait = [] {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    };
    QElapsedTimer waited;
    // Both limits count from here: 5 seconds for the allow to appear and 10 for it to be gone
    // again.
    waited.start();
    while (handed.size() < 2 && waited.elapsed() < 5000) wait();
    ASSERT_EQ(handed.size(), 2u) << "the new allow was not read";
    EXPECT_TRUE(handed.back()->contains(address));
    while (handed.size() < 3 && waited.elapsed() < 10000) wait();
    ASSERT_EQ(handed.size(), 3u) << "the allow's end was not taken in force";
    // The allow must not be dropped before its time is up.
    EXPECT_GE(epochNow(), ends);
    EXPECT_FALSE(handed.back()->contains(address));
}

// From the window: each length lands where it belongs, is in force at once and is said
// in the status box; a failed write is said and changes nothing.
TEST(ListsWiringAllows, EachLengthFromTheWindowLandsWhereItBelongs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = QFile::encodeName(dir.path()).toStdString();
    // Follows the latest set handed over; the second wiring below writes to the same pointer.
    const AddressSet* inForce = nullptr;
    QStringList said;
    ListsWiring wiring(dir.path(), ListsWiring::Hooks{.reload = {}, .refresh = {},
                                                      .status = [&](const QString& line) { said << line; },
                                                      .allowList = [&](const AddressSet* a) { inForce = a; },
                                                      .autoUpdateOn = [] { return false; },
                                                      .trayNote = {}});
    const Span quarter{0x0A000001, 0x0A000001}, restart{0x0A000002, 0x0A000002}, always{0x0A010000, 0x0A01FFFF};
    // Taken before the call, so the end of the quarter hour can be checked between this moment
    // plus 900 seconds and the time afterwards plus 900.
    const std::int64_t before = epochNow();
    ASSERT_TRUE(wiring.allow(quarter, AllowLength::QuarterHour, "Quarter"));
    ASSERT_TRUE(wiring.allow(restart, AllowLength::UntilRestart, "Restart"));
    ASSERT_TRUE(wiring.allow(always, AllowLength::Always, "Office net"));
    // Every new allow replaces the set in force, so the earlier ones must still be in the latest
    // set.
    for (const Span& s : {quarter, restart, always})
        EXPECT_TRUE(inForce->contains(s.first) && inForce->contains(s.last)) << s.first;
    const auto timed = readTemporaryAllows(folder);
    // Only the quarter hour goes into the file of temporary allows; the lasting one is in
    // allow.p2p and the one until restart in neither.
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].span, quarter);
    EXPECT_GE(timed[0].expiresEpoch, before + 15 * 60);
    EXPECT_LE(timed[0].expiresEpoch, epochNow() + 15 * 60);
    std::string allowList;
    readWholeFile(folder / "allow.p2p", allowList);
    EXPECT_EQ(allowList, "Office net:10.1.0.0-10.1.255.255\r\n");
    ASSERT_EQ(said.size(), 3);
    // Only the beginning is compared, because the rest depends on the clock.
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Allowed 10.0.0.1 until "))) << said[0].toStdString();
    EXPECT_EQ(said[1], QStringLiteral("Allowed 10.0.0.2 until Thornquill restarts."));
    EXPECT_EQ(said[2], QStringLiteral("Allowed 10.1.0.0-10.1.255.255 for good (allow.p2p)."));

    // Until restart is held nowhere else: a new start does not have it, the others stay.
    ListsWiring restarted(dir.path(), ListsWiring::Hooks{.reload = {}, .refresh = {}, .status = {},
                                                         .allowList = [&](const AddressSet* a) { inForce = a; },
                                                         .autoUpdateOn = [] { return false; },
                                                         .trayNote = {}});
    // The first wiring is still alive, but the second has handed over its set since, so inForce
    // shows what a new start reads from the folder.
    EXPECT_TRUE(inForce->contains(quarter.first));
    EXPECT_TRUE(inForce->contains(always.first));
    EXPECT_FALSE(inForce->contains(restart.first));

    // The folder cannot take the file: said, nothing in force.
    std::filesystem::remove(folder / kTemporaryAllowFileName);
    // A folder now has the file's name, and a file cannot be moved over a folder, so the write
    // must fail.
    std::filesystem::create_directory(folder / kTemporaryAllowFileName);
    EXPECT_FALSE(restarted.allow({0x0A000009, 0x0A000009}, AllowLength::Hour, "x"));
    // The write comes before the change in memory counts: after a failure the address must not be
    // allowed, not even until the next start.
    EXPECT_FALSE(inForce->contains(0x0A000009));
}

} // namespace
} // namespace tq::net
