#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/range_line.h"

namespace tq {

// How a list file is stored; found from its first bytes, never from its name.
enum class ListCompression { None, Gzip, Zip };

// Longest line a list may hold. A longer line is one error line; it is skipped
// without ever being held whole.
inline constexpr std::size_t kMaxListLineLength = 64 * 1024;

// A UTF-8 byte-order mark, dropped from the start of a list as it is read.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Most text a compressed list may expand to: 64 times its compressed size, but at
// least 64 MiB and never more than 1 GiB. Real lists (a million ranges is about
// 60 MB of text) compress 4 to 10 times; a bomb compresses about 1000 times, so it
// is stopped after a few times its own size, and no file can feed more than 1 GiB
// of text into the table.
std::uint64_t expansionCap(std::uint64_t compressedSize);

// A list's name from its file name, for a reader that names the nameless rows after
// their file: the base name without its extension (and without ".gz"/".zip" after
// it), so "level1.p2p.gz" gives "level1".
std::string listNameOfFile(const std::filesystem::path& path);

// Reads a blocklist file line by line in large chunks, without a string per line.
// gzip files and zip archives (their first file) are recognised by their content
// and read through the same chunks, unpacked as they are read.
// A CR or an LF ends a line; an LF right after a CR belongs to the same line end.
// A last line without a line end is read like any other. A UTF-8 byte-order mark
// at the start of the text is dropped. A read error, damaged
// compressed data or text beyond the expansion cap ends the list like the end of
// the file; error() then says why.
class BlocklistReader {
public:
    BlocklistReader();
    ~BlocklistReader();
    BlocklistReader(const BlocklistReader&) = delete;
    BlocklistReader& operator=(const BlocklistReader&) = delete;

    // False when the file cannot be opened, is not a regular file, or is a
    // compressed file this reader cannot unpack; error() says why.
    bool open(const std::filesystem::path& path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // Size of the open file on disk in bytes (0 when unknown).
    std::size_t fileSize() const { return fileSize_; }
    // About how many bytes of text the file holds (unpacked size of a compressed
    // file, within the cap): what a loader sizes its storage by.
    std::size_t textSizeHint() const { return textSizeHint_; }
    ListCompression compression() const { return compression_; }

    // Why open failed, or why reading ended early; empty when nothing went wrong.
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

    // The name that rows of lines without their own name get (DAT without a name,
    // CIDR, bare ranges, single addresses). Empty unless set: such rows of the active
    // list or of a file the user opens keep no name. open() leaves it as it is.
    void setListName(std::string_view name) { parser_.setListName(name); }
    const std::string& listName() const { return parser_.listName(); }

    // Next line without its line end; false when the file has ended. The view is
    // valid until the next call. For a line over kMaxListLineLength the view is
    // empty and lineTooLong() is true.
    bool nextLine(std::string_view& line);
    bool lineTooLong() const { return tooLong_; }

    // Next line, parsed in whichever list format it is written (ListLineParser); a
    // line that is too long is an error line. False when the file has ended.
    bool next(ParsedLine& out);

    // The lines nextLine would give next, as many as are buffered, in one view of the
    // text with their line ends (the last line of the file may have none): for a reader
    // that splits and parses many lines at once. The file is read in the same pieces as
    // by nextLine, so a read error or damaged packed data ends the text at the same
    // place. The byte-order mark is already dropped. A line in the view may be longer
    // than kMaxListLineLength (then it is a line too long); a line too long to be
    // buffered whole comes alone as an empty view with lineTooLong() true. The view is
    // valid until the next call; false when the file has ended. Use either this or
    // nextLine/next on one open file.
    bool nextLines(std::string_view& text);

    struct Source; // where the bytes come from (the file, or an unpacker over it)

private:
    bool refill();
    bool findLineEnd(std::size_t& at);

    std::FILE* file_ = nullptr;
    std::unique_ptr<Source> source_;
    std::size_t fileSize_ = 0;
    std::size_t textSizeHint_ = 0;
    ListCompression compression_ = ListCompression::None;
    std::string error_;
    ListLineParser parser_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::size_t nextLf_ = 0; // position of the next LF at or after pos_, or len_ when none is buffered
    bool eof_ = false;
    bool skipLf_ = false;
    bool discarding_ = false; // inside a line that is too long, dropping it up to its end
    bool tooLong_ = false;
    bool firstLine_ = true;
};

} // namespace tq
