#pragma once

// The main window's settings as values, toolkit-free: read from and written to the
// settings file's lines by the rules every view shares, so a Qt window and a Win32
// window read the same file the same way.

#include <array>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/settings_lines.h"
#include "ui/options.h"

namespace tq {

inline constexpr std::string_view kSettingsFileName = "TQ2Config.p2p";

struct SettingsValues {
    std::array<bool, kOptionCount> options{};
    int aggression = 90;      // percent
    int whitelistBuffer = 9;  // 0..30
    std::string listVersion;  // the version of the last list received (system text)
    std::string password;     // the password line as stored: a record, or a legacy plain text

    bool on(Option o) const { return options[static_cast<std::size_t>(o)]; }
    void set(Option o, bool value) { options[static_cast<std::size_t>(o)] = value; }
};

// A new window's values: blocking and desktop notifications on, everything else off.
SettingsValues defaultSettingsValues();

// The file's lines onto `values`, as the window reads them: only 1 sets a flag (an option
// on by default keeps its value when its line is empty), the aggression is bounded, a
// whitelist buffer outside 0..30 leaves the one before, and a password-protected shutdown
// asks for confirmation too.
void applySettingsLines(const SettingsLines& lines, SettingsValues& values);

// A check box the user (or the program) switched: the coupled shutdown options follow
// (no confirmation, no password; a password asks for confirmation too).
void applyOptionChange(SettingsValues& values, Option option, bool on);

// The status box holds at most this many characters; the text that would pass it
// empties the box instead.
inline constexpr int kStatusTextLimit = 50000;

// The lines the window writes for `values` (the aggression as "N%").
SettingsLines settingsLinesOf(const SettingsValues& values);

struct SettingsRead {
    bool empty = true;   // no file (it is then created, owner-only) or a file of zero bytes
    SettingsLines lines; // lines beyond the end of the file are empty
};

// `path` in the file calls' own form (UTF-8 on Windows).
SettingsRead readSettingsLines(FileOps& files, const std::string& path);
// Written whole or not at all, owner-only; false with the reason.
bool writeSettingsLines(FileOps& files, const std::string& path, const SettingsLines& lines, std::string* error);

} // namespace tq
