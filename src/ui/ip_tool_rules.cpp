/*
 * Checks text typed for the IP tools and builds whois addresses by plain string work, with no
 * lookup and no shared state. isToolTarget and isDottedQuad are independent yes-or-no tests.
 * whoisUrlText tests nothing: it percent-encodes whatever text it gets, so the text cannot add a
 * parameter to the query.
 */
#include "ui/ip_tool_rules.h"

namespace tq {

namespace {

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

bool isToolTarget(std::string_view text) {
    // A dotted quad passes the host-name rule as well.
    if (text.empty() || text.size() > 253 || text.front() == '-') return false;
    for (const char c : text)
        if (!isHostChar(c)) return false;
    return true;
}

bool isDottedQuad(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int fields = 0;
    std::size_t i = 0;
    while (true) {
        int digits = 0;
        int value = 0;
        // Up to four digits are read, so a field such as 1921 is caught by the digit count below
        // while value stays at 9999 or less and cannot overflow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++fields;
        // "1.2.3" ends here with three fields and fails; "1.2.3." fails above for want of a digit.
        if (i == text.size()) return fields == 4;
        if (text[i] != '.' || fields == 4) return false;
        ++i;
    }
}

std::string whoisUrlText(WhoisRegistry registry, std::string_view base, std::string_view text) {
    std::string_view path;
    switch (registry) {
    case WhoisRegistry::Arin: path = "/cgi-bin/whois.pl?queryinput="; break;
    case WhoisRegistry::Ripe: path = "/perl/whois?form_type=simple&full_query_string=&searchtext="; break;
    case WhoisRegistry::Apnic: path = "/apnic-bin/whois.pl?searchtext="; break;
    }
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out += path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // Without the cast a byte above 127 could be negative and index outside kHex; '/' is 0x2F
        // and becomes %2F.
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

} // namespace tq
