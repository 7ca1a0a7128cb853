// fakeClock.cpp: a clock the tests set by hand, linked into a test build of
// the module in place of the real one. Both clocks start at fixed values and
// move only when a test moves them.
#include "clock.h"

namespace {
ClockTicks systemNow = 17'657'856'000'000'000; // 2025-12-15 08:00:00 UTC
ClockTicks monotonicNow = 1'000'000'000'000;
} // namespace

ClockTicks systemClockNow() { return systemNow; }
ClockTicks monotonicClockNow() { return monotonicNow; }

extern "C" {
__attribute__((visibility("default"))) void kinetraceTestSetClocks(ClockTicks system, ClockTicks monotonic) {
    systemNow = system;
    monotonicNow = monotonic;
}
__attribute__((visibility("default"))) void kinetraceTestAdvanceClocks(ClockTicks system, ClockTicks monotonic) {
    systemNow += system;
    monotonicNow += monotonic;
}
__attribute__((visibility("default"))) void kinetraceTestGetClocks(ClockTicks* system, ClockTicks* monotonic) {
    *system = systemNow;
    *monotonic = monotonicNow;
}
}
