/*
 * Drives a main window by calls, clicks and key presses, and checks its controls, its settings
 * file and the calls it makes to its guard, priority switch and tray. Recorders take the place of
 * those three and note calls as short texts, so that tests can compare their order. The fixture
 * builds a window for each test over a temporary folder; calling make() again gives a new window
 * over the same folder, which is how a restart is played. Settings tests either write the file and
 * load it, or set the controls, save and read the lines back.
 */
#include "app/block_notice.h"
#include "app/main_window.h"
#include "app/guard_link.h"
#include "ui/password_record.h"
#include "ui/process_priority.h"
#include "app/settings_file.h"
#include "ui/twips.h"
#include "platform/file_ops.h"
#include "../support/write_faults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextBlock>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using tq::MainWindow;
using tq::Option;

// Every option the panel shows as a check box.
std::vector<Option> allOptions() {
    // Built from the window's own option table, so the loops below take in an option added there
    // without being changed.
    std::vector<Option> out;
    for (const tq::OptionLine& entry : tq::kOptionLines) out.push_back(entry.option);
    return out;
}

// Stands in for the guard and keeps its calls in order. Load marks are counted in `loads` instead
// of being listed, so they do not disturb comparisons of `calls`.
struct GuardRecorder : tq::GuardLink {
    std::vector<std::string> calls;
    // Depth of the loads in progress: up at beginLoad(), down at endLoad(). It must be back at 0
    // when a load has ended.
    int loads = 0;
    void runPass() override { calls.push_back("pass"); }
    // As the real guard: a tick during a marked load is skipped, unless the window says
    // the load cannot go on.
    void tick() override { calls.push_back(loads > 0 ? "skipped tick" : "tick"); }
    // Noted with the same text as a normal tick, so counting "tick" counts the passes that really
    // run and leaves out the skipped ones.
    void tickDuringLoad() override { calls.push_back("tick"); }
    void beginLoad() override { ++loads; }
    void endLoad() override { --loads; }
    void flushLog() override { calls.push_back("flush"); }
    void resetPendingLogCount() override { calls.push_back("pending=1"); }
    void clearCleanAddresses() override { calls.push_back("clean"); }
};

struct PriorityRecorder : tq::PrioritySwitch {
    std::vector<std::string> calls;
    void raiseGuiThread() override { calls.push_back("thread highest"); }
    bool setProcessHigh(bool high) override {
        calls.push_back(high ? "class high" : "class normal");
        return false; // refused: the label switches all the same
    }
};

// Notes the icon messages and menu requests instead of passing them to the system. The icon record
// itself is ignored.
struct TrayRecorder : tq::TrayBackend {
    std::vector<std::string> calls;
    void notifyIcon(tq::NotifyMessage m, const tq::NotifyIconRecord&) override {
        // Whatever is neither Add nor Delete is noted as "modify".
        calls.push_back(m == tq::NotifyMessage::Add ? "add" : m == tq::NotifyMessage::Delete ? "delete" : "modify");
    }
    void trackSysMenu(std::uint32_t) override { calls.push_back("sysmenu"); }
};

// The recorders are declared before the window pointer and are therefore destroyed after it, so
// the window's pointers to them stay valid for its whole life.
class Window : public ::testing::Test {
protected:
    QTemporaryDir dir;
    GuardRecorder guard;
    PriorityRecorder priority;
    TrayRecorder tray;
    std::unique_ptr<MainWindow> w;
    // The documents the window asked to have opened; the hook set in make() records them and opens
    // nothing.
    QStringList opened;

    void SetUp() override { make(); }

