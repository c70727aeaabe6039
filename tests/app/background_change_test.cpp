// A list build or a scheduled list update while the user works: the status box, the
// window's visibility and the manager's unsaved edits stay as they are.
#include "app/guard_link.h"
#include "app/main_window.h"
#include "core/range_table.h"
#include "manager/manager_handle.h"
#include "manager/manager_window.h"
#include "manager/range_table_model.h"
#include "net/list_update.h"
#include "net/lists_window.h"
#include "net/lists_wiring.h"
#include "platform/file_ops.h"

#include "../net/http_responder.h"
#include "window_fakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using tq::net::test::HttpResponder;

// A failed assertion ends only this helper, not its caller. Without QIODevice::Text the \r\n line
// ends reach the disk as written.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Where blocking looks ranges up, as the window tells the guard.
struct GuardRecorder final : tq::GuardLink {
    void runPass() override { ++passes; }
    void tick() override {}
    void flushLog() override {}
    void resetPendingLogCount() override {}
    void clearCleanAddresses() override {}
    void blockFrom(tq::RangeTable* table) override { lookup = table; }
    // Null means that blocking reads the shared table; the window names another table here while
    // the manager holds a draft.
    tq::RangeTable* lookup = nullptr;
    int passes = 0;
};

// Positions run from 1 to count() inclusive.
bool holdsName(const tq::RangeTable& table, std::string_view name) {
    for (std::size_t pos = 1; pos <= table.count(); ++pos)
        if (table.text(pos, tq::Column::Name) == name) return true;
    return false;
}

// `what` is also the suffix of the generated test name, so it must be unique and made of letters,
// digits or underscores.
struct Case {
    const char* what;
    bool edited; // the user typed a range into the open manager
};

// Joins a real main window, manager and list updater over a temporary folder, with fakes for tray,
// priority and guard. The window and the manager share `table`, so a row changed there concerns
// both. The objects reach each other through callbacks that capture the fixture, which makes the
// order in SetUp and TearDown matter.
class BackgroundChange : public ::testing::TestWithParam<Case> {
protected:
    QTemporaryDir dir;
    tq::test::NoTray tray;
    tq::test::NoPriority priority;
    tq::RangeTable table;
    GuardRecorder guard;
    HttpResponder server;
    std::unique_ptr<tq::MainWindow> window;
    std::unique_ptr<tq::ManagerHandle> manager;
    std::unique_ptr<tq::net::ListsController> lists;
    std::unique_ptr<tq::net::ListsWiring> wiring;
    // The body served for List A. A derived fixture can extend it in its constructor, since SetUp
    // reads it afterwards.
    QByteArray listed = "Listed:172.16.0.0-172.16.0.255\r\n";

