#include "ui/password_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint32_t kFast = 1000; // format and comparison do not depend on the count

TEST(PasswordRecord, HasTheMarkerParametersSaltAndDigestOnOnePrintableLine) {
    const std::string r = tq::makePasswordRecord("s3cret", kFast);
    ASSERT_TRUE(tq::isHashedPasswordRecord(r));
    EXPECT_EQ(r.rfind("$tq-pbkdf2-sha256$1000$", 0), 0u) << r;
    const std::string rest = r.substr(std::string("$tq-pbkdf2-sha256$1000$").size());
    const auto dollar = rest.find('$');
    ASSERT_NE(dollar, std::string::npos);
    EXPECT_EQ(dollar, 32u);                    // 16 salt bytes in hex
    EXPECT_EQ(rest.size() - dollar - 1, 64u);  // 32 digest bytes in hex
    for (char c : r) EXPECT_TRUE(c > ' ' && c < 127) << r;
    EXPECT_EQ(r.find("s3cret"), std::string::npos);
}

// A published PBKDF2-HMAC-SHA-256 vector (RFC 7914: "passwd", "salt", one iteration): the
// record is the same from libcrypto (Linux) and from CNG (Windows, under wine).
TEST(PasswordRecord, TheSameRecordOnEverySystem) {
    EXPECT_EQ(tq::makePasswordRecordWithSalt("passwd", "salt", 1),
              "$tq-pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    const std::string record = tq::makePasswordRecordWithSalt("s3cret", "0123456789abcdef", kFast);
    EXPECT_TRUE(tq::passwordMatches("s3cret", record));
    EXPECT_FALSE(tq::passwordMatches("s3creT", record));
}

TEST(PasswordRecord, DefaultIsAtLeast600000Iterations) {
    EXPECT_GE(tq::kPasswordIterations, 600000u);
    const std::string r = tq::makePasswordRecord("x");
    EXPECT_EQ(r.rfind("$tq-pbkdf2-sha256$600000$", 0), 0u) << r;
    EXPECT_TRUE(tq::passwordMatches("x", r));
}

TEST(PasswordRecord, EverySaltIsNew) {
    EXPECT_NE(tq::makePasswordRecord("same", kFast), tq::makePasswordRecord("same", kFast));
}

TEST(PasswordRecord, KnownDigest) {
    // PBKDF2-HMAC-SHA-256("password", "salt", 1 iteration), the published test vector.
    EXPECT_EQ(tq::makePasswordRecordWithSalt("password", "salt", 1),
              "$tq-pbkdf2-sha256$1$73616c74$120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
}

struct MatchCase {
    const char* entry;
    const char* password; // what the record is made from; nullptr: the record is given as is
    const char* record;
    bool matches;
};

class Matching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matching, OnlyTheExactTextMatches) {
    const MatchCase& c = GetParam();
    const std::string record = c.password ? tq::makePasswordRecord(c.password, kFast) : std::string(c.record);
    EXPECT_EQ(tq::passwordMatches(c.entry, record), c.matches) << c.entry << " / " << record;
}

INSTANTIATE_TEST_SUITE_P(
    PasswordRecord, Matching,
    ::testing::Values(MatchCase{"Open Sesame", "Open Sesame", nullptr, true},
                      MatchCase{"open sesame", "Open Sesame", nullptr, false},
                      MatchCase{"Open Sesame ", "Open Sesame", nullptr, false},
                      MatchCase{"", "Open Sesame", nullptr, false},
                      MatchCase{"", "", nullptr, true},
                      // No password ever set: the empty entry matches.
                      MatchCase{"", nullptr, "", true},
                      MatchCase{"x", nullptr, "", false},
                      // A plain password of an earlier version: exact text, case counts.
                      MatchCase{"hunter2", nullptr, "hunter2", true},
                      MatchCase{"Hunter2", nullptr, "hunter2", false},
                      MatchCase{"hunter", nullptr, "hunter2", false},
                      // A damaged hashed record matches nothing.
                      MatchCase{"", nullptr, "$tq-pbkdf2-sha256$", false},
                      MatchCase{"a", nullptr, "$tq-pbkdf2-sha256$1000$zz$00", false},
                      MatchCase{"password", nullptr,
                                "$tq-pbkdf2-sha256$0$73616c74$120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b",
                                false},
                      MatchCase{"password", nullptr,
                                "$tq-pbkdf2-sha256$99999999999$73616c7473616c7473616c7473616c74$"
                                "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b",
                                false}));

TEST(PasswordRecord, ShortSaltIsRejected) {
    // A record made with a 4-byte salt is well formed but below the minimum salt length.
    const std::string r = tq::makePasswordRecordWithSalt("password", "salt", 1);
    EXPECT_FALSE(tq::passwordMatches("password", r));
    const std::string ok = tq::makePasswordRecordWithSalt("password", "saltsaltsaltsalt", 1);
    EXPECT_TRUE(tq::passwordMatches("password", ok));
}

TEST(PasswordRecord, ConstantTimeCompare) {
    EXPECT_TRUE(tq::equalConstantTime("", ""));
    EXPECT_TRUE(tq::equalConstantTime("abc", "abc"));
    EXPECT_FALSE(tq::equalConstantTime("abc", "abd"));
    EXPECT_FALSE(tq::equalConstantTime("abc", "ab"));
    EXPECT_FALSE(tq::equalConstantTime("", "a"));
}

} // namespace