    // Replaces the window by a new one. An empty folder name means the fixture's temporary folder.
    // The recorders are shared and not cleared, so their calls add up over several windows.
    void make(bool notificationArea = true, QString folder = QString(), tq::FileOps* files = nullptr) {
        // The old window goes first, so that two windows never use the same recorders and settings
        // file at once.
        w.reset();
        MainWindow::Options o;
        o.programFolder = folder.isEmpty() ? dir.path() : folder;
        o.files = files;
        o.notificationArea = notificationArea;
        o.priority = &priority;
        o.trayBackend = &tray;
        w = std::make_unique<MainWindow>(o);
        w->setGuard(&guard);
        w->setOpenDocument([this](const QString& target) { opened << target; });
    }
    QString settingsPath() const { return dir.filePath(QStringLiteral("TQ2Config.p2p")); }
    // Replaces the whole file with exactly these bytes. The file is not opened in text mode, so
    // the line ends are those the test spells out.
    void writeSettings(const QByteArray& content) {
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Splits at \n only, so each line keeps its \r and the text after the last line end counts as
    // one more, empty entry. A file that cannot be opened gives an empty list.
    std::vector<std::string> fileLines() const {
        QFile f(settingsPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        std::vector<std::string> out;
        const QByteArray data = f.readAll();
        for (const QByteArray& l : data.split('\n')) out.push_back(l.toStdString());
        return out;
    }
    tq::SettingsLines saved() const { return tq::readSettingsFile(tq::platform::systemFileOps(), settingsPath()).lines; }
    QCheckBox* box(Option option) const { return w->optionBox(option); }
    std::string name(Option option) const { return box(option)->objectName().toStdString(); }
    // Returns null if no child has this name and type. Most callers use the result directly, so a
    // renamed control stops the test here.
    template <typename T> T* find(const char* name) const { return w->findChild<T*>(QString::fromLatin1(name)); }
    QLineEdit* passwordBox() const { return find<QLineEdit>("passwordBox"); }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
};

// --- resize rules ---------------------------------------------------------------------

struct Expect {
    // One row names a control, one of its measures, and the value expected in twips at window
    // widths 6195 and 7695.
    const char* control;
    char property; // 'w'idth, 'l'eft, 'h'eight
    double at6195;
    double at7695;
};

// The two widths differ by 1500 twips, and the rows show how that is shared out. The panels take
// all of it, 6195 - 150 = 6045 against 7695 - 150 = 7545. Controls in three columns grow by a
// third, 1825 to 2325, so the second column moves by 500 and the third by 1000. Heights stay equal
// because the tests pass one height.
const Expect kResizeTable[] = {
    {"statusView", 'w', 6045, 7545},  {"optionsPanel", 'w', 6045, 7545}, {"statusView", 'h', 4420, 4420},
    {"optionsPanel", 'h', 4420, 4420}, {"counterPanel", 'w', 4185, 5685}, {"rangesCounter", 'l', 2970, 4470},
    {"blockedCounter", 'l', 2970, 4470},  {"rangesStripe", 'w', 4185, 5685},    {"blockedStripe", 'w', 4185, 5685},
    {"statusBox", 'w', 5885, 7385},     {"statusBox", 'h', 3525, 3525},     {"blockingFrame", 'w', 5865, 7365},
    {"tweakingFrame", 'w', 5865, 7365},    {"confirmQuitRow", 'w', 5655, 7155}, {"whitelistBufferRow", 'w', 5655, 7155},
    {"showCheckedRow", 'w', 5655, 7155}, {"whitelistBufferSlider", 'w', 4215, 5715},   {"blockingRow", 'w', 1825, 2325},
    {"priorityRow", 'w', 1825, 2325}, {"passwordBox", 'w', 1825, 2325},     {"blockingRow", 'l', 120, 120},
    {"connectionLogRow", 'l', 2035, 2535},  {"hideOnLaunchRow", 'l', 2035, 2535}, {"liveWarningsRow", 'l', 3940, 4940},
    {"passwordRow", 'l', 3940, 4940}, {"autoUpdateRow", 'l', 3940, 4940},  {"priorityRow", 'l', 3940, 4940},
    {"aggressionRow", 'w', 3740, 4740},  {"passwordQuitRow", 'w', 3740, 4740}, {"logPortsRow", 'w', 3740, 4740},
    {"aggressionSlider", 'w', 2300, 3300},
};

// Joins the window fixture with a window width in twips as the test parameter.
class ResizeRules : public Window, public ::testing::WithParamInterface<double> {};

TEST_P(ResizeRules, FollowTheTable) {
    const double W = GetParam();
    // The height is the same in both runs, which is why the height rows of the table have equal
    // values.
    w->applyResizeRules(W, 5265);
    const double dpi = w->logicalDpiX();
    for (const Expect& e : kResizeTable) {
        QWidget* c = w->control(QString::fromLatin1(e.control));
        ASSERT_NE(c, nullptr) << e.control;
        const QRectF r = w->twips(c);
        // Comparing doubles for equality works here because the parameter is passed on unchanged
        // from the list of values.
        const double want = W == 6195 ? e.at6195 : e.at7695;
        const double got = e.property == 'w' ? r.width() : e.property == 'l' ? r.left() : r.height();
        // The twips must match exactly, so they have to be kept as computed; going back from whole
        // pixels would lose fractions. The pixel position is then checked separately as the
        // rounded form of the same value.
        EXPECT_DOUBLE_EQ(got, want) << e.control << ' ' << e.property << " at W=" << W;
        const int px = e.property == 'w' ? c->width() : e.property == 'l' ? c->x() : c->height();
        EXPECT_EQ(px, tq::twipsToPixels(want, dpi)) << e.control << ' ' << e.property;
    }
    // Check boxes keep their own sizes; first-column rows keep their left edge.
    EXPECT_DOUBLE_EQ(w->twips(box(Option::AllowHttp)).width(), 5655 - 60);
    EXPECT_DOUBLE_EQ(w->twips(find<QWidget>("launchMinimizedRow")).left(), 120);
}

// These two widths belong to the table's two value columns. Any other width would be compared with
// the second column, so extend both together.
INSTANTIATE_TEST_SUITE_P(Window, ResizeRules, ::testing::Values(6195.0, 7695.0));

TEST_F(Window, ARuleTheControlRefusesIsSkipped) {
    // Sets known sizes first, which the refused rules below then have to leave in place.
    w->applyResizeRules(7695, 5265);
    w->applyResizeRules(100, 5265); // W - 150 < 0: the panels keep their widths
    EXPECT_DOUBLE_EQ(w->twips(find<QWidget>("optionsPanel")).width(), 7545);
    EXPECT_DOUBLE_EQ(w->twips(find<QWidget>("counterPanel")).width(), 5685); // from the kept panel width
    EXPECT_DOUBLE_EQ(w->twips(find<QWidget>("statusBox")).width(), 7385);     // 100 - 310 refused too
    EXPECT_DOUBLE_EQ(w->twips(find<QWidget>("statusBox")).height(), 3525);    // later rules still run
}

TEST_F(Window, AWindowResizeRunsTheRules) {
    const double dpi = w->logicalDpiX();
    w->show();
    QApplication::processEvents();
    // W and H are the outer size, frame included.
    const QSize frame = w->frameGeometry().size() - w->size();
    // resize() sets the inner size, so the frame is taken off the outer size that the rules work
    // with.
    w->resize(tq::twipsToPixels(7695, dpi) - frame.width(), tq::twipsToPixels(5265, dpi) - frame.height());
    QApplication::processEvents();
    // 1440 twips are an inch, so the tolerance is one pixel, 15 twips at 96 dpi. A size set in
    // whole pixels cannot hit the twips value exactly.
    EXPECT_NEAR(w->twips(find<QWidget>("optionsPanel")).width(), 7545, 1440.0 / dpi);
}

// --- status view -----------------------------------------------------------------------

TEST_F(Window, StatusTextIsEmptiedOncePast50000Characters) {
    // The limit is approached exactly: 49,990 characters and the ten that follow make 50,000,
    // which is still allowed.
    w->appendStatusText(QString(49990, u'a'));
    w->appendStatusText(QStringLiteral("0123456789")); // exactly 50000: kept
    EXPECT_EQ(w->statusText().size(), 50000);
    w->appendStatusText(QStringLiteral("x\r\n"));      // 50003: emptied at once
    // The text that crosses the limit is dropped along with the rest; only what is appended
    // afterwards is kept.
    EXPECT_EQ(w->statusText(), QString());
    w->appendStatusText(QStringLiteral("next line\r\n"));
    EXPECT_EQ(w->statusText(), QStringLiteral("next line\r\n"));
    // The text box is brought up to date in batches, so a test must flush before reading it. The
    // stored text keeps \r\n, while the box returns \n.
    w->flushStatusView();
    EXPECT_EQ(find<QPlainTextEdit>("statusBox")->toPlainText(), QStringLiteral("next line\n"));
}

TEST_F(Window, StatusViewShowsAppendedTextInBatches) {
    for (int i = 0; i < 1000; ++i) w->appendStatus("Connection Rejected: 192.0.2.1 - x\r\n");
    w->appendStatus("(List import errors: 3)");
    w->appendStatus("Successfully loaded 1 IPs from 2 profiles.\r\n\r\n");
    w->flushStatusView();
    const QString shown = find<QPlainTextEdit>("statusBox")->toPlainText();
    // appendStatus() adds no line end of its own, so the error count and the next message share a
    // line.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(List import errors: 3)Successfully loaded 1 IPs from 2 profiles.\n\n")));
    EXPECT_EQ(shown.count(QStringLiteral("Connection Rejected")), 1000);
    w->clearStatus();
    // Clearing needs a flush as well before the box is read.
    w->flushStatusView();
    EXPECT_EQ(find<QPlainTextEdit>("statusBox")->toPlainText(), QString());
}

// Right-click on a refusal's line: the box's own entries, then the allows for its address
// and its range; a line without an address offers no allow.
TEST_F(Window, TheStatusBoxOffersAllowsForTheLineUnderTheMouse) {
    std::vector<tq::AllowRequest> asked;
    w->setAllowHooks([&](const tq::AllowRequest& r) { asked.push_back(r); },
                     [](std::uint32_t a) { return a == 0x0A010203 ? QStringLiteral("Bad net") : QString(); });
    w->appendStatusLine(QStringLiteral("Loaded 3 ranges."));
    w->appendStatusLine(QStringLiteral("Connection Rejected: 10.1.2.3 Bad net"));
    w->flushStatusView();
    auto* box = find<QPlainTextEdit>("statusBox");
    // Finds the point of a given line by placing a cursor in its block. Each appended line is a
    // block of its own, so block 1 is the rejected connection.
    const auto lineAt = [&](int blockNumber) {
        QTextCursor c(box->document()->findBlockByNumber(blockNumber));
        return box->cursorRect(c).center();
    };
    // Collects only entries that have a submenu, which leaves out the text box's own commands.
    const auto titles = [](const QMenu& menu) {
        QStringList out;
        for (const QAction* a : menu.actions())
            if (a->menu()) out << a->text();
        return out;
    };
    // The first line holds no address, so its menu has no allow entries at all.
    EXPECT_TRUE(titles(*w->statusMenuAt(lineAt(0))).isEmpty());
    const std::unique_ptr<QMenu> menu = w->statusMenuAt(lineAt(1));
    ASSERT_EQ(titles(*menu),
              (QStringList{QStringLiteral("Allow 10.1.2.3"), QStringLiteral("Allow the range \u201cBad net\u201d")}));
    // The range submenu comes last. It belongs to the menu, which is held until the end of the
    // test so that these pointers stay valid.
    QMenu* range = menu->actions().last()->menu();
    QStringList lengths;
    for (QAction* a : range->actions()) lengths << a->text();
    EXPECT_EQ(lengths, (QStringList{QStringLiteral("Allow for 15 minutes"), QStringLiteral("Allow for 1 hour"),
                                    QStringLiteral("Allow until restart"), QStringLiteral("Allow always")}));
    // The second length is one hour, and the request must carry both that length and the
    // whole-range flag.
    range->actions().at(1)->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].address, 0x0A010203u);
    EXPECT_TRUE(asked[0].wholeRange);
    EXPECT_EQ(asked[0].length, tq::AllowLength::Hour);
}

