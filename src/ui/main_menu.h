#pragma once

// The main window's menus and what each entry does, for every toolkit: a view builds its
// menus from the table and hands a chosen entry to runMainCommand.

#include <string>
#include <string_view>

namespace tq {

enum class MainCommand {
    StatusWindow, CurrentBlocklist, ViewLog,      // View
    Options, Blocklist, IpTools,                  // Tools
    CheckUpdates, Homepage, Mirror, Forum, MakersForum, PayPal, // Help
    History // View; last, so the commands before it keep their numbers in the Win32 window
};

enum class MainMenu { View, Tools, Help };
inline constexpr const char* kMainMenuCaptions[] = {"&View", "&Tools", "&Help"};

struct MainMenuEntry {
    MainMenu menu;
    const char* submenu; // a submenu of the menu, nullptr when the entry is on the menu itself
    const char* caption; // '&' marks the access key
    const char* name;    // the entry's name, by which tests and scripts find it
    MainCommand command;
    bool separatorBefore;
};

inline constexpr MainMenuEntry kMainMenuEntries[] = {
    {MainMenu::View, nullptr, "&Status Window", "viewStatusWindow", MainCommand::StatusWindow, false},
    {MainMenu::View, nullptr, "&Current Blocklist", "viewCurrentBlocklist", MainCommand::CurrentBlocklist, false},
    // Only where the refusal history is built in (the Win32 build has no SQLite).
    {MainMenu::View, nullptr, "&History", "viewHistory", MainCommand::History, false},
    {MainMenu::View, nullptr, "&View Log", "viewLog", MainCommand::ViewLog, true},
    {MainMenu::Tools, nullptr, "&Options...", "toolsOptions", MainCommand::Options, false},
    {MainMenu::Tools, nullptr, "&Blocklist...", "toolsBlocklist", MainCommand::Blocklist, false},
    {MainMenu::Tools, nullptr, "&IP Tools...", "toolsIpTools", MainCommand::IpTools, true},
    {MainMenu::Help, nullptr, "Check for blocklist updates", "helpCheckUpdates", MainCommand::CheckUpdates, false},
    {MainMenu::Help, "Websites/Forums", "Thornquill Homepage", "helpHomepage", MainCommand::Homepage, false},
    {MainMenu::Help, "Websites/Forums", "Thornquill Homepage (Mirror)", "helpMirror", MainCommand::Mirror, false},
    {MainMenu::Help, "Websites/Forums", "Thornquill Forum", "helpForum", MainCommand::Forum, false},
    {MainMenu::Help, "Websites/Forums", "Maker's Forum", "helpMakersForum", MainCommand::MakersForum, false},
    {MainMenu::Help, "Donations", "PayPal", "helpPayPal", MainCommand::PayPal, false},
};

// The web addresses of the build.
struct WebAddresses {
    std::string homepage;
    std::string mirror;
    std::string forum;
    std::string paypal;        // scheme and host
    std::string paypalAccount;
};

// The payment page: path "/cgi-bin/webscr" and a query naming the account.
std::string paymentAddress(const WebAddresses& sites);

// What the commands need of the window.
class MainCommandTarget {
public:
    virtual ~MainCommandTarget() = default;
    virtual void showStatusView() = 0;
    virtual void showOptionsPanel() = 0;
    virtual void showManager() = 0;
    virtual void importActiveList() = 0; // the manager reads thornset.p2p into its list
    virtual void showIpTools() = 0;
    virtual void checkForUpdates() = 0;
    virtual void writeConnectionLog() = 0; // what waits goes to the log file now
    // connlog.txt of the program folder, with the system's viewer.
    virtual void openConnectionLog() = 0;
    virtual void openWebPage(const std::string& address) = 0;
    // The History window; a window without the refusal history has no such entry.
    virtual void showHistory() {}
};

inline constexpr std::string_view kConnectionLogFileName = "connlog.txt";

void runMainCommand(MainCommand command, MainCommandTarget& target, const WebAddresses& sites);

} // namespace tq
