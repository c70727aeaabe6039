// The search dialog's commands against a scripted fake view: the same logic draws the Qt
// and the Win32 dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/range_table.h"
#include "ui/range_search.h"

namespace {

// Enough letters for the test: ASCII and the one pair Ä/ä, in UTF-8 (names included).
class TestLowering final : public tq::TextLowering {
public:
    std::string lowerText(std::string_view s) const override { return lower(s); }
    std::string lowerName(std::string_view s) const override { return lower(s); }

private:
    static std::string lower(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s.substr(i, 2) == "\xC3\x84") {
                out += "\xC3\xA4";
                ++i;
            } else {
                out += (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
            }
        }
        return out;
    }
};

struct FakeView final : tq::SearchView {
    std::vector<std::string> statuses;
    std::size_t marked = 0; // 0: no red row
    std::size_t selected = 0;
    int foundIts = 0;
    void setSearchStatus(std::string_view text) override { statuses.emplace_back(text); }
    void clearFound() override { marked = 0; }
    void markRow(std::size_t pos) override { marked = selected = pos; }
    void foundIt() override { ++foundIts; }
    std::size_t selectedPosition() const override { return selected; }
};

// Rows in view order.
void fill(tq::RangeTable& t, const std::vector<std::vector<std::string>>& rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) t.addRange((*it)[0], (*it)[1], (*it)[2]);
}

TEST(RangeSearch, ScriptOfFindAndFindNext) {
    // In start-key order, names mixed in case and letters beyond ASCII.
    tq::RangeTable table;
    fill(table, {{"Acme Net", "1.0.0.0", "1.0.0.255"},
                                          {"other", "2.0.0.0", "2.0.0.255"},
                                          {"ACME hosting", "3.0.0.0", "3.0.0.255"},
                                          {"\xC3\x84rger net", "4.0.0.0", "4.0.0.255"},
                                          {"acme tail", "5.0.0.0", "5.0.0.255"}});
    enum Command { Find, Next, Unselect };
    struct Step {
        Command command;
        const char* text;
        tq::SearchBy by;
        std::string_view status; // the last status shown
        std::size_t marked;      // the red row after it, 0 when none
        int foundIts;            // "Found It" boxes so far
    };
    using tq::SearchBy;
    const Step script[] = {
        {Find, "acme", SearchBy::Names, tq::kSearchFound, 1, 0},
        {Find, "acme", SearchBy::Names, tq::kSearchFound, 1, 0}, // Find always starts at the top
        {Next, "acme", SearchBy::Names, tq::kSearchFound, 3, 0},
        {Next, "acme", SearchBy::Names, tq::kSearchFound, 5, 0},
        {Next, "acme", SearchBy::Names, tq::kSearchNoMore, 0, 0}, // no wrap-around
        {Find, "\xC3\xA4RGER", SearchBy::Names, tq::kSearchFound, 4, 0},
        {Find, "nothing", SearchBy::Names, tq::kSearchNoMore, 0, 0},
        // Find by address: marked with the box, the status stays at seeking.
        {Find, "3.0.0.7", SearchBy::Address, tq::kSearchSeeking, 3, 1},
        {Find, "9.9.9.9", SearchBy::Address, tq::kSearchNoMore, 0, 1},
        {Find, "not an address", SearchBy::Address, tq::kSearchNoMore, 0, 1},
        // Find Next with nothing selected goes on from the position the last search left.
        {Unselect, "", SearchBy::Names, tq::kSearchNoMore, 0, 1},
        {Next, "net", SearchBy::Names, tq::kSearchFound, 1, 1},
        {Next, "5.0.0.1", SearchBy::Address, tq::kSearchFound, 5, 1},
    };
    FakeView view;
    std::size_t position = 1;
    const TestLowering lowering;
    int step = 0;
    for (const Step& s : script) {
        ++step;
        const tq::SearchQuery query{s.text, s.by};
        if (s.command == Find) tq::findFirst(table, position, query, lowering, view);
        if (s.command == Next) tq::findNext(table, position, query, lowering, view);
        if (s.command == Unselect) {
            view.selected = 0;
            position = 1;
            continue;
        }
        ASSERT_FALSE(view.statuses.empty()) << "step " << step;
        EXPECT_EQ(view.statuses.front(), tq::kSearchSeeking) << "step " << step;
        EXPECT_EQ(view.statuses.back(), s.status) << "step " << step;
        EXPECT_EQ(view.marked, s.marked) << "step " << step;
        EXPECT_EQ(view.foundIts, s.foundIts) << "step " << step;
        view.statuses.clear();
    }
}

TEST(RangeSearch, FindByAddressInAnotherOrderFallsBackToAScan) {
    // Names run against the addresses: the halving path misses, the scan finds.
    std::vector<std::vector<std::string>> rows;
    for (int i = 19; i >= 0; --i) {
        const std::string b = "10.0." + std::to_string(i) + ".";
        rows.push_back({"r" + std::to_string(i), b + "0", b + "255"});
    }
    tq::RangeTable table;
    fill(table, rows);
    for (int i : {0, 3, 17, 19}) {
        FakeView view;
        std::size_t position = 1;
        tq::findFirst(table, position, {"10.0." + std::to_string(i) + ".9", tq::SearchBy::Address}, TestLowering(),
                      view);
        ASSERT_NE(view.marked, 0u) << i;
        EXPECT_EQ(table.text(view.marked, tq::Column::Name), "r" + std::to_string(i));
        EXPECT_EQ(position, view.marked);
        EXPECT_EQ(view.foundIts, 1);
    }
}

} // namespace
