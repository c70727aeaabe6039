#pragma once

// Kernel enforcement of the list: one interface, one implementation per kernel
// facility (eBPF cgroup hooks, nftables). Used by the service and by
// `tqtool enforce`; never by the window, which has no privileges.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/flow_counter.h"
#include "core/merge_ranges.h"
#include "core/policy.h"

namespace tq::enforce {

enum class Direction : std::uint8_t { Out, In };
enum class Protocol : std::uint8_t { Tcp, Udp, Other };

// One refused connect/send or dropped inbound packet, as the kernel reported it.
struct BlockEvent {
    Direction direction = Direction::Out;
    Protocol protocol = Protocol::Other;
    std::uint32_t remote = 0;  // IPv4 address, host byte order
    std::uint16_t port = 0;    // remote port, host byte order; 0 when unknown
    std::uint32_t pid = 0;     // 0 when unknown (inbound packets)
    std::string comm;          // process name; empty when unknown
    bool allowed = false;      // a connection let through, reported for the connection log
};

// The flow a refusal belongs to, for counting it once.
inline FlowKey flowKeyOf(const BlockEvent& e) {
    return {static_cast<std::uint8_t>(e.direction == Direction::In ? 1 : 0), static_cast<std::uint8_t>(e.protocol),
            e.port, e.remote};
}

struct BackendOptions {
    // eBPF: the cgroup2 folder the hooks attach to (tests confine it to their own
    // folder; the service passes the root of the unified hierarchy). Empty: the
    // root of the cgroup2 hierarchy, found in /proc/self/mountinfo.
    std::string cgroupPath;
    // nftables: also filter forwarded traffic (a gateway protecting a network).
    bool forward = false;
    // nftables: the NFLOG group that carries block events.
    unsigned nflogGroup = 7301;
    // eBPF: a bpffs folder where the programs' links and maps are pinned, so what is in
    // force outlives the process (a crash, a restart, an upgrade) and the next backend
    // made with the same folder adopts it. Empty: nothing outlives the process.
    std::string pinDir;
    // nftables: the table stays when the process ends (the service); the next backend
    // takes it over. Off: what was installed goes with the backend (tqtool enforce).
    bool outlive = false;
};

class Backend {
public:
    virtual ~Backend() = default;
    // "bpf" or "nft".
    virtual const char* name() const = 0;
    // Puts the policy in force (its pieces sorted and disjoint, as makePolicy gives
    // them). The first call installs; later calls replace the list atomically, so no
    // moment is unprotected. Leftovers of a crashed earlier run are replaced, never doubled.
    virtual bool load(const Policy& policy, std::string& error) = 0;
    // The pieces alone, without the port-80 exception.
    bool load(std::span<const MergedRange> pieces, std::string& error) {
        Policy p;
        p.pieces.assign(pieces.begin(), pieces.end());
        return load(p, error);
    }
    // A descriptor that becomes readable when events wait; -1 when there is none.
    virtual int eventFd() const = 0;
    // Appends the waiting events to out without blocking.
    virtual void drainEvents(std::vector<BlockEvent>& out) = 0;
    // Removes everything installed. Also done by the destructor, unless it is persistent.
    virtual void remove() = 0;
    // Whether what is in force outlives this object and its process (then only remove()
    // takes it away).
    virtual bool persistent() const { return false; }
    // Whether this backend found a list in force when it was made and took it over.
    virtual bool adopted() const { return false; }
};

// Each factory returns null and says why in whyNot when its facility is missing
// (no right, no kernel support, no cgroup2).
std::unique_ptr<Backend> makeBpfBackend(const BackendOptions& options, std::string& whyNot);
std::unique_ptr<Backend> makeNftBackend(const BackendOptions& options, std::string& whyNot);

} // namespace tq::enforce
