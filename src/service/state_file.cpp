/*
 * Turns a system list into one checksummed string of bytes and back, and works out which part of a
 * list with temporary allows is in force. Encoding keeps the whole list when there are allows.
 * Decoding checks sizes and checksum before it reads the pieces, names and allows, and leaves the
 * whole list in policy.pieces. The caller therefore runs cutAllows after decoding, and again at
 * the expiry it returns.
 */
#include "service/state_file.h"

#include <cstring>
#include <string_view>

#include <zlib.h>

#include "ipc/protocol.h"

namespace tq::service {
namespace {

constexpr char kMagic[8] = {'T', 'Q', 'S', 'T', 'A', 'T', 'E', '\n'};
constexpr std::uint16_t kVersion = 1;          // no allows
constexpr std::uint16_t kVersionAllows = 2;    // an allows count after the names' size, allows after the names
constexpr std::uint8_t kAllowHttp = 1, kBlockingOn = 2;
// 8 + 2 + 1 + 8 + 4 + 4 + 4 = 31 bytes, so the pieces start at offset 31 in version 1; version 2
// puts its allows count there and they start at 35. The fixed offsets in decodeSavedList follow
// this layout.
constexpr std::size_t kHeader = sizeof kMagic + 2 + 1 + 8 + 4 + 4 + 4;

// Low byte first whatever the machine: 0x0102 in two bytes is written as 02 01.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads back what put wrote. It checks no bounds: the caller must know that at + bytes lies within
// b.
std::uint64_t get(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

std::uint32_t checksum(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(::crc32(::crc32(0L, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
}

} // namespace

std::int64_t cutAllows(SavedList& list, std::int64_t now) {
    if (list.allows.empty()) return 0;
    const AddressSet allowed = activeAllows(list.allows, now);
    // Cuts from wholePieces, not from the last result, so an allow that has ended gives its
    // addresses back to the list.
    list.policy.pieces = list.policy.blockingOn ? cutPieces(list.wholePieces, &allowed) : std::vector<MergedRange>{};
    // Each piece keeps the name of the whole piece it was cut from.
    list.nameBlob.clear();
    list.nameStart.clear();
    if (list.wholeNameStart.size() == list.wholePieces.size() + 1 && list.policy.blockingOn) {
        list.nameStart.reserve(list.policy.pieces.size() + 1);
        for (const MergedRange& piece : list.policy.pieces) {
            // The start is pushed before the source is looked up, so a piece without one gets an
            // empty name and the indexes stay in step. A whole piece 10 to 20 named "ab" with 15
            // allowed becomes 10 to 14 and 16 to 20: the blob is "abab", the starts 0, 2, 4.
            list.nameStart.push_back(static_cast<std::uint32_t>(list.nameBlob.size()));
            const MergedRange* from = findPiece(list.wholePieces, piece.first);
            if (!from) continue;
            const auto i = static_cast<std::size_t>(from - list.wholePieces.data());
            list.nameBlob.append(list.wholeNameBlob, list.wholeNameStart[i],
                                 list.wholeNameStart[i + 1] - list.wholeNameStart[i]);
        }
        list.nameStart.push_back(static_cast<std::uint32_t>(list.nameBlob.size()));
    }
    return nextExpiry(list.allows, now);
}

std::string encodeSavedList(const SavedList& list) {
    // With allows the whole list is kept, so an allow that ends while the service is
    // down is not cut out at the next start.
    const bool withAllows = !list.allows.empty();
    const std::vector<MergedRange>& piecesKept = withAllows ? list.wholePieces : list.policy.pieces;
    const std::string& blob = withAllows ? list.wholeNameBlob : list.nameBlob;
    const std::vector<std::uint32_t>& starts = withAllows ? list.wholeNameStart : list.nameStart;
    std::vector<std::uint8_t> names;
    // Names are written only when there is a start for each piece plus the final end; otherwise
    // their size is 0, which reads back as no names.
    if (starts.size() == piecesKept.size() + 1) {
        std::vector<std::string_view> views;
        views.reserve(piecesKept.size());
        for (std::size_t i = 0; i + 1 < starts.size(); ++i)
            views.push_back(std::string_view(blob).substr(starts[i], starts[i + 1] - starts[i]));
        ipc::encodeNames(views, names);
    }
    const std::vector<std::uint8_t> pieces = ipc::encodePieces(piecesKept);
    const std::vector<std::uint8_t> allows = ipc::encodeAllows(list.allows);
    std::string out(kMagic, sizeof kMagic);
    put(out, withAllows ? kVersionAllows : kVersion, 2);
    put(out, (list.policy.allowHttp ? kAllowHttp : 0) | (list.policy.blockingOn ? kBlockingOn : 0), 1);
    put(out, list.revision, 8);
    put(out, list.uid, 4);
    put(out, piecesKept.size(), 4);
    put(out, names.size(), 4);
    if (withAllows) put(out, list.allows.size(), 4);
    out.append(pieces.begin(), pieces.end());
    out.append(names.begin(), names.end());
    out.append(allows.begin(), allows.end());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    // Covers every byte before it, the header included. The sum is taken before put grows the
    // string, which could move the bytes the span points at.
    put(out, checksum({bytes, out.size()}), 4);
    return out;
}

bool decodeSavedList(std::span<const std::uint8_t> b, SavedList& out, std::string& error) {
    out = SavedList{};
    if (b.size() < kHeader + 4 || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
        error = "not a state file";
        return false;
    }
    const std::uint64_t version = get(b, 8, 2);
    if (version != kVersion && version != kVersionAllows) {
        error = "a state file of another version";
        return false;
    }
    const std::size_t header = version == kVersionAllows ? kHeader + 4 : kHeader;
    const std::uint64_t count = get(b, 23, 4), namesBytes = get(b, 27, 4);
    // A version 2 file takes at least 35 + 4 = 39 bytes; a shorter one gets 0 here and fails the
    // size test below.
    const std::uint64_t allowCount = version == kVersionAllows && b.size() >= header + 4 ? get(b, 31, 4) : 0;
    // The exact size match is what lets the subspans below be taken without further bounds checks.
    if (count > ipc::kMaxPieces || namesBytes > ipc::kMaxNamesBytes || allowCount > ipc::kMaxAllows ||
        b.size() != header + count * ipc::kPieceBytes + namesBytes + allowCount * ipc::kAllowBytes + 4) {
        error = "the state file is cut short or has bytes left over";
        return false;
    }
    if (checksum(b.first(b.size() - 4)) != get(b, b.size() - 4, 4)) {
        error = "the state file's checksum does not match";
        return false;
    }
    const std::uint64_t flags = get(b, 10, 1);
    if ((flags & ~std::uint64_t{kAllowHttp | kBlockingOn}) != 0) {
        error = "unknown flags in the state file";
        return false;
    }
    out.policy.allowHttp = (flags & kAllowHttp) != 0;
    out.policy.blockingOn = (flags & kBlockingOn) != 0;
    out.revision = get(b, 11, 8);
    out.uid = static_cast<std::uint32_t>(get(b, 19, 4));
    const auto n = static_cast<std::uint32_t>(count);
    const std::size_t pieceBytes = std::size_t{n} * ipc::kPieceBytes;
    if (!ipc::decodePieces(b.subspan(header, pieceBytes), n, out.policy.pieces, error)) return false;
    if (namesBytes != 0 &&
        !ipc::decodeNames(b.subspan(header + pieceBytes, namesBytes), n, out.nameBlob, out.nameStart, error))
        return false;
    if (!out.policy.blockingOn && !out.policy.pieces.empty()) {
        error = "the state file holds pieces with blocking off";
        return false;
    }
    if (version == kVersionAllows) {
        if (!ipc::decodeAllows(b.subspan(header + pieceBytes + namesBytes, allowCount * ipc::kAllowBytes),
                               static_cast<std::uint32_t>(allowCount), out.allows, error))
            return false;
        out.wholePieces = out.policy.pieces;
        out.wholeNameBlob = out.nameBlob;
        out.wholeNameStart = out.nameStart;
    }
    return true;
}

} // namespace tq::service
