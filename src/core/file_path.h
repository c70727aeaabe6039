#pragma once

#include <filesystem>
#include <string_view>

namespace tq {

// A path given in the file calls' own form (UTF-8 on Windows, the system's bytes
// elsewhere) as a filesystem path.
inline std::filesystem::path filePath(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

} // namespace tq
