#pragma once

// The messages between the window (or any client) and thornquilld. Pure: bytes in,
// messages out. Every frame is an 8-byte header (magic "TQ", version, type, payload
// length, all little-endian) and a payload of at most kMaxPayload bytes; every field
// is bounds-checked and a frame with anything left over, missing or out of range is
// rejected whole. The list itself never travels in a frame: SetList announces a file
// descriptor passed beside it, whose content is checked by decodePieces.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/merge_ranges.h"

namespace tq::ipc {

inline constexpr std::uint16_t kMagic = 0x5154; // "TQ" in little-endian bytes
inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxPayload = 4096;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;

// Limits of the variable fields.
inline constexpr std::size_t kMaxAgent = 64;
inline constexpr std::size_t kMaxBackendName = 16;
inline constexpr std::size_t kMaxText = 512;
inline constexpr std::size_t kMaxWhyNot = 4;
inline constexpr std::size_t kMaxComm = 16;
// A million-row table merges into at most a million pieces; four times that leaves room.
inline constexpr std::uint32_t kMaxPieces = 4u * 1024u * 1024u;
inline constexpr std::size_t kPieceBytes = 12; // first, last, row: u32 little-endian each

enum class MessageType : std::uint16_t {
    Hello = 1,      // client -> service, first message; the service answers with Status
    GetStatus = 2,  // client -> service
    Status = 3,     // service -> client
    SetList = 4,    // client -> service, with one file descriptor holding the pieces
    ListResult = 5, // service -> client, the answer to SetList
    Subscribe = 6,  // client -> service
    BlockEvent = 7, // service -> subscribed clients
    Error = 8,      // service -> client, just before it closes the connection
};

struct Hello {
    std::string agent; // who is speaking, for the service's log (printable, <= kMaxAgent)
    bool operator==(const Hello&) const = default;
};

struct GetStatus {
    bool operator==(const GetStatus&) const = default;
};

struct Status {
    std::string backend;             // "bpf", "nft" or "none"
    std::vector<std::string> whyNot; // why each better backend is not in use
    std::uint32_t pieces = 0;        // pieces of the list in force
    std::uint64_t listRevision = 0;  // the revision its sender gave it
    bool mayChangeList = false;      // whether this peer may send SetList
    bool operator==(const Status&) const = default;
};

struct SetList {
    std::uint64_t revision = 0; // the sender's own revision number, echoed back
    std::uint32_t pieces = 0;   // number of 12-byte records in the passed file
    bool operator==(const SetList&) const = default;
};

struct ListResult {
    std::uint64_t revision = 0;
    bool ok = false;
    std::uint32_t pieces = 0;
    std::string error; // empty when ok
    bool operator==(const ListResult&) const = default;
};

inline constexpr std::uint8_t kSubscribeBlocks = 1;

struct Subscribe {
    std::uint8_t events = kSubscribeBlocks; // bit set; unknown bits are rejected
    bool operator==(const Subscribe&) const = default;
};

enum class Direction : std::uint8_t { Out = 0, In = 1 };
enum class Protocol : std::uint8_t { Tcp = 0, Udp = 1, Other = 2 };

struct BlockEvent {
    Direction direction = Direction::Out;
    Protocol protocol = Protocol::Other;
    std::uint32_t address = 0; // remote IPv4 address, as a number
    std::uint16_t port = 0;    // remote port; 0 when unknown
    std::uint32_t pid = 0;     // 0 when unknown
    std::string comm;          // process name (printable, <= kMaxComm); empty when unknown
    std::uint32_t row = 0;     // table row of the piece holding the address, as sent; 0 unknown
    std::uint64_t listRevision = 0;
    bool operator==(const BlockEvent&) const = default;
};

enum class ErrorCode : std::uint16_t { BadMessage = 1, NotAllowed = 2, Busy = 3 };

struct Error {
    ErrorCode code = ErrorCode::BadMessage;
    std::string text;
    bool operator==(const Error&) const = default;
};

using Message = std::variant<Hello, GetStatus, Status, SetList, ListResult, Subscribe, BlockEvent, Error>;

MessageType typeOf(const Message& m);

// Appends one frame. Fields beyond their limits are cut (texts) or rejected: returns
// false and appends nothing when the message cannot be sent as it is.
bool encode(const Message& m, std::vector<std::uint8_t>& out);

enum class DecodeStatus { Ok, NeedMore, Bad };

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    Message message;
    std::size_t consumed = 0; // bytes of the frame (Ok only)
    std::string error;        // what was wrong (Bad only)
};

// Reads the first frame of bytes. NeedMore when the bytes hold only the beginning
// of a frame whose header is sound so far.
DecodeResult decode(std::span<const std::uint8_t> bytes);

// Makes a printable text for a field: control bytes and bytes above 0x7e become '?',
// then it is cut to max bytes.
std::string printable(std::string_view text, std::size_t max);

// The list file: count records of 12 bytes. Checks size, order (sorted by first),
// disjointness, first <= last, and the piece limit.
bool decodePieces(std::span<const std::uint8_t> bytes, std::uint32_t count, std::vector<MergedRange>& out,
                  std::string& error);
std::vector<std::uint8_t> encodePieces(std::span<const MergedRange> pieces);

} // namespace tq::ipc