TEST_F(Window, OptionsThenStatusWindowKeepsTheText) {
    // A child counts as visible only when its window is shown, so the checks on the two views need
    // this.
    w->show();
    w->appendStatusText(QStringLiteral("hello\r\n"));
    w->showOptionsPanel();
    EXPECT_FALSE(find<QWidget>("statusView")->isVisible());
    EXPECT_TRUE(find<QWidget>("optionsPanel")->isVisible());
    w->showStatusView();
    EXPECT_TRUE(find<QWidget>("statusView")->isVisible());
    EXPECT_FALSE(find<QWidget>("optionsPanel")->isVisible());
    EXPECT_EQ(w->statusText(), QStringLiteral("hello\r\n"));
}

TEST_F(Window, InitialStateOfTheWindow) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Thornquill v1.99 pr14"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->counterText(i), QStringLiteral("0"));
    EXPECT_EQ(find<QLabel>("rangesStripe")->text(), QStringLiteral(" Ranges"));
    EXPECT_EQ(find<QLabel>("addressesStripe")->palette().color(QPalette::Window), QColor(240, 240, 240));
    EXPECT_FALSE(w->pollTimer().isActive());
    EXPECT_EQ(w->pollTimer().interval(), 1);
    EXPECT_TRUE(w->trayIcon().visible());
    // Building the window adds the icon exactly once and asks nothing else of the tray.
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"add"}));
    EXPECT_EQ(find<QLabel>("blockingPicture")->pixmap().size(), QSize(105, 45));
    // Blocking and the desktop notes are the only two options that are on in a new window.
    for (Option o : allOptions())
        EXPECT_EQ(box(o)->isChecked(), o == Option::Blocking || o == Option::DesktopNotes) << name(o);
    EXPECT_TRUE(passwordBox()->isEnabled());
    EXPECT_EQ(passwordBox()->echoMode(), QLineEdit::Password);
    // The window is not shown in this test, so isVisible() would be false for any child;
    // isVisibleTo() asks whether the frame would appear if it were.
    EXPECT_FALSE(find<QGroupBox>("tweakingFrame")->isVisibleTo(w.get()));
    EXPECT_EQ(find<QSlider>("whitelistBufferSlider")->value(), 9);
    EXPECT_EQ(find<QLabel>("aggressionLabel")->text(), QStringLiteral("90%"));
}

