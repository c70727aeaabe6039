/*
 * Keeps a small registry in one text file. There is no cache: each operation loads the file into a
 * map keyed by lower-case path, works on that map, and a change saves the complete map again.
 * createKey and load both add keys through keyChain and fillChain, so parents exist before their
 * children. The helpers for names, types and hex come in pairs, one used by save and its inverse
 * by load, and must change together or stored files stop being readable. The observer hears of a
 * value only after it is safely in the file.
 */
#include "app/startup/registry_store.h"

#include "app/startup/xdg_dirs.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace tq {

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr RootKey kRoots[] = {RootKey::ClassesRoot, RootKey::CurrentUser, RootKey::LocalMachine, RootKey::Users,
                              RootKey::PerformanceData, RootKey::CurrentConfig, RootKey::DynData};

// Builds the map keys and compares value names. Only A to Z are folded, so the result does not
// depend on the locale and other bytes pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Must join the parts exactly as keyChain does, because lookups compare this path with the keys
// fillChain stored. An empty sub-key means the root itself, without a trailing backslash.
std::string fullPath(RootKey root, const std::string& subKey) {
    std::string path = rootKeyName(root);
    if (!subKey.empty()) path += '\\' + subKey;
    return path;
}

// The sub-key path and every key above it, top first; none when a part is empty.
std::optional<std::vector<std::string>> keyChain(RootKey root, const std::string& subKey) {
    // For ClassesRoot and "tqdat\shell" the chain is HKEY_CLASSES_ROOT, HKEY_CLASSES_ROOT\tqdat,
    // HKEY_CLASSES_ROOT\tqdat\shell.
    std::vector<std::string> chain{rootKeyName(root)};
    if (subKey.empty()) return chain;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = subKey.find('\\', start);
        const std::size_t stop = end == std::string::npos ? subKey.size() : end;
        // Catches a leading, doubled or trailing backslash; the last shows up as an empty part at
        // the end of the text.
        if (stop == start) return std::nullopt;
        chain.push_back(chain.back() + '\\' + subKey.substr(start, stop - start));
        if (end == std::string::npos) return chain;
        start = end + 1;
    }
}

// The spelling of a new key below an existing one: the parent as it is stored, then the
// new part as given.
template <class Keys>
bool fillChain(Keys& keys, const std::vector<std::string>& chain) {
    bool changed = false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // operator[] creates a missing entry with an empty path, and that empty path marks it as
        // new. References into a std::map survive insertions, so k stays valid below.
        auto& k = keys[lower(chain[i])];
        if (!k.path.empty()) continue;
        // The part cut from the chain starts with its backslash. With "HKEY_CLASSES_ROOT\tqdat"
        // stored, a request for "HKEY_CLASSES_ROOT\TQDAT\Shell" is kept as
        // "HKEY_CLASSES_ROOT\tqdat\Shell".
        k.path = i == 0 ? chain[0] : keys[lower(chain[i - 1])].path + chain[i].substr(chain[i - 1].size());
        changed = true;
    }
    return changed;
}

