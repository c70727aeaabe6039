#include <gtest/gtest.h>

#include "core/subscriptions.h"

namespace tq {
namespace {

TEST(Subscriptions, ReadsListsCommentsIntervalAndKeepsWhatItCannotRead) {
    const std::string text = "# my lists\r\n"
                             "on  https://lists.example/one.p2p.gz   Level one\n"
                             "\n"
                             "OFF http://lists.example/two.dat\r\n"
                             "maybe http://lists.example/three Three\r\n"
                             "on  ftp://lists.example/four Four\r\n"
                             "every 6h\r\n"
                             "1 HTTPS://x.example/p?q=1 Name with   blanks \r\n";
    const SubscriptionFile f = parseSubscriptions(text);
    const std::vector<Subscription> lists = f.lists();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], (Subscription{"https://lists.example/one.p2p.gz", "Level one", true}));
    EXPECT_EQ(lists[1], (Subscription{"http://lists.example/two.dat", "lists.example two.dat", false}));
    EXPECT_EQ(lists[2], (Subscription{"HTTPS://x.example/p?q=1", "Name with   blanks", true}));
    EXPECT_EQ(f.intervalHours, 6);
    EXPECT_EQ(f.badLines, (std::vector<std::size_t>{5, 6}));
    EXPECT_EQ(f.enabledLists().size(), 2u);

    // Written and read back: the same lists, the same interval, the unreadable lines kept.
    const std::string written = formatSubscriptions(f);
    const SubscriptionFile again = parseSubscriptions(written);
    EXPECT_EQ(again.lists(), lists);
    EXPECT_EQ(again.intervalHours, 6);
    EXPECT_NE(written.find("maybe http://lists.example/three Three\r\n"), std::string::npos);
    EXPECT_NE(written.find("# my lists\r\n"), std::string::npos);
    EXPECT_EQ(formatSubscriptions(again), written);
}

TEST(Subscriptions, SetListsKeepsCommentsAndAppendsNewOnes) {
    SubscriptionFile f = newSubscriptionFile({{"http://a.example/a", "A", true}});
    f.intervalHours = 48;
    f.setLists({{"http://a.example/a", "A", false}, {"https://b.example/b", "B", true}});
    const SubscriptionFile back = parseSubscriptions(formatSubscriptions(f));
    EXPECT_EQ(back.lists(), (std::vector<Subscription>{{"http://a.example/a", "A", false},
                                                       {"https://b.example/b", "B", true}}));
    EXPECT_EQ(back.intervalHours, 48);
    EXPECT_TRUE(back.badLines.empty());
    EXPECT_EQ(back.lines.front().text.rfind("#", 0), 0u);
}

TEST(Subscriptions, UrlRulesAndCacheNames) {
    EXPECT_TRUE(isListUrl("http://h/x"));
    EXPECT_FALSE(isListUrl("http:///x"));
    EXPECT_FALSE(isListUrl("file:///etc/passwd"));
    EXPECT_FALSE(isListUrl("http://h/a b"));
    // Names of cached copies depend on the URL only and hold nothing a URL chose.
    EXPECT_EQ(cacheFileName("http://h/../../x"), cacheFileName("http://h/../../x"));
    EXPECT_NE(cacheFileName("http://h/a"), cacheFileName("http://h/b"));
    EXPECT_EQ(cacheFileName("http://h/../../x").find('/'), std::string::npos);
}

TEST(Subscriptions, StateFileRoundTrip) {
    std::vector<ListState> states{
        {"http://a.example/a", "12-16-2026 06:00:00", 1797400800, "\"abc\"", "Wed, 16 Dec 2026 05:00:00 GMT", 1234, ""},
        {"http://b.example/b", "", 0, "", "", -1, "HTTP error 404\twith tab"}};
    const std::vector<ListState> back = parseListStates(formatListStates(states));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], states[0]);
    EXPECT_EQ(back[1].lastError, "HTTP error 404 with tab");
    EXPECT_EQ(back[1].rangeCount, -1);
    EXPECT_TRUE(parseListStates("garbage\r\n\tx\r\n").empty());
}

} // namespace
} // namespace tq
