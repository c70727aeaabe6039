#pragma once

#include <QString>

#include "core/atomic_file.h"

#include <array>
#include <string>
#include <string_view>

namespace tq {

inline constexpr int kSettingsLineCount = 16;
using SettingsLines = std::array<std::string, kSettingsLineCount>;

QString settingsFileName();   // "TQ2Config.p2p"

// The number at the start of a line after any blanks: an optional sign and the digits
// that follow; whatever comes after is ignored ("150%" reads 150, " 1 " reads 1, "" reads 0).
long long leadingNumber(std::string_view line);

// A flag or integer line: the number with one blank before and one after (" 1 ").
std::string numberLine(long long value);

// Line 4 bounds: above 100 becomes 100, below 0 becomes 10.
int boundAggression(long long value);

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