const char kHex[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Escaping quotes, brackets and the equals sign lets load find the delimiters by plain searching.
// "URL Protocol" becomes "URL%20Protocol"; backslashes stay readable.
std::string escapeName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // char may be signed, and a negative value would fail the range test and index outside the
        // digit table.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7e || c == '%' || c == '"' || c == '[' || c == ']' || c == '=') {
            out += '%';
            out += kHexUpper[b >> 4];
            out += kHexUpper[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts digits in either case and fails on a broken escape, so that load skips the line instead
// of keeping a damaged name.
std::optional<std::string> unescapeName(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the percent sign: "%41" passes with i + 2 = 2 and size 3,
        // "%4" does not.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Empty input is valid and gives empty data; an odd length or a character that is no hex digit
// gives nullopt.
std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string typeName(std::uint32_t type) {
    if (type == static_cast<std::uint32_t>(ValueType::String)) return "REG_SZ";
    if (type == static_cast<std::uint32_t>(ValueType::Binary)) return "REG_BINARY";
    return std::to_string(type);
}

std::optional<std::uint32_t> typeFromName(std::string_view text) {
    if (text == "REG_SZ") return static_cast<std::uint32_t>(ValueType::String);
    if (text == "REG_BINARY") return static_cast<std::uint32_t>(ValueType::Binary);
    // The largest 32-bit number, 4294967295, has ten digits. The length limit also keeps the
    // 64-bit sum below from overflowing before the range check.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

} // namespace

const char* rootKeyName(RootKey root) {
    switch (root) {
    case RootKey::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RootKey::CurrentUser: return "HKEY_CURRENT_USER";
    case RootKey::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RootKey::Users: return "HKEY_USERS";
    case RootKey::PerformanceData: return "HKEY_PERFORMANCE_DATA";
    case RootKey::CurrentConfig: return "HKEY_CURRENT_CONFIG";
    case RootKey::DynData: return "HKEY_DYN_DATA";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

QString RegistryStore::defaultFilePath() {
    return QDir(xdgConfigHome()).filePath(QStringLiteral("thornquill/registry.txt"));
}

// Reads leniently: a line that does not parse is skipped and the rest still counts. Skipped lines
// and hand-written comments are not kept in the map, so the next save drops them.
RegistryStore::Keys RegistryStore::load() const {
    Keys keys;
    // Present from the start, as on a fresh profile: the root keys and the Run key.
    for (const RootKey r : kRoots) fillChain(keys, *keyChain(r, {}));
    fillChain(keys, *keyChain(RootKey::CurrentUser, std::string(kRunKey)));

    QFile file(path_);
    // With no file yet, the seeded keys are the complete store.
    if (!file.open(QIODevice::ReadOnly)) return keys;
    const QByteArray all = file.readAll();
    // The key that value lines belong to. Map entries do not move, so the pointer stays valid
    // while later headers add keys.
    Key* current = nullptr;
    for (const QByteArray& raw : all.split('\n')) {
        std::string_view line(raw.constData(), static_cast<std::size_t>(raw.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            // Cleared before the header is checked, so values under a rejected header are dropped
            // and not added to the previous key.
            current = nullptr;
            const auto name = unescapeName(line.substr(1, line.size() - 2));
            if (!name) continue;
            const auto slash = name->find('\\');
            // Root names must match in exact case here, unlike the sub-key path, which is folded
            // for lookup.
            const auto root = [&]() -> std::optional<RootKey> {
                const std::string rootName = name->substr(0, slash);
                for (const RootKey r : kRoots)
                    if (rootName == rootKeyName(r)) return r;
                return std::nullopt;
            }();
            if (!root) continue;
            const auto chain = keyChain(*root, slash == std::string::npos ? std::string() : name->substr(slash + 1));
            if (!chain) continue;
            fillChain(keys, *chain);
            current = &keys[lower(*name)];
            continue;
        }
        if (!current || line.front() != '"') continue;
        const auto close = line.find('"', 1);
        // The equals sign must directly follow the closing quote. In
        // "EditFlags"=REG_BINARY:02000000 the type lies between it and the colon, and the data
        // after the colon.
        if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=') continue;
        const auto colon = line.find(':', close + 2);
        if (colon == std::string_view::npos) continue;
        const auto name = unescapeName(line.substr(1, close - 1));
        const auto type = typeFromName(line.substr(close + 2, colon - close - 2));
        const auto data = unhex(line.substr(colon + 1));
        if (!name || !type || !data) continue;
        // When a name occurs twice under one key, the later line wins but keeps the first one's
        // position and spelling.
        bool replaced = false;
        for (Value& v : current->values)
            if (lower(v.name) == lower(*name)) {
                v.type = *type;
                v.data = *data;
                replaced = true;
            }
        if (!replaced) current->values.push_back({*name, *type, *data});
    }
    return keys;
}

// The map order puts a parent ahead of its sub-keys, since its path is a prefix of theirs.
bool RegistryStore::save(const Keys& keys) const {
    std::string out =
        "; Thornquill registry store: the keys and values this program writes, kept as the\n"
        "; Windows registry keeps them. [key path], then \"value name\"=TYPE:data in hex.\n";
    for (const auto& [folded, key] : keys) {
        out += '[' + escapeName(key.path) + "]\n";
        for (const Value& v : key.values) {
            out += '"' + escapeName(v.name) + "\"=" + typeName(v.type) + ':';
            for (const char c : v.data) {
                const auto b = static_cast<unsigned char>(c);
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
            out += '\n';
        }
    }
    // Owner-only: the store holds what the user's session starts and opens.
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) return false;
    return writeFileAtomically(files_ ? *files_ : platform::systemFileOps(), QFile::encodeName(path_).toStdString(), out,
                               {.ownerOnly = true});
}

// Missing parents are created too. A key that already exists counts as success and the file is not
// rewritten.
bool RegistryStore::createKey(RootKey root, const std::string& subKey) {
    const auto chain = keyChain(root, subKey);
    if (!chain) return false;
    Keys keys = load();
    return !fillChain(keys, *chain) || save(keys);
}

// Does not create the key: without an earlier createKey it returns false and stores nothing. Only
// the root keys and the Run key are there from the start.
bool RegistryStore::setValue(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                             const std::string& data) {
    Keys keys = load();
    const auto it = keys.find(lower(fullPath(root, subKey)));
    if (it == keys.end()) return false;
    bool replaced = false;
    for (Value& v : it->second.values)
        if (lower(v.name) == lower(valueName)) {
            // The name is left alone, so the value keeps its first spelling.
            v.type = static_cast<std::uint32_t>(type);
            v.data = data;
            replaced = true;
        }
    if (!replaced) it->second.values.push_back({valueName, static_cast<std::uint32_t>(type), data});
    if (!save(keys)) return false;
    // The observer gets the caller's spelling, not the stored one, and therefore has to compare
    // names without regard to case. It is also told when the value is unchanged, which rewrites
    // the desktop files.
    if (observer_) observer_->valueWritten(root, subKey, valueName, type, data);
    return true;
}

bool RegistryStore::keyExists(RootKey root, const std::string& subKey) const {
    return load().contains(lower(fullPath(root, subKey)));
}

std::optional<RegistryStore::Value> RegistryStore::value(RootKey root, const std::string& subKey,
                                                         const std::string& valueName) const {
    const Keys keys = load();
    const auto it = keys.find(lower(fullPath(root, subKey)));
    if (it == keys.end()) return std::nullopt;
    for (const Value& v : it->second.values)
        if (lower(v.name) == lower(valueName)) return v;
    return std::nullopt;
}

} // namespace tq
