/*
 * Turns the messages of the ipc protocol into bytes and back, along with the pieces, names and
 * allows sections of a list file. encode checks a message with encodable, writes the header and
 * lets the encodeBody overload for its type append the payload; decode checks the header, hands
 * exactly the payload to decodeBody and insists that nothing is left over. Both directions rest on
 * the two small helpers below: Writer appends little-endian fields to a caller's vector, Reader
 * takes them off a span and keeps its first failure. The functions share no state, so all results
 * are in the return values and out parameters.
 */
#include "ipc/protocol.h"

#include <type_traits>

namespace tq::ipc {
namespace {

// Appends to a vector it only refers to, so that vector must outlive it and what it already holds
// stays in front. Nothing here reports a failure: values must be in range before they get here,
// while strings are cut and cleaned on the way in.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    // Low byte first, whatever the machine's own byte order: 0x5154 goes out as 0x54, 0x51, the
    // letters T and Q.
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void name(std::string_view s) {
        const std::string p = nameText(s);
        // The length is taken after the cut, so it always matches the bytes that follow. nameText
        // leaves at most 255 bytes, which fits 16 bits.
        u16(static_cast<std::uint16_t>(p.size()));
        out_.insert(out_.end(), p.begin(), p.end());
    }
    // max must fit the 16-bit length, as the limits passed in here do, and should be the limit the
    // reader uses for the same field, or the peer refuses the frame as oversized.
    void text(std::string_view s, std::size_t max) {
        const std::string p = printable(s, max);
        u16(static_cast<std::uint16_t>(p.size()));
        out_.insert(out_.end(), p.begin(), p.end());
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Reads fields from one payload; the first failure sticks and names the field.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Later failures are ignored, since after the first one the fields read as zeros and their
    // complaints would hide the real cause.
    void fail(std::string what) {
        if (error_.empty()) error_ = std::move(what);
    }
    // Checks that n bytes remain but does not move pos_; the caller does that after reading them.
    bool take(std::size_t n, const char* field) {
        if (!ok()) return false;
        // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a
        // large n.
        if (b_.size() - pos_ < n) {
            fail(std::string("truncated ") + field);
            return false;
        }
        return true;
    }
    std::uint8_t u8(const char* field) {
        // The zero stands for a failed read as well as for a real zero, so a caller can read a run
        // of fields and look at ok() once at the end.
        if (!take(1, field)) return 0;
        return b_[pos_++];
    }
    std::uint16_t u16(const char* field) {
        if (!take(2, field)) return 0;
        const std::uint16_t v = static_cast<std::uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32(const char* field) {
        if (!take(4, field)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{b_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
        pos_ += 4;
        return v;
    }
    std::uint64_t u64(const char* field) {
        if (!take(8, field)) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{b_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
        pos_ += 8;
        return v;
    }
    // Only 0 and 1 are accepted, so each flag has exactly one encoding; a 2 is a failure, not
    // true.
    bool boolean(const char* field) {
        const std::uint8_t v = u8(field);
        if (v > 1) fail(std::string("bad ") + field);
        return v == 1;
    }
    // A printable text (0x20-0x7e).
    std::string text(std::size_t max, const char* field) {
        return counted(max, field, "unprintable ", [](unsigned char u) { return u >= 0x20 && u <= 0x7e; });
    }
    // A range name: any byte of the code page but control bytes.
    std::string name(const char* field) {
        return counted(kMaxName, field, "control byte in ", [](unsigned char u) { return u >= 0x20 && u != 0x7f; });
    }
    // Called after the last field. It turns a payload longer than its fields into a failure, which
    // catches a sender whose layout has more than this one.
    void finish() {
        if (ok() && pos_ != b_.size()) fail("trailing bytes");
    }

private:
    // A 16-bit length and that many bytes, each of which `good` accepts.
    template <class Good>
    std::string counted(std::size_t max, const char* field, const char* badWord, Good good) {
        const std::uint16_t n = u16(field);
        if (!ok()) return {};
        // Compared before take(), so a length over the limit is reported as oversized even when
        // the bytes have not come, and nothing is allocated for it.
        if (n > max) {
            fail(std::string("oversized ") + field);
            return {};
        }
        if (!take(n, field)) return {};
        std::string s(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        for (const char c : s) {
            // The cast matters where char is signed: a byte such as 0xE9 would otherwise arrive as
            // a negative number.
            if (!good(static_cast<unsigned char>(c))) {
                fail(badWord + std::string(field));
                return {};
            }
        }
        return s;
    }

    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
    std::string error_;
};

// The payload carries no tags or field names, so each overload must write its fields in the order
// and widths in which decodeBody reads them. A change to one side needs the same change on the
// other, and peers with the old layout are told apart only by kProtocolVersion.
void encodeBody(const Hello& m, Writer& w) { w.text(m.agent, kMaxAgent); }
void encodeBody(const GetStatus&, Writer&) {}
void encodeBody(const Status& m, Writer& w) {
    w.text(m.backend, kMaxBackendName);
    // One byte is enough because encodable has already refused more than kMaxWhyNot texts; the
    // count must match the texts that follow.
    w.u8(static_cast<std::uint8_t>(m.whyNot.size()));
    for (const std::string& s : m.whyNot) w.text(s, kMaxText);
    w.u32(m.pieces);
    w.u64(m.listRevision);
    w.u8(m.mayChangeList ? 1 : 0);
    w.u8(static_cast<std::uint8_t>(m.slot));
    w.u32(m.ownerUid);
    w.u32(m.ownerPid);
    w.u8(m.yours ? 1 : 0);
    w.u8(m.allowHttp ? 1 : 0);
    w.u8(m.blockingOn ? 1 : 0);
    w.u64(m.blockedFlows);
}
void encodeBody(const SetList& m, Writer& w) {
    w.u64(m.revision);
    w.u32(m.pieces);
    w.u8(m.flags);
    w.u32(m.namesBytes);
    w.u32(m.allows);
}
void encodeBody(const ListResult& m, Writer& w) {
    w.u64(m.revision);
    w.u8(m.ok ? 1 : 0);
    w.u32(m.pieces);
    w.text(m.error, kMaxText);
}
void encodeBody(const Subscribe& m, Writer& w) { w.u8(m.events); }
void encodeBody(const BlockEvent& m, Writer& w) {
    w.u8(static_cast<std::uint8_t>(m.direction));
    w.u8(static_cast<std::uint8_t>(m.protocol));
    w.u32(m.address);
    w.u16(m.port);
    w.u32(m.pid);
    w.text(m.comm, kMaxComm);
    w.u32(m.row);
    w.u64(m.listRevision);
    w.u32(m.count);
    w.name(m.name);
    w.u8(m.allowed ? 1 : 0);
}
void encodeBody(const Error& m, Writer& w) {
    w.u16(static_cast<std::uint16_t>(m.code));
    w.text(m.text, kMaxText);
}
void encodeBody(const Withdraw& m, Writer& w) { w.u8(m.system ? 1 : 0); }

// Refuses counts, sizes and bits that the receiver would reject, before a byte is written. Texts
// are not looked at, because Writer cuts them to their limits. A limit changed here has to change
// in decodeBody too.
bool encodable(const Message& m) {
    if (const auto* s = std::get_if<Status>(&m))
        return s->whyNot.size() <= kMaxWhyNot && static_cast<std::uint8_t>(s->slot) <= 2;
    if (const auto* l = std::get_if<SetList>(&m))
        return l->pieces <= kMaxPieces && (l->flags & ~kListFlags) == 0 && l->namesBytes <= kMaxNamesBytes &&
               l->allows <= kMaxAllows;
    if (const auto* e = std::get_if<Subscribe>(&m)) return (e->events & ~(kSubscribeBlocks | kSubscribeAll)) == 0;
    if (const auto* b = std::get_if<BlockEvent>(&m))
        return static_cast<std::uint8_t>(b->direction) <= 1 && static_cast<std::uint8_t>(b->protocol) <= 2;
    return true;
}

// Reads on after a failure, with fields coming back as zero or empty, so the message returned
// means something only if the reader is still ok() after finish(). decode checks that before
// handing it out.
Message decodeBody(MessageType type, Reader& r) {
    switch (type) {
    case MessageType::Hello: {
        Hello m;
        m.agent = r.text(kMaxAgent, "agent");
        return m;
    }
    case MessageType::GetStatus: return GetStatus{};
    case MessageType::Status: {
        Status m;
        m.backend = r.text(kMaxBackendName, "backend");
        const std::uint8_t n = r.u8("why-not count");
        if (n > kMaxWhyNot) r.fail("too many why-not texts");
        // The loop stops at the first failure, so a count over the limit reads no texts at all.
        for (std::uint8_t i = 0; r.ok() && i < n; ++i) m.whyNot.push_back(r.text(kMaxText, "why-not text"));
        m.pieces = r.u32("pieces");
        m.listRevision = r.u64("revision");
        m.mayChangeList = r.boolean("may-change flag");
        const std::uint8_t slot = r.u8("slot");
        if (r.ok() && slot > 2) r.fail("bad slot");
        // The cast happens even for a refused value; the enum has a fixed underlying type, so that
        // is defined, and the failed reader keeps the value from getting out.
        m.slot = static_cast<Slot>(slot);
        m.ownerUid = r.u32("owner uid");
        m.ownerPid = r.u32("owner pid");
        m.yours = r.boolean("yours flag");
        m.allowHttp = r.boolean("port-80 flag");
        m.blockingOn = r.boolean("blocking flag");
        m.blockedFlows = r.u64("blocked flows");
        return m;
    }
    case MessageType::SetList: {
        SetList m;
        m.revision = r.u64("revision");
        m.pieces = r.u32("pieces");
        if (r.ok() && m.pieces > kMaxPieces) r.fail("too many pieces");
        m.flags = r.u8("list flags");
        if (r.ok() && (m.flags & ~kListFlags) != 0) r.fail("unknown list flags");
        m.namesBytes = r.u32("names size");
        if (r.ok() && m.namesBytes > kMaxNamesBytes) r.fail("names over their limit");
        m.allows = r.u32("allows");
        if (r.ok() && m.allows > kMaxAllows) r.fail("too many allows");
        return m;
    }
    case MessageType::ListResult: {
        ListResult m;
        m.revision = r.u64("revision");
        m.ok = r.boolean("ok flag");
        m.pieces = r.u32("pieces");
        m.error = r.text(kMaxText, "error text");
        return m;
    }
    case MessageType::Subscribe: {
        Subscribe m;
        m.events = r.u8("events");
        if (r.ok() && (m.events & ~(kSubscribeBlocks | kSubscribeAll)) != 0) r.fail("unknown event bits");
        return m;
    }
    case MessageType::BlockEvent: {
        BlockEvent m;
        const std::uint8_t dir = r.u8("direction");
        const std::uint8_t proto = r.u8("protocol");
        if (r.ok() && dir > 1) r.fail("bad direction");
        if (r.ok() && proto > 2) r.fail("bad protocol");
        m.direction = static_cast<Direction>(dir);
        m.protocol = static_cast<Protocol>(proto);
        m.address = r.u32("address");
        m.port = r.u16("port");
        m.pid = r.u32("pid");
        m.comm = r.text(kMaxComm, "comm");
        m.row = r.u32("row");
        m.listRevision = r.u64("revision");
        m.count = r.u32("count");
        m.name = r.name("name");
        m.allowed = r.boolean("allowed flag");
        return m;
    }
    case MessageType::Withdraw: {
        Withdraw m;
        m.system = r.boolean("system flag");
        return m;
    }
    case MessageType::Error: {
        Error m;
        const std::uint16_t code = r.u16("error code");
        // Zero is not a valid code, and it is also what a failed read gives; the ok() test leaves
        // that case to the truncation error.
        if (r.ok() && (code < 1 || code > 3)) r.fail("bad error code");
        m.code = static_cast<ErrorCode>(code);
        m.text = r.text(kMaxText, "error text");
        return m;
    }
    }
    r.fail("unknown message type");
    // Only a placeholder to have something to return; the failure set above makes decode discard
    // it.
    return GetStatus{};
}

// The caller must have checked that at + 2 bytes are there; neither this nor le32 checks bounds.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

} // namespace

// Relies on the alternatives of Message standing in the order of MessageType, which starts at 1:
// Hello has index 0 and type 1, Withdraw index 8 and type 9. A new message must be added at the
// same place in both.
MessageType typeOf(const Message& m) { return static_cast<MessageType>(m.index() + 1); }

bool encode(const Message& m, std::vector<std::uint8_t>& out) {
    if (!encodable(m)) return false;
    // out may already hold earlier frames, so the length and the rollback are counted from here
    // rather than from zero.
    const std::size_t start = out.size();
    Writer w(out);
    w.u16(kMagic);
    w.u16(kProtocolVersion);
    w.u16(static_cast<std::uint16_t>(typeOf(m)));
    w.u16(0); // length, filled below
    std::visit([&](const auto& body) { encodeBody(body, w); }, m);
    const std::size_t len = out.size() - start - kHeaderSize;
    // With today's limits even the fullest Status takes 2108 bytes, so this guards against later
    // growth. Shrinking back to start keeps the promise that a refused message appends nothing.
    if (len > kMaxPayload) {
        out.resize(start);
        return false;
    }
    // Bytes 6 and 7 of this frame's header. Indexing through out is needed because the appends may
    // have moved its storage.
    out[start + 6] = static_cast<std::uint8_t>(len);
    out[start + 7] = static_cast<std::uint8_t>(len >> 8);
    return true;
}

// Meant to be called again as bytes arrive: on NeedMore the caller keeps its bytes and adds more,
// on Ok it drops consumed bytes and may find another frame behind them.
DecodeResult decode(std::span<const std::uint8_t> bytes) {
    DecodeResult r;
    const auto bad = [&](std::string why) {
        r.status = DecodeStatus::Bad;
        r.error = std::move(why);
        return r;
    };
    // Check what has arrived of the header at once, so garbage is refused early.
    if (bytes.size() >= 2 && le16(bytes, 0) != kMagic) return bad("bad magic");
    if (bytes.size() >= 4 && le16(bytes, 2) != kProtocolVersion) return bad("unsupported protocol version");
    if (bytes.size() >= 6) {
        const std::uint16_t type = le16(bytes, 4);
        // Withdraw has to stay the highest value of MessageType, or the types after it are refused
        // here.
        if (type < 1 || type > static_cast<std::uint16_t>(MessageType::Withdraw)) return bad("unknown message type");
    }
    // r still has its initial NeedMore status. With 5 bytes, for instance, magic and version have
    // been checked but the type has not.
    if (bytes.size() < kHeaderSize) return r;
    const std::size_t len = le16(bytes, 6);
    if (len > kMaxPayload) return bad("oversized payload");
    if (bytes.size() < kHeaderSize + len) return r;
    // The reader sees only this frame's payload, so a bad field length cannot reach into the next
    // frame and finish() does not mistake that frame for trailing bytes.
    Reader reader(bytes.subspan(kHeaderSize, len));
    Message m = decodeBody(static_cast<MessageType>(le16(bytes, 4)), reader);
    reader.finish();
    if (!reader.ok()) return bad(reader.error());
    r.status = DecodeStatus::Ok;
    r.message = std::move(m);
    r.consumed = kHeaderSize + len;
    return r;
}

std::string printable(std::string_view text, std::size_t max) {
    // Each replacement is one byte for one byte, so cutting first gives the same text as cutting
    // last and skips work on the part thrown away.
    std::string s(text.substr(0, max));
    for (char& c : s) {
        // Where char is signed, bytes from 0x80 up are negative and fall under the first test;
        // where it is unsigned, the second catches them.
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return s;
}

bool decodePieces(std::span<const std::uint8_t> bytes, std::uint32_t count, std::vector<MergedRange>& out,
                  std::string& error) {
    out.clear();
    // Comes before the size check, so the multiplication below stays small and cannot overflow
    // even a 32-bit size_t.
    if (count > kMaxPieces) {
        error = "too many pieces";
        return false;
    }
    // bytes must be the pieces section alone, without the names and allows that may follow it in
    // the file.
    if (bytes.size() != std::size_t{count} * kPieceBytes) {
        error = "list size does not match its piece count";
        return false;
    }
    out.reserve(count);
    const std::uint8_t* p = bytes.data();
    for (std::uint32_t i = 0; i < count; ++i, p += kPieceBytes) {
        const MergedRange m{le32(p), le32(p + 4), le32(p + 8)};
        if (m.first > m.last) {
            error = "piece " + std::to_string(i + 1) + " ends before it starts";
            out.clear();
            return false;
        }
        // Comparing with the piece before is enough, since the accepted ones already ascend. After
        // 10-20, a piece starting at 20 is refused and one starting at 21 is accepted: touching is
        // allowed, sharing an address is not.
        if (!out.empty() && m.first <= out.back().last) {
            error = "piece " + std::to_string(i + 1) + " is out of order or overlaps the one before";
            out.clear();
            return false;
        }
        out.push_back(m);
    }
    return true;
}

std::string nameText(std::string_view name) {
    std::string s(name.substr(0, kMaxName));
    for (char& c : s) {
        // Without the cast a signed char would make code page letters such as 0xE9 negative, and
        // they would be replaced like control bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return s;
}

// Appends, so names can be written straight behind the pieces. The count is not stored: the reader
// must be told it, and names must hold one entry per piece, an empty one where a piece has no
// name.
void encodeNames(std::span<const std::string_view> names, std::vector<std::uint8_t>& out) {
    Writer w(out);
    for (const std::string_view n : names) w.name(n);
}

bool decodeNames(std::span<const std::uint8_t> bytes, std::uint32_t count, std::string& blob,
                 std::vector<std::uint32_t>& starts, std::string& error) {
    blob.clear();
    starts.clear();
    if (bytes.size() > kMaxNamesBytes) {
        error = "names over their limit";
        return false;
    }
    // An upper bound, because each name also spends two bytes on its length; blob does not grow
    // past it.
    blob.reserve(bytes.size());
    starts.reserve(std::size_t{count} + 1);
    Reader r(bytes);
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        starts.push_back(static_cast<std::uint32_t>(blob.size()));
        blob += r.name("name");
    }
    // The closing entry gives the last name its end. Names "ab", "" and "cde" make the blob
    // "abcde" with starts 0, 2, 2, 5; a count of zero gives the single entry 0.
    starts.push_back(static_cast<std::uint32_t>(blob.size()));
    r.finish();
    if (!r.ok()) {
        error = "the list's names: " + r.error();
        blob.clear();
        starts.clear();
        return false;
    }
    return true;
}

// Writes the pieces as given, without checking order or overlap; decodePieces on the other side
// refuses a list that is not sorted and disjoint.
std::vector<std::uint8_t> encodePieces(std::span<const MergedRange> pieces) {
    std::vector<std::uint8_t> out;
    out.reserve(pieces.size() * kPieceBytes);
    Writer w(out);
    for (const MergedRange& m : pieces) {
        w.u32(m.first);
        w.u32(m.last);
        w.u32(m.row);
    }
    return out;
}

std::vector<std::uint8_t> encodeAllows(std::span<const TemporaryAllow> allows) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    for (const TemporaryAllow& a : allows) {
        w.u32(a.span.first);
        w.u32(a.span.last);
        // Seconds since the epoch as eight bytes, which with the two addresses makes the 16 of
        // kAllowBytes.
        w.u64(static_cast<std::uint64_t>(a.expiresEpoch));
    }
    return out;
}

bool decodeAllows(std::span<const std::uint8_t> bytes, std::uint32_t count, std::vector<TemporaryAllow>& out,
                  std::string& error) {
    out.clear();
    // Beyond the limit, this makes the section an exact multiple of the record size, which the
    // loop needs: it stops only when p lands precisely on the end.
    if (count > kMaxAllows || bytes.size() != std::size_t{count} * kAllowBytes) {
        error = "the allows do not match their count";
        return false;
    }
    out.reserve(count);
    for (const std::uint8_t* p = bytes.data(); p != bytes.data() + bytes.size(); p += kAllowBytes) {
        const std::uint64_t expires = std::uint64_t{le32(p + 8)} | std::uint64_t{le32(p + 12)} << 32;
        const TemporaryAllow a{{le32(p), le32(p + 4)}, static_cast<std::int64_t>(expires)};
        // An expiry beyond year 9999 is no expiry a sender could mean.
        if (a.span.first > a.span.last || expires == 0 || expires > 253402300799ull) {
            error = "allow " + std::to_string(out.size() + 1) + " is not a range with an expiry";
            out.clear();
            return false;
        }
        out.push_back(a);
    }
    return true;
}

} // namespace tq::ipc
