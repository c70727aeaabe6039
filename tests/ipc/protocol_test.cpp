/*
 * Checks the wire format of the ipc protocol from both ends: frames built by encode must decode to
 * an equal message, and frames built by hand must be refused. The frame tests work on whole
 * messages with an 8-byte header, while the last three tests cover the separate names, allows and
 * pieces sections, whose decoders take the expected record count as an argument. A refusal is
 * mostly checked twice, by its result and by a non-empty error text. The tests share no state,
 * only the builders at the top.
 */
#include "ipc/protocol.h"

#include <gtest/gtest.h>

#include <functional>

namespace tq::ipc {
namespace {

// Uses EXPECT_TRUE because gtest's ASSERT macros return void and would not compile in a function
// that returns a value. After a failed encode the test therefore goes on with whatever is in the
// buffer.
std::vector<std::uint8_t> frame(const Message& m) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(encode(m, out));
    return out;
}

// A frame made by hand: header fields as given, payload bytes as given.
std::vector<std::uint8_t> raw(std::uint16_t type, std::vector<std::uint8_t> payload, std::uint16_t version = kProtocolVersion,
                              std::uint16_t magic = kMagic) {
    // The four 16-bit header fields go out low byte first: magic, version, type, payload length. A
    // payload of 258 bytes, for example, gives length bytes 2 and 1. Only the low 16 bits of the
    // size are written, so payloads must stay below 65536 bytes for the length to be true.
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(magic), static_cast<std::uint8_t>(magic >> 8),
                                     static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                                     static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
                                     static_cast<std::uint8_t>(payload.size()),
                                     static_cast<std::uint8_t>(payload.size() >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The values differ between fields, and the revision has eight different bytes, so swapped fields
// or a wrong byte order show up in the round trip. The name holds a byte above 0x7f, which must
// come back unchanged.
BlockEvent sampleEvent() {
    BlockEvent e;
    e.direction = Direction::In;
    e.protocol = Protocol::Udp;
    e.address = 0x7f00004f;
    e.port = 8077;
    e.pid = 1234;
    e.comm = "curl";
    e.row = 7;
    e.listRevision = 0x1122334455667788ull;
    e.count = 3;
    e.name = "Test \xe9 range";
    return e;
}

TEST(Protocol, EveryMessageSurvivesTheRoundTrip) {
    // Holds both filled and default values, so fields that are empty, zero or false are covered
    // along with the flag combinations and optional counts.
    const std::vector<Message> messages = {
        Hello{"thornquill window"},
        GetStatus{},
        Status{"bpf", {"nft: no right", "x"}, 42, 9, true},
        Status{"none", {}, 0, 0, false},
        Status{"nft", {}, 3, 4, true, Slot::Session, 1000, 4242, true, true, true, 99},
        SetList{77, 1000, kListBlockingOn, 0},
        SetList{78, 0, kListSystem | kListAllowHttp, 0},
        SetList{79, 3, kListBlockingOn, 40},
        SetList{80, 3, kListSystem | kListBlockingOn, 0, 2},
        Withdraw{true},
        Withdraw{false},
        ListResult{77, true, 1000, ""},
        ListResult{78, false, 0, "list size does not match its piece count"},
        Subscribe{kSubscribeBlocks},
        Subscribe{kSubscribeBlocks | kSubscribeAll},
        sampleEvent(),
        BlockEvent{},
        Error{ErrorCode::NotAllowed, "no"},
    };
    // Besides an equal message, consumed must match the whole frame; a decoder that stopped early
    // or ran on would lose its place in a stream.
    for (const Message& m : messages) {
        const auto bytes = frame(m);
        const DecodeResult r = decode(bytes);
        ASSERT_EQ(r.status, DecodeStatus::Ok) << r.error << " type " << m.index();
        EXPECT_EQ(r.consumed, bytes.size());
        EXPECT_EQ(r.message, m);
    }
}

TEST(Protocol, TwoFramesInARowAreReadOneAtATime) {
    auto bytes = frame(Hello{"a"});
    const std::size_t first = bytes.size();
    // encode appends to the buffer, so the second frame lands directly behind the first.
    encode(GetStatus{}, bytes);
    DecodeResult r = decode(bytes);
    ASSERT_EQ(r.status, DecodeStatus::Ok);
    EXPECT_EQ(r.consumed, first);
    // The caller moves forward by the size of the first frame; decode reads one frame from the
    // start of the span it is given.
    r = decode(std::span(bytes).subspan(first));
    ASSERT_EQ(r.status, DecodeStatus::Ok);
    EXPECT_TRUE(std::holds_alternative<GetStatus>(r.message));
}

TEST(Protocol, EveryPrefixOfAFrameAsksForMore) {
    const auto bytes = frame(sampleEvent());
    // Starts at 0, so an empty buffer also means NeedMore, and stops one byte short of the full
    // frame. Cuts inside the header and inside the payload must give the same answer, not Bad.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_EQ(decode(std::span(bytes).first(n)).status, DecodeStatus::NeedMore) << n;
    }
}

TEST(Protocol, MalformedFramesAreRejected) {
    const auto event = frame(sampleEvent());
    // Drops the header so that the payload can be altered and framed again by raw with a correct
    // length.
    std::vector<std::uint8_t> eventPayload(event.begin() + kHeaderSize, event.end());
    // An offset past the end leaves the payload as it was, so the frame stays valid and the case
    // fails visibly.
    const auto withByte = [&](std::size_t at, std::uint8_t v) {
        auto p = eventPayload;
        if (at < p.size()) p.at(at) = v;
        return raw(7, p);
    };
    // Builds a text as it stands on the wire: a 16-bit length, low byte first, then n copies of c.
    // text(3, 'b') gives 3, 0, 'b', 'b', 'b'.
    const auto text = [](std::size_t n, char c) {
        std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
        p.insert(p.end(), n, static_cast<std::uint8_t>(c));
        return p;
    };
    // Only the header is present, so the length has to be refused from the header alone. Answering
    // NeedMore would make the reader wait for a payload that is too large anyway.
    std::vector<std::uint8_t> hugeLength = raw(1, {});
    hugeLength[6] = 0x01;
    hugeLength[7] = 0x10; // 4097 bytes announced
    std::vector<std::uint8_t> tooManyPieces = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::uint32_t over = kMaxPieces + 1;
    // Appends the piece count low byte first, after the eight revision bytes.
    for (int i = 0; i < 4; ++i) tooManyPieces.push_back(static_cast<std::uint8_t>(over >> (8 * i)));
    // A valid text followed by a count of 5, with no texts behind it.
    std::vector<std::uint8_t> fiveWhyNots = text(3, 'b');
    fiveWhyNots.push_back(5);
    std::vector<std::uint8_t> statusNoFlag = text(3, 'b');
    statusNoFlag.push_back(0);
    statusNoFlag.insert(statusNoFlag.end(), 12, 0); // pieces + revision, flag missing
    std::vector<std::uint8_t> statusBadFlag = statusNoFlag;
    statusBadFlag.push_back(2);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"bad magic", raw(1, {0, 0}, 1, 0x1234)},
        {"garbage", {0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0}},
        {"older version", raw(1, {0, 0}, 1)},
        {"future version", raw(1, {0, 0}, kProtocolVersion + 1)},
        {"type 0", raw(0, {})},
        {"type 10", raw(10, {})},
        {"payload over the limit", hugeLength},
        {"hello without its text length", raw(1, {})},
        {"hello text longer than its payload", raw(1, {5, 0, 'a'})},
        {"hello text over its limit", raw(1, text(kMaxAgent + 1, 'a'))},
        {"hello text with a control byte", raw(1, text(3, '\n'))},
        {"hello with trailing bytes", [&] { auto p = text(1, 'a'); p.push_back(0); return raw(1, p); }()},
        {"get-status with a payload", raw(2, {0})},
        {"status with five why-not texts", raw(3, fiveWhyNots)},
        {"status cut before its flag", raw(3, statusNoFlag)},
        {"status flag 2", raw(3, statusBadFlag)},
        {"set-list cut short", raw(4, {1, 2, 3})},
        {"set-list over the piece limit", raw(4, tooManyPieces)},
        {"subscribe with unknown bits", raw(6, {0x04})},
        {"set-list with unknown flags", raw(4, std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x10})},
        {"withdraw flag 2", raw(9, {2})},
        {"subscribe empty", raw(6, {})},
        {"event direction 2", withByte(0, 2)},
        {"event protocol 3", withByte(1, 3)},
        {"event cut short", raw(7, std::vector<std::uint8_t>(eventPayload.begin(), eventPayload.end() - 1))},
        {"event comm over its limit",
         [&] {
             // The first 12 payload bytes are the fixed fields before comm; the oversized text
             // takes the place of the original one.
             std::vector<std::uint8_t> p(eventPayload.begin(), eventPayload.begin() + 12);
             auto t = text(kMaxComm + 1, 'c');
             p.insert(p.end(), t.begin(), t.end());
             p.insert(p.end(), 12, 0);
             return raw(7, p);
         }()},
        {"error code 0", raw(8, {0, 0, 0, 0})},
        {"error code 4", raw(8, {4, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        const DecodeResult r = decode(c.bytes);
        EXPECT_EQ(r.status, DecodeStatus::Bad) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
}

TEST(Protocol, EncodingRefusesWhatCannotBeDecoded) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(encode(Status{"bpf", {"a", "b", "c", "d", "e"}, 0, 0, false}, out));
    EXPECT_FALSE(encode(SetList{1, kMaxPieces + 1}, out));
    EXPECT_FALSE(encode(Subscribe{0x80}, out));
    // The three refusals must leave the buffer untouched, since it may already hold earlier
    // frames.
    EXPECT_TRUE(out.empty());
    // Texts are made printable and cut, never refused.
    // Names keep the bytes of their code page and lose only control bytes.
    ASSERT_TRUE(encode(BlockEvent{Direction::Out, Protocol::Tcp, 1, 2, 3, "a\tb-very-long-process-name", 0, 0, 1,
                                  "Caf\xe9\r" + std::string(300, 'n')},
                       out));
    const DecodeResult r = decode(out);
    ASSERT_EQ(r.status, DecodeStatus::Ok);
    // The tab becomes a question mark and the text is cut to 16 characters.
    EXPECT_EQ(std::get<BlockEvent>(r.message).comm, "a?b-very-long-pr");
    // The byte 0xe9 stays and the carriage return becomes a question mark. Those five bytes count
    // towards the limit, which leaves kMaxName - 5 of the 300 letters.
    EXPECT_EQ(std::get<BlockEvent>(r.message).name, "Caf\xe9?" + std::string(kMaxName - 5, 'n'));
}

TEST(Protocol, NamesSectionReadsBackWholeOrNotAtAll) {
    const std::vector<std::string_view> names = {"Bad Corp", "", "#1 \xe9x"};
    std::vector<std::uint8_t> bytes;
    encodeNames(names, bytes);
    std::string blob, error;
    std::vector<std::uint32_t> starts;
    ASSERT_TRUE(decodeNames(bytes, 3, blob, starts, error)) << error;
    // There is one more start than there are names, so the length of name i is starts[i + 1] -
    // starts[i], for the last one too. Here the differences are 8, 0 and 5; the empty name keeps
    // its place.
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(blob.substr(starts[i], starts[i + 1] - starts[i]), names[i]);
    EXPECT_FALSE(decodeNames(bytes, 2, blob, starts, error)); // a name left over
    EXPECT_FALSE(decodeNames(bytes, 4, blob, starts, error)); // a name missing
    // Length and count are both right here, so the control byte is the only reason to refuse.
    std::vector<std::uint8_t> control = {1, 0, '\n'};
    EXPECT_FALSE(decodeNames(control, 1, blob, starts, error));
    EXPECT_TRUE(starts.empty());
}

TEST(Protocol, AllowsReadBackWholeOrNotAtAll) {
    // The second entry covers the full address range and has the smallest expiry that is accepted;
    // 0 is refused below.
    const std::vector<TemporaryAllow> good = {{{5, 9}, 1'800'000'000}, {{0, 0xffffffffu}, 1}};
    std::vector<TemporaryAllow> out;
    std::string error;
    ASSERT_TRUE(decodeAllows(encodeAllows(good), 2, out, error)) << error;
    EXPECT_EQ(out, good);
    struct Case {
        const char* what;
        std::vector<TemporaryAllow> allows;
        std::uint32_t count;
    };
    const Case bad[] = {
        {"one more than sent", good, 3},
        {"one left over", good, 1},
        {"ends before it starts", {{{9, 5}, 1'800'000'000}}, 1},
        {"no expiry", {{{5, 9}, 0}}, 1},
        {"an expiry no one means", {{{5, 9}, 400'000'000'000}}, 1},
    };
    for (const Case& c : bad) {
        // Cleared each time so that a text left by the previous case cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(decodeAllows(encodeAllows(c.allows), c.count, out, error)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The allow count announced in a SetList has its own limit, which encode enforces before any
    // allows section exists.
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(encode(SetList{.revision = 1, .pieces = 0, .flags = kListBlockingOn, .namesBytes = 0,
                                .allows = kMaxAllows + 1},
                        bytes));
}

TEST(Protocol, PiecesAreCheckedWhole) {
    // Ranges include both ends. 1 to 5 and 6 to 6 touch without overlapping, which is allowed, and
    // the last range reaches the highest 32-bit address.
    const std::vector<MergedRange> good = {{1, 5, 3}, {6, 6, 1}, {100, 0xffffffffu, 2}};
    std::vector<MergedRange> out;
    std::string error;
    ASSERT_TRUE(decodePieces(encodePieces(good), 3, out, error)) << error;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].first, 100u);
    EXPECT_EQ(out[2].last, 0xffffffffu);
    EXPECT_EQ(out[0].row, 3u);
    // No bytes with a count of 0 is a valid empty list, and it replaces the earlier contents of
    // out.
    EXPECT_TRUE(decodePieces({}, 0, out, error));
    EXPECT_TRUE(out.empty());

    struct Case {
        const char* what;
        std::vector<MergedRange> pieces;
        std::uint32_t count;
        std::size_t cut = 0; // bytes taken off the end
    };
    // In the overlap case both ranges contain address 5. Its first range is valid by itself, yet
    // out must still end up empty.
    const std::vector<Case> cases = {
        {"count larger than the file", good, 4},
        {"count smaller than the file", good, 2},
        {"a cut record", good, 3, 1},
        {"end before start", {{5, 4, 1}}, 1},
        {"overlap", {{1, 5, 1}, {5, 9, 2}}, 2},
        {"out of order", {{10, 20, 1}, {1, 5, 2}}, 2},
        {"duplicate", {{1, 1, 1}, {1, 1, 1}}, 2},
        {"over the piece limit", {}, kMaxPieces + 1},
    };
    for (const Case& c : cases) {
        auto bytes = encodePieces(c.pieces);
        bytes.resize(bytes.size() - c.cut);
        error.clear();
        EXPECT_FALSE(decodePieces(bytes, c.count, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

} // namespace
} // namespace tq::ipc
