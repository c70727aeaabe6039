// The main window's commands against a recording fake window: the same table and the same
// steps drive the Qt and the Win32 main windows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/main_menu.h"

namespace {

// Each override appends a short text instead of acting, so comparing the vector checks which steps
// ran, their order and that none ran twice.
struct Recorder final : tq::MainCommandTarget {
    std::vector<std::string> calls;
    void showStatusView() override { calls.emplace_back("status view"); }
    void showOptionsPanel() override { calls.emplace_back("options panel"); }
    void showManager() override { calls.emplace_back("manager"); }
    void importActiveList() override { calls.emplace_back("import active"); }
    void showIpTools() override { calls.emplace_back("ip tools"); }
    void checkForUpdates() override { calls.emplace_back("update check"); }
    void writeConnectionLog() override { calls.emplace_back("write log"); }
    void openConnectionLog() override { calls.emplace_back("open log"); }
    // Keeps the address as well, so the expected calls also cover how it was built.
    void openWebPage(const std::string& address) override { calls.push_back("page " + address); }
    void showHistory() override { calls.emplace_back("history"); }
};

// The + and @ in the account are there to be encoded: the PayPal case expects
// me%2Btq%40maker.test.
const tq::WebAddresses kSites{"http://home.test/", "http://mirror.test/", "http://forum.test/", "https://pay.test/",
                              "me+tq@maker.test"};

TEST(MainMenu, EveryEntryDoesItsSteps) {
    using C = tq::MainCommand;
    struct Case {
        C command;
        std::vector<std::string> calls;
    };
    // An empty list is a check too: MakersForum must call nothing on the window.
    const Case cases[] = {
        {C::StatusWindow, {"status view"}},
        {C::CurrentBlocklist, {"manager", "import active"}},
        {C::ViewLog, {"write log", "open log"}}, // what waits is in the file before it opens
        {C::Options, {"options panel"}},
        {C::Blocklist, {"manager"}},
        {C::IpTools, {"ip tools"}},
        {C::CheckUpdates, {"update check"}},
        {C::Homepage, {"page http://home.test/"}},
        {C::Mirror, {"page http://mirror.test/"}},
        {C::Forum, {"page http://forum.test/"}},
        {C::MakersForum, {}},
        {C::History, {"history"}},
        {C::PayPal,
         {"page https://pay.test/cgi-bin/webscr?cmd=_xclick&business=me%2Btq%40maker.test"
          "&item_name=Thornquill&nonote=1&currency_code=USD&tax=0"}},
    };
    for (const Case& c : cases) {
        Recorder r;
        tq::runMainCommand(c.command, r, kSites);
        EXPECT_EQ(r.calls, c.calls) << static_cast<int>(c.command);
    }
}

TEST(MainMenu, TableHasEachCommandOnceWithDistinctNamesAndAccessKeys) {
    std::set<tq::MainCommand> commands;
    std::set<std::string> names;
    // The menu is part of the key, so one letter may serve in two menus but not twice in the same
    // one.
    std::set<std::pair<int, char>> keys; // access keys within a menu
    for (const tq::MainMenuEntry& e : tq::kMainMenuEntries) {
        // insert reports false in second when the value was already there, which is how a
        // duplicate shows.
        EXPECT_TRUE(commands.insert(e.command).second) << e.name;
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        const std::string caption = e.caption;
        const auto amp = caption.find('&');
        // Captions without an &, or with nothing after it, have no access key to compare, and
        // entries in a submenu are left out.
        if (amp != std::string::npos && amp + 1 < caption.size() && !e.submenu) {
            // Setting bit 0x20 turns an ASCII capital into its small letter, 'H' (0x48) into 'h'
            // (0x68), so keys that differ only in case collide.
            EXPECT_TRUE(keys.insert({static_cast<int>(e.menu), static_cast<char>(caption[amp + 1] | 0x20)}).second)
                << e.name;
        }
    }
    // Relies on History being the last enumerator and on values that count up from 0. A command
    // added after it means changing this line.
    EXPECT_EQ(commands.size(), static_cast<std::size_t>(tq::MainCommand::History) + 1);
}

TEST(MainMenu, PaymentAddressEncodesTheAccountAndDropsTrailingSlashes) {
    tq::WebAddresses sites;
    sites.paypal = "https://pay.test//";
    // The space becomes %20, the slash %2F and each of the two UTF-8 bytes its own escape, while ~
    // may stand as it is.
    sites.paypalAccount = "a b/\xC3\xA9~x";
    EXPECT_EQ(tq::paymentAddress(sites), "https://pay.test/cgi-bin/webscr?cmd=_xclick&business=a%20b%2F%C3%A9~x"
                                         "&item_name=Thornquill&nonote=1&currency_code=USD&tax=0");
}

} // namespace
