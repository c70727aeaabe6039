/*
 * Drives a tray icon with callback numbers and property changes, and compares the calls it makes
 * with an expected log. One recorder plays the backend, the click timer and the event listener, so
 * calls of all three kinds stand in a single list in the order they came. Property setters change
 * the icon's record at once but reach the backend only while the icon is added. Clicks run through
 * the timer: a release starts or stops it, and its firing gives the single click.
 */
#include "ui/tray_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tq::NotifyIconRecord;
using tq::NotifyMessage;
using tq::TrayIcon;

struct Recorder : tq::TrayBackend, tq::TrayClickTimer, tq::TrayIconEvents {
    std::vector<std::string> log;
    std::vector<NotifyIconRecord> sent;
    // Holds what running() answers, so the icon sees the effect of its own start and stop calls.
    bool timerOn = false;

    // The enum value indexes the names, so the enumerators must keep the order add, modify, delete
    // from 0. The record is stored as a copy, which keeps its state at the time of that call.
    void notifyIcon(NotifyMessage m, const NotifyIconRecord& r) override {
        static const char* names[] = {"ADD", "MODIFY", "DELETE"};
        log.push_back(names[static_cast<int>(m)]);
        sent.push_back(r);
    }
    void trackSysMenu(std::uint32_t window) override { log.push_back("SysMenu " + std::to_string(window)); }
    void start() override { timerOn = true; log.push_back("timer start"); }
    void stop() override { timerOn = false; log.push_back("timer stop"); }
    bool running() const override { return timerOn; }
    void mouseMove() override { log.push_back("MouseMove"); }
    void mouseDown(int b) override { log.push_back("MouseDown " + std::to_string(b)); }
    void mouseUp(int b) override { log.push_back("MouseUp " + std::to_string(b)); }
    void doubleClick(int b) override { log.push_back("DblClick " + std::to_string(b)); }
    void click(int b) override { log.push_back("Click " + std::to_string(b)); }
    void singleClick(int b) override { log.push_back("SingleClick " + std::to_string(b)); }
};

// The two windows differ so that a test can tell which one was used: kOwn goes into the record,
// kHost (22136 in decimal) receives the system menu.
constexpr std::uint32_t kOwn = 0x1234, kHost = 0x5678;

struct Fixture : ::testing::Test {
    // Must stand before icon: the icon holds references to it and may still send a delete from its
    // destructor, so the recorder has to be destroyed last.
    Recorder rec;
    TrayIcon icon{rec, rec, kOwn, kHost};
    Fixture() { icon.setEvents(&rec); }
    // Feeds callback numbers; 0 stands for "the click timer fires" (only when it is running).
    std::vector<std::string> feed(const std::vector<std::uint32_t>& numbers) {
        // The log starts empty, so the result holds this feed's calls alone.
        rec.log.clear();
        for (auto n : numbers) {
            if (n == 0) {
                // A 0 while the timer is stopped is passed over, as a stopped timer cannot fire.
                if (rec.timerOn) icon.clickTimerFired();
            } else {
                icon.callback(n);
            }
        }
        return rec.log;
    }
};

TEST_F(Fixture, RecordIsFilledOnCreation) {
    const NotifyIconRecord& r = icon.record();
    // The record is also read as raw bytes, because its layout counts and not just its field
    // values.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    EXPECT_EQ(r.cbSize, 88u);
    EXPECT_EQ(bytes[0], 88); // little-endian field at offset 0
    EXPECT_EQ(r.hWnd, kOwn);
    EXPECT_EQ(r.uID, 1u);
    EXPECT_EQ(r.uFlags, 7u);
    EXPECT_EQ(r.uCallbackMessage, 512u);
    EXPECT_EQ(r.hIcon, 0u);
    EXPECT_EQ(r.szTip[0], '\0');
    EXPECT_FALSE(icon.visible());
    EXPECT_TRUE(icon.sysMenu());
    EXPECT_EQ(icon.toolTipText(), "");
    EXPECT_TRUE(rec.log.empty());
}

// The tip field holds 64 bytes, the last for the terminator: of 100 characters 63 stay. After
// "short", index 5 is the terminator, and index 6, which held an x before, must be zero too.
TEST_F(Fixture, TipIsCutTo63Characters) {
    const std::string text(100, 'x');
    icon.setToolTipText(text);
    EXPECT_EQ(icon.toolTipText(), text.substr(0, 63));
    EXPECT_EQ(icon.record().szTip[63], '\0');
    icon.setToolTipText("short");
    EXPECT_EQ(icon.toolTipText(), "short");
    EXPECT_EQ(icon.record().szTip[6], '\0'); // the old text leaves nothing behind
}