    void SetUp() override {
        // This range belongs to no subscribed list, so it counts as the user's own and has to
        // survive each rebuild.
        writeFile(dir.filePath(QStringLiteral("thornset.p2p")), "Mine:10.0.0.0-10.0.0.255\r\n");
        // Settings: window shown (line 1 = 0), blocking on.
        writeFile(dir.filePath(QStringLiteral("TQ2Config.p2p")),
                  " 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n"
                  " 0 \r\n 0 \r\n 0 \r\n 0 \r\n\r\n 0 \r\n 9 \r\n 0 \r\n");
        tq::MainWindow::Options o;
        o.programFolder = dir.path();
        o.trayBackend = &tray;
        o.priority = &priority;
        window = std::make_unique<tq::MainWindow>(o);
        window->setTable(&table);
        window->setGuard(&guard);
        tq::ManagerWindow::Setup setup;
        setup.table = &table;
        setup.programFolder = dir.path();
        setup.reload = [this] { return window->reloadBlocklist().opened; };
        setup.yield = [] { QCoreApplication::processEvents(); };
        setup.takeWaitingList = [this] { window->takeWaitingList(); };
        setup.dropWaitingList = [this] { window->dropWaitingList(); };
        // This and the next callback use `wiring`, which SetUp makes last and TearDown resets
        // first, so the manager may call them only in between.
        setup.listsInUse = [this] { return wiring->inUse(); };
        setup.useListWithLists = [this](const tq::RangeTable& t, const std::function<bool(std::size_t)>& ask) {
            return wiring->useList(t, ask);
        };
        manager = std::make_unique<tq::ManagerHandle>(setup);
        window->setManagerHooks({.firstUse = [this] { manager->tableFirstUse(); },
                                 .status = [this](std::string_view text) { manager->setStatus(text); },
                                 .hide = [this] { manager->hide(); },
                                 .holdsDraft = [this] { return manager->holdsDraft(); },
                                 .listWaiting = [this] { manager->showListWaiting(); },
                                 .tableMatchesFile = [this] { manager->tableMatchesFile(); }});
        ASSERT_TRUE(window->reloadBlocklist().opened);
        QCoreApplication::processEvents();

        server.route("/a", HttpResponder::answer(200, listed));
        writeFile(dir.filePath(QStringLiteral("lists.txt")),
                  "on " + server.url(QStringLiteral("/a")).toEncoded() + " List A\r\n");
        // The scheduled-update test drives this controller, which reports to the status box; the
        // Use List test goes through the one in `wiring`, whose status hook is empty.
        lists = std::make_unique<tq::net::ListsController>(tq::net::ListsSetup{
            dir.path(), tq::platform::systemFileWriter(), [this] { return window->reloadBlocklist().opened; },
            [this] { return window->refreshBlocklist().opened; }, {},
            [this](const QString& line) { window->appendStatusLine(line); }, {}});
        wiring = std::make_unique<tq::net::ListsWiring>(
            dir.path(), tq::net::ListsWiring::Hooks{.reload = [this] { return window->reloadBlocklist().opened; },
                                                    .refresh = [this] { return window->refreshBlocklist().opened; },
                                                    .status = {},
                                                    .allowList = {},
                                                    .autoUpdateOn = [] { return false; },
                                                    .trayNote = {}});
    }
    // The users of the window go first: wiring, lists and manager hold callbacks into it. The
    // guard is detached before the window is destroyed, so the window no longer reaches the
    // recorder.
    void TearDown() override {
        wiring.reset();
        lists.reset();
        manager.reset();
        window->setGuard(nullptr);
        window.reset();
    }
};

