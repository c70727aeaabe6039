#pragma once

// Small helpers shared by the fuzz targets. The targets are test code: they may use
// the C library and POSIX directly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace tq::fuzz {

// Stops the run with a message; libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// One file per process in the temporary folder, rewritten for every input and removed
// when the run ends.
inline const std::string& scratchPath(const char* tag) {
    struct Scratch {
        std::string path;
        ~Scratch() { unlink(path.c_str()); }
    };
    static const Scratch scratch{[tag] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = dir && *dir ? dir : "/tmp";
        p += "/tq-fuzz-";
        p += tag;
        p += '-';
        p += std::to_string(static_cast<long>(getpid()));
        p += ".p2p";
        return p;
    }()};
    return scratch.path;
}

// One folder per process, made at first use and removed with what it holds when the run
// ends. On the memory file system when there is one: the service syncs what it saves.
inline const std::string& scratchFolder(const char* tag) {
    struct Scratch {
        std::string path;
        ~Scratch() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Scratch scratch{[tag] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : dir && *dir ? dir : "/tmp";
        p += "/tq-fuzz-";
        p += tag;
        p += "-XXXXXX";
        if (!::mkdtemp(p.data())) fail("cannot make the scratch folder");
        return p;
    }()};
    return scratch.path;
}

inline void writeFile(const std::string& path, const std::vector<std::string_view>& parts) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot create the scratch file");
    for (std::string_view p : parts)
        if (!p.empty() && std::fwrite(p.data(), 1, p.size(), f) != p.size()) fail("cannot write the scratch file");
    if (std::fclose(f) != 0) fail("cannot close the scratch file");
}

// Splits text into lines the way the reader does: CR or LF ends a line, an LF right
// after a CR belongs to the same line end, a last line without an end counts.
inline std::vector<std::string_view> referenceLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
        lines.push_back(text.substr(i, j - i));
        if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
        i = j + 1;
    }
    return lines;
}

// Splits the fuzz input into lines on LF only (for targets that build rows from it).
inline std::vector<std::string_view> splitLf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        lines.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return lines;
}

} // namespace tq::fuzz
