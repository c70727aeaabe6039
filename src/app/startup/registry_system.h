#pragma once

#include "app/startup/registry_backend.h"

#include <memory>

namespace tq {

// The registry of this system: the real one on Windows; elsewhere our own store with
// its desktop bridge, under $XDG_CONFIG_HOME and $XDG_DATA_HOME as they are at the call.
std::unique_ptr<RegistryBackend> makeSystemRegistry();

} // namespace tq