// --- settings file ------------------------------------------------------------------------

TEST_F(Window, NoSettingsFile) {
    w->loadSettings();
    EXPECT_TRUE(QFile::exists(settingsPath()));
    // Loading without a file creates an empty one and leaves the window's values as they were; the
    // lines are written only by the save below.
    EXPECT_EQ(QFile(settingsPath()).size(), 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(box(Option::Blocking)->isChecked());
    EXPECT_EQ(w->pollTimer().interval(), 1);
    w->saveSettings();
    const std::vector<std::string> want{" 0 \r", " 1 \r", " 0 \r", "90%\r", "\r",   " 0 \r", " 0 \r", " 0 \r", " 0 \r",
                                        " 0 \r", " 0 \r", " 0 \r", "\r",    " 0 \r", " 9 \r", " 0 \r", " 0 \r",
                                        " 1 \r", ""};
    EXPECT_EQ(fileLines(), want);
}

TEST_F(Window, RoundTrip) {
    for (Option o : {Option::ConnectionLog, Option::HideOnLaunch, Option::LiveWarnings, Option::AutoUpdate,
                     Option::AllowHttp, Option::LogPorts, Option::ShowChecked, Option::KeepBlocking})
        box(o)->setChecked(true);
    box(Option::Blocking)->setChecked(false);
    box(Option::DesktopNotes)->setChecked(false); // on in a new window: off must be kept
    box(Option::PasswordQuit)->setChecked(true); // brings confirmation along
    find<QSlider>("aggressionSlider")->setValue(55);
    find<QSlider>("whitelistBufferSlider")->setValue(17);
    w->setListVersion(QStringLiteral("2004-03-15a"));
    passwordBox()->setText(QStringLiteral("Pa55 word"));
    w->saveSettings();
    // Kept to compare with a later save by another window, which must write the same lines.
    const tq::SettingsLines first = saved();

    // A new window over the same folder plays a restart, so the values below can only come from
    // the file.
    make();
    w->loadSettings();
    // ConfirmQuit was never set above, yet is expected on, because PasswordQuit brought it along.
    // LaunchMinimized and Autostart were left off, and the other two exceptions were switched off.
    for (Option o : allOptions())
        EXPECT_EQ(box(o)->isChecked(), o != Option::LaunchMinimized && o != Option::Blocking &&
                                           o != Option::Autostart && o != Option::DesktopNotes)
            << name(o);
    EXPECT_EQ(find<QSlider>("aggressionSlider")->value(), 55);
    EXPECT_EQ(find<QLabel>("aggressionLabel")->text(), QStringLiteral("55%"));
    EXPECT_EQ(find<QSlider>("whitelistBufferSlider")->value(), 17);
    EXPECT_EQ(w->listVersion(), QStringLiteral("2004-03-15a"));
    EXPECT_TRUE(passwordBox()->text().isEmpty()); // the box never shows the stored password
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("Pa55 word")));
    EXPECT_FALSE(w->shutdownPasswordMatches(QStringLiteral("pa55 word")));
    w->saveSettings();
    EXPECT_EQ(saved(), first); // the record read is written back unchanged
    EXPECT_EQ(first[12].find("Pa55"), std::string::npos);
}

TEST_F(Window, OneLineFileWithOne) {
    // One character and no line end: the other lines are missing altogether, not merely zero.
    writeSettings("1");
    // Shown first, so that the load has something to hide.
    w->show();
    w->loadSettings();
    EXPECT_FALSE(w->isVisible());
    // Only 1 sets a flag; the notifications' empty line keeps them on.
    for (Option o : allOptions())
        EXPECT_EQ(box(o)->isChecked(), o == Option::LaunchMinimized || o == Option::DesktopNotes) << name(o);
    EXPECT_FALSE(w->blockingPictureOn());
    // A missing percentage reads as 0% and is not raised to the 10% that a negative value gets.
    EXPECT_EQ(find<QLabel>("aggressionLabel")->text(), QStringLiteral("0%"));
    EXPECT_EQ(w->pollTimer().interval(), 2);
    EXPECT_FALSE(passwordBox()->isEnabled());
    // The file still holds its single byte. A save during the load would have written the full set
    // of lines.
    EXPECT_FALSE(QFile(settingsPath()).size() > 1); // nothing saved while applying
}

TEST_F(Window, AggressionBounds) {
    // Values beyond the ends are moved to the nearest end, 100% or 10%, with or without the
    // percent sign in the file.
    const std::pair<const char*, const char*> cases[] = {{"150%", "100%"}, {"-5", "10%"}, {"-5%", "10%"}, {"42%", "42%"}};
    for (const auto& [line, label] : cases) {
        writeSettings(QByteArray(" 0 \r\n 1 \r\n 0 \r\n") + line + "\r\n");
        w->loadSettings();
        EXPECT_EQ(find<QLabel>("aggressionLabel")->text(), QString::fromLatin1(label)) << line;
        // Drops the percent sign from the expected label to get the slider's number, so that the
        // two must agree.
        EXPECT_EQ(find<QSlider>("aggressionSlider")->value(), QString::fromLatin1(label).chopped(1).toInt());
    }
}

