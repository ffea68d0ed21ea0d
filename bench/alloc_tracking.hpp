// Heap accounting for benchmarks: every malloc-family call of the process (C++ allocations
// included, since operator new ends in malloc) is counted, so peak memory covers the C
// libraries too. glibc only.
#pragma once

#include <cstdint>

namespace sayo::bench {

// Bytes currently allocated.
std::int64_t heap_current();
// Starts a new peak window at the current level.
void heap_reset_peak();
// The highest level since the last reset.
std::int64_t heap_peak();

}  // namespace sayo::bench
