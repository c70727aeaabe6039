#pragma once

#include <QString>

#include <array>
#include <cstddef>

#include "core/atomic_file.h"
#include "core/settings_lines.h"
#include "ui/options.h"
#include "ui/settings_values.h"

namespace tq {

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
