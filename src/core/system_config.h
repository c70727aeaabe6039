#pragma once

// A machine without a desktop keeps what a window folder holds in a configuration
// folder (normally /etc/thornquill): lists.txt, custom.p2p, allow.p2p and
// thornquill.conf, with drop-ins in conf.d/*.conf that override it in name order.
// The lists' copies and the built list live elsewhere (listsDir), never in the
// configuration folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

inline constexpr std::string_view kSystemConfigFileName = "thornquill.conf";
inline constexpr std::string_view kSystemConfigDropInFolder = "conf.d";
inline constexpr std::string_view kDefaultListsDir = "/var/lib/thornquill/lists";

struct SystemConfig {
    bool allowHttp = false;                 // allow-http: connections to port 80 stay allowed
    bool forward = false;                   // forward: a gateway refuses forwarded traffic too
    std::optional<int> updateIntervalHours; // update-interval: overrides lists.txt's "every N"
    std::filesystem::path listsDir{std::string(kDefaultListsDir)}; // lists-dir: copies and the built list
    // One line per problem ("FILE:LINE: what"); the setting concerned keeps its value.
    std::vector<std::string> problems;
};

// Whether `folder` is a configuration folder (it holds thornquill.conf).
bool isConfigFolder(const std::filesystem::path& folder);

// Reads FOLDER/thornquill.conf, then FOLDER/conf.d/*.conf in name order, later
// settings replacing earlier ones. A file that cannot be read is a problem.
SystemConfig readSystemConfig(const std::filesystem::path& folder);

// One file's settings onto `config`: "key = value" lines, '#' starts a comment.
// `source` names the file in problems.
void applySystemConfigText(std::string_view text, std::string_view source, SystemConfig& config);

} // namespace tq
