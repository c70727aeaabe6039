/*
 * Builds the text of the export formats piece by piece, appending to the caller's string; opening
 * and writing the file is left to the caller. Row formats go through appendHeader, appendRow with
 * row numbers from 1, and appendTrailer. Nft, Ipset and Cidr get nothing from appendRow; their
 * text comes from appendUnionHeader, appendInterval and appendUnionTrailer, where header and
 * trailer need the same interval list so that counts and brackets agree. The layout does not track
 * its position, so row and interval numbers must come in order without gaps.
 */
#include "export/export_layout.h"

#include <array>
#include <charconv>
#include <utility>

#include "core/ip_address.h"
#include "core/range_line.h"

namespace tq {

namespace {

// Codes are matched exactly, case included, and an unlisted code gives nullopt. The array size
// must follow the number of entries: a spare slot would hold an empty code that matches empty
// text.
constexpr std::array<std::pair<std::string_view, ExportFormat>, 13> kCodes{{
    {"tq", ExportFormat::Tq},
    {"blackice", ExportFormat::BlackIce},
    {"gnumorph", ExportFormat::GnuMorph},
    {"kerio4", ExportFormat::Kerio4},
    {"kerio51x", ExportFormat::Kerio51x},
    {"outpost2", ExportFormat::Outpost2},
    {"sygate", ExportFormat::Sygate},
    {"za4", ExportFormat::Za4},
    {"nft", ExportFormat::Nft},
    {"ipset", ExportFormat::Ipset},
    {"cidr", ExportFormat::Cidr},
    {"dat", ExportFormat::Dat},
    {"p2p", ExportFormat::P2p},
}};

constexpr std::string_view kCrLf = "\r\n";

void appendNumber(std::string& out, std::size_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminator, so r.ptr marks the end; 24 bytes hold the 20 digits of the
    // largest 64-bit value.
    out.append(buf, r.ptr);
}

// Row 1 gets rule number 1001, row 2 gets 1002.
void appendRuleNumber(std::string& out, std::size_t i) { appendNumber(out, 1000 + i); }

// An empty line, the set's heading and another empty line; the set's range line follows.
void appendSygateSetHeading(std::string& out, std::size_t set) {
    out += "\r\n*** Sygate Advanced Rules : Set # ";
    appendNumber(out, set);
    out += " ***\r\n\r\n";
}

bool isNewFormat(ExportFormat f) {
    return f == ExportFormat::Nft || f == ExportFormat::Ipset || f == ExportFormat::Cidr || f == ExportFormat::Dat ||
           f == ExportFormat::P2p;
}

void appendAddress(std::string& out, std::uint32_t v) {
    char buf[16];
    out.append(buf, formatIPv4(v, buf));
}

// "001.002.003.004": every octet in three digits, as DAT lists write them.
void appendPaddedAddress(std::string& out, std::int64_t number) {
    // Keeps the low 32 bits of the parsed number, so the shifts below work on four octets.
    const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number) & 0xFFFFFFFFu);
    char buf[16];
    std::size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (v >> shift) & 0xFFu;
        // Octet 7 gives 0, 0, 7 and octet 192 gives 1, 9, 2.
        buf[n++] = static_cast<char>('0' + octet / 100);
        buf[n++] = static_cast<char>('0' + (octet / 10) % 10);
        buf[n++] = static_cast<char>('0' + octet % 10);
        if (shift) buf[n++] = '.';
    }
    out.append(buf, n);
}

// Splits exactly as appendInterval does for Ipset, down to the same /1 limit; the two must stay
// alike or the set size is worked out from a wrong count.
std::size_t ipsetBlocks(const std::vector<AddressInterval>& intervals) {
    std::size_t blocks = 0;
    for (const AddressInterval& iv : intervals) forEachCidr(iv.first, iv.last, 1, [&](CidrBlock) { ++blocks; });
    return blocks;
}

// Doubles the starting capacity until the blocks fit: a count exactly at the limit keeps it, one
// block more doubles it.
std::size_t ipsetCapacity(std::size_t blocks) {
    std::size_t cap = kIpsetMaxElements;
    while (cap < blocks) cap *= 2;
    return cap;
}

void appendIpsetCreate(std::string& out, std::string_view name, std::size_t capacity, bool exist) {
    out += "create ";
    out += name;
    out += " hash:net family inet hashsize 65536 maxelem ";
    appendNumber(out, capacity);
    out += exist ? " -exist\n" : "\n";
}

} // namespace

