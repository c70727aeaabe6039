/*
 * Works out which list to load and which addresses to exempt from it, starting from a path to a
 * list file or a folder. readPolicySource resets its output, finds the list, then the allow-list
 * and the temporary allows, and last the options, stopping at the first obstacle. The temporary
 * allows are kept apart from the fixed ones, so allowedAt can be asked again with a later time.
 */
#include "core/folder_policy.h"

#include <chrono>

#include <optional>
#include <system_error>

#include "core/blocklist_reader.h"
#include "core/list_build.h"
#include "core/open_file.h"
#include "core/settings_lines.h"
#include "core/system_config.h"

namespace tq {

namespace fs = std::filesystem;

bool readPolicySource(const fs::path& path, PolicySource& out, std::string& error) {
    out = PolicySource{};
    std::error_code ec;
    // A path that does not exist is no directory either, so it passes as a list file; its absence
    // shows only when the list is opened.
    if (!fs::is_directory(path, ec)) {
        out.listFile = path;
        return true;
    }
    out.fromFolder = true;
    out.listFile = path / "thornset.p2p";
    std::optional<SystemConfig> config;
    if (isConfigFolder(path)) {
        // A configuration folder: the built list lives in its lists folder.
        config = readSystemConfig(path);
        if (!config->problems.empty()) {
            error = config->problems.front();
            return false;
        }
        out.listFile = config->listsDir / "thornset.p2p";
        if (!fs::exists(out.listFile, ec)) {
            error = "no list is built for '" + path.string() + "' yet (" + out.listFile.string() +
                    " is missing): run tqtool update " + path.string();
            return false;
        }
    } else if (!fs::exists(out.listFile, ec)) {
        error = "the folder '" + path.string() + "' holds no thornset.p2p";
        return false;
    }
    const fs::path allow = path / "allow.p2p";
    if (fs::exists(allow, ec)) {
        // readAddressSet gives an empty set for a file that does not open. Probing first turns
        // that into an error instead of silently blocking addresses the user allowed.
        BlocklistReader probe;
        if (!probe.open(allow)) {
            error = "cannot read the allow-list '" + allow.string() + "': " + probe.error();
            return false;
        }
        out.allowList = readAddressSet(allow);
    }
    out.temporary = readTemporaryAllows(path);
    out.allowed = allowedAt(out, epochNow());
    // A configuration folder never reads TQ2Config.p2p; its blockingOn keeps the default, true.
    if (config) {
        out.allowHttp = config->allowHttp;
        return true;
    }
    std::string data;
    // A few short lines: a file far larger than that is not read further.
    readWholeFile(path / "TQ2Config.p2p", data, 1u << 20);
    if (!data.empty()) {
        // The settings_line numbers count from 1 and the split lines from 0, hence the - 1 below.
        const SettingsLines lines = splitSettingsLines(data);
        // As the window reads them: only 1 sets a flag.
        out.allowHttp = leadingNumber(lines[settings_line::kAllowHttp - 1]) == 1;
        out.blockingOn = leadingNumber(lines[settings_line::kBlocking - 1]) == 1;
    }
    return true;
}

AddressSet allowedAt(const PolicySource& source, std::int64_t now) {
    return source.allowList.unite(activeAllows(source.temporary, now));
}

std::int64_t epochNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace tq
