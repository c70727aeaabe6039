// nftables enforcement: our own `inet thornquill` table holding an interval set of
// the listed IPv4 ranges and three base chains that refuse traffic to and from it.
// Every load is one nfnetlink transaction (batch), so the kernel switches from the
// old list to the new one in a single step. Refusals are logged to an NFLOG group
// that this backend listens on.

#include "platform/linux/enforce_backend.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/common.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/set.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq::enforce {

namespace {

constexpr const char* kTable = "thornquill";
constexpr const char* kSet = "blocked";
constexpr std::uint32_t kSetId = 1;
// The element list is one netlink attribute whose length field has 16 bits; a
// range costs up to 40 bytes there, so 1000 ranges (about 40 KB) stay well clear
// of the 64 KB limit.
constexpr std::size_t kRangesPerMessage = 1000;
// Room reserved for one table, set, chain or rule message.
constexpr std::size_t kSmallMessageRoom = 4096;

// Log prefixes tell the event reader which rule refused the packet.
constexpr const char* kPrefixOut = "tq out";
constexpr const char* kPrefixIn = "tq in";
constexpr const char* kPrefixFwdOut = "tq fwd out";
constexpr const char* kPrefixFwdIn = "tq fwd in";

struct MnlSocket {
    mnl_socket* nl = nullptr;
    MnlSocket() = default;
    MnlSocket(const MnlSocket&) = delete;
    MnlSocket& operator=(const MnlSocket&) = delete;
    ~MnlSocket() { reset(); }
    void reset() {
        if (nl) mnl_socket_close(nl);
        nl = nullptr;
    }
    int fd() const { return nl ? mnl_socket_get_fd(nl) : -1; }
};

std::string errnoText(int err) {
    return std::string(std::strerror(err));
}

// Opens and binds a netfilter netlink socket; says why not in error.
bool openNetfilterSocket(MnlSocket& s, std::string& error) {
    s.nl = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (!s.nl) {
        error = "no netfilter netlink socket: " + errnoText(errno);
        return false;
    }
    if (mnl_socket_bind(s.nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        error = "cannot bind a netfilter netlink socket: " + errnoText(errno);
        s.reset();
        return false;
    }
    // The kernel always answers; a blocking read must still not hang forever.
    timeval tv{2, 0};
    setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int on = 1;
    // Error answers carry the kernel's explanation and not a copy of our message.
    mnl_socket_setsockopt(s.nl, NETLINK_EXT_ACK, &on, sizeof on);
    mnl_socket_setsockopt(s.nl, NETLINK_CAP_ACK, &on, sizeof on);
    return true;
}

// A growing buffer of netlink messages sent as one transaction.
class Batch {
public:
    explicit Batch(std::uint32_t firstSeq) : firstSeq_(firstSeq), nextSeq_(firstSeq) {}

    // Free space of at least `room` bytes at the end; valid until the next call.
    char* tail(std::size_t room) {
        if (data_.size() < used_ + room) data_.resize(std::max(data_.size() * 2, used_ + room));
        return data_.data() + used_;
    }
    std::uint32_t nextSeq() const { return nextSeq_; }
    // Takes the message just built at tail(); `what` names it in error reports.
    void commit(const nlmsghdr* nlh, std::string what) {
        used_ += (std::size_t{nlh->nlmsg_len} + 3u) & ~std::size_t{3};
        whats_.push_back(std::move(what));
        if (nlh->nlmsg_flags & NLM_F_ACK) ++acked_;
        ++nextSeq_;
    }
    const char* data() const { return data_.data(); }
    std::size_t size() const { return used_; }
    std::uint32_t firstSeq() const { return firstSeq_; }
    std::size_t ackedMessages() const { return acked_; }
    const std::string* what(std::uint32_t seq) const {
        if (seq < firstSeq_ || seq - firstSeq_ >= whats_.size()) return nullptr;
        return &whats_[seq - firstSeq_];
    }

private:
    std::vector<char> data_;
    std::size_t used_ = 0;
    std::uint32_t firstSeq_;
    std::uint32_t nextSeq_;
    std::size_t acked_ = 0;
    std::vector<std::string> whats_;
};

// --- rule expressions -----------------------------------------------------------

void addExpr(nftnl_rule* r, nftnl_expr* e) {
    nftnl_rule_add_expr(r, e);
}

void addMeta(nftnl_rule* r, std::uint32_t key) {
    nftnl_expr* e = nftnl_expr_alloc("meta");
    nftnl_expr_set_u32(e, NFTNL_EXPR_META_KEY, key);
    nftnl_expr_set_u32(e, NFTNL_EXPR_META_DREG, NFT_REG_1);
    addExpr(r, e);
}

void addCmpEq(nftnl_rule* r, const void* data, std::uint32_t len) {
    nftnl_expr* e = nftnl_expr_alloc("cmp");
    nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_SREG, NFT_REG_1);
    nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_OP, NFT_CMP_EQ);
    nftnl_expr_set(e, NFTNL_EXPR_CMP_DATA, data, len);
    addExpr(r, e);
}

