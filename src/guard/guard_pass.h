#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/address_set.h"
#include "core/range_table.h"
#include "guard/address_buffers.h"
#include "guard/connection_log.h"
#include "guard/guard_host.h"
#include "guard/tcp_table.h"

namespace tq {

// The guard pass: reads the TCP table once, logs every connection with a remote
// end, looks remote addresses up in the active table unless known clean, deletes
// the connections a listed range holds and reports each block.
//
// Departures from a plain "report every attempt" pass, on purpose:
// - A deletion the platform refuses is not reported as a block. The status box
//   (and, with the connection log on, the log) gets one "Block failed: " line per
//   address until a deletion of it succeeds, instead of a false block counted
//   again on every pass. The notice window is therefore shown after the deletion
//   has succeeded, not before it is tried.
// - A connection that has already ended is no block either: a row in time-wait or
//   closed is logged but neither deleted nor counted, and a deletion the platform
//   answers with "already gone" is not reported.
// - When the provider knows at start that it may not delete connections, the
//   first pass says so in one status line with how to grant the right.
// - The clean-address buffer is emptied whenever the table's rows change (a load,
//   any edit), so an edit blocks addresses already seen as clean at once; and,
//   as before, whenever the port-80 exception changes.
class GuardPass {
public:
    GuardPass(TcpTableProvider& provider, RangeTable& table, const GuardOptions& options, StatusSink& status,
              BlockedCounter& counter, NoticeWindow& notice, const Clock& clock, ConnectionLog& log);

    // One pass. Never yields; never throws. A pass over the same rows as a quiet pass
    // before it, with nothing it reads changed in between, would be quiet too: it stops
    // after the read.
    void runPass();

    // True when a pass over the rows of the last one would do nothing: that pass was quiet
    // (it wrote no line, logged no address, looked no address up) and nothing it reads
    // (options, table, clean addresses, logged addresses, allow-list) has changed since.
    bool settled() const { return quiet_ && inputs() == quietInputs_; }

    // Empties the clean-address buffer (the pass also does so by itself when the
    // table's rows or the port-80 exception change).
    void forgetCleanAddresses() {
        clean_.clear();
        cleanFields_.clear();
        ++cleanClears_;
    }

    // Reports one block made elsewhere (the kernel, through the service) as the pass
    // reports its own: the notice (live warnings), the log line (connection log), the
    // status line and the counter. addition goes after each text's own words, before its line end.
    void reportBlock(std::string_view addr, std::uint32_t port, std::string_view name, std::string_view addition);

    // A connection to a listed address that another enforcer let through for the port-80
    // exception, said as the pass says its own.
    void reportHttpAllowed(std::string_view addr, std::string_view name) {
        appendBlockText("Exclusive Allowed (port 80): ", addr, name);
    }

    // The one-time "Cannot close connections: " line is not wanted when another
    // process holds the right (the kernel blocking service).
    void setRightsNotice(bool wanted) { rightsNotice_ = wanted; }

    // Each refusal of a pass is also handed to the recorder (the history); nullptr: none.
    void setRecorder(RefusalRecorder* recorder) { recorder_ = recorder; }

    // The allow-list: an address it holds is never answered by the look-up, whatever
    // the table holds (also rows typed in the manager after the list was built). The
    // set must outlive the pass or be replaced; nullptr: none.
    void setAllowList(const AddressSet* allowed) {
        allowed_ = allowed;
        forgetCleanAddresses();
    }

    // The table look-ups search instead of the one given at construction, while that one
    // holds a draft the user is still editing (a newer active list waits for it); nullptr:
    // the construction's table again. It must outlive its use.
    void setLookupTable(RangeTable* table) {
        lookup_ = table;
        forgetCleanAddresses();
        lastRevision_ = lookupTable().contentRevision();
    }
    RangeTable& lookupTable() { return lookup_ ? *lookup_ : table_; }

    std::uint64_t blockedCount() const { return blocked_; }
    const CleanAddressBuffer& cleanAddresses() const { return clean_; }

private:
    // Everything besides the rows that a pass's outcome depends on.
    struct Inputs {
        unsigned options = 0;
        const RangeTable* table = nullptr;
        std::uint64_t revision = 0;
        const AddressSet* allowed = nullptr;
        std::uint64_t cleanClears = 0;
        std::uint64_t logged = 0;
        bool rightsPending = false;
        bool operator==(const Inputs&) const = default;
    };
    Inputs inputs() const;

    void appendBlockText(std::string_view head, std::string_view addr, std::string_view name,
                         std::string_view addition = {});

    TcpTableProvider& provider_;
    RangeTable& table_;
    RangeTable* lookup_ = nullptr;
    const GuardOptions& options_;
    StatusSink& status_;
    BlockedCounter& counter_;
    NoticeWindow& notice_;
    const Clock& clock_;
    ConnectionLog& log_;
    const AddressSet* allowed_ = nullptr;
    RefusalRecorder* recorder_ = nullptr;

    MIB_TCPTABLE rows_;           // reused from pass to pass
    CleanAddressBuffer clean_;
    AddressFieldSet cleanFields_; // fields whose text clean_ holds (texts depend on the field only)
    std::unordered_set<std::string> failed_; // addresses with a reported refused deletion
    std::uint64_t blocked_ = 0;
    std::optional<bool> lastAllowHttp_;
    std::uint64_t lastRevision_ = 0;
    bool rightsChecked_ = false;
    bool rightsNotice_ = true;
    bool quiet_ = false;           // the last pass did nothing
    Inputs quietInputs_;           // what it read
    std::vector<MIB_TCPROW> quietRows_; // the rows it saw
    std::uint64_t cleanClears_ = 0;
    std::string name_;             // the current row's range name
    std::string line_;             // the status text being made
};

// The texts of a pass.
inline constexpr std::string_view kNoMatch = "nomatch";
inline constexpr std::string_view kCannotDelete = "Cannot close connections: ";

} // namespace tq
