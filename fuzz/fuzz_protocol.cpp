// The service's message codec: any bytes are read without fault, and what reads as a
// message is written back to exactly the bytes it was read from (one spelling per
// message, so nothing a peer sends can mean two things). The list file's sections get
// the same check: pieces, names and allows that read back are written the same.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "ipc/protocol.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// Whether what was written again is exactly the bytes read.
bool same(const std::vector<std::uint8_t>& written, Bytes read) {
    return written.size() == read.size() && std::equal(written.begin(), written.end(), read.begin());
}

void checkFrames(Bytes bytes) {
    // Frames one after another, as a stream delivers them.
    while (!bytes.empty()) {
        const tq::ipc::DecodeResult r = tq::ipc::decode(bytes);
        if (r.status != tq::ipc::DecodeStatus::Ok) return;
        tq::fuzz::check(r.consumed >= tq::ipc::kHeaderSize && r.consumed <= bytes.size() &&
                            r.consumed <= tq::ipc::kMaxFrame,
                        "a frame read beyond its bytes");
        std::vector<std::uint8_t> again;
        tq::fuzz::check(tq::ipc::encode(r.message, again), "a message read cannot be written");
        tq::fuzz::check(same(again, bytes.first(r.consumed)), "a message is written otherwise than it was read");
        const tq::ipc::DecodeResult back = tq::ipc::decode(again);
        tq::fuzz::check(back.status == tq::ipc::DecodeStatus::Ok && back.message == r.message,
                        "a message written reads as another");
        bytes = bytes.subspan(r.consumed);
    }
}

void checkListFile(Bytes bytes, std::uint32_t count) {
    std::string error;
    std::vector<tq::MergedRange> pieces;
    if (tq::ipc::decodePieces(bytes, count, pieces, error)) {
        tq::fuzz::check(pieces.size() == count, "pieces: another count read");
        const std::vector<std::uint8_t> again = tq::ipc::encodePieces(pieces);
        tq::fuzz::check(same(again, bytes), "pieces are written otherwise than they were read");
    }
    std::string blob;
    std::vector<std::uint32_t> starts;
    if (tq::ipc::decodeNames(bytes, count, blob, starts, error)) {
        tq::fuzz::check(starts.size() == static_cast<std::size_t>(count) + 1 && starts.back() == blob.size(),
                        "names: starts do not cover the names");
        std::vector<std::string_view> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            tq::fuzz::check(starts[i] <= starts[i + 1], "names: starts out of order");
            names.emplace_back(blob.data() + starts[i], starts[i + 1] - starts[i]);
        }
        // Names are cleaned when written: those that read back clean are written the same.
        std::vector<std::uint8_t> again;
        tq::ipc::encodeNames(names, again);
        bool clean = true;
        for (const std::string_view n : names) clean = clean && tq::ipc::nameText(n) == n;
        if (clean)
            tq::fuzz::check(same(again, bytes), "names are written otherwise than they were read");
    }
    std::vector<tq::TemporaryAllow> allows;
    if (tq::ipc::decodeAllows(bytes, count, allows, error)) {
        tq::fuzz::check(allows.size() == count, "allows: another count read");
        const std::vector<std::uint8_t> again = tq::ipc::encodeAllows(allows);
        tq::fuzz::check(same(again, bytes), "allows are written otherwise than they were read");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, size);
    checkFrames(bytes);
    // The first byte picks how many records the rest of the input claims to hold.
    if (size >= 1) checkListFile(bytes.subspan(1), data[0] % 8);
    return 0;
}
