/*
 * Turns numbers into decimal text and ten-character keys, reads keys back, and offers ASCII-only
 * text helpers. Both decimal writers share one digit loop, and keyChars falls back on it for
 * values outside ten plain digits. The functions keep no state, and letter case ignores the
 * locale, so bytes above 127 stay as they are.
 */
#include "core/text_util.h"

#include <cstring>

namespace tq {

void appendDecimal(std::string& out, Int128 v) {
    // An Int128 has at most 39 digits plus a sign.
    char buf[48];
    std::size_t len = 0;
    const bool neg = v < 0;
    // Adding 1 before negating keeps the lowest Int128 from overflowing: -5 becomes 4, then 5 as
    // unsigned.
    UInt128 u = neg ? static_cast<UInt128>(-(v + 1)) + 1u : static_cast<UInt128>(v);
    do {
        buf[len++] = static_cast<char>('0' + static_cast<int>(u % 10u));
        u /= 10u;
    } while (u != 0);
    if (neg) buf[len++] = '-';
    while (len) out.push_back(buf[--len]);
}

void appendDecimal(std::string& out, std::int64_t v) { appendDecimal(out, static_cast<Int128>(v)); }

std::string decimal(std::int64_t v) {
    std::string s;
    appendDecimal(s, v);
    return s;
}

void keyChars(std::int64_t v, char out[10]) {
    std::string digits;
    digits.reserve(24);
    // These values fit ten digits, so they skip the string building below with the same result.
    if (v >= 0 && v <= 9999999999) {
        auto u = static_cast<std::uint64_t>(v);
        for (int i = 9; i >= 0; --i) {
            out[i] = static_cast<char>('0' + static_cast<int>(u % 10u));
            u /= 10u;
        }
        return;
    }
    appendDecimal(digits, v);
    // -5 gives "0000000000-5", cut to "00000000-5"; 12345678901 loses its leading 1.
    std::string padded = "0000000000" + digits;
    std::memcpy(out, padded.data() + padded.size() - 10, 10);
}

std::string keyText(std::int64_t v) {
    char buf[10];
    keyChars(v, buf);
    return std::string(buf, 10);
}

std::int64_t keyValue(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (i < n && text[i] == '0') ++i;
    bool neg = false;
    // The sign is looked for after the zeros because the padding puts them in front of it.
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        neg = text[i] == '-';
        ++i;
    }
    std::int64_t v = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        // The bound leaves room for one more digit up to 9, so the next step cannot overflow.
        if (v > (INT64_MAX - 9) / 10) break; // longer numbers keep their first digits
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    return neg ? -v : v;
}

bool isCanonicalKey(std::string_view text, std::int64_t value) {
    if (text.size() != 10) return false;
    char buf[10];
    keyChars(value, buf);
    return std::memcmp(buf, text.data(), 10) == 0;
}

int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When the shared part is equal the shorter text comes first: "ab" before "ABC".
    return a.size() < b.size() ? -1 : 1;
}

std::string_view trimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace tq
