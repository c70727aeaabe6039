/*
 * Turns a block list on disk, plain, gzipped or zipped, into lines of text. open() looks at the
 * first bytes, not at the file name, and picks a Source; refill() pulls text from it into buf_,
 * and the line calls cut their results from there. The bytes from pos_ to len_ are those not
 * handed out yet, while skipLf_, discarding_ and firstLine_ carry the line state across blocks.
 * Returned views point into buf_, so they must be used before the next call. After a successful
 * open, false from a line call means the end or a failed read, and error_ is empty only at a true
 * end.
 */
#include "core/blocklist_reader.h"
#include "core/open_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tq {

namespace {

constexpr std::size_t kChunk = 1u << 20;      // text read at a time
constexpr std::size_t kPackedChunk = 1u << 17; // compressed bytes read at a time
constexpr std::size_t kNoLf = static_cast<std::size_t>(-1);
constexpr std::uint64_t kMiB = 1u << 20;

std::uint32_t le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
// Put together byte by byte, so the host's byte order and the alignment of p do not matter: 01 02
// 00 00 gives 513. Each byte is widened before the shift, since a top byte of 0x80 or more shifted
// by 24 would not fit a signed int.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string systemError(int err) { return std::strerror(err); }

} // namespace

// Takes off a packing extension first and then one more: "level1.txt.gz" and "level1.txt" both
// give "level1". Just the all-lower and all-upper spellings count as packing, so "level1.txt.Gz"
// gives "level1.txt".
std::string listNameOfFile(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    const std::string ext = name.extension().string();
    if (ext == ".gz" || ext == ".zip" || ext == ".GZ" || ext == ".ZIP") name = name.stem();
    return name.stem().string();
}

// Allows 64 times the packed size, but at least 64 MiB and at most 1024 MiB: 100 KiB may unpack to
// 64 MiB, 4 MiB to 256 MiB, 100 MiB to 1024 MiB. The division guards the multiplication against
// wrapping round to a small cap.
std::uint64_t expansionCap(std::uint64_t compressedSize) {
    const std::uint64_t ratio = compressedSize > (UINT64_MAX / 64) ? UINT64_MAX : compressedSize * 64;
    return std::min<std::uint64_t>(std::max<std::uint64_t>(ratio, 64 * kMiB), 1024 * kMiB);
}

struct BlocklistReader::Source {
    virtual ~Source() = default;
    // Up to n bytes of text into dst; 0 at the end; -1 when reading failed (error says why).
    virtual std::ptrdiff_t read(char* dst, std::size_t n, std::string& error) = 0;
};

namespace {

class PlainSource final : public BlocklistReader::Source {
public:
    // The FILE is borrowed: BlocklistReader::close() closes it after the source is gone.
    explicit PlainSource(std::FILE* f) : file_(f) {}
    std::ptrdiff_t read(char* dst, std::size_t n, std::string& error) override {
        const std::size_t got = std::fread(dst, 1, n, file_);
        if (got == 0 && std::ferror(file_)) {
            error = systemError(errno ? errno : EIO);
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }

private:
    std::FILE* file_;
};

// Unpacks a gzip file (all its members) or one deflated or stored zip entry,
// counting the text against the cap.
class UnpackSource final : public BlocklistReader::Source {
public:
    enum class Kind { Gzip, ZipDeflate, ZipStored };

    UnpackSource(std::FILE* f, Kind kind, std::uint64_t cap) : file_(f), kind_(kind), cap_(cap) {}
    ~UnpackSource() override {
        if (started_) inflateEnd(&zs_);
    }

    // For zip entries: the CRC and stored size the header gives, when it gives them.
    void expect(bool known, std::uint32_t crc, std::uint64_t storedSize) {
        crcKnown_ = known;
        expectedCrc_ = crc;
        storedLeft_ = storedSize;
    }

    bool start(std::string& error) {
        if (kind_ == Kind::ZipStored) return true;
        in_ = std::make_unique_for_overwrite<unsigned char[]>(kPackedChunk);
        // 15 is the largest window. Adding 16 makes zlib expect the gzip header and trailer; a
        // negative value means raw deflate, which is what a zip entry holds.
        const int bits = kind_ == Kind::Gzip ? 15 + 16 : -15;
        if (inflateInit2(&zs_, bits) != Z_OK) {
            error = "cannot start unpacking";
            return false;
        }
        started_ = true;
        return true;
    }