std::optional<ExportFormat> exportFormatFromCode(std::string_view code) {
    for (const auto& [text, format] : kCodes)
        if (text == code) return format;
    return std::nullopt;
}

int progressInterval(ExportFormat format) {
    if (isNewFormat(format)) return 1000;
    return format == ExportFormat::BlackIce || format == ExportFormat::Outpost2 ? 50 : 10;
}

std::string progressText(ExportFormat format, std::size_t i, std::size_t count) {
    std::string s = format == ExportFormat::Tq ? "Status: SAVING... (" : "Status: EXPORTING... (";
    appendNumber(s, i);
    s += '/';
    appendNumber(s, count);
    s += ')';
    return s;
}

// A bare & or a quote would break the XML that uses these names, so & becomes "and" and quotes are
// dropped: R&D "x" turns into RandD x.
void appendCleanName(std::string& out, std::string_view name) {
    // One pass; runs without "&" or a quote are copied whole.
    std::size_t from = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        if (c != '&' && c != '"') continue;
        out.append(name.substr(from, at - from));
        if (c == '&') out += "and";
        from = at + 1;
    }
    out.append(name.substr(from));
}

// Each BlackIce row ends alike, so the tail with the date and time is put together once; the other
// formats leave it empty.
ExportLayout::ExportLayout(ExportFormat format, std::string_view date, std::string_view time) : format_(format) {
    if (format == ExportFormat::BlackIce) {
        blackIceTail_ = ",HP, ";
        blackIceTail_ += date;
        blackIceTail_ += ' ';
        blackIceTail_ += time;
        blackIceTail_ += ", PERPETUAL, 4000, thornqui\r\n";
    }
}

bool ExportLayout::opensBeforeRows() const {
    switch (format_) {
    case ExportFormat::Tq:
    case ExportFormat::BlackIce:
    case ExportFormat::GnuMorph: return false;
    default: return true; // the new formats too: an empty list leaves an empty file
    }
}

void ExportLayout::appendHeader(std::string& out) const {
    switch (format_) {
    case ExportFormat::Outpost2: out += "#BLOCKPOST V2\r\n"; break;
    case ExportFormat::Sygate:
        out += "*** These rule sets should be copied into Sygate as seperate rules.***\r\n";
        out.append(70, '=');
        out += kCrLf;
        break;
    case ExportFormat::Kerio51x: out += "<list name=\"TrafficRules\">\r\n"; break;
    case ExportFormat::Za4:
        out += "<zones>\r\n"
               "<restricted clearOldEntries=\"true\" defaultNetworkStatus=\"ask\" defaultAdapterMode=\"off\">\r\n";
        break;
    default: break;
    }
}

