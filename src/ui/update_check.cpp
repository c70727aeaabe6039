#include "ui/update_check.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/file_path.h"
#include "core/blocklist_reader.h"
#include "core/list_build.h"
#include "core/open_file.h"
#include "core/range_line.h"
#include "ui/ip_tool_rules.h"
#include "ui/version_value.h"

namespace tq {

namespace {

constexpr std::string_view kUpdateError = "Update Error";

std::string filesPath(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(filePath(path), ec);
}

// Takes the rows of the server's previous list out of a file of the build (custom.p2p,
// or thornset.p2p before the first build takes it over), so the new server list replaces
// the old one instead of joining it. Every other line stays as written.
void dropPreviousServerRows(FileOps& files, const std::filesystem::path& file, const std::vector<NamedRange>& rows) {
    std::string text;
    if (rows.empty() || !readWholeFile(file, text)) return;
    const std::string kept = withoutRangeLines(text, rows);
    if (kept.size() != text.size()) writeFileAtomically(files, filesPath(file), kept);
}

struct VersionLines {
    std::string version;
    std::string notice;
};

// The first two lines of the version file; CR LF, LF and CR all end a line.
VersionLines versionLines(std::string_view bytes) {
    std::string_view lines[2];
    std::size_t found = 0, from = 0;
    while (found < 2 && from < bytes.size()) {
        std::size_t end = from;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        lines[found++] = bytes.substr(from, end - from);
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
        from = end + 1;
    }
    return {std::string(lines[0]), std::string(lines[1])};
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Lower-case ASCII compare of a scheme.
bool sameScheme(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Clears the busy mark however the check ends.
class BusyMark {
public:
    explicit BusyMark(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyMark() { flag_ = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    bool& flag_;
};

bool gCheckRunning = false;
// The files the running check writes, for removeUpdateCheckFiles.
std::string gVersionPath;
std::string gPartPath;

} // namespace

bool isNoticeAddress(std::string_view line) {
    if (line.size() <= 2) return false;
    const std::string_view url = trimmed(line);
    // Nothing a web address may not hold: no blanks, controls or the characters that
    // need escaping, and every % followed by two hex digits.
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7f || std::string_view("\"<>\\^`{|}").find(url[i]) != std::string_view::npos)
            return false;
        if (c == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))) return false;
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    if (!sameScheme(scheme, "http") && !sameScheme(scheme, "https")) return false;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 literal: hex digits, colons and dots inside the brackets.
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (const char c : authority.substr(1, close - 1))
            if (!isHex(c) && c != ':' && c != '.') return false;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else {
        const std::size_t portColon = authority.find(':');
        if (portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
        }
        for (const char c : host)
            if (!isHostChar(c)) return false;
    }
    if (host.empty() || port.size() > 5) return false;
    long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

bool holdsRangeLine(const std::string& path) {
    BlocklistReader reader;
    if (!reader.open(filePath(path))) return false;
    ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == LineKind::End) return false;
        if (p.kind == LineKind::Range && isDottedQuad(p.start) && isDottedQuad(p.end)) return true;
    }
    return false;
}

namespace {

bool isPacked(const std::string& path) {
    BlocklistReader reader;
    return reader.open(filePath(path)) && reader.compression() != ListCompression::None;
}

// The download's text replaces the target; the packed temporary file goes.
bool storeUnpacked(AtomicFile& download, FileOps& files, const std::string& target) {
    std::string text;
    std::string error;
    const bool unpacked = listText(filePath(download.temporaryPath()), text, error);
    download.discard();
    return unpacked && writeFileAtomically(files, target, text, {.sync = true});
}

} // namespace

UpdateOutcome runUpdateCheck(UpdateCheckHost& host, Downloader& downloader, InformationBoxes& boxes,
                             PageOpener& pages, const UpdateServerAddresses& server, FileOps& files) {
    // The downloads wait while the windows work on, where the menu may be used again;
    // a second check must not run inside the first.
    if (gCheckRunning) return UpdateOutcome::AlreadyRunning;
    const BusyMark busy(gCheckRunning);

    const std::filesystem::path folder = filePath(host.programFolder());
    const std::string versionPath = filesPath(folder / kUpdateVersionFileName);
    const std::string blocklistPath = filesPath(folder / kUpdateBlocklistFileName);
    gVersionPath = versionPath;
    gPartPath.clear();

    // 1. The version file, fetched whole into memory, then put in the program folder in
    // one step through the atomic writer.
    StringSink received;
    if (downloader.fetch(server.versionFile, received, server.versionLimits) != DownloadStatus::Ok) {
        boxes.information(kUpdateError, "Error connecting to update server.  Please try later.");
        return UpdateOutcome::ServerError;
    }
    // The file only passes the two lines on; one that cannot be written loses nothing,
    // the lines are read from what was received.
    writeFileAtomically(files, versionPath, received.bytes);

    // 2.-4. Version and notice address; the notice page opens on every check that got this far.
    const VersionLines lines = versionLines(received.bytes);
    host.yield();
    if (isNoticeAddress(lines.notice)) pages.openPage(trimmed(lines.notice));
    removeQuietly(versionPath);

    // 5.-6. Newer on the server, or the local list missing or nearly empty. A missing
    // list measures 0 bytes; it is not created, so a failed download leaves no empty list.
    bool needed = versionIsNewer(host.listVersion(), lines.version);
    {
        std::error_code ec;
        const std::filesystem::path local = filePath(blocklistPath);
        const bool isFile = std::filesystem::is_regular_file(local, ec);
        const std::uintmax_t size = isFile ? std::filesystem::file_size(local, ec) : 0;
        if (!isFile || ec || size < 20) needed = true;
    }

    if (!needed) {
        host.storeListVersion(lines.version);
        boxes.information("No Updates Found", "No updates available since you last received an updated!");
        return UpdateOutcome::NoUpdate;
    }

    boxes.information("Update Available",
                      "Blocklist update will now be downloaded.  This will replace your 'Thornset.p2p' file.");

    // With subscribed lists in use, the server's list is one source of the active list.
    const std::string serverList = host.listsInUse() ? host.serverListPath() : std::string();
    const bool asSource = !serverList.empty();
    const std::string target = asSource ? serverList : blocklistPath;
    // The copy of the server's list the user never edits: whatever it held is the
    // server's previous list.
    const std::string serverCopy = host.serverListPath();
    std::vector<NamedRange> previousServerRows;
    if (!serverCopy.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(filePath(serverCopy).parent_path(), ec);
        if (asSource) readRanges(filePath(serverCopy), "", previousServerRows);
    }
    // Streamed into a temporary file beside the target, synced, and moved over it only
    // when complete and holding at least one range: a broken transfer or a full disk
    // can never empty or cut the user's list.
    AtomicFile download(files, target, {.sync = true});
    bool complete = download.open();
    if (complete) {
        gPartPath = download.temporaryPath();
        AtomicFileSink sink(download);
        complete = downloader.fetch(server.blocklistFile, sink, server.blocklistLimits) == DownloadStatus::Ok &&
                   download.flush() && holdsRangeLine(gPartPath);
        // A packed list is stored unpacked: the list file is always text.
        if (complete) complete = isPacked(gPartPath) ? storeUnpacked(download, files, target) : download.commit();
    }
    if (!complete) {
        download.discard();
        boxes.information(kUpdateError, "Blocklist download failed. Your current blocklist was kept.");
        return UpdateOutcome::DownloadFailed;
    }

    if (asSource) {
        dropPreviousServerRows(files, folder / kCustomListFileName, previousServerRows);
        if (!listModeActive(folder)) dropPreviousServerRows(files, filePath(blocklistPath), previousServerRows);
    } else if (!serverCopy.empty()) {
        // Without lists the list lands on thornset.p2p; its copy lets a later check with
        // lists in use tell the server's rows from the user's.
        std::string list;
        if (readWholeFile(filePath(blocklistPath), list)) writeFileAtomically(files, serverCopy, list);
    }

    // The list version goes to the settings file before the reload, which reads that file again.
    host.storeListVersion(lines.version);
    const bool reloaded = asSource ? host.rebuildAndReload() : host.reloadBlocklist();
    return reloaded ? UpdateOutcome::Updated : UpdateOutcome::ReloadFailed;
}

bool updateCheckRunning() { return gCheckRunning; }

void removeUpdateCheckFiles() {
    if (!gCheckRunning) return;
    if (!gVersionPath.empty()) removeQuietly(gVersionPath);
    if (!gPartPath.empty()) removeQuietly(gPartPath);
}

} // namespace tq
