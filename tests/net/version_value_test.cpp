/*
 * These tests pin how a text becomes a number and how two such texts are ordered. versionValue
 * must give a double, or an empty optional when the number does not fit; versionIsNewer takes the
 * stored text first and the server's second, and the same reading decides its answer.
 */
#include <gtest/gtest.h>

#include "net/version_value.h"

namespace tq::net {
namespace {

struct ValueCase {
    const char* text;
    double value;
};

TEST(VersionValue, ReadsTheLeadingDecimalNumber) {
    // Blanks vanish even between digits, so " 4 2 " reads as 42. A leading sign or letter gives 0
    // rather than a failure, and an exponent without digits is dropped: "1e+" is 1.
    const ValueCase cases[] = {
        {"", 0},          {"3", 3},        {"10", 10},       {"1.10", 1.1},     {"1.5", 1.5},
        {"12b", 12},      {"abc", 0},      {"-5", 0},        {"+5", 0},         {" 4 2 ", 42},
        {"\t7\t.5", 7.5}, {"1e3", 1000},   {"2E-1", 0.2},    {"1e", 1},         {"1e+", 1},
        {".5", 0.5},      {"1..2", 1},     {"3.x", 3},       {"20061231", 20061231},
        {"1,5", 1},
    };
    for (const auto& c : cases) {
        const auto v = versionValue(QString::fromUtf8(c.text));
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
    }
}

TEST(VersionValue, UnrepresentableNumberIsAReadFailure) {
    EXPECT_FALSE(versionValue(QStringLiteral("1e999")).has_value());
    // A text that cannot be read counts as newer whichever side it is on, so both orders give
    // true.
    EXPECT_TRUE(versionIsNewer(QStringLiteral("5"), QStringLiteral("1e999")));
    EXPECT_TRUE(versionIsNewer(QStringLiteral("1e999"), QStringLiteral("5")));
}

TEST(VersionValue, NewerComparesValuesNotTexts) {
    struct Case {
        const char* stored;
        const char* server;
        bool newer;
    };
    // As decimals 1.10 is 1.1, which lies below 1.5, so that server text is not newer.
    const Case cases[] = {
        {"", "3", true}, {"3", "3", false}, {"10", "9", false}, {"9", "10", true},
        {"1.5", "1.10", false}, {"3", "", false}, {"2", "2.01", true}, {"abc", "1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionIsNewer(QString::fromUtf8(c.stored), QString::fromUtf8(c.server)), c.newer)
            << c.stored << " vs " << c.server;
    }
}

} // namespace
} // namespace tq::net
