#pragma once

// What a window started on a program folder would block, read without the window: the
// folder's list, its allow-list and the two options of its settings file that change
// what is refused. Used where there is no window (tqtool apply, tqtool enforce).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/address_set.h"
#include "core/temporary_allow.h"

namespace tq {

struct PolicySource {
    std::filesystem::path listFile; // the list to load
    AddressSet allowed;             // the folder's allow-list and the allows in force now (empty for a file)
    AddressSet allowList;           // the allow-list alone
    std::vector<TemporaryAllow> temporary; // the folder's allows that end by themselves
    bool allowHttp = false;         // the folder's "Allow All Connections To Destination Port 80"
    bool blockingOn = true;         // the folder's "Block banned IPs."
    bool fromFolder = false;
};

// path is a list file or a program folder. A folder gives its thornset.p2p, its
// allow.p2p (none when missing) and its settings (the window's defaults when missing or
// empty). A configuration folder (one with thornquill.conf) gives the list built in its
// lists folder, its allow.p2p and its allow-http setting. False with the reason when a
// folder has no list, its allow-list cannot be read or its configuration has a problem.
bool readPolicySource(const std::filesystem::path& path, PolicySource& out, std::string& error);

// What the source allows at `now`: its allow-list and its allows not yet expired.
AddressSet allowedAt(const PolicySource& source, std::int64_t now);
// Seconds since 1970 (UTC), as the allows' expiry is written.
std::int64_t epochNow();

} // namespace tq
