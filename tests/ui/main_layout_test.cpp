// The main window's resize rules as both toolkits apply them.
#include <gtest/gtest.h>

#include "ui/main_layout.h"

namespace {

// The second width is 1500 larger. Panels, frame and full row grow by all of it, one column by a
// third (1825 to 2325) and two columns by two thirds (3740 to 4740). The heights stay, since both
// layouts get the same outer height.
TEST(MainLayout, PartsAtTwoWidths) {
    struct Case {
        const char* part;
        // A pointer to member lets one table row read the same field from both layouts.
        double tq::MainLayout::*field;
        double at6195, at7695;
    };
    using L = tq::MainLayout;
    const Case cases[] = {
        {"panel width", &L::panelWidth, 6045, 7545},       {"panel height", &L::panelHeight, 4420, 4420},
        {"counter panel", &L::counterPanelWidth, 4185, 5685}, {"status box width", &L::statusBoxWidth, 5885, 7385},
        {"status box height", &L::statusBoxHeight, 3525, 3525}, {"frame", &L::frameWidth, 5865, 7365},
        {"one column", &L::oneColumn, 1825, 2325},         {"two columns", &L::twoColumns, 3740, 4740},
        {"full row", &L::fullRow, 5655, 7155},             {"second column", &L::secondColumnLeft, 2035, 2535},
        {"third column", &L::thirdColumnLeft, 3940, 4940}, {"two-column slider", &L::sliderWidthTwo, 2300, 3300},
        {"full-row slider", &L::sliderWidthFull, 4215, 5715},
    };
    const L narrow = tq::mainLayout(6195, 5265), wide = tq::mainLayout(7695, 5265);
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(narrow.*c.field, c.at6195) << c.part;
        EXPECT_DOUBLE_EQ(wide.*c.field, c.at7695) << c.part;
    }
}

// A round trip: the row width computed from W must lead back to W for each span. The small
// tolerance allows for floating-point rounding.
TEST(MainLayout, OuterWidthForARowUndoesTheRules) {
    for (const double W : {3000.0, 6195.0, 7000.5, 12000.0})
        for (const tq::RowSpan span : {tq::RowSpan::One, tq::RowSpan::Two, tq::RowSpan::Full})
            EXPECT_NEAR(tq::outerWidthForRow(span, tq::mainLayout(W, 5265).rowWidth(span)), W, 1e-9)
                << W << " span " << static_cast<int>(span);
}

} // namespace
