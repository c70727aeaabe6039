#include "core/ip_address.h"

#include <array>

namespace tq {

namespace {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one field: blanks, decimal digits, blanks. Returns false when the field
// is empty, holds anything else, or does not fit.
bool readField(std::string_view f, std::int64_t& value) {
    std::size_t i = 0;
    const std::size_t n = f.size();
    while (i < n && isBlank(f[i])) ++i;
    const std::size_t digitsStart = i;
    std::int64_t v = 0;
    while (i < n && f[i] >= '0' && f[i] <= '9') {
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (f[i] - '0');
        ++i;
    }
    if (i == digitsStart) return false;
    while (i < n && isBlank(f[i])) ++i;
    if (i != n) return false;
    value = v;
    return true;
}

} // namespace

namespace {

// The usual text: four runs of up to nine digits separated by dots, nothing else
// (or more fields after a fourth dot). Returns false to leave every other text to
// the general reading.
bool parseAddressFast(std::string_view t, std::int64_t& out) {
    std::int64_t result = 0;
    std::size_t i = 0;
    const std::size_t n = t.size();
    for (int k = 0; k < 4; ++k) {
        std::int64_t v = 0;
        const std::size_t begin = i;
        while (i < n && t[i] >= '0' && t[i] <= '9' && i - begin < 9) {
            v = v * 10 + (t[i] - '0');
            ++i;
        }
        if (i == begin) return false;
        result = result * 256 + v;
        if (k < 3) {
            if (i >= n || t[i] != '.') return false;
            ++i;
        } else if (i < n && t[i] != '.') {
            return false;
        }
    }
    out = result;
    return true;
}

} // namespace

std::int64_t parseAddress(std::string_view text) {
    std::int64_t quick = 0;
    if (parseAddressFast(text, quick)) return quick;
    std::array<std::int64_t, 4> fields{};
    std::size_t start = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            if (k < 3) return 0; // fewer than four fields
            dot = text.size();
        }
        if (!readField(text.substr(start, dot - start), fields[k])) return 0;
        start = dot + 1;
    }
    static constexpr std::array<std::int64_t, 4> weight{16777216, 65536, 256, 1};
    std::int64_t result = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        std::int64_t term = 0;
        if (__builtin_mul_overflow(fields[k], weight[k], &term)) return 0;
        if (__builtin_add_overflow(result, term, &result)) return 0;
    }
    return result;
}

std::size_t formatIPv4(std::uint32_t value, char* out) {
    std::size_t len = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (value >> shift) & 0xFFu;
        if (octet >= 100) out[len++] = static_cast<char>('0' + octet / 100);
        if (octet >= 10) out[len++] = static_cast<char>('0' + (octet / 10) % 10);
        out[len++] = static_cast<char>('0' + octet % 10);
        if (shift) out[len++] = '.';
    }
    return len;
}

std::string addressText(std::int64_t number) {
    char buf[16];
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number) & 0xFFFFFFFFu);
    return std::string(buf, formatIPv4(low, buf));
}

} // namespace tq