TEST_F(Window, PasswordProtectionBringsConfirmation) {
    writeSettings(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 1 \r\n");
    w->loadSettings();
    EXPECT_TRUE(box(Option::PasswordQuit)->isChecked());
    EXPECT_TRUE(box(Option::ConfirmQuit)->isChecked());
    EXPECT_TRUE(passwordBox()->isEnabled());
}

// A file of the sixteen original lines reads as before: keeping the list after quitting
// stays off, and the notifications stay on as a new window has them.
TEST_F(Window, ASixteenLineFileLeavesTheAddedOptionsAsNew) {
    QByteArray file;
    for (int n = 1; n <= 16; ++n) file += n == 4 ? "90%\r\n" : " 0 \r\n";
    writeSettings(file);
    w->loadSettings();
    EXPECT_FALSE(box(Option::ShowChecked)->isChecked());
    EXPECT_FALSE(box(Option::KeepBlocking)->isChecked());
    EXPECT_TRUE(box(Option::DesktopNotes)->isChecked());
}

// Each check box has its own line of the file, read and written there and nowhere else.

TEST_F(Window, EachOptionHasItsOwnLine) {
    const std::pair<Option, int> lines[] = {
        {Option::LaunchMinimized, 1}, {Option::Blocking, 2},      {Option::ConnectionLog, 3},
        {Option::ConfirmQuit, 6},     {Option::HideOnLaunch, 7},  {Option::PasswordQuit, 8},
        {Option::LiveWarnings, 9},    {Option::AutoUpdate, 10},   {Option::Autostart, 11},
        {Option::AllowHttp, 12},      {Option::LogPorts, 14},     {Option::ShowChecked, 16},
        {Option::KeepBlocking, 17},   {Option::DesktopNotes, 18},
    };
    for (const auto& [option, line] : lines) {
        QByteArray file;
        for (int n = 1; n <= 18; ++n) file += n == line ? " 1 \r\n" : n == 4 ? "90%\r\n" : " 0 \r\n";
        // A new window for each option keeps the check marks and the one-time steps of the last
        // round out of this one.
        make();
        writeSettings(file);
        w->loadSettings();
        for (Option o : allOptions()) {
            // Password protection brings confirmation along.
            const bool on = o == option || (option == Option::PasswordQuit && o == Option::ConfirmQuit);
            EXPECT_EQ(box(o)->isChecked(), on) << "line " << line << ": " << name(o);
        }
        // Sets the boxes again before saving, so the written lines are checked against the boxes
        // and not just against what was loaded.
        for (Option o : allOptions()) box(o)->setChecked(o == option);
        w->saveSettings();
        const tq::SettingsLines written = saved();
        for (int n : {1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 14, 16, 17, 18}) {
            const bool on = n == line || (option == Option::PasswordQuit && n == 6);
            EXPECT_EQ(written[static_cast<std::size_t>(n - 1)], on ? " 1 " : " 0 ") << name(option) << " line " << n;
        }
    }
}

TEST_F(Window, WhitelistOutOfRangeIsLeftAlone) {
    writeSettings(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\n\r\n 0 \r\n 31 \r\n 1 \r\n");
    w->loadSettings();
    EXPECT_EQ(find<QSlider>("whitelistBufferSlider")->value(), 9);
    EXPECT_TRUE(box(Option::ShowChecked)->isChecked());
}

TEST_F(Window, LegacyPlainPasswordIsAcceptedOnceAndRewrittenHashed) {
    writeSettings(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 1 \r\n 0 \r\n 1 \r\n 0 \r\n 0 \r\n 0 \r\n 0 \r\nhunter2\r\n 0 \r\n 9 \r\n 0 \r\n");
    w->loadSettings();
    // The plain text must work before any save has turned it into a record.
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("hunter2")));
    EXPECT_FALSE(w->shutdownPasswordMatches(QStringLiteral("Hunter2")));
    w->saveSettings();
    const std::string record = saved()[12];
    EXPECT_TRUE(tq::isHashedPasswordRecord(record)) << record;
    EXPECT_TRUE(tq::passwordMatches("hunter2", record));
    QFile f(settingsPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("hunter2"));
    // Checked again, because the comparison now runs against the record instead of the plain text.
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("hunter2")));
    w->saveSettings();
    EXPECT_EQ(saved()[12], record); // hashed once, not again on every save
}

TEST_F(Window, TypedPasswordIsHashedOncePerText) {
    passwordBox()->setText(QStringLiteral("abc"));
    w->saveSettings();
    const std::string first = saved()[12];
    w->saveSettings();
    // The same text saved twice gives the same record, so the window reuses the first one instead
    // of hashing again.
    EXPECT_EQ(saved()[12], first);
    passwordBox()->setText(QStringLiteral("abcd"));
    w->saveSettings();
    // A changed text must lead to a new record, not to the reuse seen above.
    EXPECT_NE(saved()[12], first);
    EXPECT_TRUE(tq::passwordMatches("abcd", saved()[12]));
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("abcd")));
    passwordBox()->clear(); // emptying the box does not clear the stored password
    // Loading takes the password from the file again, which shows that the record outlived the
    // emptied box.
    w->loadSettings();
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("abcd")));
}

