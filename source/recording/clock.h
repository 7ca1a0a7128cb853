// clock.h: the module's two clocks, in one unit.
//
// ClockTicks count 100-nanosecond units. The system clock (since 1970-01-01
// 00:00 UTC) names the log files, so a name tells when its recording ended.
// Everything that measures an interval (the toggle debounce, row times) uses
// the monotonic clock instead, so that a clock set back neither produces
// negative row times nor locks the toggle key.
//
// Both are plain functions in their own unit, so that a test build can link a
// controllable clock in their place.
#pragma once

#include "logColumns.h" // ClockTicks, the log's unit too

ClockTicks systemClockNow();
ClockTicks monotonicClockNow();
