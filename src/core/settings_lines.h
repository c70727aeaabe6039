#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tq {

// The settings file's text: sixteen lines, one option each, and the options added since
// after them (a reader of the sixteen ignores what follows, so older files and older
// programs still read).
inline constexpr int kSettingsLineCount = 18;
using SettingsLines = std::array<std::string, kSettingsLineCount>;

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
inline constexpr int kKeepBlocking = 17;    // "Keep blocking after Thornquill closes"
inline constexpr int kDesktopNotes = 18;    // "Desktop notifications for new blocks"
} // namespace settings_line

// The first kSettingsLineCount lines of the file's bytes; a line ends at LF, and a CR at its
// end is dropped. Lines the file does not reach are empty; anything after the last is ignored.
SettingsLines splitSettingsLines(std::string_view data);

// The number at the start of a line after any blanks: an optional sign and the digits
// that follow; whatever comes after is ignored ("150%" reads 150, " 1 " reads 1, "" reads 0).
// A longer number than an int holds reads as the largest int (with its sign).
long long leadingNumber(std::string_view line);

// A flag or integer line: the number with one blank before and one after (" 1 ").
std::string numberLine(long long value);

// Line 4 bounds: above 100 becomes 100, below 0 becomes 10.
int boundAggression(long long value);

} // namespace tq
