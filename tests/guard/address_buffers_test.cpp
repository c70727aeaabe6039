// The buffers never build their texts; these tests hold them against the plain
// text rules (append or prepend, cut, whole-entry search) on long random runs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/ip_address.h"
#include "guard/address_buffers.h"

namespace {

struct CleanText { // the clean-address buffer as a plain text
    std::string text;
    bool contains(const std::string& a) const { return text.find(" " + a + " ") != std::string::npos; }
    void append(const std::string& a) {
        text += " " + a + " ";
        // The cut falls at the end, so the newest entry may be left incomplete and then no longer
        // matches. Once the text is full, further appends change nothing.
        if (text.size() > tq::CleanAddressBuffer::kLimit) text.resize(tq::CleanAddressBuffer::kLimit);
    }
};

// New entries go to the front, so here the cut at the end drops the oldest ones.
struct LoggedText { // the logged-address buffer as a plain text
    std::string text;
    bool contains(std::int32_t k) const { return text.find(" " + std::to_string(k) + " ") != std::string::npos; }
    void prepend(std::int32_t k) {
        text = " " + std::to_string(k) + " " + text;
        if (text.size() > tq::LoggedAddressBuffer::kLimit) text.resize(tq::LoggedAddressBuffer::kLimit);
    }
};

TEST(CleanAddressBuffer, MatchesWholeEntriesOnly) {
    tq::CleanAddressBuffer b;
    b.append("11.2.3.45");
    EXPECT_TRUE(b.contains("11.2.3.45"));
    for (const char* other : {"1.2.3.4", "1.2.3.45", "11.2.3.4", "1.2.3", "", "Unable"}) EXPECT_FALSE(b.contains(other)) << other;
    b.append("Unable to get IP");
    EXPECT_TRUE(b.contains("Unable to get IP"));
    // Each entry counts its two spaces: 9 + 2 and 16 + 2.
    EXPECT_EQ(b.textLength(), 11u + 18u);
    b.clear();
    EXPECT_FALSE(b.contains("11.2.3.45"));
    EXPECT_EQ(b.textLength(), 0u);
}

TEST(CleanAddressBuffer, AgreesWithTheTextRulesUntilFullAndBeyond) {
    std::mt19937 rng(7); // 32-bit results
    tq::CleanAddressBuffer b;
    CleanText ref;
    std::vector<std::string> seen;
    // Small octets make texts of every length and many near-misses of each other.
    for (int i = 0; i < 8000; ++i) {
        std::string a;
        // About a third of the steps repeat an earlier address, so that hits are tested as well as
        // misses.
        if (!seen.empty() && rng() % 3 == 0) {
            a = seen[rng() % seen.size()];
        } else {
            // The middle part goes up to 299 and may spill into the second octet: 299 << 8 gives
            // 0.1.43.0.
            const auto v = static_cast<std::uint32_t>((rng() % 4 == 0) ? rng() : (rng() % 16) << 24 | (rng() % 300) << 8 | rng() % 200);
            a = tq::addressText(v);
            seen.push_back(a);
        }
        const bool held = ref.contains(a);
        ASSERT_EQ(b.contains(a), held) << a << " at step " << i;
        if (!held) { // the pass appends only addresses not yet held
            b.append(a);
            ref.append(a);
        }
        ASSERT_EQ(b.textLength(), ref.text.size());
    }
    // Shows that the run really reached the limit; without this the cut could go untested.
    EXPECT_EQ(ref.text.size(), tq::CleanAddressBuffer::kLimit);
    for (const auto& a : seen) ASSERT_EQ(b.contains(a), ref.contains(a)) << a;
}

TEST(LoggedAddressBuffer, AgreesWithTheTextRulesAsOldEntriesFallOff) {
    std::mt19937 rng(11);
    tq::LoggedAddressBuffer b;
    LoggedText ref;
    std::vector<std::int32_t> seen;
    for (int i = 0; i < 5000; ++i) {
        std::int32_t k;
        if (!seen.empty() && rng() % 2 == 0) {
            // Repeats come from the latest 900 keys at most, so recent keys and ones that may have
            // fallen off are both asked for. The modulus keeps the index in bounds.
            k = seen[seen.size() - 1 - rng() % std::min<std::size_t>(seen.size(), 900)];
        } else {
            // Mixes full 32-bit keys, negative ones among them, with keys below 100000, so entry
            // lengths vary.
            k = static_cast<std::int32_t>(rng() % 3 ? rng() : rng() % 100000);
            seen.push_back(k);
        }
        ASSERT_EQ(b.contains(k), ref.contains(k)) << k << " at step " << i;
        if (!ref.contains(k)) {
            b.prepend(k);
            ref.prepend(k);
        }
        ASSERT_EQ(b.textLength(), ref.text.size());
    }
    EXPECT_EQ(ref.text.size(), tq::LoggedAddressBuffer::kLimit);
}

TEST(DecimalLength, CountsSignAndDigits) {
    // The lowest value takes 11 characters, a sign and ten digits, and zero takes one.
    for (const std::int64_t v : {0LL, 9LL, 10LL, -1LL, -10LL, 2147483647LL, -2147483648LL})
        EXPECT_EQ(tq::decimalLength(v), std::to_string(v).size()) << v;
}

} // namespace