// Runs one scheduled update behind an open manager. With a typed row, blocking takes the new list
// from a separate table while the shown table keeps the draft until Reload is clicked. Without
// one, the shown table follows at once. Both cases must end in the same state.
TEST_P(BackgroundChange, AScheduledUpdateLeavesTheUserAlone) {
    const Case c = GetParam();
    SCOPED_TRACE(c.what);
    // The user hid the main window and works in the manager.
    window->hide();
    manager->showBlocklist();
    // The row goes straight into the shared table, which then holds Mine and Typed; this alone has
    // to make the manager hold a draft.
    if (c.edited) table.addRange("Typed", "192.168.5.0", "192.168.5.9");
    QCoreApplication::processEvents();
    const QString before = window->statusText();
    ASSERT_FALSE(before.isEmpty());

    lists->scheduledTick(true);
    QCoreApplication::processEvents();

    // The settings file asks for a shown window, so applying it again would undo the hide() above.
    EXPECT_FALSE(window->isVisible());                  // the settings were not applied again
    EXPECT_TRUE(manager->window().isVisible());         // the manager stays open
    EXPECT_TRUE(window->statusText().startsWith(before)); // lines kept, one added
    EXPECT_TRUE(window->statusText().contains(QStringLiteral("Active list updated: 2 ranges.")));
    // Blocking uses the new list at once, whatever the manager shows.
    tq::RangeTable& blocking = guard.lookup ? *guard.lookup : table;
    EXPECT_TRUE(holdsName(blocking, "List A") || holdsName(blocking, "Listed"));
    EXPECT_TRUE(holdsName(blocking, "Mine"));
    EXPECT_FALSE(holdsName(blocking, "Typed"));

    QWidget* bar = manager->window().listChangedBar();
    if (c.edited) {
        EXPECT_TRUE(holdsName(table, "Typed")); // the draft is kept
        // Mine and Typed. The updated list, Mine and Listed, also has two rows, so the names and
        // not the count tell the draft from it.
        EXPECT_EQ(table.count(), 2u);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(window->listWaiting());
        // "Reload": the draft gives way to the new list, and blocking goes back to the table.
        bar->findChild<QPushButton*>(QStringLiteral("listChangedReload"))->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(holdsName(table, "Typed"));
        EXPECT_FALSE(bar->isVisible());
    } else {
        EXPECT_FALSE(bar->isVisible()); // nothing to protect: the manager follows at once
    }
    // Null in both cases: after Reload, or without a draft, blocking reads the shown table itself.
    EXPECT_EQ(guard.lookup, nullptr);
    EXPECT_FALSE(window->listWaiting());
    EXPECT_EQ(table.count(), 2u);
    EXPECT_TRUE(holdsName(table, "Mine"));
    EXPECT_EQ(manager->window().model().rowCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundChange,
                         ::testing::Values(Case{"UnsavedEdits", true}, Case{"NoEdits", false}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });

// A missing file reads as empty, so an allow.p2p that was not written passes as one without the
// range.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Use List while lists are in use: the user's rows go to custom.p2p as the table shows
// them; a subscribed range the user took out is allowed for good or only dropped, as
// answered once.
class UseListWithLists : public BackgroundChange {
protected:
    // googletest constructs the fixture before it calls SetUp, so the server already gets the
    // longer body.
    UseListWithLists() { listed += "Other listed:172.20.0.0-172.20.0.9\r\n"; }
};

// Builds a list of three, adds two typed rows, takes one subscribed row out and applies the
// result. Allowing the removed range keeps it out of the rebuilt list; only dropping it lets the
// subscription bring it back.
TEST_P(UseListWithLists, KeepsTheUsersRowsAsWrittenAndAsksOnceAboutTheRemovedRange) {
    const bool allow = GetParam().edited; // here: the answer "allow permanently"
    ASSERT_TRUE(wiring->controller().updateNow().built);
    QCoreApplication::processEvents();
    ASSERT_EQ(table.count(), 3u); // Mine, Listed, Other listed

    tq::ManagerWindow& form = manager->window();
    manager->showBlocklist();
    // Typed out of address order; "Mine" stays after them.
    table.addRange("Zeta typed", "192.168.200.0", "192.168.200.9");
    table.addRange("Alpha typed", "192.168.1.0", "192.168.1.255");
    for (std::size_t pos = 1; pos <= table.count(); ++pos)
        if (table.text(pos, tq::Column::Name) == "Other listed") {
            table.removeAt(pos);
            break;
        }
    int asked = 0;
    std::size_t removed = 0;
    form.askAllowRemoved = [&](std::size_t n) {
        ++asked;
        removed = n;
        return allow;
    };
    QStringList messages;
    form.message = [&](const QString& text) { messages << text; };
    form.useListConfirmed();
    QCoreApplication::processEvents();

    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(removed, 1u);
    // The row added last comes first, so Alpha stands above Zeta and both above Mine. Listed is
    // absent because it comes from the subscription, not from the user.
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("custom.p2p"))),
              QByteArray("Alpha typed:192.168.1.0-192.168.1.255\r\nZeta typed:192.168.200.0-192.168.200.9\r\n"
                         "Mine:10.0.0.0-10.0.0.255\r\n"));
    const QByteArray allowList = readFile(dir.filePath(QStringLiteral("allow.p2p")));
    const QByteArray active = readFile(dir.filePath(QStringLiteral("thornset.p2p")));
    EXPECT_EQ(allowList.contains("172.20.0.0-172.20.0.9"), allow);
    EXPECT_EQ(active.contains("Other listed"), !allow); // only dropped: the list brings it back
    EXPECT_TRUE(active.contains("Listed:172.16.0.0-172.16.0.255"));
    EXPECT_TRUE(active.contains("Alpha typed") && active.contains("Zeta typed") && active.contains("Mine"));
    // Three built rows and two typed ones make 5. An allowed range stays out, which leaves 4; a
    // dropped one returns with the rebuild, so 5 remain.
    EXPECT_EQ(table.count(), allow ? 4u : 5u);
}

// A derived fixture is a suite of its own and does not inherit the cases of BackgroundChange.
INSTANTIATE_TEST_SUITE_P(Answers, UseListWithLists,
                         ::testing::Values(Case{"AllowPermanently", true}, Case{"OnlyDrop", false}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });

} // namespace
