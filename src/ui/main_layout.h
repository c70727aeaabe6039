#pragma once

// The main window's resize rules, in twips, for every toolkit: what each part of the status
// view and the options panel measures at an outer window size, and the narrowest window
// whose option rows still hold their captions.

namespace tq {

// How wide an option row is laid out: one of three columns, two columns, or the whole row.
enum class RowSpan { One, Two, Full };

struct MainLayout {
    double panelWidth;      // status view and options panel
    double panelHeight;
    double counterPanelWidth;
    double statusBoxWidth;
    double statusBoxHeight;
    double frameWidth;      // the options panel's frames
    double oneColumn;       // row widths
    double twoColumns;
    double fullRow;
    double secondColumnLeft; // row lefts within a frame (the first column keeps its place)
    double thirdColumnLeft;
    double sliderWidthTwo;   // the aggression slider in its two-column row
    double sliderWidthFull;  // the whitelist-buffer slider in its full row

    double rowWidth(RowSpan span) const {
        return span == RowSpan::One ? oneColumn : span == RowSpan::Two ? twoColumns : fullRow;
    }
};

// The window's own size: 6195 x 5265 twips outside.
inline constexpr double kMainWindowWidth = 6195;
inline constexpr double kMainWindowHeight = 5265;

// The parts at an outer size of W x H twips.
MainLayout mainLayout(double outerWidth, double outerHeight);

// The narrowest outer width at which a row of the span is `rowWidth` wide.
double outerWidthForRow(RowSpan span, double rowWidth);

} // namespace tq
