#pragma once

// The main window's options, toolkit-free: which there are and which settings line
// holds each. Every view (Qt, Win32) shows them; the logic reads and writes them here.

#include <array>
#include <string_view>
#include <cstddef>

#include "core/settings_lines.h"

namespace tq {

// The options the panel shows as check boxes.
enum class Option {
    LaunchMinimized,
    Blocking,
    ConnectionLog,
    ConfirmQuit,
    HideOnLaunch,
    PasswordQuit,
    LiveWarnings,
    AutoUpdate,
    Autostart,
    AllowHttp,
    LogPorts,
    ShowChecked,
    KeepBlocking, // the kernel keeps the list after the program ends
    DesktopNotes, // a desktop notification for the first block of a new range or process
};
inline constexpr std::size_t kOptionCount = 14;

// Typed into the password box, it shows the options panel's tweaking frame.
inline constexpr std::string_view kTweakingWord = "plinthave";


struct OptionLine {
    Option option;
    int line;
};
// The check-box options and their lines, in the order the file holds them.
inline constexpr std::array<OptionLine, kOptionCount> kOptionLines{{
    {Option::LaunchMinimized, settings_line::kLaunchMinimized},
    {Option::Blocking, settings_line::kBlocking},
    {Option::ConnectionLog, settings_line::kConnectionLog},
    {Option::ConfirmQuit, settings_line::kConfirmQuit},
    {Option::HideOnLaunch, settings_line::kHideOnLaunch},
    {Option::PasswordQuit, settings_line::kPasswordQuit},
    {Option::LiveWarnings, settings_line::kLiveWarnings},
    {Option::AutoUpdate, settings_line::kAutoUpdate},
    {Option::Autostart, settings_line::kAutostart},
    {Option::AllowHttp, settings_line::kAllowHttp},
    {Option::LogPorts, settings_line::kLogPorts},
    {Option::ShowChecked, settings_line::kShowChecked},
    {Option::KeepBlocking, settings_line::kKeepBlocking},
    {Option::DesktopNotes, settings_line::kDesktopNotes},
}};

// On unless the user turns them off: a file written before these options existed has no
// line for them, and an empty line keeps the option as it was.
inline constexpr std::array<Option, 1> kOptionsOnByDefault{Option::DesktopNotes};

} // namespace tq
