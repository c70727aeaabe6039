#include "export/export_layout.h"

#include <array>
#include <charconv>
#include <utility>

#include "core/range_line.h"

namespace tq {

namespace {

constexpr std::array<std::pair<std::string_view, ExportFormat>, 8> kCodes{{
    {"tq", ExportFormat::Tq},
    {"blackice", ExportFormat::BlackIce},
    {"gnumorph", ExportFormat::GnuMorph},
    {"kerio4", ExportFormat::Kerio4},
    {"kerio51x", ExportFormat::Kerio51x},
    {"outpost2", ExportFormat::Outpost2},
    {"sygate", ExportFormat::Sygate},
    {"za4", ExportFormat::Za4},
}};

constexpr std::string_view kCrLf = "\r\n";

void appendNumber(std::string& out, std::size_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendRuleNumber(std::string& out, std::size_t i) { appendNumber(out, 1000 + i); }

// An empty line, the set's heading and another empty line; the set's range line follows.
void appendSygateSetHeading(std::string& out, std::size_t set) {
    out += "\r\n*** Sygate Advanced Rules : Set # ";
    appendNumber(out, set);
    out += " ***\r\n\r\n";
}

} // namespace

std::optional<ExportFormat> exportFormatFromCode(std::string_view code) {
    for (const auto& [text, format] : kCodes)
        if (text == code) return format;
    return std::nullopt;
}

int progressInterval(ExportFormat format) {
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
    default: return true;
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
        out += FormatRangeLine(name, start, end);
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
    case ExportFormat::Za4:
        out += "<iprange address=\"";
        out += start;
        out += "\" toAddress=\"";
        out += end;
        out += "\" status=\"true\" description=\"";
        appendCleanName(out, name);
        out += "\"/>\r\n";
        break;
    }
}

bool ExportLayout::writesAfterRows() const {
    return format_ == ExportFormat::Sygate || format_ == ExportFormat::Kerio51x || format_ == ExportFormat::Za4;
}

void ExportLayout::appendTrailer(std::string& out, std::size_t rowCount) const {
    switch (format_) {
    case ExportFormat::Sygate:
        // The last set is always written: an unfinished set gets its line end, and
        // after a full set (or no rows) comes one more set with an empty range line.
        if (rowCount % kSygateSetSize != 0) {
            out += kCrLf;
        } else {
            appendSygateSetHeading(out, rowCount / kSygateSetSize + 1);
            out += kCrLf;
        }
        break;
    case ExportFormat::Kerio51x: out += "</list>\r\n"; break;
    case ExportFormat::Za4: out += "</restricted>\r\n</zones>\r\n"; break;
    default: break;
    }
}

} // namespace tq
