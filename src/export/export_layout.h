#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/union_ranges.h"

namespace tq {

// The output formats of the export, one per format code. The last five are for the
// tools of today's systems: an nftables script, an ipset restore file, plain CIDR
// lines, DAT lines and the program's own lines with LF line ends.
enum class ExportFormat { Tq, BlackIce, GnuMorph, Kerio4, Kerio51x, Outpost2, Sygate, Za4, Nft, Ipset, Cidr, Dat, P2p };

// The format of an export format code ("tq", "blackice", "gnumorph", "kerio4",
// "kerio51x", "outpost2", "sygate", "za4", "nft", "ipset", "cidr", "dat", "p2p"),
// compared exactly; none for any other text.
std::optional<ExportFormat> exportFormatFromCode(std::string_view code);

// Rows written between two progress yields.
int progressInterval(ExportFormat format);

// "Status: SAVING... (" i "/" count ")" for the program's own format,
// "Status: EXPORTING... (" i "/" count ")" for the others.
std::string progressText(ExportFormat format, std::size_t i, std::size_t count);

// The name as the XML-like formats write it: every "&" becomes "and", every
// double quote is dropped, nothing else changes.
void appendCleanName(std::string& out, std::string_view name);

// Names of what the "nft" and "ipset" exports define.
inline constexpr std::string_view kNftTable = "thornquill";
inline constexpr std::string_view kNftSet = "blocklist";
inline constexpr std::string_view kIpsetName = "thornquill";
inline constexpr std::string_view kIpsetFillName = "thornquill-new";
// Capacity of the ipset set: fixed, so loading a new export over an old one keeps
// the same set definition (ipset accepts "create -exist" only for an identical set).
inline constexpr std::size_t kIpsetMaxElements = 16777216;

// What one format writes, in whole cycles: the lines before the rows, the lines of
// one row, the lines after the rows. Every line ends in CR LF. Names and address
// texts are bytes and are written as they are (apart from the clean name above),
// so a table read from a single-byte file is written back in that same code page.
class ExportLayout {
public:
    // date "YYYY-MM-DD" and time "hh:mm:ss" of the export; only "blackice" prints them.
    ExportLayout(ExportFormat format, std::string_view date, std::string_view time);

    ExportFormat format() const { return format_; }

    // Whether the file is opened before the first row. Formats with a header do so;
    // "kerio4" too, with nothing to write, so an empty list still leaves an empty file.
    bool opensBeforeRows() const;
    void appendHeader(std::string& out) const;

    // The lines of row i (1-based, in export order).
    void appendRow(std::string& out, std::size_t i, std::string_view name, std::string_view start,
                   std::string_view end) const;

    // Whether anything is written after the rows, and what, for a list of rowCount rows.
    bool writesAfterRows() const;
    void appendTrailer(std::string& out, std::size_t rowCount) const;

    // The formats for firewalls ("nft", "ipset", "cidr") write no rows but the
    // addresses the rows hold: sorted intervals, overlapping and adjacent ranges
    // joined (a firewall set takes no overlaps), with canonical address texts and
    // LF line ends. Header, one entry per interval, trailer.
    bool writesUnion() const;
    void appendUnionHeader(std::string& out, const std::vector<AddressInterval>& intervals) const;
    void appendInterval(std::string& out, std::size_t i, const AddressInterval& interval) const;
    void appendUnionTrailer(std::string& out, const std::vector<AddressInterval>& intervals) const;

    // The new formats hand their lines over once per progress step, not once per
    // row: they are meant for lists of a million ranges.
    bool batchesRows() const;

private:
    ExportFormat format_;
    std::string blackIceTail_; // the part of a "blackice" line after the end address
};

// Ranges per "sygate" rule set.
inline constexpr std::size_t kSygateSetSize = 500;

} // namespace tq
