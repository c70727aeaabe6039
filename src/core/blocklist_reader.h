#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/range_line.h"

namespace tq {

// Reads a blocklist file line by line in large chunks, without a string per line.
// A CR ends a line; an LF right after it belongs to the line end; a lone LF is an
// ordinary character. A last line without a line end is read like any other.
// A read error ends the list like the end of the file.
class BlocklistReader {
public:
    BlocklistReader() = default;
    ~BlocklistReader();
    BlocklistReader(const BlocklistReader&) = delete;
    BlocklistReader& operator=(const BlocklistReader&) = delete;

    bool open(const std::filesystem::path& path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // Size of the open file in bytes (0 when unknown).
    std::size_t fileSize() const { return fileSize_; }

    // Next line without its line end; false when the file has ended. The view is
    // valid until the next call.
    bool nextLine(std::string_view& line);

private:
    bool refill();

    std::FILE* file_ = nullptr;
    std::size_t fileSize_ = 0;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool skipLf_ = false;
};

} // namespace tq
