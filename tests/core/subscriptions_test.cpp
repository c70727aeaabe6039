/*
 * Feeds literal text to the parsers for subscription lists and for the saved state of each list,
 * and compares the results field by field or as whole structs. Several checks go round in a
 * circle: format, parse, compare, so a parser and its formatter have to change together. Health is
 * then worked out from both, the lists giving the order and the interval, the states giving
 * failures and times. Times are passed in as fixed epoch seconds, so the expected values do not
 * move with the clock.
 */
#include <gtest/gtest.h>

#include "core/subscriptions.h"

namespace tq {
namespace {

// Fills Subscription by position, so the order of its fields matters here: two strings swapped
// would still compile. A line that gives no percentage is expected to come back with
// kDefaultShrinkPercent.
Subscription sub(std::string url, std::string name, bool enabled, int shrink = kDefaultShrinkPercent,
                 std::string sha256 = {}, std::string minisign = {}) {
    return {std::move(url), std::move(name), enabled, shrink, std::move(sha256), std::move(minisign)};
}
const std::string kKey = "RWQ0BiaL3dJhuwgl9edTFUNZ0LJFh+zvxXr+ZHFxN/jhi8PprZ0kLb0X";

TEST(Subscriptions, ReadsListsCommentsIntervalAndKeepsWhatItCannotRead) {
    const std::string text = "# my lists\r\n"
                             "on  https://lists.example/one.p2p.gz   Level one\n"
                             "\n"
                             "OFF http://lists.example/two.dat\r\n"
                             "maybe http://lists.example/three Three\r\n"
                             "on  ftp://lists.example/four Four\r\n"
                             "every 6h\r\n"
                             "1 HTTPS://x.example/p?q=1 Name with   blanks \r\n"
                             "on http://s.example/s shrink 20% Shrinks\r\n"
                             "on http://s.example/t shrink 120% Too much\r\n"
                             "on http://s.example/u shrink wrap\r\n"
                             "on http://s.example/v sha256 http://s.example/v.sha256 shrink 10% Checked\r\n"
                             "on http://s.example/w sha256 nothing Bad\r\n"
                             "on http://s.example/m minisign " + kKey + " Signed list\r\n";
    const SubscriptionFile f = parseSubscriptions(text);
    const std::vector<Subscription> lists = f.lists();
    // Fourteen lines, less one comment, one blank, the interval and four unreadable ones, leave
    // seven.
    ASSERT_EQ(lists.size(), 7u);
    EXPECT_EQ(lists[0], sub("https://lists.example/one.p2p.gz", "Level one", true));
    // With no name on the line, one is made from the host and the file in the URL. The switch word
    // is read in capitals too.
    EXPECT_EQ(lists[1], sub("http://lists.example/two.dat", "lists.example two.dat", false));
    // "1" counts as on, and the scheme may be in capitals. Blanks inside the name stay as they
    // are, the one at the end goes.
    EXPECT_EQ(lists[2], sub("HTTPS://x.example/p?q=1", "Name with   blanks", true));
    // "shrink N%" between the address and the name; "shrink" with no number starts the name.
    EXPECT_EQ(lists[3], sub("http://s.example/s", "Shrinks", true, 20));
    EXPECT_EQ(lists[4], sub("http://s.example/u", "shrink wrap", true));
    // Options follow one another: sha256 takes the next word as its URL, then shrink is still read
    // as an option before the name begins.
    EXPECT_EQ(lists[5], sub("http://s.example/v", "Checked", true, 10, "http://s.example/v.sha256"));
    EXPECT_EQ(lists[6], sub("http://s.example/m", "Signed list", true, kDefaultShrinkPercent, {}, kKey));
    EXPECT_EQ(f.intervalHours, 6);
    EXPECT_EQ(f.badLines, (std::vector<std::size_t>{5, 6, 10, 13}));
    EXPECT_EQ(f.enabledLists().size(), 6u);

    // Written and read back: the same lists, the same interval, the unreadable lines kept.
    const std::string written = formatSubscriptions(f);
    const SubscriptionFile again = parseSubscriptions(written);
    EXPECT_EQ(again.lists(), lists);
    EXPECT_EQ(again.intervalHours, 6);
    EXPECT_NE(written.find("maybe http://lists.example/three Three\r\n"), std::string::npos);
    EXPECT_NE(written.find("# my lists\r\n"), std::string::npos);
    // Writing what was just read must give the same bytes, or a file would change with each save.
    EXPECT_EQ(formatSubscriptions(again), written);
}

TEST(Subscriptions, SetListsKeepsCommentsAndAppendsNewOnes) {
    SubscriptionFile f = newSubscriptionFile({sub("http://a.example/a", "A", true)});
    f.intervalHours = 48;
    // A is already there and must only change its switch, B is new and must come after it. The
    // interval set above has to outlive the call.
    f.setLists({sub("http://a.example/a", "A", false), sub("https://b.example/b", "B", true)});
    const SubscriptionFile back = parseSubscriptions(formatSubscriptions(f));
    const std::vector<Subscription> want{sub("http://a.example/a", "A", false), sub("https://b.example/b", "B", true)};
    EXPECT_EQ(back.lists(), want);
    EXPECT_EQ(back.intervalHours, 48);
    EXPECT_TRUE(back.badLines.empty());
    // rfind at position 0 is a prefix test: the first line is still a comment after setLists and
    // the round trip.
    EXPECT_EQ(back.lines.front().text.rfind("#", 0), 0u);
}

TEST(Subscriptions, UrlRulesAndCacheNames) {
    EXPECT_TRUE(isListUrl("http://h/x"));
    // The refusals below have one cause each: no host, another scheme, a blank inside the address.
    EXPECT_FALSE(isListUrl("http:///x"));
    EXPECT_FALSE(isListUrl("file:///etc/passwd"));
    EXPECT_FALSE(isListUrl("http://h/a b"));
    // Names of cached copies depend on the URL only and hold nothing a URL chose.
    EXPECT_EQ(cacheFileName("http://h/../../x"), cacheFileName("http://h/../../x"));
    EXPECT_NE(cacheFileName("http://h/a"), cacheFileName("http://h/b"));
    // A slash would turn the name into a path leading out of the cache folder.
    EXPECT_EQ(cacheFileName("http://h/../../x").find('/'), std::string::npos);
}

TEST(Subscriptions, StateFileRoundTrip) {
    // The second error text holds a tab, which is also the column separator of the file.
    std::vector<ListState> states{
        {"http://a.example/a", "12-16-2026 06:00:00", 1797400800, "\"abc\"", "Wed, 16 Dec 2026 05:00:00 GMT", 1234, "",
         ListHealthState::Held, -12, 1797300000, 200, 0, 0},
        {"http://b.example/b", "", 1797400800, "", "", -1, "HTTP error 404\twith tab", ListHealthState::Failed, 0, 0,
         404, 1797403500, 3}};
    const std::vector<ListState> back = parseListStates(formatListStates(states));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], states[0]);
    // A tab left in the text would shift the columns after it, so it is written as a blank. This
    // row therefore cannot equal states[1] and is checked by field.
    EXPECT_EQ(back[1].lastError, "HTTP error 404 with tab");
    EXPECT_EQ(back[1].rangeCount, -1);
    EXPECT_EQ(back[1].failures, 3);
    EXPECT_EQ(back[1].nextCheckEpoch, 1797403500);
    EXPECT_EQ(back[1].state, ListHealthState::Failed);
    // Neither a line without tabs nor one with an empty first column makes a state.
    EXPECT_TRUE(parseListStates("garbage\r\n\tx\r\n").empty());

