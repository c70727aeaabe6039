#include "core/blocklist_reader.h"

#include <cstring>

namespace tq {

namespace {
constexpr std::size_t kChunk = 1u << 20;
}

BlocklistReader::~BlocklistReader() { close(); }

bool BlocklistReader::open(const std::filesystem::path& path) {
    close();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        close();
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    fileSize_ = ec ? 0 : static_cast<std::size_t>(size);
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buf_.resize(kChunk);
    pos_ = len_ = 0;
    eof_ = false;
    skipLf_ = false;
    return true;
}

void BlocklistReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    fileSize_ = 0;
}

bool BlocklistReader::refill() {
    if (eof_ || file_ == nullptr) return false;
    // Keep the unfinished line at the front; grow only for a line longer than the buffer.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
    const std::size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, file_);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    len_ += got;
    return true;
}

bool BlocklistReader::nextLine(std::string_view& line) {
    if (file_ == nullptr) return false;
    for (;;) {
        if (skipLf_ && pos_ < len_) {
            if (buf_[pos_] == '\n') ++pos_;
            skipLf_ = false;
        }
        if (skipLf_ && pos_ == len_ && !refill()) {
            skipLf_ = false;
        }
        if (skipLf_) continue;
        const char* base = buf_.data() + pos_;
        const void* cr = pos_ < len_ ? std::memchr(base, '\r', len_ - pos_) : nullptr;
        if (cr != nullptr) {
            const auto n = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
            line = std::string_view(base, n);
            pos_ += n + 1;
            skipLf_ = true;
            return true;
        }
        if (!refill()) {
            if (pos_ < len_) { // last line without a line end
                line = std::string_view(buf_.data() + pos_, len_ - pos_);
                pos_ = len_;
                return true;
            }
            return false;
        }
    }
}

} // namespace tq
