/*
 * Keeps allows that carry an expiry time, and appends lasting ones to the allow-list. Stored text
 * passes through parseTemporaryAllows into a vector, from which activeAllows picks the spans in
 * force and nextExpiry the moment that set next shrinks. Adding an allow rewrites its whole file
 * through the caller's FileWriter, while addToAllowList keeps the existing text and adds a line.
 * The current time is always a parameter, and an allow counts as ended once now reaches its
 * expiry.
 */
#include "core/temporary_allow.h"

#include <algorithm>
#include <charconv>

#include "core/ip_address.h"
#include "core/open_file.h"
#include "core/range_table.h"

namespace tq {

namespace {

// Turning the number back into text and comparing admits just the spelling addressText writes, so
// any other form that parseAddress may accept is refused.
std::optional<std::uint32_t> strictAddress(std::string_view text) {
    const std::int64_t n = parseAddress(text);
    if (n < 0 || n > 0xFFFFFFFFLL || addressText(n) != text) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// The whole text must be a non-negative number: empty text, trailing characters and values too
// large for 64 bits give nullopt.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

} // namespace

std::vector<TemporaryAllow> parseTemporaryAllows(std::string_view text) {
    std::vector<TemporaryAllow> out;
    while (!text.empty()) {
        // Either character ends a line, so a CR LF pair produces an extra empty line, which has no
        // fields and is skipped below.
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view fields[3];
        int n = 0;
        while (n < 3 && !line.empty()) {
            const std::size_t start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const std::size_t stop = line.find(' ');
            fields[n++] = line.substr(0, stop);
            line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
        }
        // After three fields the rest of the line may hold only spaces; a fourth field makes the
        // whole line invalid rather than being ignored.
        if (n != 3 || line.find_first_not_of(' ') != std::string_view::npos) continue;
        const auto expires = number(fields[0]);
        const auto first = strictAddress(fields[1]), last = strictAddress(fields[2]);
        if (!expires || !first || !last || *first > *last) continue;
        out.push_back({{*first, *last}, *expires});
    }
    return out;
}

std::string formatTemporaryAllows(const std::vector<TemporaryAllow>& allows) {
    std::string out;
    for (const TemporaryAllow& a : allows)
        out += std::to_string(a.expiresEpoch) + ' ' + addressText(a.span.first) + ' ' + addressText(a.span.last) + '\n';
    return out;
}

std::vector<TemporaryAllow> readTemporaryAllows(const std::filesystem::path& folder) {
    std::string data;
    // A failed read looks the same to callers as a file without allows.
    if (!readWholeFile(folder / kTemporaryAllowFileName, data, 1u << 20)) return {};
    return parseTemporaryAllows(data);
}

AddressSet activeAllows(const std::vector<TemporaryAllow>& allows, std::int64_t now) {
    std::vector<Span> spans;
    for (const TemporaryAllow& a : allows)
        if (a.expiresEpoch > now) spans.push_back(a.span);
    return AddressSet::fromSpans(std::move(spans));
}

std::int64_t nextExpiry(const std::vector<TemporaryAllow>& allows, std::int64_t now) {
    std::int64_t next = 0;
    // Here 0 means "none found yet". With now at 100 and expiries 100, 400 and 250, the first is
    // already over, 400 is taken, then 250 replaces it.
    for (const TemporaryAllow& a : allows)
        if (a.expiresEpoch > now && (next == 0 || a.expiresEpoch < next)) next = a.expiresEpoch;
    return next;
}

std::optional<std::int64_t> parseDuration(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const char unit = text.back();
    const std::int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
    const auto n = number(text.substr(0, text.size() - 1));
    // The scale test must come first, since an unknown unit would otherwise divide by zero.
    // Comparing with the limit divided by the scale also keeps the product below from overflowing;
    // for days the largest accepted count is 3660.
    if (scale == 0 || !n || *n == 0 || *n > 10LL * 366 * 86400 / scale) return std::nullopt;
    return *n * scale;
}

std::optional<Span> parseAllowTarget(std::string_view text) {
    const std::size_t dash = text.find('-');
    const auto first = strictAddress(text.substr(0, dash));
    // Without a dash, the substr above took the whole text, so a single address becomes a span
    // that starts and ends on it.
    const auto last = dash == std::string_view::npos ? first : strictAddress(text.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return Span{*first, *last};
}

bool addTemporaryAllow(const std::filesystem::path& folder, const Span& span, std::int64_t expires, std::int64_t now,
                       const FileWriter& write, std::string& error) {
    std::vector<TemporaryAllow> allows = readTemporaryAllows(folder);
    // Ended allows are dropped at each addition, which keeps the file from growing without end.
    // The new span isn't merged with others, so overlapping allows keep their own expiry times.
    std::erase_if(allows, [now](const TemporaryAllow& a) { return a.expiresEpoch <= now; });
    allows.push_back({span, expires});
    return write(folder / kTemporaryAllowFileName, formatTemporaryAllows(allows), error);
}

bool addToAllowList(const std::filesystem::path& folder, const Span& span, std::string_view name,
                    const FileWriter& write, std::string& error) {
    const std::filesystem::path file = folder / kAllowListFileName;
    std::string text;
    std::error_code ec;
    // The exists test separates a missing file, where text stays empty and the new line becomes
    // the whole content, from one that fails to read, where going on would overwrite the user's
    // entries.
    if (std::filesystem::exists(file, ec) && !readWholeFile(file, text)) {
        error = file.string() + ": cannot be read";
        return false;
    }
    // If the last line has no line break, the new entry would otherwise be glued to it.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    // A colon would end the name early when the line is read back.
    std::string safeName(name.empty() ? std::string_view("Allowed") : name);
    std::replace(safeName.begin(), safeName.end(), ':', ' ');
    // A line break inside the name would split the entry over two lines.
    std::erase_if(safeName, [](char c) { return c == '\r' || c == '\n'; });
    text += safeName + ":" + addressText(span.first) + "-" + addressText(span.last) + "\r\n";
    return write(file, text, error);
}

std::optional<HoldingRange> narrowestRangeHolding(const RangeTable& table, std::uint32_t address) {
    std::optional<HoldingRange> best;
    std::int64_t bestSize = 0;
    for (std::size_t pos = 1; pos <= table.count(); ++pos) {
        // Clamped as the policy's merge clamps them, so this is what the policy refuses.
        const std::int64_t first = std::max<std::int64_t>(table.startKeyNumber(pos), 0);
        const std::int64_t last = std::min<std::int64_t>(table.endKeyNumber(pos), 0xFFFFFFFFLL);
        // Clamping can turn a row that lies wholly outside the IPv4 space upside down, so first >
        // last drops it. A row from -5 to 10 is treated as 0 to 10.
        if (first > last || first > address || last < address) continue;
        // Sizes are last minus first, so a one-address range has size 0 and best, not bestSize,
        // tells whether something was found. On equal sizes the earlier row stays.
        if (best && last - first >= bestSize) continue;
        bestSize = last - first;
        best = HoldingRange{{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)},
                            std::string(table.text(pos, Column::Name))};
    }
    return best;
}

} // namespace tq
