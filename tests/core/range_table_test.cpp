#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/range_table.h"
#include "core/text_util.h"

using tq::Column;
using tq::RangeTable;

namespace {

// A name such as "r12". Appended rather than "r" + text: GCC 12 warns falsely
// (-Wrestrict) on that form once it is inlined at -O3.
std::string numbered(char prefix, int i) {
    std::string name(1, prefix);
    name += std::to_string(i);
    return name;
}

// n non-overlapping rows "r1".."rn", row i covering [i*1000, i*1000+9], added so
// that the table ends up in start-key order.
void fillDisjoint(RangeTable& t, int n) {
    for (int i = n; i >= 1; --i) {
        const std::int64_t s = static_cast<std::int64_t>(i) * 1000;
        t.addRange(numbered('r', i), tq::addressText(s), tq::addressText(s + 9));
    }
}

std::string addrOf(std::int64_t v) { return tq::addressText(v); }

std::vector<std::string> names(const RangeTable& t) {
    std::vector<std::string> v;
    for (std::size_t i = 1; i <= t.count(); ++i) v.push_back(t.field(i, Column::Name));
    return v;
}

} // namespace

TEST(RangeTable, RowFieldsAndKeys) {
    RangeTable t;
    t.addRange("Example", "1.2.3.0", "1.2.3.255");
    ASSERT_EQ(t.count(), 1u);
    EXPECT_EQ(t.field(1, Column::Name), "Example");
    EXPECT_EQ(t.field(1, Column::StartIp), "1.2.3.0");
    EXPECT_EQ(t.field(1, Column::EndIp), "1.2.3.255");
    EXPECT_EQ(t.field(1, Column::StartKey), "0016909056");
    EXPECT_EQ(t.field(1, Column::EndKey), "0016909311");
    EXPECT_EQ(t.field(1, Column::Size), "0000000256");

    t.addRange("Backwards", "1.2.3.10", "1.2.3.5");
    EXPECT_EQ(t.field(1, Column::Size), "00000000-4"); // negative size keeps its sign
    EXPECT_EQ(t.field(2, Column::Name), "Example");    // new rows go to position 1

    t.addRange("Junk", "not an address", "1.2.3.4 ");
    EXPECT_EQ(t.field(1, Column::StartKey), "0000000000");
    EXPECT_EQ(t.field(1, Column::EndKey), "0016909060");
    EXPECT_EQ(t.field(1, Column::EndIp), "1.2.3.4 "); // texts kept as given
}

TEST(RangeTable, SetFieldKeepsTextsAndNumbers) {
    RangeTable t;
    t.addRange("a", "10.0.0.0", "10.0.0.255");
    t.addRange("b", "10.0.1.0", "10.0.1.255");
    t.setField(2, Column::Name, "renamed");
    t.setField(2, Column::Size, "255"); // plain decimal, as the range editor writes it
    t.setField(1, Column::EndIp, "a very long end text that no file would hold");
    EXPECT_EQ(t.field(2, Column::Name), "renamed");
    EXPECT_EQ(t.field(2, Column::StartIp), "10.0.0.0");
    EXPECT_EQ(t.field(2, Column::Size), "255");
    EXPECT_EQ(t.sizeKeyNumber(2), 255);
    EXPECT_EQ(t.field(1, Column::EndIp), "a very long end text that no file would hold");
    EXPECT_EQ(t.field(1, Column::Name), "b");
    t.setField(2, Column::StartKey, "0167772161");
    EXPECT_EQ(t.startKeyNumber(2), 167772161);
    EXPECT_EQ(t.field(2, Column::StartKey), "0167772161");

    // Key fields are independent: moving a start key leaves the size key alone.
    t.addRange("c", "10.0.0.0", "10.0.0.255");
    t.setField(1, Column::StartKey, "0167772161");
    EXPECT_EQ(t.field(1, Column::Size), "0000000256");
    EXPECT_EQ(t.field(1, Column::StartIp), "10.0.0.0");
    EXPECT_EQ(t.field(1, Column::Name), "c");

    // Numbers beyond 32 bits keep their ten-character key.
    t.addRange("wide", "999.0.0.0", "99999.0.0.0");
    EXPECT_EQ(t.field(1, Column::StartKey), tq::keyText(999ll * 16777216));
    EXPECT_EQ(t.field(1, Column::EndKey), tq::keyText(99999ll * 16777216));

    t.addRow("bare");
    EXPECT_EQ(t.field(1, Column::StartKey), "");
    EXPECT_EQ(t.field(1, Column::StartIp), "");
}