// Making and checking the password record is slow on purpose; it runs off the window
// thread, which goes on running poll ticks (guard passes) meanwhile.
TEST_F(Window, PollTicksRunWhileAPasswordIsHashedOrChecked) {
    // With a tick due every millisecond, even a short stretch of running events leaves a trace in
    // the recorder.
    w->pollTimer().setInterval(1);
    w->pollTimer().start();
    const auto ticks = [&] { return std::count(guard.calls.begin(), guard.calls.end(), std::string("tick")); };
    passwordBox()->setText(QStringLiteral("s3cret"));
    auto before = ticks();
    // The call returns only when the record is finished, so ticks counted across it ran while it
    // was waiting.
    w->saveSettings();
    EXPECT_GT(ticks(), before) << "no tick while the record was made";
    const std::string record = saved()[12];
    EXPECT_TRUE(tq::passwordMatches("s3cret", record));

    // With the box empty, the password to check against comes from the stored record alone.
    passwordBox()->clear();
    w->loadSettings(); // the record from the file is now the password in force
    before = ticks();
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("s3cret")));
    EXPECT_GT(ticks(), before) << "no tick while the entry was checked";
    before = ticks();
    // A wrong entry has to be checked with the same care for the timer as a right one.
    EXPECT_FALSE(w->shutdownPasswordMatches(QStringLiteral("S3cret")));
    EXPECT_GT(ticks(), before);
    w->pollTimer().stop();
}

// A dialog the user opens during a yield of a load runs an event loop of its own, and
// the load cannot go on until it ends: the guard goes on ticking meanwhile.
TEST_F(Window, ADialogOpenedDuringALoadDoesNotStopTheGuard) {
    // Local to the test, so it is handed to the window for the load and taken away again before it
    // goes out of scope.
    tq::RangeTable table;
    std::string list;
    for (int i = 0; i < 60; ++i) list += "Range " + std::to_string(i) + ":10.0.0." + std::to_string(i) + "-10.0.0." + std::to_string(i) + "\r\n";
    QFile file(dir.filePath(QStringLiteral("thornset.p2p")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(list.c_str());
    // Closing writes the buffered text out before the window reads the file.
    file.close();
    w->setTable(&table);
    w->pollTimer().setInterval(1);
    w->pollTimer().start(); // a later load: the timer runs already
    const auto count = [&](const char* what) { return std::count(guard.calls.begin(), guard.calls.end(), std::string(what)); };
    bool dialogShown = false;
    long ticksInDialog = 0, ticksAfterDialog = 0;
    // Plays the user: the timer fires whenever the load lets events run, and its handler opens a
    // dialog the first time it finds the table being filled.
    QTimer user;
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (dialogShown || !w->tableFilling()) return;
        dialogShown = true;
        // Ticks are compared before and after the dialog. Skipped ones carry another text, so the
        // difference counts only passes that really ran.
        const auto before = count("tick");
        QEventLoop dialog; // what a modal dialog runs until the user answers
        // Ends the dialog after 60 ms, room for many ticks of the 1 ms timer. It must be set up
        // before exec(), which does not return until then.
        QTimer::singleShot(60, &dialog, &QEventLoop::quit);
        dialog.exec();
        ticksInDialog = count("tick") - before;
        ticksAfterDialog = count("tick");
    });
    user.start();
    ASSERT_TRUE(w->reloadBlocklist().opened);
    user.stop();
    w->pollTimer().stop();
    w->setTable(nullptr);
    // If the load had never yielded, the dialog would not have opened and the tick counts would
    // prove nothing.
    ASSERT_TRUE(dialogShown);
    EXPECT_GT(ticksInDialog, 0) << "no guard tick while the dialog was open";
    EXPECT_GE(ticksAfterDialog, ticksInDialog);
    // beginLoad() and endLoad() were called equally often, so the guard is not left skipping its
    // ticks.
    EXPECT_EQ(guard.loads, 0);
}

TEST_F(Window, FirstApplicationOnlyHidesAndChecksForUpdatesOnce) {
    int updateChecks = 0;
    std::vector<bool> autostart;
    // Both hooks have to be in place before the first load, since the load is what calls them.
    w->setUpdateCheckHook([&] { ++updateChecks; });
    w->setAutostartHook([&](bool on) { autostart.push_back(on); });
    writeSettings(" 0 \r\n 1 \r\n 0 \r\n90%\r\n\r\n 0 \r\n 1 \r\n 0 \r\n 0 \r\n 1 \r\n 1 \r\n");
    w->loadSettings();
    EXPECT_EQ(updateChecks, 1);
    EXPECT_FALSE(w->isVisible());
    // Hiding at launch takes the tray icon away as well, not just the window.
    EXPECT_FALSE(w->trayIcon().visible());
    EXPECT_EQ(autostart, std::vector<bool>{true});
    w->loadSettings(); // a later reload shows the window again and skips the step
    EXPECT_EQ(updateChecks, 1);
    EXPECT_TRUE(w->isVisible());
    // The reload brings back the window but not the icon.
    EXPECT_FALSE(w->trayIcon().visible());
}

TEST_F(Window, AFailedSaveIsReportedOnce) {
    // The folder does not exist, so the file cannot be created and both saves fail.
    make(true, dir.filePath(QStringLiteral("no/such/folder")));
    w->saveSettings();
    w->saveSettings();
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("Settings could not be saved: "))) << w->statusText().toStdString();
    // Two failures in a row leave one message, so repeated saving does not fill the status box.
    EXPECT_EQ(w->statusText().count(QStringLiteral("Settings could not be saved")), 1);
}