void addNetworkPayload(nftnl_rule* r, std::uint32_t offset, std::uint32_t len) {
    nftnl_expr* e = nftnl_expr_alloc("payload");
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_NETWORK_HEADER);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, offset);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, len);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
    addExpr(r, e);
}

void addLookup(nftnl_rule* r) {
    nftnl_expr* e = nftnl_expr_alloc("lookup");
    nftnl_expr_set_u32(e, NFTNL_EXPR_LOOKUP_SREG, NFT_REG_1);
    nftnl_expr_set_str(e, NFTNL_EXPR_LOOKUP_SET, kSet);
    nftnl_expr_set_u32(e, NFTNL_EXPR_LOOKUP_SET_ID, kSetId);
    addExpr(r, e);
}

void addLog(nftnl_rule* r, unsigned group, const char* prefix) {
    nftnl_expr* e = nftnl_expr_alloc("log");
    nftnl_expr_set_u16(e, NFTNL_EXPR_LOG_GROUP, static_cast<std::uint16_t>(group));
    nftnl_expr_set_str(e, NFTNL_EXPR_LOG_PREFIX, prefix);
    addExpr(r, e);
}

void addReject(nftnl_rule* r, std::uint32_t type, std::uint8_t code) {
    nftnl_expr* e = nftnl_expr_alloc("reject");
    nftnl_expr_set_u32(e, NFTNL_EXPR_REJECT_TYPE, type);
    nftnl_expr_set_u8(e, NFTNL_EXPR_REJECT_CODE, code);
    addExpr(r, e);
}

void addVerdict(nftnl_rule* r, int verdict) {
    nftnl_expr* e = nftnl_expr_alloc("immediate");
    nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_DREG, NFT_REG_VERDICT);
    nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_VERDICT, static_cast<std::uint32_t>(verdict));
    addExpr(r, e);
}

// IPv4 packets whose address (destination or source) lies in the set.
void addListedAddress(nftnl_rule* r, bool destination) {
    const std::uint8_t ipv4 = NFPROTO_IPV4;
    addMeta(r, NFT_META_NFPROTO);
    addCmpEq(r, &ipv4, sizeof ipv4);
    addNetworkPayload(r, destination ? 16 : 12, 4);
    addLookup(r);
}

void addL4Proto(nftnl_rule* r, std::uint8_t proto) {
    addMeta(r, NFT_META_L4PROTO);
    addCmpEq(r, &proto, sizeof proto);
}

// TCP or UDP packets whose transport port (source or destination) is port.
void addTransportPort(nftnl_rule* r, std::uint8_t proto, bool destination, std::uint16_t port) {
    addL4Proto(r, proto);
    nftnl_expr* e = nftnl_expr_alloc("payload");
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_TRANSPORT_HEADER);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, destination ? 2 : 0);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, 2);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
    addExpr(r, e);
    const std::uint16_t be = htons(port);
    addCmpEq(r, &be, sizeof be);
}

// TCP segments with the ACK flag: they answer a connection, never open one.
void addTcpAck(nftnl_rule* r) {
    nftnl_expr* e = nftnl_expr_alloc("payload");
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_TRANSPORT_HEADER);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, 13);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, 1);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
    addExpr(r, e);
    const std::uint8_t mask = 0x10, zero = 0;
    nftnl_expr* b = nftnl_expr_alloc("bitwise");
    nftnl_expr_set_u32(b, NFTNL_EXPR_BITWISE_SREG, NFT_REG_1);
    nftnl_expr_set_u32(b, NFTNL_EXPR_BITWISE_DREG, NFT_REG_1);
    nftnl_expr_set_u32(b, NFTNL_EXPR_BITWISE_LEN, 1);
    nftnl_expr_set(b, NFTNL_EXPR_BITWISE_MASK, &mask, 1);
    nftnl_expr_set(b, NFTNL_EXPR_BITWISE_XOR, &zero, 1);
    addExpr(r, b);
    nftnl_expr* c = nftnl_expr_alloc("cmp");
    nftnl_expr_set_u32(c, NFTNL_EXPR_CMP_SREG, NFT_REG_1);
    nftnl_expr_set_u32(c, NFTNL_EXPR_CMP_OP, NFT_CMP_NEQ);
    nftnl_expr_set(c, NFTNL_EXPR_CMP_DATA, &zero, 1);
    addExpr(r, c);
}

enum class Action {
    RejectTcp,
    RejectUdp,
    Drop,
    AcceptLoopback,
    // The port-80 exception: connections to the port, and the packets that answer them.
    AcceptHttpTcpOut,
    AcceptHttpUdpOut,
    AcceptHttpTcpIn,
    AcceptHttpUdpIn,
};

// --- batch messages -------------------------------------------------------------

