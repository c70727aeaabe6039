#pragma once

#include "platform/registry_backend.h"

#include <QStringList>

#include <memory>

namespace tq {

// The registry of this system: the real one on Windows; elsewhere our own store with
// its desktop bridge, under $XDG_CONFIG_HOME and $XDG_DATA_HOME as they are at the call.
// `launchArguments` go after the program in the desktop entries the bridge writes
// (the autostart entry and the link handler), so a start from them finds the same
// program folder; Windows keeps the values as they are.
std::unique_ptr<RegistryBackend> makeSystemRegistry(const QStringList& launchArguments = {});

// The launch arguments for a program running on `programFolder`: none when that is the
// folder it would pick by itself (`defaultFolder`), else "--program-folder" and the folder.
QStringList launchArgumentsFor(const QString& programFolder, const QString& defaultFolder);

} // namespace tq