    std::ptrdiff_t read(char* dst, std::size_t n, std::string& error) override {
        if (done_) return 0;
        n = std::min<std::size_t>(n, UINT_MAX);
        std::size_t produced = 0;
        if (kind_ == Kind::ZipStored) {
            // Never asks for more than the entry has left, because other archive data follows it
            // directly. An empty entry asks for nothing, is done at once and still has its
            // checksum compared below.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, storedLeft_));
            produced = want ? std::fread(dst, 1, want, file_) : 0;
            if (produced == 0 && want > 0) {
                error = std::ferror(file_) ? systemError(errno ? errno : EIO) : "the zip archive ends early";
                return -1;
            }
            storedLeft_ -= produced;
            if (storedLeft_ == 0) done_ = true;
        } else {
            zs_.next_out = reinterpret_cast<unsigned char*>(dst);
            zs_.avail_out = static_cast<unsigned>(n);
            while (zs_.avail_out > 0 && !done_) {
                // fill() returns false both at the end of the input and on a read error, and only
                // the error sets the text. This needs error to be empty on entry, which holds
                // because open() clears it and refill() does not read again after a failure.
                if (zs_.avail_in == 0 && !fill(error)) {
                    if (!error.empty()) return -1;
                    // The input ended: fine between gzip members, not inside one.
                    if (betweenMembers_) {
                        done_ = true;
                        break;
                    }
                    error = "the compressed data ends early";
                    return -1;
                }
                if (betweenMembers_) {
                    // Another gzip member follows only when its magic does; anything
                    // else after a finished member (padding) is not part of the list.
                    if (zs_.next_in[0] != 0x1f) {
                        done_ = true;
                        break;
                    }
                    // Reset keeps the input position and the window setting, so the next member
                    // unpacks straight after the last one into the same output block.
                    inflateReset(&zs_);
                    betweenMembers_ = false;
                }
                const unsigned before = zs_.avail_out;
                const unsigned inBefore = zs_.avail_in;
                // There is input and room for output at this point, so a call that moves neither
                // could repeat for ever. That is why Z_BUF_ERROR without progress counts as
                // damage.
                const int rc = inflate(&zs_, Z_NO_FLUSH);
                if (rc == Z_STREAM_END) {
                    if (kind_ == Kind::Gzip) betweenMembers_ = true;
                    else done_ = true;
                } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && (zs_.avail_out != before || zs_.avail_in != inBefore))) {
                    error = "the compressed data is damaged";
                    return -1;
                }
            }
            produced = n - zs_.avail_out;
        }
        total_ += produced;
        // Checked after each block, so unpacking can pass the cap by no more than one block, and
        // the block that crosses it is not handed out.
        if (total_ > cap_) {
            error = "the compressed list unpacks to more than " + std::to_string(cap_ / kMiB) + " MiB";
            return -1;
        }
        // For gzip, zlib compares the trailer's checksum itself. Raw deflate and stored data carry
        // none, so the sum is kept here block by block and compared once the entry is done.
        if (kind_ != Kind::Gzip) {
            crc_ = crc32(crc_, reinterpret_cast<const unsigned char*>(dst), static_cast<unsigned>(produced));
            if (done_ && crcKnown_ && crc_ != expectedCrc_) {
                error = "the zip entry's checksum does not match";
                return -1;
            }
        }
        return static_cast<std::ptrdiff_t>(produced);
    }

private:
    bool fill(std::string& error) {
        const std::size_t got = std::fread(in_.get(), 1, kPackedChunk, file_);
        if (got == 0) {
            if (std::ferror(file_)) error = systemError(errno ? errno : EIO);
            return false;
        }
        zs_.next_in = in_.get();
        zs_.avail_in = static_cast<unsigned>(got);
        return true;
    }

    std::FILE* file_;
    Kind kind_;
    std::uint64_t cap_;
    z_stream zs_{};
    bool started_ = false;
    std::unique_ptr<unsigned char[]> in_;
    bool done_ = false;
    // True after one gzip member has ended and before another starts. Running out of input is a
    // normal end only in this state; it starts false, so a file cut off in its first member is an
    // error.
    bool betweenMembers_ = false;
    std::uint64_t total_ = 0;
    bool crcKnown_ = false;
    std::uint32_t expectedCrc_ = 0;
    uLong crc_ = 0;
    // Bytes of a stored entry still to read; the deflate path does not use it, as deflate marks
    // its own end.
    std::uint64_t storedLeft_ = 0;
};

} // namespace