TEST(RangeTable, SortRulesAndStability) {
    RangeTable t;
    // Added bottom-up: view order is c, B, a, b2 (b2 added first).
    t.addRange("b2", "5.0.0.0", "5.0.0.1");
    t.addRange("a", "1.0.0.0", "1.0.0.1");
    t.addRange("B", "3.0.0.0", "3.0.0.1");
    t.addRange("c", "3.0.0.0", "3.0.0.9");
    EXPECT_EQ(names(t), (std::vector<std::string>{"c", "B", "a", "b2"}));

    t.setSortColumn(0); // flag off: nothing moves
    EXPECT_EQ(names(t), (std::vector<std::string>{"c", "B", "a", "b2"}));
    t.setSorted(true); // names, case-insensitive
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "B", "b2", "c"}));
    t.setSortColumn(3); // flag on: sorts at once, ties keep their order (B before c)
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "B", "c", "b2"}));

    t.addRange("z", "0.0.0.1", "0.0.0.2"); // adding never moves rows
    EXPECT_EQ(names(t).front(), "z");
    t.setField(1, Column::Name, "zz");
    t.setSortColumn(0);
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "B", "b2", "c", "zz"}));
    t.setSorted(true); // on again: sorts again (already sorted, nothing moves)
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "B", "b2", "c", "zz"}));
    t.setSortColumn(4); // end key
    EXPECT_EQ(names(t), (std::vector<std::string>{"zz", "a", "B", "c", "b2"}));
}

TEST(RangeTable, NameSortMatchesAStableReferenceSort) {
    // Names with long shared prefixes, case variants, embedded NULs and exact
    // repeats; sorted from random order and again after rows were added on top.
    std::mt19937 rng(5);
    const std::string stems[] = {"", "a", "A", "ab", std::string("ab\0", 3), "Synthetic range name number ",
                                 "synthetic RANGE name number ", "zz"};
    RangeTable t;
    std::vector<std::string> ref; // view order, top first
    auto addTop = [&](int i) {
        std::string name = stems[static_cast<std::uint32_t>(rng()) % 8];
        if (static_cast<std::uint32_t>(rng()) % 3) name += std::to_string(static_cast<std::uint32_t>(rng()) % 50);
        t.addRange(name + "", "1.0.0.0", "1.0.0.1");
        ref.insert(ref.begin(), name);
        (void)i;
    };
    auto check = [&] {
        std::stable_sort(ref.begin(), ref.end(), [](const std::string& a, const std::string& b) {
            return tq::compareNoCase(a, b) < 0;
        });
        t.setSortColumn(0);
        t.setSorted(true);
        ASSERT_EQ(names(t), ref);
    };
    for (int i = 0; i < 3000; ++i) addTop(i);
    check();
    for (int i = 0; i < 7; ++i) addTop(i);
    check();
    t.setField(1500, Column::Name, "middle edit");
    ref[1499] = "middle edit";
    check();
}

TEST(RangeTable, KeySortIsTextOrderEvenForOddKeys) {
    RangeTable t;
    t.addRange("p", "1.0.0.0", "1.0.0.9");
    t.addRange("neg", "1.0.0.9", "1.0.0.0");   // size 00000000-8
    t.addRange("one", "1.0.0.0", "1.0.0.0");   // size 0000000001
    t.setField(1, Column::Size, "2");          // plain text sorts after "0..."
    t.setSortColumn(5);
    t.setSorted(true);
    EXPECT_EQ(names(t), (std::vector<std::string>{"neg", "p", "one"}));
    EXPECT_EQ(t.field(3, Column::Size), "2");
}

TEST(RangeTable, DescendingInputReversesStably) {
    RangeTable t;
    // Added in ascending order, so the view is descending; equal keys keep view order.
    t.addRange("first5", "5.0.0.0", "5.0.0.0");
    t.addRange("second5", "5.0.0.0", "5.0.0.1");
    t.addRange("nine", "9.0.0.0", "9.0.0.0");
    EXPECT_EQ(names(t), (std::vector<std::string>{"nine", "second5", "first5"}));
    t.setSortColumn(3);
    t.setSorted(true);
    EXPECT_EQ(names(t), (std::vector<std::string>{"second5", "first5", "nine"}));
}