void putTable(Batch& b, std::uint16_t type, std::uint16_t flags, const char* what) {
    nftnl_table* t = nftnl_table_alloc();
    nftnl_table_set_str(t, NFTNL_TABLE_NAME, kTable);
    nftnl_table_set_u32(t, NFTNL_TABLE_FAMILY, NFPROTO_INET);
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(kSmallMessageRoom), type, NFPROTO_INET,
                                          static_cast<std::uint16_t>(flags | NLM_F_ACK), b.nextSeq());
    nftnl_table_nlmsg_build_payload(nlh, t);
    nftnl_table_free(t);
    b.commit(nlh, what);
}

void putSet(Batch& b) {
    nftnl_set* s = nftnl_set_alloc();
    nftnl_set_set_str(s, NFTNL_SET_TABLE, kTable);
    nftnl_set_set_str(s, NFTNL_SET_NAME, kSet);
    nftnl_set_set_u32(s, NFTNL_SET_FAMILY, NFPROTO_INET);
    nftnl_set_set_u32(s, NFTNL_SET_KEY_TYPE, 7);  // the ipv4_addr data type
    nftnl_set_set_u32(s, NFTNL_SET_KEY_LEN, 4);
    nftnl_set_set_u32(s, NFTNL_SET_FLAGS, NFT_SET_INTERVAL);
    nftnl_set_set_u32(s, NFTNL_SET_ID, kSetId);
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(kSmallMessageRoom), NFT_MSG_NEWSET, NFPROTO_INET,
                                          NLM_F_CREATE | NLM_F_ACK, b.nextSeq());
    nftnl_set_nlmsg_build_payload(nlh, s);
    nftnl_set_free(s);
    b.commit(nlh, "the address set");
}

void putKey(nlmsghdr* nlh, std::uint32_t address, bool intervalEnd) {
    nlattr* elem = mnl_attr_nest_start(nlh, NFTA_LIST_ELEM);
    if (intervalEnd) mnl_attr_put_u32(nlh, NFTA_SET_ELEM_FLAGS, htonl(NFT_SET_ELEM_INTERVAL_END));
    nlattr* key = mnl_attr_nest_start(nlh, NFTA_SET_ELEM_KEY);
    mnl_attr_put_u32(nlh, NFTA_DATA_VALUE, htonl(address));
    mnl_attr_nest_end(nlh, key);
    mnl_attr_nest_end(nlh, elem);
}

// Intervals of the set: [first, last] as a start key and an end key one past the
// last address. A range that reaches 255.255.255.255 has no end key: the set runs
// open to the top.
bool putElements(Batch& b, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges, std::size_t chunkNo,
                 std::string& error) {
    const std::size_t room = 512 + ranges.size() * 48;
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(room), NFT_MSG_NEWSETELEM, NFPROTO_INET,
                                          NLM_F_CREATE | NLM_F_ACK, b.nextSeq());
    mnl_attr_put_strz(nlh, NFTA_SET_ELEM_LIST_TABLE, kTable);
    mnl_attr_put_strz(nlh, NFTA_SET_ELEM_LIST_SET, kSet);
    mnl_attr_put_u32(nlh, NFTA_SET_ELEM_LIST_SET_ID, htonl(kSetId));
    nlattr* list = mnl_attr_nest_start(nlh, NFTA_SET_ELEM_LIST_ELEMENTS);
    for (const auto& [first, last] : ranges) {
        putKey(nlh, first, false);
        if (last != std::numeric_limits<std::uint32_t>::max()) putKey(nlh, last + 1, true);
    }
    const auto listBytes = static_cast<std::size_t>(static_cast<char*>(mnl_nlmsg_get_payload_tail(nlh)) -
                                                    reinterpret_cast<char*>(list));
    if (listBytes > 0xFFFF) {
        // The attribute length would wrap and the kernel would read garbage.
        error = "internal error: element list of " + std::to_string(listBytes) + " bytes";
        return false;
    }
    mnl_attr_nest_end(nlh, list);
    b.commit(nlh, "ranges " + std::to_string(chunkNo * kRangesPerMessage + 1) + "-" +
                      std::to_string(chunkNo * kRangesPerMessage + ranges.size()) + " of the address set");
    return true;
}

void putChain(Batch& b, const char* name, std::uint32_t hook) {
    nftnl_chain* c = nftnl_chain_alloc();
    nftnl_chain_set_str(c, NFTNL_CHAIN_TABLE, kTable);
    nftnl_chain_set_str(c, NFTNL_CHAIN_NAME, name);
    nftnl_chain_set_u32(c, NFTNL_CHAIN_FAMILY, NFPROTO_INET);
    nftnl_chain_set_u32(c, NFTNL_CHAIN_HOOKNUM, hook);
    nftnl_chain_set_s32(c, NFTNL_CHAIN_PRIO, 0);
    nftnl_chain_set_str(c, NFTNL_CHAIN_TYPE, "filter");
    nftnl_chain_set_u32(c, NFTNL_CHAIN_POLICY, NF_ACCEPT);
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(kSmallMessageRoom), NFT_MSG_NEWCHAIN, NFPROTO_INET,
                                          NLM_F_CREATE | NLM_F_ACK, b.nextSeq());
    nftnl_chain_nlmsg_build_payload(nlh, c);
    nftnl_chain_free(c);
    b.commit(nlh, std::string("the ") + name + " chain");
}

