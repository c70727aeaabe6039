// BlocklistReader on the input written to a file: plain text gives exactly the
// lines of a reference splitter and the parses of ListLineParser; gzip and zip input
// (found from the first bytes) must never crash or read past its cap.
//
// The reader works in chunks of 1 MiB. When the first byte of the input is 1 mod 8, the
// rest is placed behind a filler so that it straddles the first chunk boundary at an
// offset the first byte chooses: every line end state is met at the boundary.

#include "core/blocklist_reader.h"
#include "fuzz_util.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20; // the reader's chunk size

// Text of exactly `length` bytes in lines of at most 1 KiB, each ending in LF: few
// lines, so reading past them costs little.
std::string filler(std::size_t length) {
    std::string f;
    f.reserve(length);
    if (const std::size_t head = length % 1024; head > 0) {
        f.append(head - 1, 'x');
        f += '\n';
    }
    for (std::size_t i = 0; i < length / 1024; ++i) {
        f.append(1023, 'x');
        f += '\n';
    }
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    if (size == 0) return 0;
    const bool straddle = (data[0] & 7) == 1; // one input in eight: the filler is costly
    const std::size_t back = 2 * static_cast<std::size_t>(data[0] >> 1); // bytes before the boundary
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string pad = straddle ? filler(kChunk - back) : std::string();
    const std::size_t padLines = fuzz::referenceLines(pad).size();

    const std::string& path = fuzz::scratchPath("reader");
    fuzz::writeFile(path, {pad, body});

    BlocklistReader reader;
    if (!reader.open(path)) return 0; // a compressed file it cannot unpack
    const bool plain = reader.compression() == ListCompression::None;
    std::string whole = pad;
    whole.append(body);
    const auto all = fuzz::referenceLines(whole);
    const std::vector<std::string_view> expected(all.begin() + static_cast<std::ptrdiff_t>(padLines), all.end());
    std::string_view line;
    std::size_t n = 0;
    std::vector<std::pair<std::string, bool>> read; // every line nextLine gave, and whether it was too long
    while (reader.nextLine(line)) {
        read.emplace_back(line, reader.lineTooLong());
        if (plain) {
            if (n < padLines) {
                // Lengths only: a full compare of every filler line slows each run down.
                fuzz::check(line.size() == all[n].size(), "filler line read wrongly");
            } else {
                const std::size_t k = n - padLines;
                fuzz::check(k < expected.size(), "more lines than the reference");
                if (expected[k].size() > kMaxListLineLength)
                    fuzz::check(line.empty() && reader.lineTooLong(), "long line not flagged");
                else {
                    // The reader drops a byte-order mark that opens the file (its length still counts).
                    std::string_view want = expected[k];
                    if (n == 0 && want.starts_with("\xEF\xBB\xBF")) want.remove_prefix(3);
                    fuzz::check(line == want && !reader.lineTooLong(), "line differs from the reference");
                }
            }
        }
        ++n;
    }
    if (plain) {
        fuzz::check(!reader.failed(), "plain text reported an error");
        fuzz::check(n == padLines + expected.size(), "fewer lines than the reference");
    }
    reader.close();

    // Many lines at a time (the bulk load's reading): the same lines, for any input.
    {
        BlocklistReader bulk;
        fuzz::check(bulk.open(path), "bulk open failed");
        std::string_view text;
        std::size_t k = 0;
        while (bulk.nextLines(text)) {
            if (bulk.lineTooLong()) {
                fuzz::check(text.empty() && k < read.size() && read[k].second, "bulk: long line not alone");
                ++k;
                continue;
            }
            // Empty only when a file's one line was nothing but the byte-order mark.
            const auto lines = text.empty() ? std::vector<std::string_view>{text} : fuzz::referenceLines(text);
            for (const std::string_view l : lines) {
                fuzz::check(k < read.size(), "bulk: more lines than nextLine");
                if (l.size() > kMaxListLineLength)
                    fuzz::check(read[k].second, "bulk: long line where nextLine had none");
                else fuzz::check(!read[k].second && l == read[k].first, "bulk: line differs from nextLine");
                ++k;
            }
        }
        fuzz::check(k == read.size(), "bulk: fewer lines than nextLine");
        fuzz::check(bulk.error() == reader.error(), "bulk: another read error");
    }

    // The parsed path: the same as ListLineParser on each reference line.
    if (plain) {
        BlocklistReader again;
        fuzz::check(again.open(path), "second open failed");
        again.setListName("fz");
        ListLineParser parser("fz");
        ParsedLine got;
        std::size_t k = 0;
        while (again.next(got)) {
            if (k >= padLines) {
                std::string_view ref = expected[k - padLines];
                if (ref.size() <= kMaxListLineLength) {
                    if (k == 0 && ref.starts_with("\xEF\xBB\xBF")) ref.remove_prefix(3); // as the reader drops it
                    const ParsedLine want = parser.parse(ref);
                    fuzz::check(got.kind == want.kind && got.name == want.name && got.start == want.start &&
                                    got.end == want.end && got.allowed == want.allowed,
                                "parsed line differs from ListLineParser");
                } else {
                    fuzz::check(got.kind == LineKind::Error, "too long line is not an error line");
                }
            }
            ++k;
        }
    }
    return 0;
}
