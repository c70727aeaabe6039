#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "guard/tcp_table.h"

namespace tq::platform {

// The Linux TCP table: a NETLINK_SOCK_DIAG dump of TCP sockets in every state,
// IPv4 and IPv6 in one walk of the kernel's hash table. An IPv6 socket whose two
// ends are IPv4-mapped becomes an IPv4 row (dual-stack programs reach IPv4 peers
// that way); pure IPv6 sockets are left out. Deletion is SOCK_DESTROY, which
// needs CAP_NET_ADMIN.
//
// A dump walks the kernel's whole hash table and costs about a millisecond of CPU
// however few connections there are, far too much for every tick of a 2 ms poll.
// So the provider keeps the rows of its last dump and dumps again only when a
// connection may have been opened (the TCP ActiveOpens/PassiveOpens counters in
// /proc/net/snmp moved), when it deleted one, when the sockets changed in a way the
// counters do not tell of and the last dump is older than the safety interval, and
// when the last dump is older than the idle interval. A read therefore sees every
// connection a dump would show, except ones that closed by themselves since the
// last dump. changeMark() moves exactly when the next read would dump.
class NetlinkTcpProvider : public TcpTableProvider {
public:
    struct Settings {
        // Longest time the copy is kept once the socket summary moved (a socket came or
        // went) without the opened-connection counters moving.
        std::chrono::nanoseconds safetyInterval = std::chrono::seconds(1);
        // Longest time the copy is kept at all, however still the sockets are.
        std::chrono::nanoseconds idleInterval = std::chrono::seconds(30);
        // Reads closer together than this share one look at the counters (the
        // poll's count read and the pass's read come microseconds apart).
        std::chrono::nanoseconds counterReuse = std::chrono::microseconds(500);
        // A look first reads the kernel's small TCP socket summary; only when it moved
        // are the (dearer) opened-connection counters read. A close and an open in one
        // interval can leave the summary as it was, so the counters are also read on
        // every this-many-th look.
        unsigned opensEvery = 5;
    };

    NetlinkTcpProvider();
    explicit NetlinkTcpProvider(Settings settings);
    ~NetlinkTcpProvider() override;
    NetlinkTcpProvider(const NetlinkTcpProvider&) = delete;
    NetlinkTcpProvider& operator=(const NetlinkTcpProvider&) = delete;

    bool readTable(MIB_TCPTABLE& out, bool sorted) override;
    // One look at the counters (shared with a read less than counterReuse apart).
    std::uint64_t changeMark() override;
    bool tellsChanges() const override { return true; }
    DeleteResult deleteRow(const MIB_TCPROW& row) override;
    bool mayDelete() const override;
    std::string deleteRightHint() const override;

    struct Stats {
        std::uint64_t reads = 0;
        std::uint64_t dumps = 0;
        std::uint64_t failedDumps = 0;
        std::uint64_t counterChecks = 0; // looks at the summary or the counters
        std::uint64_t opensReads = 0;    // reads of the opened-connection counters
        std::uint64_t destroys = 0;
    };
    Stats stats() const;

    // Dumps at the next read whatever the counters say.
    void invalidate();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The advice of deleteRightHint() for a process that lacks CAP_NET_ADMIN: root names
// the missing capability, anyone else is told to run as root or to grant it.
std::string deleteRightHintFor(bool root, std::string exe);

} // namespace tq::platform
