#pragma once

#include <cmath>

namespace tq {

// Sizes are laid out in twips: 1440 to the inch, 15 to a pixel at 96 dpi.
inline int twipsToPixels(double twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}
inline double pixelsToTwips(int pixels, double dpi) {
    return pixels * 1440.0 / dpi;
}

} // namespace tq
