#pragma once

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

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

// A file's bytes (at most maxBytes of them); false when it cannot be opened or read.
inline bool readWholeFile(const std::filesystem::path& file, std::string& out,
                          std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) {
    out.clear();
    std::FILE* f = openFile(file, "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::size_t n = 0;
    while (out.size() < maxBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (out.size() > maxBytes) out.resize(maxBytes);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

} // namespace tq
