#pragma once

#include "platform/registry_backend.h"

#include <optional>
#include <string>
#include <string_view>

namespace tq {

class MessageSink;

// A key path split into its root key and the sub-key path below it. No root key: the
// operation that asked does nothing.
struct KeyPath {
    std::optional<RootKey> root;
    std::string subKey;
};

// Registry writes addressed by one text path such as
// "HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run". Texts are byte
// strings in the system's code page. Failures are not reported; only a malformed path
// is shown to the user. Keeps no state between calls.
class RegistryWriter {
public:
    RegistryWriter(RegistryBackend& backend, MessageSink& messages) : backend_(backend), messages_(messages) {}

    // The root key of that exact name (case counts), or none.
    static std::optional<RootKey> rootKeyFromName(std::string_view name);

    // A path that ends with a backslash or does not begin with "HKEY_" is refused with
    // the "Incorrect Format:" message and gives no root key.
    KeyPath splitKeyPath(std::string path);

    void createKey(std::string path);
    // REG_SZ: the text and its terminating zero byte.
    void setStringValue(std::string path, std::string valueName, std::string text);
    // REG_BINARY: one byte per character of the text.
    void setBinaryValue(std::string path, std::string valueName, std::string text);

private:
    RegistryBackend& backend_;
    MessageSink& messages_;
};

} // namespace tq
