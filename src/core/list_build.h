#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_set.h"

namespace tq {

// The files of the list build, all in the program folder:
//   thornset.p2p   the active list the program loads (written by the build while lists are in use)
//   custom.p2p     the user's own ranges; always a source of the build
//   allow.p2p      ranges that are never blocked
//   cache/last-build.p2p  a copy of the last thornset.p2p the build wrote, to tell the
//                  user's later changes of thornset.p2p (Use List) from the build's own output
inline constexpr std::string_view kActiveListFileName = "thornset.p2p";
inline constexpr std::string_view kCustomListFileName = "custom.p2p";
inline constexpr std::string_view kAllowListFileName = "allow.p2p";
inline constexpr std::string_view kLastBuildFileName = "last-build.p2p";
// Name of the allow-list rows made from ranges the user took out of the active list.
inline constexpr std::string_view kRemovedByUserName = "Removed from the active list";

// Writes a file whole or not at all (the program's atomic writer); false with the
// reason in `error` on failure, the old file then unchanged.
using FileWriter = std::function<bool(const std::filesystem::path& file, std::string_view bytes, std::string& error)>;

// One cached list taking part in the build; `name` names its rows that have none.
struct BuildSource {
    std::filesystem::path file;
    std::string name;
};

// Reads the ranges of a list file (the blocklist reader and line grammar). Rows
// without a name get `defaultName`: a subscribed list's name when the build reads
// it, empty for the user's own files. Rows with unreadable addresses or an end
// before the start are left out and counted in `errors`. False when the file
// cannot be opened.
bool readRanges(const std::filesystem::path& file, std::string_view defaultName, std::vector<NamedRange>& out,
                std::size_t* errors = nullptr);
// The same for text held in memory (CR, LF and CR LF end lines).
void readRangesFromText(std::string_view text, std::string_view defaultName, std::vector<NamedRange>& out,
                        std::size_t* errors = nullptr);
// A downloaded list as the text to keep: a gzip or zip body unpacked (lines end in
// CR LF then), anything else as it arrived. False with the reason when the file cannot
// be read or its packing is damaged.
bool listText(const std::filesystem::path& file, std::string& out, std::string& error);
// Why a downloaded list is suspect and must not replace the copy in force: "" when it
// looks right. `ranges` and `badLines` are what readRangesFromText found in `text`;
// `previousRanges` those of the copy in force (-1: none); a list with fewer than
// `shrinkPercent` % of them is suspect.
std::string suspectListReason(std::string_view text, std::size_t ranges, std::size_t badLines,
                              std::int64_t previousRanges, int shrinkPercent);
// The addresses of a file's ranges; an empty set when it cannot be opened.
AddressSet readAddressSet(const std::filesystem::path& file);
// The text without the lines whose range (name and addresses) is one of `rows`; every
// other line stays exactly as written, in its order.
std::string withoutRangeLines(std::string_view text, const std::vector<NamedRange>& rows);
// Use List while lists are in use. The manager's rows come as their lines ("name:start-end",
// in the table's order). The rows the lists brought in are the last build's rows that
// custom.p2p does not hold; a line that is one of them stays the lists'. Every other
// line is the user's and goes to custom.p2p exactly as written, in its order.
// `removedListed`: the lists' rows the table no longer holds.
struct UseListSplit {
    std::string customText;
    std::vector<NamedRange> removedListed;
};
UseListSplit splitUseList(std::string_view tableLines, const std::vector<NamedRange>& lastBuild,
                          const std::vector<NamedRange>& custom);
// "name:first-last" CR LF per range.
std::string formatRanges(const std::vector<NamedRange>& ranges);

struct BuildReport {
    bool ok = false;
    std::string error;
    std::size_t ranges = 0;          // rows written to thornset.p2p
    std::size_t customRanges = 0;    // rows taken from custom.p2p
    std::size_t allowCuts = 0;       // rows trimmed, split or dropped by the allow-list
    bool tookOverActiveList = false; // thornset.p2p's content was moved into custom.p2p
    std::size_t editsAdded = 0;      // ranges the user added to thornset.p2p since the last build
    std::size_t editsRemoved = 0;    // spans the user took out of it
    std::vector<std::string> unreadable; // sources that could not be opened (left out)
};

// Builds the active list: custom.p2p + every source − allow.p2p, written to
// thornset.p2p (a copy kept as the last build), sorted by start address.
//
// The user's own ranges are never lost, and the build never feeds on its output:
// - No last build on record (the first build, or lists were switched off since):
//   every range of thornset.p2p not yet in custom.p2p is added to custom.p2p first.
// - thornset.p2p differs from the last build (the user changed it, e.g. by Use List):
//   addresses it holds beyond the last build go to custom.p2p (with their names);
//   addresses it no longer holds leave custom.p2p, and those that a subscribed list
//   names go to allow.p2p, so they stay unblocked. allow.p2p never loses a range here:
//   the allow-list wins over every source, typed ranges included.
// Nothing is written unless every write before it succeeded; a failed write leaves
// that file and all later ones as they were.
BuildReport buildActiveList(const std::filesystem::path& folder, const std::vector<BuildSource>& sources,
                            const FileWriter& write);

// Lists are no longer in use: the user's changes since the last build are taken into
// custom.p2p as above, thornset.p2p becomes custom.p2p again (as it stands, bytes and
// all) and the last-build record is dropped, so the program behaves exactly as
// without lists. Does nothing when no build is on record.
BuildReport leaveListMode(const std::filesystem::path& folder, const FileWriter& write);

// Whether a build is on record (thornset.p2p is the build's output).
bool listModeActive(const std::filesystem::path& folder);

} // namespace tq
