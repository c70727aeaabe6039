#include "ui/version_value.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tq {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> versionValue(std::string_view text) {
    // Gather the characters without blanks first, so a blank inside the number
    // ("1 0" is 10) is no different from one around it.
    std::string s = "0";
    s.reserve(text.size() + 1);
    for (const char c : text)
        if (c != ' ' && c != '\t') s.push_back(c);

    // The accepted prefix is plain ASCII (a byte of a wider character never continues
    // it); from_chars, unlike strtod, ignores the locale's decimal point.
    std::string number;
    std::size_t i = 0;
    while (i < s.size() && isDigit(s[i])) number.push_back(s[i++]);
    if (i < s.size() && s[i] == '.') {
        number.push_back('.');
        ++i;
        while (i < s.size() && isDigit(s[i])) number.push_back(s[i++]);
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent.push_back(s[j++]);
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) exponent.push_back(s[j++]);
            number += exponent;
        }
    }

    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool versionIsNewer(std::string_view stored, std::string_view server) {
    const auto mine = versionValue(stored);
    const auto theirs = versionValue(server);
    if (!mine || !theirs) return true;
    return *mine < *theirs;
}

} // namespace tq