// Empties the set (chain == nullptr) or a chain's rules.
void putFlush(Batch& b, std::uint16_t type, const char* chain, const char* what) {
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(kSmallMessageRoom), type, NFPROTO_INET, NLM_F_ACK, b.nextSeq());
    if (chain) {
        mnl_attr_put_strz(nlh, NFTA_RULE_TABLE, kTable);
        mnl_attr_put_strz(nlh, NFTA_RULE_CHAIN, chain);
    } else {
        mnl_attr_put_strz(nlh, NFTA_SET_ELEM_LIST_TABLE, kTable);
        mnl_attr_put_strz(nlh, NFTA_SET_ELEM_LIST_SET, kSet);
    }
    b.commit(nlh, what);
}

void putDelChain(Batch& b, const char* name) {
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(kSmallMessageRoom), NFT_MSG_DELCHAIN, NFPROTO_INET, NLM_F_ACK,
                                          b.nextSeq());
    mnl_attr_put_strz(nlh, NFTA_CHAIN_TABLE, kTable);
    mnl_attr_put_strz(nlh, NFTA_CHAIN_NAME, name);
    b.commit(nlh, std::string("the removal of the ") + name + " chain");
}

// One rule of a chain: `destination` picks the address matched against the set.
void putRule(Batch& b, const char* chain, Action action, bool destination, unsigned group, const char* prefix) {
    nftnl_rule* r = nftnl_rule_alloc();
    nftnl_rule_set_str(r, NFTNL_RULE_TABLE, kTable);
    nftnl_rule_set_str(r, NFTNL_RULE_CHAIN, chain);
    nftnl_rule_set_u32(r, NFTNL_RULE_FAMILY, NFPROTO_INET);
    std::string what = std::string("a rule of the ") + chain + " chain";
    if (action == Action::AcceptLoopback) {
        std::array<char, IFNAMSIZ> lo{};
        std::memcpy(lo.data(), "lo", 2);
        addMeta(r, NFT_META_IIFNAME);
        addCmpEq(r, lo.data(), static_cast<std::uint32_t>(lo.size()));
        addVerdict(r, NF_ACCEPT);
    } else if (action == Action::AcceptHttpTcpOut || action == Action::AcceptHttpUdpOut ||
               action == Action::AcceptHttpTcpIn || action == Action::AcceptHttpUdpIn) {
        const bool tcp = action == Action::AcceptHttpTcpOut || action == Action::AcceptHttpTcpIn;
        addTransportPort(r, tcp ? IPPROTO_TCP : IPPROTO_UDP, destination, kHttpPort);
        if (tcp && !destination) addTcpAck(r);
        addVerdict(r, NF_ACCEPT);
    } else {
        addListedAddress(r, destination);
        if (action == Action::RejectTcp) addL4Proto(r, IPPROTO_TCP);
        if (action == Action::RejectUdp) addL4Proto(r, IPPROTO_UDP);
        addLog(r, group, prefix);
        switch (action) {
        case Action::RejectTcp:
            addReject(r, NFT_REJECT_TCP_RST, 0);
            break;
        case Action::RejectUdp:
            addReject(r, NFT_REJECT_ICMP_UNREACH, 3);  // ICMP port unreachable
            break;
        default:
            addVerdict(r, NF_DROP);
            break;
        }
    }
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(b.tail(kSmallMessageRoom), NFT_MSG_NEWRULE, NFPROTO_INET,
                                          NLM_F_CREATE | NLM_F_APPEND | NLM_F_ACK, b.nextSeq());
    nftnl_rule_nlmsg_build_payload(nlh, r);
    nftnl_rule_free(r);
    b.commit(nlh, what);
}

void putBatchBegin(Batch& b) {
    nlmsghdr* nlh = nftnl_batch_begin(b.tail(kSmallMessageRoom), b.nextSeq());
    b.commit(nlh, "the start of the transaction");
}

void putBatchEnd(Batch& b) {
    nlmsghdr* nlh = nftnl_batch_end(b.tail(kSmallMessageRoom), b.nextSeq());
    b.commit(nlh, "the transaction");
}

// Removes any table of ours, installed or left by a crashed run: creating it first
// makes the delete succeed whether or not it existed.
void putReplaceTable(Batch& b) {
    putTable(b, NFT_MSG_NEWTABLE, NLM_F_CREATE, "the table");
    putTable(b, NFT_MSG_DELTABLE, 0, "the removal of the old table");
}

struct AckState {
    const Batch* batch = nullptr;
    std::uint32_t portId = 0;
    std::size_t acks = 0;
    int firstError = 0;
    std::string errorText;
};

int extAckAttr(const nlattr* attr, void* data) {
    if (mnl_attr_get_type(attr) == NLMSGERR_ATTR_MSG && mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) {
        *static_cast<std::string*>(data) = mnl_attr_get_str(attr);
    }
    return MNL_CB_OK;
}

