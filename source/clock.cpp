// clock.cpp: the real clocks.
#include "clock.h"

#include <chrono>

namespace {
using Ticks = std::chrono::duration<ClockTicks, std::ratio<1, clockTicksPerSecond>>;
}

// Wall-clock time converted to ClockTicks by truncation; it names each saved log file.
ClockTicks systemClockNow() {
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Steady clock with an arbitrary epoch, so only differences count, as in the debounce and row
// times.
ClockTicks monotonicClockNow() {
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
