#pragma once

#include <string>

namespace tq::platform {

// Where the cgroup2 (unified) hierarchy is mounted, from /proc/self/mountinfo;
// empty when it is not mounted.
std::string findCgroup2Mount();

// True when path is a folder of a cgroup2 hierarchy.
bool isCgroup2Folder(const std::string& path);

} // namespace tq::platform