    // A file of an older version, with seven columns: the state follows from them.
    const std::vector<ListState> old = parseListStates("http://a/\t12-16-2026 06:00:00\t1797400800\t\t\t5\t\r\n"
                                                       "http://b/\t\t1797400800\t\t\t\tHTTP error 500\r\n"
                                                       "http://c/\t\t0\t\t\t\t\r\n");
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[0].state, ListHealthState::Ok);
    // With a check time and no error, the last check is taken as the last success.
    EXPECT_EQ(old[0].lastSuccessEpoch, 1797400800);
    EXPECT_EQ(old[1].state, ListHealthState::Failed);
    // Seven columns hold no failure count, so an error text counts as one failure.
    EXPECT_EQ(old[1].failures, 1);
    // Check time 0 and no error mean the list was never checked.
    EXPECT_EQ(old[2].state, ListHealthState::New);
}

TEST(Subscriptions, HealthRetriesAndTimes) {
    const SubscriptionFile subs =
        parseSubscriptions("on http://a/ A\r\noff http://b/ B\r\non http://c/ C\r\nevery 2\r\n");
    ListState failing;
    failing.url = "http://a/";
    failing.lastCheckEpoch = 1000;
    failing.failures = 2;
    // 7200 is the "every 2" interval in seconds. Two failures wait 2 * kRetryBaseSeconds.
    failing.nextCheckEpoch = 1000 + retryDelaySeconds(2, 7200);
    const std::vector<ListHealth> h = listHealth(subs, {failing});
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].nextCheckEpoch, 1000 + 2 * kRetryBaseSeconds);
    // A list that is off and has no state still gets an entry, so results line up with the lists
    // by index.
    EXPECT_EQ(h[1].state, ListHealthState::New);
    EXPECT_EQ(h[1].nextCheckEpoch, 0);
    // Doubling, never beyond the interval; nothing before its time.
    EXPECT_EQ(retryDelaySeconds(1, 7200), kRetryBaseSeconds);
    EXPECT_EQ(retryDelaySeconds(3, 7200), 4 * kRetryBaseSeconds);
    // A fourth failure would wait 8 * kRetryBaseSeconds, but the interval caps it.
    EXPECT_EQ(retryDelaySeconds(4, 7200), 7200);
    EXPECT_FALSE(listCheckDue(&failing, failing.nextCheckEpoch - 1, 7200));
    EXPECT_TRUE(listCheckDue(&failing, failing.nextCheckEpoch, 7200));
    // Null stands for a list without a state, which is due at once.
    EXPECT_TRUE(listCheckDue(nullptr, 5, 7200));
    EXPECT_EQ(isoUtc(1797400800), "2026-12-16T06:00:00Z");
    // A leap day in a year divisible by 100, which exists only because 400 divides 2000 too.
    EXPECT_EQ(isoUtc(951782400), "2000-02-29T00:00:00Z");
}

} // namespace
} // namespace tq
