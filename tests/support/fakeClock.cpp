// fakeClock.cpp: a clock the tests set by hand, linked into a test build of
// the module in place of the real one. Both clocks start at fixed values and
// move only when a test moves them.
#include "clock.h"

// Windows exports by declaration, other systems by visibility.
#if defined(_WIN32)
#  define KINETRACE_TEST_EXPORT __declspec(dllexport)
#else
#  define KINETRACE_TEST_EXPORT __attribute__((visibility("default")))
#endif

namespace {
ClockTicks systemNow = 17'657'856'000'000'000; // 2025-12-15 08:00:00 UTC
ClockTicks monotonicNow = 1'000'000'000'000;
} // namespace

ClockTicks systemClockNow() { return systemNow; }
ClockTicks monotonicClockNow() { return monotonicNow; }

extern "C" {
KINETRACE_TEST_EXPORT void kinetraceTestAdvanceClocks(ClockTicks system, ClockTicks monotonic) {
    systemNow += system;
    monotonicNow += monotonic;
}
KINETRACE_TEST_EXPORT void kinetraceTestGetClocks(ClockTicks* system, ClockTicks* monotonic) {
    *system = systemNow;
    *monotonic = monotonicNow;
}
}
