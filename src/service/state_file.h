#pragma once

// The system list as the service keeps it on disk, so the next start (after a reboot,
// a crash or an upgrade) puts it in force before anyone asks. A file is read back only
// whole: its magic, version, sizes, checksum and the pieces' own checks must all hold.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/policy.h"
#include "core/temporary_allow.h"

namespace tq::service {

struct SavedList {
    Policy policy;
    std::string nameBlob;                 // the pieces' names, one after another
    std::vector<std::uint32_t> nameStart; // name i is nameBlob[nameStart[i], nameStart[i + 1]); empty: none
    std::uint64_t revision = 0;
    std::uint32_t uid = 0;                // who set it
    // Allows that end by themselves, cut out of the whole list while they last: then
    // policy.pieces and the names are what is in force, and whole* the list before them.
    std::vector<TemporaryAllow> allows;
    std::vector<MergedRange> wholePieces;
    std::string wholeNameBlob;
    std::vector<std::uint32_t> wholeNameStart;
};

// Puts in policy.pieces (and the names) the whole list minus the allows in force at
// `now`; gives the next expiry, when this must run again (0: never). Nothing to do for a
// list without allows.
std::int64_t cutAllows(SavedList& list, std::int64_t now);

// A list without allows is written as the previous version wrote it, so a service going
// back a version still finds its list at boot.
std::string encodeSavedList(const SavedList& list);
// With allows, the whole list comes back (policy.pieces included): cutAllows puts them in force.
bool decodeSavedList(std::span<const std::uint8_t> bytes, SavedList& out, std::string& error);

} // namespace tq::service