void readAck(const nlmsghdr* nlh, AckState& st) {
    if (nlh->nlmsg_type != NLMSG_ERROR || nlh->nlmsg_pid != st.portId) return;
    if (nlh->nlmsg_len < mnl_nlmsg_size(sizeof(nlmsgerr))) return;
    const auto* err = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(nlh));
    ++st.acks;
    if (err->error == 0 || st.firstError != 0) return;
    st.firstError = -err->error;
    std::string kernelText;
    if (nlh->nlmsg_flags & NLM_F_ACK_TLVS) {
        std::size_t offset = sizeof(nlmsgerr);
        if (!(nlh->nlmsg_flags & NLM_F_CAPPED) && err->msg.nlmsg_len > sizeof(nlmsghdr))
            offset += err->msg.nlmsg_len - sizeof(nlmsghdr);
        if (mnl_nlmsg_size(offset) <= nlh->nlmsg_len)
            mnl_attr_parse(nlh, static_cast<unsigned>(offset), extAckAttr, &kernelText);
    }
    const std::string* what = st.batch->what(err->msg.nlmsg_seq);
    st.errorText = "nftables refused " + (what ? *what : std::string("the transaction")) + ": " +
                   errnoText(st.firstError);
    if (!kernelText.empty()) st.errorText += " (" + kernelText + ")";
}

// Sends the whole batch in one message, so the kernel takes it as one transaction,
// then reads every acknowledgement.
bool sendBatch(const MnlSocket& s, const Batch& b, std::string& error) {
    // The kernel takes the batch as one datagram: the send buffer must hold it, and
    // the receive buffer every answer.
    int sndbuf = static_cast<int>(std::min<std::size_t>(b.size() + 65536, std::numeric_limits<int>::max() / 2));
    int rcvbuf = static_cast<int>(std::min<std::size_t>(b.ackedMessages() * 1024 + 65536, 64u << 20));
    setsockopt(s.fd(), SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
    setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    const ssize_t sent = mnl_socket_sendto(s.nl, b.data(), b.size());
    if (sent < 0) {
        error = "cannot send the nftables transaction (" + std::to_string(b.size()) + " bytes): " + errnoText(errno);
        return false;
    }
    AckState st;
    st.batch = &b;
    st.portId = mnl_socket_get_portid(s.nl);
    std::vector<char> buf(1 << 16);
    // The kernel handles the batch inside the send call, so its answers are queued
    // by now; wait a little only if some are missing.
    while (st.acks < b.ackedMessages()) {
        const ssize_t n = recv(s.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (st.firstError != 0) break;  // a failed transaction may answer fewer messages
                pollfd p{s.fd(), POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0) {
                    error = "nftables did not answer every message of the transaction (" + std::to_string(st.acks) +
                            " of " + std::to_string(b.ackedMessages()) + ")";
                    return false;
                }
                continue;
            }
            error = "cannot read the answer of nftables: " + errnoText(errno);
            return false;
        }
        std::size_t len = static_cast<std::size_t>(n);
        const auto* nlh = reinterpret_cast<const nlmsghdr*>(buf.data());
        int left = static_cast<int>(len);
        while (mnl_nlmsg_ok(nlh, left)) {
            readAck(nlh, st);
            nlh = mnl_nlmsg_next(nlh, &left);
        }
    }
    if (st.firstError != 0) {
        error = st.errorText;
        return false;
    }
    return true;
}

// --- NFLOG ----------------------------------------------------------------------

bool nflogConfig(const MnlSocket& s, unsigned group, bool bind, std::string& error) {
    std::array<char, 512> buf{};
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
    nlh->nlmsg_type = (NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    nlh->nlmsg_seq = 1;
    auto* nfg = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    nfg->nfgen_family = AF_UNSPEC;
    nfg->version = NFNETLINK_V0;
    nfg->res_id = htons(static_cast<std::uint16_t>(group));
    nfulnl_msg_config_cmd cmd{};
    cmd.command = bind ? NFULNL_CFG_CMD_BIND : NFULNL_CFG_CMD_UNBIND;
    mnl_attr_put(nlh, NFULA_CFG_CMD, sizeof cmd, &cmd);
    if (bind) {
        // Enough of each packet for the IPv4 header with options and the ports.
        nfulnl_msg_config_mode mode{};
        mode.copy_range = htonl(128);
        mode.copy_mode = NFULNL_COPY_PACKET;
        mnl_attr_put(nlh, NFULA_CFG_MODE, sizeof mode, &mode);
        // Each refusal on its own, at once: the kernel otherwise gathers them for up to a second.
        const std::uint32_t one = htonl(1);
        mnl_attr_put(nlh, NFULA_CFG_QTHRESH, sizeof one, &one);
    }
    if (mnl_socket_sendto(s.nl, nlh, nlh->nlmsg_len) < 0) {
        error = "cannot configure NFLOG: " + errnoText(errno);
        return false;
    }
    std::array<char, 8192> in{};
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(s.nl, in.data(), in.size());
        if (n < 0) {
            error = "no answer from NFLOG: " + errnoText(errno);
            return false;
        }
        const auto* r = reinterpret_cast<const nlmsghdr*>(in.data());
        int left = static_cast<int>(n);
        while (mnl_nlmsg_ok(r, left)) {
            if (r->nlmsg_type == NLMSG_ERROR && r->nlmsg_seq == 1 &&
                r->nlmsg_len >= mnl_nlmsg_size(sizeof(nlmsgerr))) {
                const int err = -static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(r))->error;
                if (err == 0) return true;
                error = "NFLOG group " + std::to_string(group) + " refused: " + errnoText(err) +
                        (err == EPERM || err == EBUSY ? " (another program listens on it)" : "");
                return false;
            }
            r = mnl_nlmsg_next(r, &left);
        }
    }
}

