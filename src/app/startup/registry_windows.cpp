// The real registry. Compiled on Windows only.
#include "app/startup/registry_system.h"

#include "platform/windows/windows_registry.h"

namespace tq {

std::unique_ptr<RegistryBackend> makeSystemRegistry(const QStringList&) { return platform::makeWindowsRegistry(); }

} // namespace tq
