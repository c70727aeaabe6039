/*
 * Defines the installer as an empty function, so calling it has no effect.
 */
#include "platform/large_pages.h"

namespace tq::platform {

void installLargePageAdvice() {}

} // namespace tq::platform
