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
#include "core/temporary_allow.h"

namespace tq::ipc {

inline constexpr std::uint16_t kMagic = 0x5154; // "TQ" in little-endian bytes
inline constexpr std::uint16_t kProtocolVersion = 3;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxPayload = 4096;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;

// Limits of the variable fields.
inline constexpr std::size_t kMaxAgent = 64;
inline constexpr std::size_t kMaxBackendName = 16;
inline constexpr std::size_t kMaxText = 512;
inline constexpr std::size_t kMaxWhyNot = 4;
inline constexpr std::size_t kMaxComm = 16;
inline constexpr std::size_t kMaxName = 255; // a range's name as events carry it
// The names of a list, after its pieces in the same file: a 16-bit length and the bytes of
// each piece's name, in piece order.
inline constexpr std::uint32_t kMaxNamesBytes = 256u * 1024u * 1024u;
// A million-row table merges into at most a million pieces; four times that leaves room.
inline constexpr std::uint32_t kMaxPieces = 4u * 1024u * 1024u;
// Allows that end by themselves, after the names: first, last, expiry (16 bytes each).
inline constexpr std::uint32_t kMaxAllows = 65536;
inline constexpr std::size_t kAllowBytes = 16;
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
    Withdraw = 9,   // client -> service; answered with ListResult
};

// Which list is in force: the system list (set by an administrator, kept across
// restarts) or a session list (a window's, in force while that window runs).
enum class Slot : std::uint8_t { None = 0, System = 1, Session = 2 };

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
    Slot slot = Slot::None;          // the slot in force
    std::uint32_t ownerUid = 0;      // who set the list in force
    std::uint32_t ownerPid = 0;      // the process that set it (0: gone, or the system list)
    bool yours = false;              // the list in force is this peer's own
    bool allowHttp = false;          // the port-80 exception of the list in force
    bool blockingOn = false;         // false: nothing is refused (no list, or blocking off)
    std::uint64_t blockedFlows = 0;  // refused flows since the service started, each counted once
    bool operator==(const Status&) const = default;
};

inline constexpr std::uint8_t kListAllowHttp = 1;  // the port-80 exception
inline constexpr std::uint8_t kListBlockingOn = 2; // off: the list is withdrawn, nothing refused
inline constexpr std::uint8_t kListSystem = 4;     // the system slot (else this peer's session)
inline constexpr std::uint8_t kListKeep = 8;       // a session list stays as the system list when its peer leaves
inline constexpr std::uint8_t kListReportAllowed = 16; // also report the TCP connections let through (log on)
inline constexpr std::uint8_t kListFlags = 31;

struct SetList {
    std::uint64_t revision = 0; // the sender's own revision number, echoed back
    std::uint32_t pieces = 0;   // number of 12-byte records in the passed file
    std::uint8_t flags = kListBlockingOn;
    std::uint32_t namesBytes = 0; // bytes of names after the pieces; 0: the list has none
    // Allows with an expiry after the names: the pieces are the list before them, and the
    // service cuts each out while it lasts and puts the list back whole when it ends.
    std::uint32_t allows = 0;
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
// The refusals of every list, not only of this peer's own (root and the service's group).
inline constexpr std::uint8_t kSubscribeAll = 2;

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
    std::uint32_t count = 1;   // refusals of this flow so far (repeats within a minute)
    std::string name;          // the range's name in the list in force (<= kMaxName, no control bytes)
    bool allowed = false;      // not a refusal: a connection let through, for the connection log
    bool operator==(const BlockEvent&) const = default;
};

enum class ErrorCode : std::uint16_t { BadMessage = 1, NotAllowed = 2, Busy = 3 };

struct Error {
    ErrorCode code = ErrorCode::BadMessage;
    std::string text;
    bool operator==(const Error&) const = default;
};

// Takes a list away: this peer's session list, or the system list (root and group).
struct Withdraw {
    bool system = false;
    bool operator==(const Withdraw&) const = default;
};

using Message = std::variant<Hello, GetStatus, Status, SetList, ListResult, Subscribe, BlockEvent, Error, Withdraw>;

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

// A name as it may travel: control bytes become '?', then it is cut to kMaxName bytes.
// Bytes above 0x7e stay: names are in the system's single-byte code page.
std::string nameText(std::string_view name);

// The names section of a list file: one name per piece (cut and cleaned by nameText).
void encodeNames(std::span<const std::string_view> names, std::vector<std::uint8_t>& out);
// Reads exactly count names filling bytes whole: blob holds them one after another and
// starts[i]..starts[i+1] is name i (starts has count + 1 entries).
bool decodeNames(std::span<const std::uint8_t> bytes, std::uint32_t count, std::string& blob,
                 std::vector<std::uint32_t>& starts, std::string& error);

// The allows section of a list file: count records, each first <= last and an expiry
// after 1970.
std::vector<std::uint8_t> encodeAllows(std::span<const TemporaryAllow> allows);
bool decodeAllows(std::span<const std::uint8_t> bytes, std::uint32_t count, std::vector<TemporaryAllow>& out,
                  std::string& error);

} // namespace tq::ipc
