// allocationCounter.h: heap use of the whole benchmark process, counted by a
// replaced malloc family (allocationCounter.cpp). Every C++ allocation, the
// loaded module's included, reaches it through libstdc++'s operator new.
//
// Single-threaded figures: the benchmarks run on one thread, and the peak is
// only meaningful while no other thread allocates.
#pragma once

#include <cstdint>

namespace allocationCounter {

// Blocks handed out so far (malloc, calloc, realloc, the aligned forms).
std::int64_t allocations();
// Bytes currently held, counted as the allocator's usable size of each block.
std::int64_t heldBytes();
// The most bytes held at once since the last resetPeak().
std::int64_t peakHeldBytes();
void resetPeak();

} // namespace allocationCounter
