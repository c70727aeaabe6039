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

// The settings file is read and written by position: which line (1-based) holds what.
// The second column names the control each value had in the program's first layout.
namespace settings_line {
inline constexpr int kLaunchMinimized = 1;  // Check1
inline constexpr int kBlocking = 2;         // Check2
inline constexpr int kConnectionLog = 3;    // Check3
inline constexpr int kAggression = 4;       // Slider1 through Label2: the number and "%"
inline constexpr int kListVersion = 5;      // tquv: the version of the last list received
inline constexpr int kConfirmQuit = 6;      // Check4
inline constexpr int kHideOnLaunch = 7;     // Check5
inline constexpr int kPasswordQuit = 8;     // Check6
inline constexpr int kLiveWarnings = 9;     // Check7
inline constexpr int kAutoUpdate = 10;      // Check8
inline constexpr int kAutostart = 11;       // Check9
inline constexpr int kAllowHttp = 12;       // Check10
inline constexpr int kPassword = 13;        // Text1: the password record
inline constexpr int kLogPorts = 14;        // Check11
inline constexpr int kWhitelistBuffer = 15; // Slider2
inline constexpr int kShowChecked = 16;     // Check12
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
