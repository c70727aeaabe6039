#include "ui/main_layout.h"

namespace tq {

MainLayout mainLayout(double W, double H) {
    MainLayout l{};
    l.panelWidth = W - 150;
    l.panelHeight = H - 845;
    l.counterPanelWidth = l.panelWidth - 1860;
    l.statusBoxWidth = W - 310;
    l.statusBoxHeight = H - 1740;
    l.frameWidth = l.panelWidth - 180;
    // R: the frames' inner width; three columns of C with gaps of 150 and 80 between them.
    const double R = l.panelWidth - 420;
    const double C = (R - 150) / 3;
    l.fullRow = R + 30;
    l.oneColumn = C;
    l.twoColumns = C + C + 90;
    l.secondColumnLeft = C + 150 + 60;
    l.thirdColumnLeft = C + C + 230 + 60;
    l.sliderWidthTwo = l.twoColumns - 1440;
    l.sliderWidthFull = l.fullRow - 1440;
    return l;
}

double outerWidthForRow(RowSpan span, double rowWidth) {
    // The rules above solved for W.
    switch (span) {
    case RowSpan::Full: return rowWidth + 540;
    case RowSpan::Two: return 3 * (rowWidth - 90) / 2 + 720;
    case RowSpan::One: break;
    }
    return 3 * rowWidth + 720;
}

} // namespace tq
