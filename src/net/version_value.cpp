#include "net/version_value.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tq::net {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

std::optional<double> versionValue(const QString& text) {
    // Gather the characters without blanks first, so a blank inside the number
    // ("1 0" is 10) is no different from one around it.
    std::u16string s = u"0";
    s.reserve(static_cast<std::size_t>(text.size()) + 1);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c != u' ' && c != u'\t') s.push_back(c);
    }

    // The accepted prefix is plain ASCII, so it is copied byte by byte for
    // from_chars, which unlike strtod ignores the locale's decimal point.
    std::string number;
    std::size_t i = 0;
    while (i < s.size() && isDigit(s[i])) number.push_back(static_cast<char>(s[i++]));
    if (i < s.size() && s[i] == u'.') {
        number.push_back('.');
        ++i;
        while (i < s.size() && isDigit(s[i])) number.push_back(static_cast<char>(s[i++]));
    }
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) exponent.push_back(static_cast<char>(s[j++]));
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) exponent.push_back(static_cast<char>(s[j++]));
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

bool versionIsNewer(const QString& stored, const QString& server) {
    const auto mine = versionValue(stored);
    const auto theirs = versionValue(server);
    if (!mine || !theirs) return true;
    return *mine < *theirs;
}

} // namespace tq::net
