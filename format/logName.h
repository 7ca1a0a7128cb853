// logName.h: when a recording ended, read from its file's name (docs/format.md,
// "The end time from the name"). The plugin names a log after the system
// clock at the stop: "N.csv", N in ClockTicks since 1970-01-01 00:00 UTC.
#pragma once

#include "logColumns.h"

#include <filesystem>
#include <optional>
#include <string>

// N, when the name (the last part of `file`) is "N.csv" with N an optional "-"
// and digits within signed 64 bits; nothing for any other name.
std::optional<ClockTicks> inputLogNameClock(const std::filesystem::path& file);

// "YYYY-MM-DD HH:MM:SS.mmm UTC" for that clock (milliseconds rounded down,
// toward the past also before 1970), when it lies in the years 0001 to 9999;
// nothing otherwise.
std::optional<std::string> inputLogEndTime(const std::filesystem::path& file);