BlocklistReader::BlocklistReader() = default;
BlocklistReader::~BlocklistReader() { close(); }

void BlocklistReader::close() {
    // The source goes first because it holds the bare file_ pointer. error_ is left alone, so
    // open() can set its message and then call close().
    source_.reset();
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    fileSize_ = 0;
    textSizeHint_ = 0;
}

bool BlocklistReader::open(const std::filesystem::path& path) {
    close();
    error_.clear();
    firstLine_ = true;
    compression_ = ListCompression::None;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
        error_ = systemError(EISDIR);
        return false;
    }
    // Cleared so that a number left by an earlier call is not reported if openFile() fails without
    // setting one; ENOENT stands in then.
    errno = 0;
    file_ = openFile(path, "rb");
    if (file_ == nullptr) {
        error_ = systemError(errno ? errno : ENOENT);
        return false;
    }
    // Tested after the open, so a missing path gets the system's own reason instead of this text.
    if (!std::filesystem::is_regular_file(status)) {
        close();
        error_ = "not a regular file";
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    fileSize_ = ec ? 0 : static_cast<std::size_t>(size);
    // The bulk reads go in large blocks into buffers held here, so stdio's buffer would only add a
    // copy. The call must come before the first read on the stream.
    std::setvbuf(file_, nullptr, _IONBF, 0);

    unsigned char magic[4] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file_);
    const std::uint64_t cap = expansionCap(fileSize_);
    if (got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        compression_ = ListCompression::Gzip;
        // The last four bytes hold the unpacked size (of the last member, modulo 2^32).
        unsigned char tail[4] = {};
        std::uint64_t unpacked = 0;
        // 18 bytes is the smallest gzip member: a 10-byte header and an 8-byte trailer. A shorter
        // file, or a failed seek or read, leaves unpacked at 0, and the hint falls back to the
        // file size.
        if (fileSize_ >= 18 && std::fseek(file_, -4, SEEK_END) == 0 && std::fread(tail, 1, 4, file_) == 4)
            unpacked = le32(tail);
        // Only a hint, as the tail can be wrong or cover just the last member. A 3 MiB file whose
        // tail says 20 MiB gives 20 MiB, one whose tail says 5 bytes gives 3 MiB, and nothing goes
        // above the cap of 192 MiB.
        textSizeHint_ = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(unpacked, fileSize_), cap));
        auto src = std::make_unique<UnpackSource>(file_, UnpackSource::Kind::Gzip, cap);
        // Back to the start, since zlib needs to see the gzip header again. start() sets its own
        // message, so an empty error_ below means that the seek failed.
        if (std::fseek(file_, 0, SEEK_SET) != 0 || !src->start(error_)) {
            if (error_.empty()) error_ = systemError(errno ? errno : EIO);
            close();
            return false;
        }
        source_ = std::move(src);
    } else if (got == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) {
        compression_ = ListCompression::Zip;
        if (std::fseek(file_, 0, SEEK_SET) != 0) {
            error_ = systemError(errno ? errno : EIO);
            close();
            return false;
        }
        // The first entry that is not a folder.
        for (int entry = 0;; ++entry) {
            unsigned char h[30];
            // Walks the local headers from the front and gives up after 64 folders. A short read
            // or another signature, such as that of the central directory, means no list entry
            // came before it.
            if (entry == 64 || std::fread(h, 1, sizeof h, file_) != sizeof h || std::memcmp(h, "PK\x03\x04", 4) != 0) {
                error_ = "the zip archive holds no list file";
                close();
                return false;
            }
            const std::uint32_t flags = le16(h + 6), method = le16(h + 8), crc = le32(h + 14);
            const std::uint32_t packed = le32(h + 18), unpacked = le32(h + 22);
            const std::uint32_t nameLen = le16(h + 26), extraLen = le16(h + 28);
            std::string name(nameLen, '\0');
            if (nameLen > 0 && std::fread(name.data(), 1, nameLen, file_) != nameLen) {
                error_ = "the zip archive ends early";
                close();
                return false;
            }
            if (extraLen > 0 && std::fseek(file_, static_cast<long>(extraLen), SEEK_CUR) != 0) {
                error_ = "the zip archive ends early";
                close();
                return false;
            }
            const bool sizesLater = (flags & 8u) != 0;
            // A folder without data ends where its header ends, so the file already stands at the
            // next header and no seek is needed.
            if (!name.empty() && name.back() == '/' && packed == 0 && !sizesLater) continue; // a folder
            if (flags & 1u) {
                error_ = "the zip entry is encrypted";
                close();
                return false;
            }
            UnpackSource::Kind kind;
            // Deflate marks its own end, so it can be read even when the sizes come after the
            // data. A stored entry needs its size beforehand; 0xFFFFFFFF says the real size is in
            // the zip64 extra field, which was skipped above.
            if (method == 8) {
                kind = UnpackSource::Kind::ZipDeflate;
            } else if (method == 0 && !sizesLater && packed != 0xFFFFFFFFu) {
                kind = UnpackSource::Kind::ZipStored;
            } else {
                error_ = "the zip entry is packed with a method this program cannot read";
                close();
                return false;
            }
            auto src = std::make_unique<UnpackSource>(file_, kind, cap);
            src->expect(!sizesLater, crc, packed);
            if (!src->start(error_)) {
                close();
                return false;
            }
            // With no usable size in the header, four times the archive is assumed: 2 MiB gives a
            // hint of 8 MiB.
            const std::uint64_t hint = sizesLater || unpacked == 0xFFFFFFFFu ? std::uint64_t{fileSize_} * 4 : unpacked;
            textSizeHint_ = static_cast<std::size_t>(std::min(hint, cap));
            source_ = std::move(src);
            break;
        }
    } else {
        if (std::fseek(file_, 0, SEEK_SET) != 0) {
            error_ = systemError(errno ? errno : EIO);
            close();
            return false;
        }
        textSizeHint_ = fileSize_;
        source_ = std::make_unique<PlainSource>(file_);
    }
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kChunk);
    pos_ = len_ = 0;
    nextLf_ = kNoLf;
    eof_ = false;
    skipLf_ = false;
    discarding_ = false;
    tooLong_ = false;
    return true;
}

