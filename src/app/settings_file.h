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
    KeepBlocking, // the kernel keeps the list after the program ends
};
inline constexpr std::size_t kOptionCount = 13;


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
