#pragma once

#include <cstdint>
#include <string>

namespace tq {

// The predefined root keys a key path can name.
enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users, PerformanceData, CurrentConfig, DynData };

// Registry value types, numbered as the registry numbers them.
enum class ValueType : std::uint32_t { String = 1 /* REG_SZ */, Binary = 3 /* REG_BINARY */ };

// The registry calls RegistryWriter needs. Texts are byte strings in the system's code page;
// an empty sub-key path means the root key itself, an empty value name its default value.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    // Creates the key and any missing keys above it; an existing key stays unchanged.
    virtual bool createKey(RootKey root, const std::string& subKey) = 0;
    // Writes one value into an existing key; a missing key is not created (false).
    virtual bool setValue(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                          const std::string& data) = 0;
};

} // namespace tq