bool BlocklistReader::refill() {
    if (eof_ || source_ == nullptr) return false;
    // Keep the unfinished line (never longer than the line limit) at the front.
    if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    nextLf_ = kNoLf;
    // The callers drop an unfinished line once it passes kMaxListLineLength, so there is room here
    // as long as that limit stays below kChunk. With no room, read() would return 0 and be taken
    // for the end.
    const std::ptrdiff_t got = source_->read(buf_.get() + len_, kChunk - len_, error_);
    if (got <= 0) {
        eof_ = true;
        return false;
    }
    len_ += static_cast<std::size_t>(got);
    return true;
}

bool BlocklistReader::findLineEnd(std::size_t& at) {
    char* const b = buf_.get();
    // The next LF is remembered, so a file of CR line ends is not searched for LF
    // again at every line, nor the other way round.
    if (nextLf_ == kNoLf || nextLf_ < pos_) {
        const void* lf = std::memchr(b + pos_, '\n', len_ - pos_);
        nextLf_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - b) : len_;
    }
    // nextLf_ is now the next LF, or len_ when none is buffered, so the CR search stops there. In
    // "a\rb\rc\n" it is found once, at 5, and serves all three lines. refill() has to reset it
    // because the bytes move.
    const void* cr = std::memchr(b + pos_, '\r', nextLf_ - pos_);
    if (cr != nullptr) {
        at = static_cast<std::size_t>(static_cast<const char*>(cr) - b);
        return true;
    }
    if (nextLf_ < len_) {
        at = nextLf_;
        return true;
    }
    return false;
}