void ExportLayout::appendRow(std::string& out, std::size_t i, std::string_view name, std::string_view start,
                             std::string_view end) const {
    switch (format_) {
    case ExportFormat::Tq:
        out += formatRangeLine(name, start, end);
        out += kCrLf;
        break;
    case ExportFormat::BlackIce:
        out += "REJECT, ";
        out += start;
        out += " - ";
        out += end;
        out += blackIceTail_;
        break;
    case ExportFormat::GnuMorph:
        out += start;
        out += '-';
        out += end;
        out += ':';
        out += name;
        out += ":\r\n";
        break;
    case ExportFormat::Outpost2:
        out += "2,";
        out += start;
        out += '-';
        out += end;
        out += '#';
        out += name;
        out += kCrLf;
        break;
    case ExportFormat::Sygate:
        // Each set is one long line. The row goes out as soon as it is done, so the
        // set's heading comes with its first range and the line end with its last.
        if ((i - 1) % kSygateSetSize == 0) appendSygateSetHeading(out, (i - 1) / kSygateSetSize + 1);
        // Rows 1 to kSygateSetSize share set 1; for the next row (i - 1) % kSygateSetSize is 0
        // again and set 2 opens. An i of 0 would wrap around, so numbering starts at 1.
        out += start;
        out += '-';
        out += end;
        out += ',';
        if (i % kSygateSetSize == 0) out += kCrLf;
        break;
    case ExportFormat::Kerio4:
        out += "  <listitem>\r\n"
               "    <variable name=\"Enabled\">1</variable>\r\n"
               "    <variable name=\"Description\">";
        appendCleanName(out, name);
        out += "</variable>\r\n"
               "    <variable name=\"Application\">any</variable>\r\n"
               "    <variable name=\"Order\">";
        appendRuleNumber(out, i);
        // The condition is stored as XML text, so its own & and comparison signs are written as
        // entities; a reader gets direc=both & (raddr>=start & raddr<=end).
        out += "</variable>\r\n"
               "    <variable name=\"Action\">deny,log</variable>\r\n"
               "    <variable name=\"Condition\">direc=both &amp; (raddr&gt;=";
        out += start;
        out += " &amp; raddr&lt;=";
        out += end;
        out += ")</variable>\r\n"
               "    <variable name=\"ValidTime\">always</variable>\r\n"
               "    <variable name=\"Id\">0</variable>\r\n"
               "    <variable name=\"Group\">default</variable>\r\n"
               "  </listitem>\r\n";
        break;
    case ExportFormat::Kerio51x:
        out += "  <listitem>\r\n"
               "    <variable name=\"Order\">";
        appendRuleNumber(out, i);
        out += "</variable>\r\n"
               "    <variable name=\"Enabled\">1</variable>\r\n"
               "    <variable name=\"Color\">4</variable>\r\n"
               "    <variable name=\"Name\">Converted Blocklist</variable>\r\n"
               "    <variable name=\"Description\">";
        appendCleanName(out, name);
        out += "</variable>\r\n"
               "    <variable name=\"Application\">any</variable>\r\n"
               "    <variable name=\"Action\">deny</variable>\r\n"
               "    <variable name=\"Src\">";
        out += start;
        out += '-';
        out += end;
        out += "</variable>\r\n"
               "    <variable name=\"Dst\"></variable>\r\n"
               "    <variable name=\"Proxy\"></variable>\r\n"
               "    <variable name=\"Service\"></variable>\r\n"
               "    <variable name=\"ValidTime\"></variable>\r\n"
               "    <variable name=\"Action\">drop,logpkt</variable>\r\n"
               "    <variable name=\"SNAT\"></variable>\r\n"
               "    <variable name=\"DNAT\"></variable>\r\n"
               "  </listitem>\r\n";
        break;
    case ExportFormat::Dat:
        // Goes through the number form because the padding works on octets, not on text.
        appendPaddedAddress(out, parseAddress(start));
        out += " - ";
        appendPaddedAddress(out, parseAddress(end));
        out += " , 000 , ";
        out += name;
        out += '\n';
        break;
    case ExportFormat::P2p:
        out += name;
        out += ':';
        out += start;
        out += '-';
        out += end;
        out += '\n';
        break;
    case ExportFormat::Nft:
    case ExportFormat::Ipset:
    case ExportFormat::Cidr: break; // written from the union, not per row
    case ExportFormat::Za4:
        out += "<iprange address=\"";
        out += start;
        out += "\" toAddress=\"";
        out += end;
        out += "\" status=\"true\" description=\"";
        // The name lands in a quoted attribute, where a quote of its own would end the value
        // early.
        appendCleanName(out, name);
        out += "\"/>\r\n";
        break;
    }
}

// Must name the same formats for which appendTrailer adds text.
bool ExportLayout::writesAfterRows() const {
    return format_ == ExportFormat::Sygate || format_ == ExportFormat::Kerio51x || format_ == ExportFormat::Za4;
}

void ExportLayout::appendTrailer(std::string& out, std::size_t rowCount) const {
    switch (format_) {
    case ExportFormat::Sygate:
        // The last set is always written: an unfinished set gets its line end, and
        // after a full set (or no rows) comes one more set with an empty range line.
        if (rowCount % kSygateSetSize != 0) {
            // With a set size of S, S + 1 rows leave set 2 open, and only its line end is due.
            out += kCrLf;
        } else {
            // With a set size of S, S rows give S / S + 1 = 2, the number after the full set; no
            // rows give set 1.
            appendSygateSetHeading(out, rowCount / kSygateSetSize + 1);
            out += kCrLf;
        }
        break;
    case ExportFormat::Kerio51x: out += "</list>\r\n"; break;
    case ExportFormat::Za4: out += "</restricted>\r\n</zones>\r\n"; break;
    default: break;
    }
}

// Must name the same formats that appendRow leaves empty, or such an export would come out without
// its addresses.
bool ExportLayout::writesUnion() const {
    return format_ == ExportFormat::Nft || format_ == ExportFormat::Ipset || format_ == ExportFormat::Cidr;
}

bool ExportLayout::batchesRows() const { return isNewFormat(format_); }

