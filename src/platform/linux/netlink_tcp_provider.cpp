#include "platform/linux/netlink_tcp_provider.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tq::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Fd openDiagSocket() {
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return fd;
    // A kernel that never answers must not hang the window thread.
    timeval tv{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) fd.reset();
    return fd;
}

// Port id the kernel gave the socket, to recognise the replies meant for it.
std::uint32_t portIdOf(const Fd& fd) {
    sockaddr_nl addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return addr.nl_pid;
}

bool sendToKernel(const Fd& fd, const void* msg, std::size_t len) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t n = ::sendto(fd.get(), msg, len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        if (n == static_cast<ssize_t>(len)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Receives one datagram; 0 bytes or less means failure (truncation included).
ssize_t receive(const Fd& fd, std::vector<char>& buf) {
    for (;;) {
        iovec iov{buf.data(), buf.size()};
        sockaddr_nl from{};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd.get(), &msg, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        if (msg.msg_flags & MSG_TRUNC) return -1;
        if (from.nl_pid != 0) continue; // only the kernel speaks to us
        return n;
    }
}

// MIB state numbers for the kernel's TCP states (numbered as in the kernel's tcp_states.h).
std::uint32_t mibState(std::uint8_t linuxState) {
    static constexpr std::uint32_t map[] = {
        0,  // unused
        5,  // ESTABLISHED
        3,  // SYN_SENT
        4,  // SYN_RECV
        6,  // FIN_WAIT1
        7,  // FIN_WAIT2
        11, // TIME_WAIT
        1,  // CLOSE
        8,  // CLOSE_WAIT
        10, // LAST_ACK
        2,  // LISTEN
        9,  // CLOSING
        4,  // NEW_SYN_RECV: a connection request still in its handshake
    };
    return linuxState < std::size(map) ? map[linuxState] : 0;
}

bool isV4Mapped(const __be32 a[4]) {
    unsigned char b[16];
    std::memcpy(b, a, 16);
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(b, prefix, 12) == 0;
}

std::uint32_t portField(__be16 port) {
    std::uint32_t field = 0;
    std::memcpy(&field, &port, 2); // network-order bytes in the two lowest bytes
    return field;
}

// Walks the netlink messages of one datagram; f(header, payload, payloadLength)
// returns false to stop. Gives false when the datagram is malformed.
template <typename F>
bool forEachMessage(const char* data, std::size_t size, F f) {
    std::size_t off = 0;
    while (off + sizeof(nlmsghdr) <= size) {
        nlmsghdr h;
        std::memcpy(&h, data + off, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > size - off) return false;
        if (!f(h, data + off + NLMSG_HDRLEN, h.nlmsg_len - std::min<std::size_t>(h.nlmsg_len, NLMSG_HDRLEN)))
            return true;
        off += NLMSG_ALIGN(h.nlmsg_len);
    }
    return off >= size;
}

auto rowKey(const MIB_TCPROW& r) {
    return std::make_tuple(addrFieldToNumber(r.dwLocalAddr), portFieldToNumber(r.dwLocalPort),
                           addrFieldToNumber(r.dwRemoteAddr), portFieldToNumber(r.dwRemotePort));
}

// The ActiveOpens + PassiveOpens counters from the text of /proc/net/snmp.
std::optional<std::uint64_t> parseOpens(std::string_view text) {
    const auto head = text.find("\nTcp:");
    if (head == std::string_view::npos) return std::nullopt;
    const auto values = text.find("\nTcp:", head + 1);
    if (values == std::string_view::npos) return std::nullopt;
    auto line = [&](std::size_t at) {
        const auto end = text.find('\n', at + 1);
        return text.substr(at + 5, (end == std::string_view::npos ? text.size() : end) - at - 5);
    };
    const std::string_view names = line(head), nums = line(values);
    std::uint64_t sum = 0;
    int found = 0;
    std::size_t n0 = 0, v0 = 0;
    for (;;) {
        while (n0 < names.size() && names[n0] == ' ') ++n0;
        while (v0 < nums.size() && nums[v0] == ' ') ++v0;
        if (n0 >= names.size() || v0 >= nums.size()) break;
        std::size_t n1 = names.find(' ', n0), v1 = nums.find(' ', v0);
        if (n1 == std::string_view::npos) n1 = names.size();
        if (v1 == std::string_view::npos) v1 = nums.size();
        const std::string_view name = names.substr(n0, n1 - n0);
        if (name == "ActiveOpens" || name == "PassiveOpens") {
            std::uint64_t v = 0;
            if (std::from_chars(nums.data() + v0, nums.data() + v1, v).ec != std::errc{}) return std::nullopt;
            sum += v;
            ++found;
        }
        n0 = n1;
        v0 = v1;
    }
    if (found != 2) return std::nullopt;
    return sum;
}

// The "TCP:" line of /proc/net/sockstat (sockets in use, orphaned, in time-wait,
// allocated) without its memory figure: any open or close moves it, bar one of each at
// once, while data flowing on open connections (which moves only the memory) does not.
std::optional<std::string_view> parseSummary(std::string_view text) {
    const auto at = text.find("TCP:");
    if (at == std::string_view::npos) return std::nullopt;
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const auto mem = text.substr(at, end - at).find(" mem ");
    if (mem != std::string_view::npos) end = at + mem;
    return text.substr(at, end - at);
}

} // namespace

struct NetlinkTcpProvider::Impl {
    struct Entry {
        MIB_TCPROW row;
        inet_diag_sockid id; // exactly as dumped: the destroy request names the socket with it
        std::uint8_t family;
        bool gone = false;
    };

    // The look at the counters, shared by the reads and by changeMark() (which a poll may
    // call from a thread of its own): everything here is guarded by its mutex.
    struct Probe {
        std::mutex mutex;
        Fd snmpFd, sockstatFd;
        std::array<char, 8192> snmpText{};
        std::array<char, 1024> sockstatText{};
        std::string summaryAtLook;     // the summary line seen at the last look
        bool summaryMovedSinceMark = false;
        unsigned looksWithoutOpens = 0;
        bool looked = false;
        std::optional<std::uint64_t> opensSeen;
        std::uint64_t generation = 0;  // moves whenever the next read must dump
        Clock::time_point lastLook{}, lastDump{};
        std::uint64_t counterChecks = 0, opensReads = 0;
    };

    Settings settings;
    Fd dumpFd, destroyFd;
    std::uint32_t dumpPort = 0, destroyPort = 0;
    std::uint32_t seq = 0;
    bool compatDump = true; // one request for both families
    std::vector<Entry> rows; // sorted by local address, local port, remote address, remote port
    std::vector<char> buf = std::vector<char>(64 * 1024);
    Probe probe;
    std::uint64_t generationAtDump = 0;
    // Read by changeMark() from the poll's thread as well.
    std::atomic<bool> valid{false};
    std::atomic<bool> dirty{true};
    std::atomic<std::uint64_t> forcedMarks{0};
    Stats stats;

    explicit Impl(Settings s) : settings(s) {
        dumpFd = openDiagSocket();
        dumpPort = dumpFd ? portIdOf(dumpFd) : 0;
        destroyFd = openDiagSocket();
        destroyPort = destroyFd ? portIdOf(destroyFd) : 0;
        probe.snmpFd = Fd(::open("/proc/net/snmp", O_RDONLY | O_CLOEXEC));
        probe.sockstatFd = Fd(::open("/proc/net/sockstat", O_RDONLY | O_CLOEXEC));
    }

    // True when the summary line differs from the one seen at the last look (or
    // cannot be read, which must never hide a change). Called with the probe locked.
    bool summaryMoved() {
        if (!probe.sockstatFd) return true;
        const ssize_t n = ::pread(probe.sockstatFd.get(), probe.sockstatText.data(), probe.sockstatText.size(), 0);
        if (n <= 0) return true;
        const auto line = parseSummary(std::string_view(probe.sockstatText.data(), static_cast<std::size_t>(n)));
        if (!line) return true;
        const bool moved = probe.summaryAtLook != *line;
        if (moved) probe.summaryAtLook.assign(*line);
        return moved;
    }

    std::optional<std::uint64_t> readOpens() {
        ++probe.opensReads;
        if (!probe.snmpFd) return std::nullopt;
        const ssize_t n = ::pread(probe.snmpFd.get(), probe.snmpText.data(), probe.snmpText.size(), 0);
        if (n <= 0) return std::nullopt;
        return parseOpens(std::string_view(probe.snmpText.data(), static_cast<std::size_t>(n)));
    }

    // The generation after one look at the counters (or the one of a look less than
    // counterReuse ago). Unreadable counters move it on every look: never miss a change.
    std::uint64_t look(Clock::time_point now) {
        const std::lock_guard lock(probe.mutex);
        if (probe.looked && now - probe.lastLook < settings.counterReuse) return probe.generation;
        probe.looked = true;
        probe.lastLook = now;
        ++probe.counterChecks;
        bool moved = false;
        const bool summary = summaryMoved();
        if (summary) probe.summaryMovedSinceMark = true;
        if (summary || ++probe.looksWithoutOpens >= settings.opensEvery) {
            probe.looksWithoutOpens = 0;
            const auto opens = readOpens();
            moved = !opens || opens != probe.opensSeen;
            probe.opensSeen = opens;
        }
        // What the counters cannot tell (a socket replaced in place, a connection that ended)
        // is caught by dumping again after a while.
        if (!moved) {
            const auto age = now - probe.lastDump;
            moved = age >= settings.idleInterval || (probe.summaryMovedSinceMark && age >= settings.safetyInterval);
        }
        if (moved) {
            ++probe.generation;
            probe.summaryMovedSinceMark = false;
        }
        return probe.generation;
    }

    void addEntry(const inet_diag_msg& m, std::vector<Entry>& out) {
        Entry e{};
        e.family = m.idiag_family;
        e.id = m.id;
        if (m.idiag_family == AF_INET) {
            std::memcpy(&e.row.dwLocalAddr, &m.id.idiag_src[0], 4);
            std::memcpy(&e.row.dwRemoteAddr, &m.id.idiag_dst[0], 4);
        } else if (m.idiag_family == AF_INET6) {
            if (!isV4Mapped(m.id.idiag_src) || !isV4Mapped(m.id.idiag_dst)) return;
            std::memcpy(&e.row.dwLocalAddr, &m.id.idiag_src[3], 4);
            std::memcpy(&e.row.dwRemoteAddr, &m.id.idiag_dst[3], 4);
        } else {
            return;
        }
        e.row.dwState = mibState(m.idiag_state);
        e.row.dwLocalPort = portField(m.id.idiag_sport);
        e.row.dwRemotePort = portField(m.id.idiag_dport);
        out.push_back(e);
    }

    // One dump request and its whole answer. false: an error, a truncated or
    // interrupted dump; the rows read so far are not to be trusted.
    enum class DumpResult { Ok, Failed, Unsupported };
    DumpResult dumpOnce(std::uint8_t family, std::vector<Entry>& out) {
        const std::uint32_t mySeq = ++seq;
        if (compatDump) {
            struct {
                nlmsghdr h;
                inet_diag_req r;
            } req{};
            req.h.nlmsg_len = sizeof req;
            req.h.nlmsg_type = TCPDIAG_GETSOCK; // this form walks the table once for both families
            req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
            req.h.nlmsg_seq = mySeq;
            req.r.idiag_family = AF_INET;
            req.r.idiag_states = ~0u;
            if (!sendToKernel(dumpFd, &req, sizeof req)) return DumpResult::Failed;
        } else {
            struct {
                nlmsghdr h;
                inet_diag_req_v2 r;
            } req{};
            req.h.nlmsg_len = sizeof req;
            req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
            req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
            req.h.nlmsg_seq = mySeq;
            req.r.sdiag_family = family;
            req.r.sdiag_protocol = IPPROTO_TCP;
            req.r.idiag_states = ~0u;
            if (!sendToKernel(dumpFd, &req, sizeof req)) return DumpResult::Failed;
        }
        bool interrupted = false;
        for (;;) {
            const ssize_t n = receive(dumpFd, buf);
            if (n <= 0) return DumpResult::Failed;
            std::optional<DumpResult> end;
            const bool wellFormed = forEachMessage(buf.data(), static_cast<std::size_t>(n),
                                                   [&](const nlmsghdr& h, const char* payload, std::size_t len) {
                if (h.nlmsg_seq != mySeq || (h.nlmsg_pid != 0 && h.nlmsg_pid != dumpPort)) return true;
                if (h.nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
                if (h.nlmsg_type == NLMSG_DONE) {
                    int status = 0;
                    if (len >= sizeof status) std::memcpy(&status, payload, sizeof status);
                    end = status < 0 || interrupted ? DumpResult::Failed : DumpResult::Ok;
                    return false;
                }
                if (h.nlmsg_type == NLMSG_ERROR) {
                    int err = -EIO;
                    if (len >= sizeof err) std::memcpy(&err, payload, sizeof err);
                    end = err == -EINVAL || err == -ENOENT || err == -EOPNOTSUPP ? DumpResult::Unsupported
                                                                                 : DumpResult::Failed;
                    return false;
                }
                if (h.nlmsg_type == NLMSG_NOOP || len < sizeof(inet_diag_msg)) return true;
                inet_diag_msg m;
                std::memcpy(&m, payload, sizeof m);
                addEntry(m, out);
                return true;
            });
            if (end) return *end;
            if (!wellFormed) return DumpResult::Failed;
        }
    }

    bool dump() {
        ++stats.dumps;
        std::vector<Entry> fresh;
        fresh.reserve(rows.size() + 64);
        DumpResult r = DumpResult::Failed;
        if (dumpFd) {
            if (compatDump) {
                r = dumpOnce(AF_INET, fresh);
                if (r == DumpResult::Unsupported) { // a kernel without the one-walk form: ask per family
                    compatDump = false;
                    fresh.clear();
                }
            }
            if (!compatDump) {
                r = dumpOnce(AF_INET, fresh);
                if (r == DumpResult::Ok) r = dumpOnce(AF_INET6, fresh);
            }
        }
        if (r != DumpResult::Ok) {
            ++stats.failedDumps;
            // Leftovers of the broken answer must not be read as the next one.
            dumpFd = openDiagSocket();
            dumpPort = dumpFd ? portIdOf(dumpFd) : 0;
            return false;
        }
        std::sort(fresh.begin(), fresh.end(),
                  [](const Entry& a, const Entry& b) { return rowKey(a.row) < rowKey(b.row); });
        rows.swap(fresh);
        return true;
    }

    bool refresh() {
        const auto now = Clock::now();
        // The counters are looked at before the dump, so changes during it cause another one.
        const std::uint64_t generation = look(now);
        if (valid && !dirty && generation == generationAtDump) return true;
        if (!dump()) {
            valid = false;
            return false;
        }
        generationAtDump = generation;
        {
            const std::lock_guard lock(probe.mutex);
            probe.lastDump = now;
        }
        dirty = false;
        valid = true;
        return true;
    }

    // The kernel's answer to one destroy request: 0 or a negative errno.
    int destroy(const Entry& e) {
        ++stats.destroys;
        struct {
            nlmsghdr h;
            inet_diag_req_v2 r;
        } req{};
        const std::uint32_t mySeq = ++seq;
        req.h.nlmsg_len = sizeof req;
        req.h.nlmsg_type = SOCK_DESTROY;
        req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        req.h.nlmsg_seq = mySeq;
        req.r.sdiag_family = e.family;
        req.r.sdiag_protocol = IPPROTO_TCP;
        req.r.idiag_states = ~0u;
        // The cookie makes the kernel refuse any other socket with the same ports,
        // such as the listener a closed connection's four-tuple would fall back to.
        req.r.id = e.id;
        if (!destroyFd || !sendToKernel(destroyFd, &req, sizeof req)) return -EIO;
        std::array<char, 4096> ack;
        for (;;) {
            iovec iov{ack.data(), ack.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(destroyFd.get(), &msg, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -EIO;
            std::optional<int> answer;
            forEachMessage(ack.data(), static_cast<std::size_t>(n),
                           [&](const nlmsghdr& h, const char* payload, std::size_t len) {
                if (h.nlmsg_seq != mySeq || h.nlmsg_type != NLMSG_ERROR) return true;
                if (h.nlmsg_pid != 0 && h.nlmsg_pid != destroyPort) return true;
                int err = -EIO;
                if (len >= sizeof err) std::memcpy(&err, payload, sizeof err);
                answer = err;
                return false;
            });
            if (answer) return *answer;
        }
    }
};

NetlinkTcpProvider::NetlinkTcpProvider() : NetlinkTcpProvider(Settings{}) {}
NetlinkTcpProvider::NetlinkTcpProvider(Settings settings) : impl_(std::make_unique<Impl>(settings)) {}
NetlinkTcpProvider::~NetlinkTcpProvider() = default;

bool NetlinkTcpProvider::readTable(MIB_TCPTABLE& out, bool /*sorted: the copy is always sorted*/) {
    ++impl_->stats.reads;
    if (!impl_->refresh()) {
        out.clear();
        return false;
    }
    const auto& rows = impl_->rows;
    out.table.resize(rows.size()); // keeps the caller's buffer from read to read
    for (std::size_t i = 0; i < rows.size(); ++i) out.table[i] = rows[i].row;
    out.dwNumEntries = static_cast<std::uint32_t>(rows.size());
    return true;
}

DeleteResult NetlinkTcpProvider::deleteRow(const MIB_TCPROW& row) {
    auto& rows = impl_->rows;
    const auto key = rowKey(row);
    auto first = std::lower_bound(rows.begin(), rows.end(), key,
                                  [](const Impl::Entry& e, const auto& k) { return rowKey(e.row) < k; });
    auto last = first;
    while (last != rows.end() && rowKey(last->row) == key) ++last;
    // Not in the copy: gone since the last dump, and nothing left to delete.
    bool deleted = false, refused = false;
    for (auto it = first; it != last; ++it) {
        const int err = impl_->destroy(*it);
        if (err == 0) {
            deleted = true;
            it->gone = true;
        } else if (err == -ENOENT || err == -ESTALE) {
            // ENOENT: closed already; ESTALE: the four-tuple now names another socket, so
            // ours is gone. Either way it ended on its own: not a deletion of ours.
            it->gone = true;
        } else {
            refused = true;
        }
    }
    const DeleteResult result = refused ? DeleteResult::Refused : deleted ? DeleteResult::Deleted : DeleteResult::Gone;
    const auto removed = std::remove_if(first, last, [](const Impl::Entry& e) { return e.gone; });
    if (removed != last) {
        rows.erase(removed, last);
        impl_->dirty = true; // a deletion was made: look again at the next read
    }
    return result;
}

bool NetlinkTcpProvider::mayDelete() const {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

std::string NetlinkTcpProvider::deleteRightHint() const {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return deleteRightHintFor(::geteuid() == 0, exe);
}

std::string deleteRightHintFor(bool root, std::string exe) {
    if (exe.empty()) exe = "PROGRAM";
    // Root is not enough where a container or a service manager withholds the capability:
    // then "run as root" would be wrong advice.
    if (root)
        return "the program runs as root but without the capability CAP_NET_ADMIN (a container or a service "
               "may withhold it): grant CAP_NET_ADMIN to it";
    return "run as root, or give the program the right with: setcap cap_net_admin+ep " + exe;
}

std::uint64_t NetlinkTcpProvider::changeMark() {
    const std::uint64_t generation = impl_->look(Clock::now());
    // A read dumps also after a deletion or a failed dump: then every mark is a new one.
    if (!impl_->valid || impl_->dirty) return impl_->forcedMarks.fetch_add(1) * 2 + 1;
    return generation * 2;
}

NetlinkTcpProvider::Stats NetlinkTcpProvider::stats() const {
    Stats s = impl_->stats;
    const std::lock_guard lock(impl_->probe.mutex);
    s.counterChecks = impl_->probe.counterChecks;
    s.opensReads = impl_->probe.opensReads;
    return s;
}

void NetlinkTcpProvider::invalidate() { impl_->dirty = true; }

} // namespace tq::platform