bool BlocklistReader::nextLine(std::string_view& line) {
    tooLong_ = false;
    if (source_ == nullptr) return false;
    for (;;) {
        if (skipLf_) {
            if (pos_ < len_) {
                if (buf_[pos_] == '\n') ++pos_;
                skipLf_ = false;
            } else if (!refill()) {
                skipLf_ = false;
            }
            continue;
        }
        std::size_t at = 0;
        if (pos_ < len_ && findLineEnd(at)) {
            const std::size_t n = at - pos_;
            // The LF of a CR LF pair may still be unread in the next block, so it is dropped at
            // the start of the next call. Without this, "a\r\nb" would give an empty line between
            // a and b.
            skipLf_ = buf_[at] == '\r';
            line = std::string_view(buf_.get() + pos_, n);
            pos_ = at + 1;
            // Editors on some systems start a UTF-8 file with a byte-order mark: it is
            // no part of the first row's name.
            if (firstLine_ && line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
            firstLine_ = false;
            // discarding_ means the start of this line was thrown away earlier, so n covers only
            // its tail and may look short. n was taken before the byte-order mark was removed, so
            // the mark counts towards the limit.
            if (discarding_ || n > kMaxListLineLength) {
                discarding_ = false;
                tooLong_ = true;
                line = {};
            }
            return true;
        }
        // No line end buffered: a line already over the limit is dropped as it comes.
        if (discarding_ || len_ - pos_ > kMaxListLineLength) {
            discarding_ = true;
            pos_ = len_;
        }
        if (!refill()) {
            // A line being dropped when the input ends is still reported once as too long. The
            // call after that finds nothing buffered and returns false.
            if (discarding_) {
                discarding_ = false;
                tooLong_ = true;
                line = {};
                return true;
            }
            if (pos_ < len_) { // last line without a line end
                line = std::string_view(buf_.get() + pos_, len_ - pos_);
                pos_ = len_;
                if (firstLine_ && line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
                firstLine_ = false;
                return true;
            }
            return false;
        }
    }
}

// Hands out whole lines with their line ends: from "a\nb\nc" it gives "a\nb\n", and c moves to the
// front at the next refill. tooLong_ is set only for a line dropped while unfinished; one over the
// limit that is fully buffered stays inside text, so the caller has to measure each line.
bool BlocklistReader::nextLines(std::string_view& text) {
    tooLong_ = false;
    if (source_ == nullptr) return false;
    // The same steps as nextLine, taking all buffered lines at once.
    for (;;) {
        if (skipLf_) {
            if (pos_ < len_) {
                if (buf_[pos_] == '\n') ++pos_;
                skipLf_ = false;
            } else if (!refill()) {
                skipLf_ = false;
            }
            continue;
        }
        char* const b = buf_.get();
        if (discarding_) {
            std::size_t at = 0;
            if (pos_ < len_ && findLineEnd(at)) {
                skipLf_ = b[at] == '\r';
                pos_ = at + 1;
                discarding_ = false;
                firstLine_ = false;
                tooLong_ = true;
                text = {};
                return true;
            }
            pos_ = len_;
        } else if (pos_ < len_) {
            // The last line end buffered.
            std::size_t last = len_;
            while (last > pos_ && b[last - 1] != '\n' && b[last - 1] != '\r') --last;
            if (last > pos_) {
                text = std::string_view(b + pos_, last - pos_);
                skipLf_ = b[last - 1] == '\r';
                pos_ = last;
                if (firstLine_) {
                    firstLine_ = false;
                    // Dropped as nextLine drops it: not from a line that is too long.
                    const std::size_t end = text.find_first_of("\r\n");
                    // end is always a real position, as text closes with a line end. It counts the
                    // byte-order mark, just as the length test in nextLine does.
                    if (text.starts_with(kUtf8Bom) && end <= kMaxListLineLength) text.remove_prefix(kUtf8Bom.size());
                }
                return true;
            }
            if (len_ - pos_ > kMaxListLineLength) {
                discarding_ = true;
                pos_ = len_;
            }
        }
        if (!refill()) {
            if (discarding_) {
                discarding_ = false;
                tooLong_ = true;
                text = {};
                return true;
            }
            // What is left here is within the limit, since a longer rest would have set
            // discarding_ above.
            if (pos_ < len_) { // last line without a line end
                text = std::string_view(buf_.get() + pos_, len_ - pos_);
                pos_ = len_;
                if (firstLine_ && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
                firstLine_ = false;
                return true;
            }
            return false;
        }
    }
}

bool BlocklistReader::next(ParsedLine& out) {
    std::string_view line;
    if (!nextLine(line)) return false;
    // An overlong line reaches the caller as an Error row and not as a gap; its text is gone, so
    // the parser is not run on it.
    if (tooLong_) {
        out = ParsedLine{};
        out.kind = LineKind::Error;
        return true;
    }
    out = parser_.parse(line);
    return true;
}

} // namespace tq