void ExportLayout::appendUnionHeader(std::string& out, const std::vector<AddressInterval>& intervals) const {
    switch (format_) {
    case ExportFormat::Nft:
        // Adding the table first makes the delete succeed even when no such table exists yet; the
        // block after it then starts from empty. nft -f applies the file as one transaction, so a
        // load that fails leaves the old table in force.
        out += "#!/usr/sbin/nft -f\n"
               "# Thornquill blocklist: ";
        appendNumber(out, intervals.size());
        out += " address ranges.\n"
               "# nft -f FILE replaces the table inet thornquill: packets from and to the listed\n"
               "# ranges are dropped, also those this machine forwards for its network.\n"
               "add table inet thornquill\n"
               "delete table inet thornquill\n"
               "table inet thornquill {\n"
               "\tset blocklist {\n"
               "\t\ttype ipv4_addr\n"
               "\t\tflags interval\n";
        // With no intervals the elements clause is left out whole, and appendUnionTrailer skips
        // its closing brace under the same test.
        if (!intervals.empty()) out += "\t\telements = {\n";
        break;
    case ExportFormat::Ipset: {
        // Counted ahead of the entries because the set's capacity stands in the create line,
        // before the add lines.
        const std::size_t blocks = ipsetBlocks(intervals);
        out += "# Thornquill blocklist: ";
        appendNumber(out, intervals.size());
        out += " address ranges as ";
        appendNumber(out, blocks);
        out += " networks in the hash:net set thornquill.\n"
               "# ipset restore -file FILE fills a new set and swaps it in for the old one.\n";
        appendIpsetCreate(out, kIpsetFillName, ipsetCapacity(blocks), true);
        // A fill set left over from an earlier, broken load may still hold entries; the flush
        // empties it.
        out += "flush ";
        out += kIpsetFillName;
        out += '\n';
        break;
    }
    default: break;
    }
}

// i counts intervals from 1 and decides only the Nft separator; the Ipset and Cidr lines stand
// alone.
void ExportLayout::appendInterval(std::string& out, std::size_t i, const AddressInterval& iv) const {
    switch (format_) {
    case ExportFormat::Nft:
        // Elements are separated, not ended, by commas.
        out += i == 1 ? "\t\t\t" : ",\n\t\t\t";
        appendAddress(out, iv.first);
        if (iv.last != iv.first) {
            out += '-';
            appendAddress(out, iv.last);
        }
        break;
    case ExportFormat::Ipset:
        forEachCidr(iv.first, iv.last, 1, [&](CidrBlock b) { // hash:net takes no /0
            out += "add ";
            out += kIpsetFillName;
            out += ' ';
            appendAddress(out, b.base);
            out += '/';
            appendNumber(out, b.prefix);
            out += '\n';
        });
        break;
    case ExportFormat::Cidr:
        forEachCidr(iv.first, iv.last, 0, [&](CidrBlock b) {
            appendAddress(out, b.base);
            out += '/';
            appendNumber(out, b.prefix);
            out += '\n';
        });
        break;
    default: break;
    }
}

void ExportLayout::appendUnionTrailer(std::string& out, const std::vector<AddressInterval>& intervals) const {
    const std::size_t count = intervals.size();
    switch (format_) {
    case ExportFormat::Nft:
        if (count > 0) out += "\n\t\t}\n";
        // Priority -10 puts these chains ahead of those at the usual filter priority 0, and the
        // accept policy leaves unlisted addresses to them. Outgoing packets are rejected rather
        // than dropped, so local programs get an error at once instead of waiting for a timeout.
        out += "\t}\n"
               "\tchain input {\n"
               "\t\ttype filter hook input priority -10; policy accept;\n"
               "\t\tip saddr @blocklist drop\n"
               "\t}\n"
               "\tchain forward {\n"
               "\t\ttype filter hook forward priority -10; policy accept;\n"
               "\t\tip saddr @blocklist drop\n"
               "\t\tip daddr @blocklist drop\n"
               "\t}\n"
               "\tchain output {\n"
               "\t\ttype filter hook output priority -10; policy accept;\n"
               "\t\tip daddr @blocklist reject\n"
               "\t}\n"
               "}\n";
        break;
    case ExportFormat::Ipset:
        // The set in use gets the same definition as the one just filled, then the two swap.
        appendIpsetCreate(out, kIpsetName, ipsetCapacity(ipsetBlocks(intervals)), true);
        // swap needs both sets to exist, hence the create above. It trades their contents in one
        // step, so rules naming kIpsetName do not see a half-filled set; afterwards the old
        // entries sit under kIpsetFillName and are destroyed.
        out += "swap ";
        out += kIpsetFillName;
        out += ' ';
        out += kIpsetName;
        out += "\ndestroy ";
        out += kIpsetFillName;
        out += '\n';
        break;
    default: break;
    }
}

} // namespace tq