// A full disk, a folder without write permission, a failing sync or close: the old
// settings file stays byte for byte, no temporary file is left, and the status box says
// "Settings could not be saved: " and why.
TEST_F(Window, SaveWriteFaultsKeepTheOldFileAndAreShown) {
    const std::string old = " 0 \r\n 1 \r\n 1 \r\n50%\r\n7\r\n";
    // The faults strike at different stages of a save, and the old file has to survive each of
    // them.
    for (const auto fault : {tqtest::WriteFault::FullDisk, tqtest::WriteFault::ReadOnlyFolder,
                             tqtest::WriteFault::FailingSync, tqtest::WriteFault::FailingClose}) {
        tqtest::FaultFolder folder(fault, {{"TQ2Config.p2p", old}});
        // Some faults cannot be produced on every system or for every user. The loop then goes on
        // with the next one; skipping through the test framework would end the test for the rest.
        if (!folder.ready()) {
            std::cout << "[ SKIPPED  ] " << tqtest::faultName(fault) << ": cannot be set up here\n";
            continue;
        }
        make(true, QString::fromStdString(folder.path().string()), &folder.ops());
        w->saveSettings();
        EXPECT_TRUE(folder.unchanged()) << tqtest::faultName(fault);
        // The text ends at "cannot " because the word after it depends on the step that failed.
        const QString expected = QStringLiteral("Settings could not be saved: cannot ");
        EXPECT_TRUE(w->statusText().startsWith(expected)) << w->statusText().toStdString();
        // The message also has to name the settings file by its full path.
        EXPECT_TRUE(w->statusText().contains(QString::fromStdString(folder.file("TQ2Config.p2p") + ": ")))
            << w->statusText().toStdString();
        // The window holds a pointer to the folder's file operations, so it must be gone before
        // the folder is destroyed at the end of the round.
        w.reset();
    }
}

// The file holds the password record: owner-only, also when it was created empty at
// the first start and when an older, readable file is replaced.
TEST_F(Window, SettingsFileIsOwnerOnly) {
    const std::filesystem::path path(settingsPath().toStdString());
    w->loadSettings();
    EXPECT_EQ(tqtest::fileMode(path), 0600u);
    // Makes the file readable for group and others, so the next save has to set the mode itself
    // and may not carry over that of the file it replaces.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    w->saveSettings();
    EXPECT_EQ(tqtest::fileMode(path), 0600u);
}

// --- option reactions ------------------------------------------------------------------------

TEST_F(Window, BlockingCheckSwitchesThePictureAndSaves) {
    // Clicks go to the controls as mouse events, so the reactions run the way they do for a user.
    w->show();
    click(box(Option::Blocking));
    EXPECT_FALSE(w->blockingPictureOn());
    EXPECT_EQ(saved()[1], " 0 ");
    click(box(Option::Blocking));
    EXPECT_TRUE(w->blockingPictureOn());
    EXPECT_EQ(saved()[1], " 1 ");
}

TEST_F(Window, ShutdownOptionsAreCoupled) {
    w->show();
    w->showOptionsPanel();
    click(box(Option::PasswordQuit));
    EXPECT_TRUE(box(Option::ConfirmQuit)->isChecked());
    EXPECT_TRUE(passwordBox()->isEnabled());
    EXPECT_EQ(saved()[5], " 1 ");
    EXPECT_EQ(saved()[7], " 1 ");
    passwordBox()->setText(QStringLiteral("pw"));
    // Taking confirmation away takes protection with it and locks the password box.
    click(box(Option::ConfirmQuit));
    EXPECT_FALSE(box(Option::PasswordQuit)->isChecked());
    EXPECT_FALSE(passwordBox()->isEnabled());
    EXPECT_EQ(passwordBox()->text(), QStringLiteral("pw")); // the typed password stays
    click(box(Option::ConfirmQuit)); // setting confirmation leaves password protection off
    EXPECT_FALSE(box(Option::PasswordQuit)->isChecked());
    click(box(Option::PasswordQuit));
    EXPECT_TRUE(passwordBox()->isEnabled());
    // The text left in the locked box is in force again once protection is back on.
    EXPECT_TRUE(w->shutdownPasswordMatches(QStringLiteral("pw")));
    click(box(Option::PasswordQuit)); // clearing protection leaves confirmation on
    EXPECT_TRUE(box(Option::ConfirmQuit)->isChecked());
}

TEST_F(Window, PortEightyOptionEmptiesTheCleanBuffer) {
    w->show();
    w->showOptionsPanel();
    click(box(Option::AllowHttp));
    // The click leads to this one call and no other, so the option does not trigger a guard pass
    // by itself.
    EXPECT_EQ(guard.calls, std::vector<std::string>{"clean"});
    EXPECT_EQ(saved()[11], " 1 ");
}

TEST_F(Window, PortNumbersAndAddressReportWaitForTheNextSave) {
    w->show();
    w->showOptionsPanel();
    click(box(Option::LogPorts));
    click(box(Option::ShowChecked));
    // Neither of the two clicks has written a file, unlike those on the other options tried here.
    EXPECT_FALSE(QFile::exists(settingsPath()));
    click(box(Option::ConnectionLog));
    EXPECT_EQ(saved()[13], " 1 ");
    EXPECT_EQ(saved()[15], " 1 ");
}

TEST_F(Window, HiddenFrameShowsOnlyForTheWord) {
    w->show();
    w->showOptionsPanel();
    QGroupBox* tweakingFrame = find<QGroupBox>("tweakingFrame");
    const QString word = QStringLiteral("plinthave");
    passwordBox()->setFocus();
    for (qsizetype i = 0; i < word.size(); ++i) {
        // The word is typed letter by letter, because the frame has to stay hidden for the first
        // eight letters and appear with the ninth.
        QTest::keyClick(passwordBox(), word.at(i).toLatin1());
        EXPECT_EQ(tweakingFrame->isVisible(), i == word.size() - 1) << i;
    }
    // One letter too many hides the frame again: the whole text must equal the word, not merely
    // begin with it.
    QTest::keyClick(passwordBox(), 's');
    EXPECT_FALSE(tweakingFrame->isVisible());
    QTest::keyClick(passwordBox(), Qt::Key_Backspace);
    EXPECT_TRUE(tweakingFrame->isVisible());
    // Case matters, and text set by the program is checked just like typed text.
    passwordBox()->setText(QStringLiteral("Plinthave"));
    EXPECT_FALSE(tweakingFrame->isVisible());
}

