/*
 * Finds the mounted cgroup2 hierarchy by scanning the process's mount table, and separately asks
 * the filesystem itself whether a given path belongs to one.
 */
#include "platform/linux/cgroup2.h"

#include <fstream>
#include <sstream>

#include <linux/magic.h>
#include <sys/statfs.h>

namespace tq::platform {

namespace {

// mountinfo escapes blanks and backslashes in paths as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
                // With the loop's own step this passes all four characters: \040 becomes one blank
                // (octal 40 is 32).
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

} // namespace

std::string findCgroup2Mount() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        // The optional fields vary in number, so the type is read from after the separator, not by
        // counting from the start.
        std::istringstream tail(line.substr(dash + 3));
        std::string fstype;
        tail >> fstype;
        if (fstype != "cgroup2") continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, dev, root, mountPoint;
        head >> id >> parent >> dev >> root >> mountPoint;
        // Unescaped only after the split, since a decoded blank would cut the path short. The
        // first cgroup2 mount wins.
        if (!mountPoint.empty()) return unescape(mountPoint);
    }
    return {};
}

bool isCgroup2Folder(const std::string& path) {
    struct statfs fs {};
    // A path that cannot be queried, such as a missing one, gives false.
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
}

} // namespace tq::platform
