/*
 * Creates registry keys and writes values through the Win32 A calls. Each method opens its own key
 * handle and closes it before returning, so nothing is held between calls. Since setValue only
 * opens existing keys, createKey must have made the key first.
 */
#include "platform/windows/windows_registry.h"

#include <windows.h>

namespace tq::platform {

namespace {

HKEY rootHandle(RootKey root) {
    switch (root) {
    case RootKey::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RootKey::CurrentUser: return HKEY_CURRENT_USER;
    case RootKey::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RootKey::Users: return HKEY_USERS;
    case RootKey::PerformanceData: return HKEY_PERFORMANCE_DATA;
    case RootKey::CurrentConfig: return HKEY_CURRENT_CONFIG;
    case RootKey::DynData: return HKEY_DYN_DATA;
    }
    // Reached only by a value outside the enumerators.
    return nullptr;
}

class WindowsRegistry final : public RegistryBackend {
public:
    bool createKey(RootKey root, const std::string& subKey) override {
        HKEY key = nullptr;
        if (RegCreateKeyA(rootHandle(root), subKey.c_str(), &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    bool setValue(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                  const std::string& data) override {
        HKEY key = nullptr;
        if (RegOpenKeyExA(rootHandle(root), subKey.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
        // The result is kept until the key is closed, so a failed write doesn't leak the handle.
        // The length comes from data.size(), so zero bytes inside Binary data don't cut it short.
        const LONG result =
            RegSetValueExA(key, valueName.empty() ? nullptr : valueName.c_str(), 0, static_cast<DWORD>(type),
                           reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }
};

} // namespace

std::unique_ptr<RegistryBackend> makeWindowsRegistry() { return std::make_unique<WindowsRegistry>(); }

} // namespace tq::platform