TEST(RangeTable, RemoveAndRemovePositions) {
    RangeTable t;
    fillDisjoint(t, 6);
    t.removeAt(1);
    t.removeAt(99); // no such row: nothing happens
    EXPECT_EQ(names(t), (std::vector<std::string>{"r2", "r3", "r4", "r5", "r6"}));
    t.removePositions({1, 3, 5});
    EXPECT_EQ(names(t), (std::vector<std::string>{"r3", "r5"}));
}

TEST(FindRangeName, HalvingPathPositions) {
    RangeTable t;
    fillDisjoint(t, 100);
    t.setSortColumn(3);
    t.setSorted(true);
    std::vector<std::int64_t> probes;
    EXPECT_EQ(t.halvingPath(100 * 1000 + 3, &probes), 100u);
    EXPECT_EQ(probes, (std::vector<std::int64_t>{50, 75, 88, 95, 99, 101, 100}));
    EXPECT_EQ(t.findRangeName(addrOf(100 * 1000 + 3)), "r100");

    RangeTable e;
    fillDisjoint(e, 8);
    e.setSortColumn(3);
    e.setSorted(true);
    probes.clear();
    EXPECT_EQ(e.halvingPath(8 * 1000, &probes), 0u); // the path never tests row 8
    EXPECT_EQ(probes.front(), 4);
    for (auto p : probes) EXPECT_NE(p, 8);
    // ...but the look-up still finds it: a listed address is never let through.
    EXPECT_EQ(e.findRangeName(addrOf(8 * 1000)), "r8");
    EXPECT_EQ(e.findRangeName(addrOf(8 * 1000 + 10)), "nomatch");
}

TEST(FindRangeName, SpecialAddressesSmallTablesAndResort) {
    RangeTable t;
    EXPECT_EQ(t.findRangeName("1.2.3.4"), "nomatch"); // empty table ends
    t.addRange("loop", "127.0.0.0", "127.255.255.255");
    EXPECT_EQ(t.findRangeName("127.0.0.2"), "loop"); // one row
    EXPECT_EQ(t.findRangeName("128.0.0.0"), "nomatch");
    t.addRange("any", "0.0.0.0", "0.0.0.0");
    t.setSortColumn(0);
    t.setSorted(false);
    EXPECT_EQ(t.findRangeName("127.0.0.1"), "nomatch");
    EXPECT_EQ(t.findRangeName("0.0.0.0"), "nomatch");
    EXPECT_EQ(t.sortColumn(), 0); // the two special texts touch nothing
    EXPECT_FALSE(t.sorted());
    EXPECT_EQ(t.findRangeName(" 127.0.0.1"), "loop"); // only the exact texts are special
    EXPECT_EQ(t.sortColumn(), 3);
    EXPECT_TRUE(t.sorted());
    EXPECT_EQ(t.findRangeName("garbage"), "any"); // unreadable text searches 0
}

TEST(FindRangeName, TopAndBottomOfTheAddressSpace) {
    RangeTable t;
    t.addRange("below top", "240.0.0.0", "255.255.255.254");
    t.addRange("low", "0.0.0.1", "0.0.0.1");
    EXPECT_EQ(t.findRangeName("255.255.255.254"), "below top");
    EXPECT_EQ(t.findRangeName("255.255.255.255"), "nomatch");
    EXPECT_EQ(t.findRangeName("0.0.0.1"), "low");
    EXPECT_EQ(t.findRangeName("0.0.0.2"), "nomatch");
    t.addRange("top", "255.255.255.255", "255.255.255.255");
    EXPECT_EQ(t.findRangeName("255.255.255.255"), "top");
    EXPECT_EQ(t.findRangeName("239.255.255.255"), "nomatch");
}

TEST(FindRangeName, PathAnswerStandsForOverlaps) {
    RangeTable t;
    // Sorted by start: wide(1) inner(2) c(3) d(4); the path tests row 2 first.
    t.addRange("d", "0.0.0.90", "0.0.0.99");
    t.addRange("c", "0.0.0.60", "0.0.0.70");
    t.addRange("inner", "0.0.0.20", "0.0.0.30");
    t.addRange("wide", "0.0.0.10", "0.0.0.80");
    EXPECT_EQ(t.findRangeName("0.0.0.25"), "inner"); // first row on the path that holds it
    EXPECT_EQ(t.findRangeName("0.0.0.65"), "c");
    EXPECT_EQ(t.findRangeName("0.0.0.75"), "wide"); // the path misses; some holder answers
    EXPECT_EQ(t.findRangeName("0.0.0.85"), "nomatch");
}

