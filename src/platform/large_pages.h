#pragma once

namespace tq::platform {

// Lets the core ask for large memory pages for its look-up index, where the system
// offers them (transparent huge pages on Linux); elsewhere it does nothing.
void installLargePageAdvice();

} // namespace tq::platform
