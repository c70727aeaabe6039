/*
 * Makes and checks the stored password line. Making draws a random salt, derives a PBKDF2 digest
 * and writes iterations, salt and digest after the marker. Checking parses those three back,
 * derives a digest from the entry with the same salt and count, and compares the two. A line
 * without the marker is compared as plain text. A failure gives an empty record when making and
 * false when checking.
 */
#include "ui/password_record.h"

#include "platform/crypto/password_crypto.h"

#include <array>
#include <charconv>
#include <vector>

namespace tq {
namespace {

constexpr std::size_t kDigestBytes = 32;
// Bounds on what a record may ask for, so a tampered file cannot stall the program for hours.
constexpr std::uint32_t kMinIterations = 1;
constexpr std::uint32_t kMaxIterations = 10'000'000;

std::string toHex(const unsigned char* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Lower case only, as toHex writes it; an upper-case digit gives -1 and makes the whole record
// invalid.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make one byte: "1f" gives 1 * 16 + 15 = 31. An empty text or an odd length is
// refused. After a bad digit out keeps the bytes read so far, so it counts only when the result is
// true.
bool fromHex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.empty() || hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool derive(std::string_view password, const unsigned char* salt, std::size_t saltLen, std::uint32_t iterations,
            std::array<unsigned char, kDigestBytes>& digest) {
    return crypto::pbkdf2Sha256(password, salt, saltLen, iterations, digest.data(), digest.size());
}

struct ParsedRecord {
    std::uint32_t iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> digest;
};

bool parseRecord(std::string_view record, ParsedRecord& out) {
    if (!isHashedPasswordRecord(record)) return false;
    std::string_view rest = record.substr(kPasswordMarker.size());
    const auto d1 = rest.find('$');
    if (d1 == std::string_view::npos) return false;
    const std::string_view iter = rest.substr(0, d1);
    rest = rest.substr(d1 + 1);
    const auto d2 = rest.find('$');
    if (d2 == std::string_view::npos) return false;
    // from_chars takes no leading blank or plus sign and reports overflow; the test of p also
    // refuses trailing characters, as in "600000x".
    const auto [p, ec] = std::from_chars(iter.data(), iter.data() + iter.size(), out.iterations);
    if (ec != std::errc() || p != iter.data() + iter.size()) return false;
    if (out.iterations < kMinIterations || out.iterations > kMaxIterations) return false;
    // The digest is all that follows the second '$', so a further '$' fails here as a bad hex
    // digit.
    if (!fromHex(rest.substr(0, d2), out.salt) || !fromHex(rest.substr(d2 + 1), out.digest)) return false;
    return out.salt.size() >= kPasswordSaltBytes && out.digest.size() == kDigestBytes;
}

} // namespace

// The salt is raw bytes, not hex. A salt shorter than kPasswordSaltBytes can still give a line
// here, but parseRecord refuses it, so that line matches no entry.
std::string makePasswordRecordWithSalt(std::string_view password, std::string_view salt, std::uint32_t iterations) {
    std::array<unsigned char, kDigestBytes> digest{};
    const auto* s = reinterpret_cast<const unsigned char*>(salt.data());
    if (!derive(password, s, salt.size(), iterations, digest)) return {};
    std::string out(kPasswordMarker);
    out.append(std::to_string(iterations)).push_back('$');
    out.append(toHex(s, salt.size())).push_back('$');
    out.append(toHex(digest.data(), digest.size()));
    crypto::wipe(digest.data(), digest.size());
    return out;
}

std::string makePasswordRecord(std::string_view password, std::uint32_t iterations) {
    std::array<unsigned char, kPasswordSaltBytes> bytes{};
    // No salt, no record: a predictable salt would weaken every password stored with it.
    if (!crypto::secureRandom(bytes.data(), bytes.size())) return {};
    const std::string_view salt(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return makePasswordRecordWithSalt(password, salt, iterations);
}

bool isHashedPasswordRecord(std::string_view record) {
    return record.substr(0, kPasswordMarker.size()) == kPasswordMarker;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    // The length is not secret enough to hide; the content is compared in full either way.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const bool sameLength = a.size() == b.size();
    const bool sameContent = crypto::sameBytes(a.data(), b.data(), n);
    // For "abc" and "abcd" the first three bytes agree, and sameLength alone makes the result
    // false.
    return sameLength & sameContent;
}

bool passwordMatches(std::string_view entry, std::string_view record) {
    if (!isHashedPasswordRecord(record)) return equalConstantTime(entry, record);
    ParsedRecord parsed;
    // A line with the marker never falls back to the plain comparison, so typing a damaged
    // record's own text does not match.
    if (!parseRecord(record, parsed)) return false;
    std::array<unsigned char, kDigestBytes> digest{};
    if (!derive(entry, parsed.salt.data(), parsed.salt.size(), parsed.iterations, digest)) return false;
    const bool same = crypto::sameBytes(digest.data(), parsed.digest.data(), kDigestBytes);
    crypto::wipe(digest.data(), digest.size());
    return same;
}

} // namespace tq
