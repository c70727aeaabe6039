#pragma once

#include <cstdio>
#include <filesystem>

namespace tq {

// fopen for a path in the system's own form: wide on Windows, so no name is lost to
// the code page there.
inline std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wideMode;
    for (const char* m = mode; *m; ++m) wideMode.push_back(static_cast<wchar_t>(*m));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

} // namespace tq
