// parseAddress, addressText and formatIPv4 against a small model: four decimal fields with
// optional blanks around them, weighted 2^24, 2^16, 2^8, 1.

#include <cstring>
#include <optional>

#include "core/ip_address.h"
#include "fuzz_util.h"

namespace {

// The model only answers the plain case it is sure of: exactly four fields, each
// blanks, one to nine digits, blanks. Everything else is left to the no-crash check.
std::optional<std::int64_t> model(std::string_view t) {
    std::int64_t result = 0;
    std::size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        const std::size_t begin = i;
        std::int64_t v = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - begin < 9) v = v * 10 + (t[i++] - '0');
        if (i == begin) return std::nullopt;
        if (i < t.size() && t[i] >= '0' && t[i] <= '9') return std::nullopt; // ten digits or more
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        result = result * 256 + v;
        if (k < 3) {
            if (i >= t.size() || t[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != t.size()) return std::nullopt;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::int64_t n = parseAddress(text);
    fuzz::check(n >= 0, "parseAddress gave a negative number");
    if (const auto expected = model(text)) fuzz::check(n == *expected, "parseAddress differs from the model");

    // Any 32-bit value from the input: its text reads back to it, and addressText and
    // formatIPv4 agree; values beyond 32 bits use their low 32 bits.
    if (size >= 8) {
        std::int64_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw) & 0xFFFFFFFFu);
        char buf[16];
        const std::size_t len = formatIPv4(low, buf);
        fuzz::check(len >= 7 && len <= 15, "formatIPv4 length out of range");
        const std::string viaLong = addressText(raw);
        fuzz::check(viaLong == std::string_view(buf, len), "addressText and formatIPv4 disagree");
        fuzz::check(parseAddress(viaLong) == static_cast<std::int64_t>(low), "addressText text does not read back");
    }
    return 0;
}