struct PacketAttrs {
    std::array<const nlattr*, NFULA_MAX + 1> tb{};
};

int packetAttr(const nlattr* attr, void* data) {
    const int type = mnl_attr_get_type(attr);
    if (type >= 0 && type <= NFULA_MAX) static_cast<PacketAttrs*>(data)->tb[static_cast<std::size_t>(type)] = attr;
    return MNL_CB_OK;
}

std::uint16_t readBe16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t readBe32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One NFLOG packet message into an event; false when it is not one of ours.
bool parsePacket(const nlmsghdr* nlh, BlockEvent& ev) {
    if (nlh->nlmsg_type != ((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_PACKET)) return false;
    if (nlh->nlmsg_len < mnl_nlmsg_size(sizeof(nfgenmsg))) return false;
    PacketAttrs a;
    if (mnl_attr_parse(nlh, sizeof(nfgenmsg), packetAttr, &a) < 0) return false;
    const nlattr* prefix = a.tb[NFULA_PREFIX];
    const nlattr* payload = a.tb[NFULA_PAYLOAD];
    if (!prefix || !payload || mnl_attr_validate(prefix, MNL_TYPE_NUL_STRING) < 0) return false;
    const std::string_view pfx = mnl_attr_get_str(prefix);
    bool outward;
    if (pfx == kPrefixOut || pfx == kPrefixFwdOut) {
        outward = true;
    } else if (pfx == kPrefixIn || pfx == kPrefixFwdIn) {
        outward = false;
    } else {
        return false;
    }
    const auto* ip = static_cast<const unsigned char*>(mnl_attr_get_payload(payload));
    const std::size_t len = mnl_attr_get_payload_len(payload);
    if (len < 20 || (ip[0] >> 4) != 4) return false;
    const std::size_t ihl = std::size_t{ip[0] & 0x0Fu} * 4;
    const std::uint8_t proto = ip[9];
    const bool firstFragment = (readBe16(ip + 6) & 0x1FFF) == 0;
    ev.direction = outward ? Direction::Out : Direction::In;
    ev.remote = readBe32(ip + (outward ? 16 : 12));
    ev.protocol = proto == IPPROTO_TCP ? Protocol::Tcp : proto == IPPROTO_UDP ? Protocol::Udp : Protocol::Other;
    ev.port = 0;
    if (ev.protocol != Protocol::Other && firstFragment && ihl >= 20 && len >= ihl + 4)
        ev.port = readBe16(ip + ihl + (outward ? 2 : 0));
    // NFLOG names the socket's owner at most (uid/gid), never the process.
    ev.pid = 0;
    ev.comm.clear();
    return true;
}

// Neighbouring pieces are one interval for the kernel; the set stays smaller. The
// result is in ascending order, which the kernel's interval tree inserts fast
// (200,000 ranges: 1 s ascending, minutes descending).
std::vector<std::pair<std::uint32_t, std::uint32_t>> coalesce(std::span<const MergedRange> pieces) {
    std::vector<MergedRange> sorted;
    const auto byFirst = [](const MergedRange& a, const MergedRange& b) { return a.first < b.first; };
    if (!std::is_sorted(pieces.begin(), pieces.end(), byFirst)) {
        sorted.assign(pieces.begin(), pieces.end());
        std::sort(sorted.begin(), sorted.end(), byFirst);
        pieces = sorted;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    out.reserve(pieces.size());
    for (const MergedRange& p : pieces) {
        if (!out.empty() && out.back().second != std::numeric_limits<std::uint32_t>::max() &&
            p.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, p.last);
        } else {
            out.emplace_back(p.first, p.last);
        }
    }
    return out;
}

class NftBackend final : public Backend {
public:
    explicit NftBackend(const BackendOptions& o) : options_(o) {}
    ~NftBackend() override {
        if (!options_.outlive) remove();
    }
    bool persistent() const override { return options_.outlive; }
    bool adopted() const override { return adopted_; }

    bool open(std::string& whyNot) {
        if (options_.nflogGroup > 0xFFFF) {
            whyNot = "NFLOG group " + std::to_string(options_.nflogGroup) + " is out of range (0-65535)";
            return false;
        }
        if (!openNetfilterSocket(nft_, whyNot)) return false;
        if (!probe(whyNot)) return false;
        if (!openNetfilterSocket(log_, whyNot)) return false;
        if (!nflogConfig(log_, options_.nflogGroup, true, whyNot)) return false;
        int rcv = 4 << 20;
        setsockopt(log_.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv);
        const int flags = fcntl(log_.fd(), F_GETFL);
        fcntl(log_.fd(), F_SETFL, flags | O_NONBLOCK);
        seq_ = static_cast<std::uint32_t>(time(nullptr)) << 8;
        // A table an earlier run left in force is taken over: the first load replaces its
        // contents in one transaction.
        adopted_ = options_.outlive && tableExists();
        return true;
    }

    const char* name() const override { return "nft"; }

    using Backend::load;
    bool load(const Policy& policy, std::string& error) override {
        if (options_.outlive && policy.pieces.empty()) {
            // Nothing to refuse: nothing is left in force either.
            remove();
            return true;
        }
        const auto ranges = coalesce(policy.pieces);
        allowHttp_ = policy.allowHttp;
        Batch b(seq_);
        if (!buildLoad(b, ranges, false, error)) return false;
        seq_ = b.nextSeq();
        if (sendBatch(nft_, b, error)) {
            installed_ = true;
            return true;
        }
        if (installed_) return false;  // the transaction failed whole: the old list stays in force
        // A table of ours that cannot be taken over (another shape, left by another
        // version): replace it whole, still in one transaction.
        std::string adoptError = error;
        Batch r(seq_);
        if (!buildLoad(r, ranges, true, error)) return false;
        seq_ = r.nextSeq();
        if (!sendBatch(nft_, r, error)) {
            error = adoptError + "; replacing the table failed too: " + error;
            return false;
        }
        installed_ = true;
        return true;
    }

    int eventFd() const override { return log_.fd(); }

    void drainEvents(std::vector<BlockEvent>& out) override {
        if (!log_.nl) return;
        std::vector<char>& buf = eventBuffer_;
        buf.resize(1 << 16);
        for (;;) {
            const ssize_t n = recv(log_.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == ENOBUFS) continue;  // ENOBUFS: some were lost; read the rest
                return;
            }
            const auto* nlh = reinterpret_cast<const nlmsghdr*>(buf.data());
            int left = static_cast<int>(n);
            while (mnl_nlmsg_ok(nlh, left)) {
                BlockEvent ev;
                if (parsePacket(nlh, ev)) out.push_back(std::move(ev));
                nlh = mnl_nlmsg_next(nlh, &left);
            }
        }
    }

    void remove() override {
        if ((!installed_ && !adopted_) || !nft_.nl) return;
        Batch b(seq_);
        putBatchBegin(b);
        putReplaceTable(b);
        putBatchEnd(b);
        seq_ = b.nextSeq();
        std::string ignored;
        sendBatch(nft_, b, ignored);
        installed_ = false;
        adopted_ = false;
    }

private:
    // The transaction of a load. The table, the set and the chains are created when
    // missing and kept when there; their contents (elements, rules) are flushed and
    // refilled. So a reload, and a first load over a crashed run's table, switch
    // from the old list to the new one at the commit: the set in force always has
    // its elements. (Deleting and recreating the table leaves a moment, between the
    // new rules going live and the new set's elements becoming visible, in which
    // packets pass.) `replace` deletes any old table first instead.
    bool buildLoad(Batch& b, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges, bool replace,
                   std::string& error) {
        putBatchBegin(b);
        if (replace) putReplaceTable(b);
        putTable(b, NFT_MSG_NEWTABLE, NLM_F_CREATE, "the table");
        putSet(b);
        putFlush(b, NFT_MSG_DELSETELEM, nullptr, "the flush of the address set");
        for (std::size_t i = 0, chunk = 0; i < ranges.size(); i += kRangesPerMessage, ++chunk) {
            if (!putElements(b, ranges.subspan(i, std::min(kRangesPerMessage, ranges.size() - i)), chunk, error))
                return false;
        }
        const unsigned g = options_.nflogGroup;
        putChain(b, "output", NF_INET_LOCAL_OUT);
        putFlush(b, NFT_MSG_DELRULE, "output", "the flush of the output chain");
        if (allowHttp_) {
            putRule(b, "output", Action::AcceptHttpTcpOut, true, g, nullptr);
            putRule(b, "output", Action::AcceptHttpUdpOut, true, g, nullptr);
        }
        putRule(b, "output", Action::RejectTcp, true, g, kPrefixOut);
        putRule(b, "output", Action::RejectUdp, true, g, kPrefixOut);
        putRule(b, "output", Action::Drop, true, g, kPrefixOut);
        putChain(b, "input", NF_INET_LOCAL_IN);
        putFlush(b, NFT_MSG_DELRULE, "input", "the flush of the input chain");
        // A refused local connect gets its reset back over loopback; dropping that
        // reset would leave connect() waiting for minutes.
        putRule(b, "input", Action::AcceptLoopback, false, g, nullptr);
        if (allowHttp_) {
            putRule(b, "input", Action::AcceptHttpTcpIn, false, g, nullptr);
            putRule(b, "input", Action::AcceptHttpUdpIn, false, g, nullptr);
        }
        putRule(b, "input", Action::Drop, false, g, kPrefixIn);
        putChain(b, "forward", NF_INET_FORWARD);
        putFlush(b, NFT_MSG_DELRULE, "forward", "the flush of the forward chain");
        if (options_.forward) {
            // The port-80 exception holds for the network behind a gateway as for this machine.
            if (allowHttp_) {
                putRule(b, "forward", Action::AcceptHttpTcpOut, true, g, nullptr);
                putRule(b, "forward", Action::AcceptHttpUdpOut, true, g, nullptr);
                putRule(b, "forward", Action::AcceptHttpTcpIn, false, g, nullptr);
                putRule(b, "forward", Action::AcceptHttpUdpIn, false, g, nullptr);
            }
            putRule(b, "forward", Action::RejectTcp, true, g, kPrefixFwdOut);
            putRule(b, "forward", Action::RejectUdp, true, g, kPrefixFwdOut);
            putRule(b, "forward", Action::Drop, true, g, kPrefixFwdOut);
            putRule(b, "forward", Action::Drop, false, g, kPrefixFwdIn);
        } else {
            putDelChain(b, "forward");  // one a gateway run may have left
        }
        putBatchEnd(b);
        return true;
    }

    // Asks nf_tables for its generation: answers whether we may change rules here.
    // Whether our table is in this network namespace.
    bool tableExists() {
        std::array<char, 512> buf{};
        nftnl_table* t = nftnl_table_alloc();
        nftnl_table_set_str(t, NFTNL_TABLE_NAME, kTable);
        nlmsghdr* nlh = nftnl_nlmsg_build_hdr(buf.data(), NFT_MSG_GETTABLE, NFPROTO_INET, NLM_F_ACK, ++seq_);
        nftnl_table_nlmsg_build_payload(nlh, t);
        nftnl_table_free(t);
        if (mnl_socket_sendto(nft_.nl, nlh, nlh->nlmsg_len) < 0) return false;
        std::array<char, 8192> in{};
        bool found = false;
        for (;;) {
            const ssize_t n = mnl_socket_recvfrom(nft_.nl, in.data(), in.size());
            if (n <= 0) return found;
            const auto* r = reinterpret_cast<const nlmsghdr*>(in.data());
            int left = static_cast<int>(n);
            while (mnl_nlmsg_ok(r, left)) {
                if (r->nlmsg_type == ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWTABLE)) found = true;
                if (r->nlmsg_type == NLMSG_ERROR) return found; // the acknowledgement, or ENOENT
                r = mnl_nlmsg_next(r, &left);
            }
        }
    }

    bool probe(std::string& whyNot) {
        std::array<char, 256> buf{};
        nlmsghdr* nlh = nftnl_nlmsg_build_hdr(buf.data(), NFT_MSG_GETGEN, AF_UNSPEC, NLM_F_ACK, 1);
        if (mnl_socket_sendto(nft_.nl, nlh, nlh->nlmsg_len) < 0) {
            whyNot = "cannot talk to nf_tables: " + errnoText(errno);
            return false;
        }
        std::array<char, 8192> in{};
        for (;;) {
            const ssize_t n = mnl_socket_recvfrom(nft_.nl, in.data(), in.size());
            if (n < 0) {
                whyNot = "no answer from nf_tables: " + errnoText(errno);
                return false;
            }
            const auto* r = reinterpret_cast<const nlmsghdr*>(in.data());
            int left = static_cast<int>(n);
            while (mnl_nlmsg_ok(r, left)) {
                if (r->nlmsg_type == NLMSG_ERROR && r->nlmsg_len >= mnl_nlmsg_size(sizeof(nlmsgerr))) {
                    const int err = -static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(r))->error;
                    if (err == 0) return true;
                    if (err == EPERM)
                        whyNot = "nftables needs CAP_NET_ADMIN in this network namespace";
                    else
                        whyNot = "nf_tables is not available: " + errnoText(err);
                    return false;
                }
                r = mnl_nlmsg_next(r, &left);
            }
        }
    }

    BackendOptions options_;
    MnlSocket nft_;
    MnlSocket log_;
    std::uint32_t seq_ = 1;
    bool installed_ = false;
    bool adopted_ = false;
    bool allowHttp_ = false; // of the policy being loaded
    std::vector<char> eventBuffer_;
};

} // namespace

std::unique_ptr<Backend> makeNftBackend(const BackendOptions& options, std::string& whyNot) {
    auto b = std::make_unique<NftBackend>(options);
    if (!b->open(whyNot)) return nullptr;
    return b;
}

} // namespace tq::enforce
