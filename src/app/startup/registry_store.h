#pragma once

#include "platform/registry_backend.h"
#include "core/atomic_file.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq {

// Told after a value has been stored, so that the desktop can be made to do what the
// value does on Windows.
class RegistryObserver {
public:
    virtual ~RegistryObserver() = default;
    virtual void valueWritten(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                              const std::string& data) = 0;
};

// A registry of our own for systems that have none: keys, value names, types and data
// kept exactly as written, in one owner-only text file that every write replaces atomically.
// Names match without regard to ASCII letter case, as in the registry, and keep the
// spelling they were first written with. Like a fresh user profile it starts with the
// root keys and the current user's Run key present.
//
// File layout (UTF-8 or the system's 8-bit text, LF line ends):
//   ; comment lines and empty lines are skipped
//   [HKEY_CLASSES_ROOT\tqdat]                a key: root name, backslash, sub-key path
//   ""=REG_SZ:55524c3a00                     its default value
//   "EditFlags"=REG_BINARY:02000000          a named value
// Names escape every byte outside "!" .. "~" and the characters % " [ ] = as %XX
// (two upper-case hex digits). Data are the exact bytes in lower-case hex: a REG_SZ
// carries its terminating zero byte. A type other than REG_SZ and REG_BINARY is
// written as its decimal number.
class RegistryStore final : public RegistryBackend {
public:
    struct Value {
        std::string name;
        std::uint32_t type = 0;
        std::string data;
    };

    // files: how the store file is written; none: the system's.
    explicit RegistryStore(QString filePath, RegistryObserver* observer = nullptr, FileOps* files = nullptr)
        : path_(std::move(filePath)), observer_(observer), files_(files) {}

    bool createKey(RootKey root, const std::string& subKey) override;
    bool setValue(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                  const std::string& data) override;

    bool keyExists(RootKey root, const std::string& subKey) const;
    std::optional<Value> value(RootKey root, const std::string& subKey, const std::string& valueName) const;

    const QString& filePath() const { return path_; }
    // $XDG_CONFIG_HOME/thornquill/registry.txt
    static QString defaultFilePath();

private:
    struct Key {
        std::string path;   // as first written, root name included
        std::vector<Value> values;
    };
    using Keys = std::map<std::string, Key>;   // by the path in lower case

    Keys load() const;
    bool save(const Keys& keys) const;

    QString path_;
    RegistryObserver* observer_;
    FileOps* files_;
};

const char* rootKeyName(RootKey root);

} // namespace tq
