#pragma once

#include <QString>

#include <array>
#include <cstddef>

#include "core/atomic_file.h"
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
};
inline constexpr std::size_t kOptionCount = 12;

// The settings file is read and written by position: which line (1-based) holds what,
// with the caption of the control that shows it.
namespace settings_line {
inline constexpr int kLaunchMinimized = 1;  // "Launch Minimized"
inline constexpr int kBlocking = 2;         // "Block banned IPs."
inline constexpr int kConnectionLog = 3;    // "Connection Log"
inline constexpr int kAggression = 4;       // the hidden aggression slider's label: the number and "%"
inline constexpr int kListVersion = 5;      // the version of the last list received (no control)
inline constexpr int kConfirmQuit = 6;      // "Confirmation Pop-up Window When Shutting Down"
inline constexpr int kHideOnLaunch = 7;     // "Hide On Launch"
inline constexpr int kPasswordQuit = 8;     // "Password Protected Shutdown ---------->"
inline constexpr int kLiveWarnings = 9;     // "Live Warnings"
inline constexpr int kAutoUpdate = 10;      // "Auto-Update "
inline constexpr int kAutostart = 11;       // launch automatically when the user logs in
inline constexpr int kAllowHttp = 12;       // "Allow All Connections To Destination Port 80"
inline constexpr int kPassword = 13;        // the password record (the password box)
inline constexpr int kLogPorts = 14;        // "Include Port Numbers On Connection Log"
inline constexpr int kWhitelistBuffer = 15; // "Whitelist Buffer"
inline constexpr int kShowChecked = 16;     // "Show IPs Checked In Status Window"
} // namespace settings_line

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
}};

QString settingsFileName();   // "TQ2Config.p2p"

struct SettingsFileRead {
    bool empty = true;       // no file (it is then created) or a file of zero bytes
    SettingsLines lines;     // lines beyond the end of the file are empty
};

// Reads up to sixteen lines (CR LF or LF ends) and closes the file; creates an empty,
// owner-only file when there is none.
SettingsFileRead readSettingsFile(FileOps& files, const QString& path);

// Writes the sixteen lines, each ended by CR LF, through a temporary file that is synced
// to disk and replaces the old one only when everything was written; owner-only, as it
// holds the password record. On failure returns false and the reason; the old file is
// then unchanged.
bool writeSettingsFile(FileOps& files, const QString& path, const SettingsLines& lines, QString* error);

} // namespace tq
