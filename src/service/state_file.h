#pragma once

// The system list as the service keeps it on disk, so the next start (after a reboot,
// a crash or an upgrade) puts it in force before anyone asks. A file is read back only
// whole: its magic, version, sizes, checksum and the pieces' own checks must all hold.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/policy.h"

namespace tq::service {

struct SavedList {
    Policy policy;
    std::string nameBlob;                 // the pieces' names, one after another
    std::vector<std::uint32_t> nameStart; // name i is nameBlob[nameStart[i], nameStart[i + 1]); empty: none
    std::uint64_t revision = 0;
    std::uint32_t uid = 0;                // who set it
};

std::string encodeSavedList(const SavedList& list);
bool decodeSavedList(std::span<const std::uint8_t> bytes, SavedList& out, std::string& error);

} // namespace tq::service
