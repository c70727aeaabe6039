/*
 * Translates full textual key paths into the root and sub-key form the backend takes. The three
 * write methods all go through splitKeyPath and do nothing when it yields no root. Backend results
 * are not passed on, so callers cannot tell whether a write succeeded.
 */
#include "app/startup/registry_writer.h"

#include "app/startup/message_sink.h"

#include <QString>

#include <array>
#include <utility>

namespace tq {

namespace {

constexpr std::array<std::pair<std::string_view, RootKey>, 7> kRootNames{{
    {"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},
    {"HKEY_CURRENT_USER", RootKey::CurrentUser},
    {"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
    {"HKEY_USERS", RootKey::Users},
    {"HKEY_PERFORMANCE_DATA", RootKey::PerformanceData},
    {"HKEY_CURRENT_CONFIG", RootKey::CurrentConfig},
    {"HKEY_DYN_DATA", RootKey::DynData},
}};

} // namespace

// The match is exact, including letter case.
std::optional<RootKey> RegistryWriter::rootKeyFromName(std::string_view name) {
    for (const auto& [text, key] : kRootNames)
        if (text == name) return key;
    return std::nullopt;
}

KeyPath RegistryWriter::splitKeyPath(std::string path) {
    // A malformed path is shown to the user, and the empty result makes the caller skip its write.
    if (!path.starts_with("HKEY_") || path.ends_with('\\')) {
        messages_.showMessage(programTitle(), QStringLiteral("Incorrect Format:\n\n") +
                                                  QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
        return {};
    }
    const auto slash = path.find('\\');
    // A bare root name has an empty sub-key. "HKEY_CURRENT_USER\Software" splits into CurrentUser
    // and "Software"; an unknown HKEY_ name gives no root and no message.
    if (slash == std::string::npos) return {rootKeyFromName(path), {}};
    return {rootKeyFromName(std::string_view(path).substr(0, slash)), path.substr(slash + 1)};
}

void RegistryWriter::createKey(std::string path) {
    const KeyPath key = splitKeyPath(std::move(path));
    if (key.root) backend_.createKey(*key.root, key.subKey);
}

void RegistryWriter::setStringValue(std::string path, std::string valueName, std::string text) {
    const KeyPath key = splitKeyPath(std::move(path));
    if (!key.root) return;
    // REG_SZ data includes its terminating zero, so an empty text is stored as one byte.
    text.push_back('\0');
    backend_.setValue(*key.root, key.subKey, valueName, ValueType::String, text);
}

void RegistryWriter::setBinaryValue(std::string path, std::string valueName, std::string text) {
    const KeyPath key = splitKeyPath(std::move(path));
    if (!key.root) return;
    backend_.setValue(*key.root, key.subKey, valueName, ValueType::Binary, text);
}

} // namespace tq
