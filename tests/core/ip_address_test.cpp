#include <gtest/gtest.h>

#include <random>

#include "core/ip_address.h"
#include "core/text_util.h"

using tq::parseAddress;
using tq::addressText;

TEST(ParseAddress, ReadsDottedTexts) {
    struct Case {
        const char* text;
        std::int64_t expected;
    } cases[] = {
        {"1.2.3.4", 16909060},
        {"192.168.1.1", 3232235777},
        {"255.255.255.255", 4294967295},
        {"0.0.0.0", 0},
        {"1.2.3.300", 16909356},       // no field range check
        {"1.2.3.4.5", 16909060},       // fields after the fourth ignored
        {"1.2.3.4.x", 16909060},
        {"  1.2.3.4", 16909060},
        {"1.2.3.4  ", 16909060},
        {" 1 . 2 . 3 . 4 ", 16909060}, // blanks around each field
        {"999.0.0.0", 999ll * 16777216},
        {"1.2.3", 0},
        {"", 0},
        {"a.b.c.d", 0},
        {"1..2.3", 0},
        {"1.2.3.", 0},
        {"+1.2.3.4", 0},               // plain digits only
        {"-1.2.3.4", 0},
        {"0x1.2.3.4", 0},
        {"1e2.2.3.4", 0},
        {"1.2 3.3.4", 0},
        {"99999999999999999999.1.1.1", 0}, // beyond 64 bits
        {"Unable to get IP", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAddress(c.text), c.expected) << '"' << c.text << '"';
}

TEST(AddressText, WritesDottedTexts) {
    struct Case {
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {0, "0.0.0.0"},
        {16909060, "1.2.3.4"},
        {2147483647, "127.255.255.255"},
        {2147483648, "128.0.0.0"},
        {4294967295, "255.255.255.255"},
        {4294967296, "0.0.0.0"},      // outside the range: low 32 bits
        {-1, "255.255.255.255"},
        {167772165, "10.0.0.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(addressText(c.value), c.expected) << c.value;
}

TEST(ParseAddress, CanonicalTextsRoundTrip) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(rng());
        const std::string t = addressText(v);
        ASSERT_EQ(parseAddress(t), v) << t;
        ASSERT_EQ(addressText(parseAddress(t)), t);
    }
}

// Keys are padded with zeros on the left, before the minus sign too, and longer numbers lose their
// leading digits. keyValue also reads short texts, but "255" is not canonical because the key for
// 255 has ten characters.
TEST(KeyText, TenCharactersIncludingNegativeAndLong) {
    EXPECT_EQ(tq::keyText(16909056), "0016909056");
    EXPECT_EQ(tq::keyText(0), "0000000000");
    EXPECT_EQ(tq::keyText(4294967295), "4294967295");
    EXPECT_EQ(tq::keyText(-5), "00000000-5");
    EXPECT_EQ(tq::keyText(16777216000ll + 5), "6777216005"); // cut to the last ten
    EXPECT_EQ(tq::keyValue("0016909056"), 16909056);
    EXPECT_EQ(tq::keyValue("00000000-5"), -5);
    EXPECT_EQ(tq::keyValue("255"), 255);
    EXPECT_EQ(tq::keyValue(""), 0);
    EXPECT_EQ(tq::keyValue("abc"), 0);
    EXPECT_TRUE(tq::isCanonicalKey("00000000-5", -5));
    EXPECT_FALSE(tq::isCanonicalKey("255", 255));
}