TEST(FindRangeName, AgreesWithBruteForceOnRandomTables) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        RangeTable t;
        const int n = static_cast<int>(static_cast<std::uint32_t>(rng()) % 40);
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (int i = 0; i < n; ++i) {
            const std::int64_t s = static_cast<std::uint32_t>(rng()) % 1000;
            const std::int64_t e = s + static_cast<std::int64_t>(static_cast<std::uint32_t>(rng()) % (round % 3 == 0 ? 300 : 20));
            ranges.emplace_back(s, e);
            t.addRange(numbered('n', i), addrOf(s), addrOf(e));
        }
        if (round % 2) { // start from another order too
            t.setSortColumn(0);
            t.setSorted(true);
        }
        for (std::int64_t a = 1; a < 1400; a += 7) { // 0.0.0.0 is never searched
            const std::string_view got = t.findRangeName(addrOf(a));
            bool any = false;
            for (auto [s, e] : ranges) any = any || (s <= a && a <= e);
            if (!any) {
                ASSERT_EQ(got, "nomatch") << a;
                continue;
            }
            ASSERT_NE(got, "nomatch") << "round " << round << " addr " << a;
            const int i = std::stoi(std::string(got.substr(1)));
            ASSERT_TRUE(ranges[static_cast<std::size_t>(i)].first <= a && a <= ranges[static_cast<std::size_t>(i)].second);
            // When the plain halving path finds a row, that row is the answer.
            const std::size_t p = t.halvingPath(a);
            if (p) {
                ASSERT_EQ(got, t.field(p, Column::Name));
            }
        }
    }
}

TEST(FindRangeName, FollowsEdits) {
    RangeTable t;
    fillDisjoint(t, 20);
    EXPECT_EQ(t.findRangeName(addrOf(50000)), "nomatch");
    t.addRange("new", addrOf(50000), addrOf(50000));
    EXPECT_EQ(t.findRangeName(addrOf(50000)), "new");
    // Adding moves no row: "new" stays on top of a table still flagged sorted,
    // and the look-up must still see every row.
    ASSERT_EQ(t.field(1, Column::Name), "new");
    ASSERT_EQ(t.field(21, Column::Name), "r20");
    EXPECT_EQ(t.findRangeName(addrOf(20005)), "r20");
    t.setField(21, Column::EndKey, "0000000000"); // r20 shrinks by its key
    EXPECT_EQ(t.findRangeName(addrOf(20005)), "nomatch");
    ASSERT_EQ(t.field(2, Column::Name), "r1");
    t.removeAt(2);
    EXPECT_EQ(t.findRangeName(addrOf(1005)), "nomatch");
}

namespace {
struct Recorder : tq::TableListener {
    std::vector<std::string> events;
    void beforeReset() override { events.push_back("reset<"); }
    void afterReset() override { events.push_back(">reset"); }
    void beforeInsert(std::size_t f, std::size_t c) override { events.push_back("ins<" + std::to_string(f) + "," + std::to_string(c)); }
    void afterInsert() override { events.push_back(">ins"); }
    void beforeRemove(std::size_t f, std::size_t c) override { events.push_back("rm<" + std::to_string(f) + "," + std::to_string(c)); }
    void afterRemove() override { events.push_back(">rm"); }
    void beforeReorder() override { events.push_back("ord<"); }
    void afterReorder() override { events.push_back(">ord"); }
    void fieldChanged(std::size_t p, Column c) override { events.push_back("f" + std::to_string(p) + ":" + std::to_string(static_cast<int>(c))); }
    void visibleChanged(bool v) override { events.push_back(v ? "vis" : "hid"); }
};
} // namespace

TEST(RangeTable, NotifiesListenersAndRevision) {
    RangeTable t;
    Recorder r;
    t.addListener(&r);
    const auto rev0 = t.contentRevision();
    t.addRange("a", "1.0.0.0", "1.0.0.1");
    t.setField(1, Column::Name, "b");
    t.setSorted(true);
    const auto rev1 = t.contentRevision();
    t.setSortColumn(4); // order only
    EXPECT_EQ(t.contentRevision(), rev1);
    EXPECT_GT(rev1, rev0);
    t.removeAt(1);
    t.setVisible(false);
    t.clear();
    t.removeListener(&r);
    t.addRange("x", "1.0.0.0", "1.0.0.1");
    EXPECT_EQ(r.events, (std::vector<std::string>{"ins<1,1", ">ins", "f1:0", "ord<", ">ord", "ord<", ">ord", "rm<1,1", ">rm", "hid",
                                                  "reset<", ">reset"}));
}