TEST_F(Window, AggressionSliderSetsLabelAndPollInterval) {
    find<QSlider>("aggressionSlider")->setValue(35);
    EXPECT_EQ(find<QLabel>("aggressionLabel")->text(), QStringLiteral("35%"));
    // A lower percentage means slower polling: 35% gives 2 ms where the initial 90% gives 1 ms.
    EXPECT_EQ(w->pollTimer().interval(), 2);
    EXPECT_EQ(saved()[3], "35%");
}

TEST_F(Window, PrioritySwitch) {
    w->show();
    w->showOptionsPanel();
    // The caption and the state label both act as the switch, so each is clicked once.
    click(find<QLabel>("priorityCaption"));
    // The label changes although the recorder reports a refusal.
    EXPECT_EQ(find<QLabel>("priorityState")->text(), QStringLiteral("HIGH!!!"));
    click(find<QLabel>("priorityState"));
    EXPECT_EQ(find<QLabel>("priorityState")->text(), QStringLiteral("NORMAL"));
    // Each click raises the window thread before the process class is changed, also on the way
    // back to normal.
    EXPECT_EQ(priority.calls,
              (std::vector<std::string>{"thread highest", "class high", "thread highest", "class normal"}));
    EXPECT_FALSE(QFile::exists(settingsPath())); // not a setting
}

// --- window state, tray, menus --------------------------------------------------------------

TEST_F(Window, MinimisingHidesOnlyWhereTheTrayCanBringItBack) {
    // With a tray icon the minimised window hides; without one it stays visible, since nothing
    // could bring it back.
    for (bool area : {true, false}) {
        make(area);
        w->show();
        w->showMinimized();
        // The change of state reaches the window through the event loop, which has to run before
        // the check.
        QTest::qWait(20);
        EXPECT_EQ(w->isVisible(), !area) << area;
    }
}

TEST_F(Window, LeftDoubleClickOnTheIconRestores) {
    w->show();
    w->hide();
    w->trayIcon().callback(518); // right double click: ignored
    EXPECT_FALSE(w->isVisible());
    // The codes are Windows mouse messages for one left double click: press, release, double
    // click, release. The window has to come back, and not minimised.
    for (std::uint32_t n : {513u, 514u, 515u, 514u}) w->trayIcon().callback(n);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    // A right press followed by its release ends in a request for the tray menu.
    w->trayIcon().callback(516);
    w->trayIcon().callback(517);
    EXPECT_EQ(tray.calls.back(), "sysmenu");
}

TEST_F(Window, ViewLogFlushesAndOpensTheLog) {
    w->viewLog();
    // The order matters here: the pending count is set before the flush is asked for.
    EXPECT_EQ(guard.calls, (std::vector<std::string>{"pending=1", "flush"}));
    // The log is looked for in the program folder and handed to the hook set in make() instead of
    // being opened.
    EXPECT_EQ(opened, QStringList{dir.filePath(QStringLiteral("connlog.txt"))});
}

TEST_F(Window, PollTimerDrivesTheGuard) {
    w->enablePollTimer();
    EXPECT_TRUE(w->pollTimer().isActive());
    // Waiting runs the event loop for 30 ms, enough for the 1 ms timer to fire.
    QTest::qWait(30);
    EXPECT_FALSE(guard.calls.empty());
    EXPECT_EQ(guard.calls.front(), "tick");
}

TEST_F(Window, NoticeWindow) {
    w->showNotice(QStringLiteral("Rejected: 1.2.3.4:80 - a (01-02-2003 @ 04:05:06)\r\n"));
    // The second notice replaces the text of the first instead of being added to it, and its line
    // end is cut off.
    w->showNotice(QStringLiteral("Rejected: 5.6.7.8:81 - b (01-02-2003 @ 04:05:07)\r\n"));
    tq::BlockNotice* f = w->blockNotice();
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Thornquill IP Block Notification"));
    EXPECT_EQ(f->textLabel()->text(), QStringLiteral("Rejected: 5.6.7.8:81 - b (01-02-2003 @ 04:05:07)"));
    const double dpi = f->logicalDpiX();
    // The notice has a fixed size in twips, converted with its own dpi and not with that of the
    // main window.
    EXPECT_EQ(f->size(), QSize(tq::twipsToPixels(4695, dpi), tq::twipsToPixels(870, dpi)));
    EXPECT_EQ(f->findChild<QLabel*>(QStringLiteral("noticePicture"))->pixmap().size(), QSize(41, 41));
}

TEST_F(Window, QuitStepsFlushSaveAndRemoveTheIcon) {
    w->quitSteps();
    // Quitting flushes the log and starts no further guard pass.
    EXPECT_EQ(guard.calls, std::vector<std::string>{"flush"});
    EXPECT_EQ(fileLines().size(), 19u); // eighteen lines and the empty text after the last line end
    EXPECT_EQ(tray.calls.back(), "delete");
}

} // namespace

namespace {

TEST_F(Window, CloseRequestsGoThroughTheHook) {
    bool allow = false;
    int asked = 0;
    // The hook decides whether the window may close, and its answer is read from `allow` at the
    // time of the request.
    w->setCloseRequestHook([&] {
        ++asked;
        return allow;
    });
    w->show();
    // A refused request must leave no trace: the window stays, and nothing is flushed or saved.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(guard.calls.empty());
    EXPECT_FALSE(QFile::exists(settingsPath()));
    allow = true;
    EXPECT_TRUE(w->close());
    // The hook was asked once per request, so the accepted close does not ask a second time.
    EXPECT_EQ(asked, 2);
    // An accepted close goes through the quitting steps itself: the log is flushed and the tray
    // icon removed.
    EXPECT_EQ(guard.calls, std::vector<std::string>{"flush"});
    EXPECT_EQ(tray.calls.back(), "delete");
}

} // namespace
