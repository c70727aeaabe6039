#pragma once

#include <memory>

#include "platform/registry_backend.h"

namespace tq::platform {

// The real Windows registry (the A calls, texts in the system's code page).
std::unique_ptr<RegistryBackend> makeWindowsRegistry();

} // namespace tq::platform