TEST_F(Fixture, VisibleFollowsWithAddAndDelete) {
    icon.setVisible(false); // never added: nothing sent
    EXPECT_TRUE(rec.log.empty());
    icon.setIcon(7);
    icon.setToolTipText("Thornquill v1.99"); // invisible: only the record changes
    EXPECT_TRUE(rec.log.empty());
    icon.setVisible(true);
    icon.setVisible(true); // added once
    ASSERT_EQ(rec.log, (std::vector<std::string>{"ADD"}));
    // The add carries the icon and tip that were set while the icon was hidden.
    EXPECT_EQ(rec.sent.back().hIcon, 7u);
    EXPECT_STREQ(rec.sent.back().szTip, "Thornquill v1.99");
    icon.setToolTipText("tip");
    icon.setIcon(9);
    icon.setVisible(false);
    icon.setVisible(false);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"ADD", "MODIFY", "MODIFY", "DELETE"}));
}

// The destructor deletes an icon that was added; one that was never shown sends nothing in its
// whole life.
TEST(TrayIcon, DestructionRemovesAnAddedIcon) {
    Recorder rec;
    {
        TrayIcon icon(rec, rec, kOwn, kHost);
        icon.setVisible(true);
    }
    EXPECT_EQ(rec.log, (std::vector<std::string>{"ADD", "DELETE"}));
    rec.log.clear();
    { TrayIcon icon(rec, rec, kOwn, kHost); }
    EXPECT_TRUE(rec.log.empty());
}

TEST(TrayIcon, InADesignerTheIconIsNeverAdded) {
    Recorder rec;
    TrayIcon icon(rec, rec, kOwn, kHost, /*inDesigner=*/true);
    icon.setVisible(true);
    EXPECT_TRUE(rec.log.empty());
}

// The name becomes the test's suffix, so it must be unique and made of letters and digits.
struct Sequence {
    const char* name;
    bool sysMenu;
    std::vector<std::uint32_t> input; // 0: the click timer fires
    std::vector<std::string> events;
};

class ClickSequences : public Fixture, public ::testing::WithParamInterface<Sequence> {};

TEST_P(ClickSequences, GiveTheEventsOfTheTable) {
    icon.setSysMenu(GetParam().sysMenu);
    EXPECT_EQ(feed(GetParam().input), GetParam().events);
}

// A release that finds the timer stopped starts it; one that finds it running stops it. In
// DoubleLeftClick the second 514 therefore ends the wait, the final 0 does nothing and no
// SingleClick follows. With sysMenu on, a right release opens the menu of kHost in place of
// MouseUp and Click.
INSTANTIATE_TEST_SUITE_P(
    TrayIcon, ClickSequences,
    ::testing::Values(
        Sequence{"MouseMove", true, {512}, {"MouseMove"}},
        Sequence{"SingleLeftClick", true, {513, 514, 0},
                 {"MouseDown 1", "MouseUp 1", "Click 1", "timer start", "timer stop", "SingleClick 1"}},
        Sequence{"DoubleLeftClick", true, {513, 514, 515, 514, 0},
                 {"MouseDown 1", "MouseUp 1", "Click 1", "timer start", "DblClick 1", "MouseUp 1", "Click 1",
                  "timer stop"}},
        // The timer is switched, not restarted: a release after it fired starts it again.
        Sequence{"TwoSlowClicks", true, {513, 514, 0, 513, 514, 0},
                 {"MouseDown 1", "MouseUp 1", "Click 1", "timer start", "timer stop", "SingleClick 1", "MouseDown 1",
                  "MouseUp 1", "Click 1", "timer start", "timer stop", "SingleClick 1"}},
        Sequence{"RightClickShowsTheHostsMenu", true, {516, 517}, {"MouseDown 2", "SysMenu 22136"}},
        Sequence{"RightClickWithoutSysMenu", false, {516, 517}, {"MouseDown 2", "MouseUp 2", "Click 2"}},
        Sequence{"RightDoubleClick", true, {518}, {"DblClick 2"}},
        Sequence{"OtherNumbers", true, {0x200 + 9, 1, 1024}, {}}),
    [](const ::testing::TestParamInfo<Sequence>& p) { return std::string(p.param.name); });

// The window passed in is used here, not kHost.
TEST_F(Fixture, ShowSysMenuOfAnotherWindow) {
    icon.showSystemMenu(42);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"SysMenu 42"}));
}

} // namespace
