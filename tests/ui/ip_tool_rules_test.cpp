/*
 * Checks which texts isToolTarget accepts as a target and how whoisUrlText builds a registry's
 * query address from a base and a search text.
 */
#include <gtest/gtest.h>

#include "ui/ip_tool_rules.h"

namespace {

// Nothing that could be read as an option, by a shell or as a second argument passes.
TEST(IpToolRules, TargetsAreAddressesOrPlainHostNames) {
    for (const char* t : {"127.0.0.1", "example.org", "a-b.c", "x"}) EXPECT_TRUE(tq::isToolTarget(t)) << t;
    for (const char* t : {"", "-n", "a b", "a;b", "a&b", "a|b", "a\"b", "%PATH%", "h\xc3\xa9", "a/b", "a\\b"})
        EXPECT_FALSE(tq::isToolTarget(t)) << t;
    // 253 characters is the longest a DNS name can be in text form, so both sides of the limit are
    // tried.
    EXPECT_TRUE(tq::isToolTarget(std::string(253, 'a')));
    EXPECT_FALSE(tq::isToolTarget(std::string(254, 'a')));
}

TEST(IpToolRules, WhoisPagesEncodeTheTextAsOneValue) {
    EXPECT_EQ(tq::whoisUrlText(tq::WhoisRegistry::Arin, "http://arin.test//", "1.2.3.4"),
              "http://arin.test/cgi-bin/whois.pl?queryinput=1.2.3.4");
    // Unencoded, the & would start a second parameter; as %26 it stays part of the one value.
    EXPECT_EQ(tq::whoisUrlText(tq::WhoisRegistry::Ripe, "http://ripe.test", "a&b=c d"),
              "http://ripe.test/perl/whois?form_type=simple&full_query_string=&searchtext=a%26b%3Dc%20d");
    EXPECT_EQ(tq::whoisUrlText(tq::WhoisRegistry::Apnic, "http://apnic.test", "h\xc3\xa9~_"),
              "http://apnic.test/apnic-bin/whois.pl?searchtext=h%C3%A9~_");
}

} // namespace
