#pragma once

#include <cstddef>

namespace tq {

// Big arrays read at random (the look-up index) are much faster on large memory
// pages: far fewer address-translation misses. How to ask the system for them is
// the platform's business; it may install a hook here, and the core calls it for
// such an array before first touching it. Without a hook nothing happens.
using LargePageAdvice = void (*)(void* begin, std::size_t bytes);
void setLargePageAdvice(LargePageAdvice advice);
void adviseLargePages(void* begin, std::size_t bytes);

} // namespace tq
