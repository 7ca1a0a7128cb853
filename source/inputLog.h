// inputLog.h: the one place that knows the input log's text.
//
// A recording is kept in memory as text with "\n" line ends: the header line,
// then one row per recorded tick. On disk every line ends in CR LF (see
// logFile.h). Rows are built here without printf or streams, so they never
// depend on the process's locale and cost no allocation of their own.
#pragma once

#include "clock.h"
#include "host/ControllerInput.h"

#include <cstddef>
#include <string>
#include <string_view>

// The header line without its line end. Its spelling is part of the format
// that readers of existing logs rely on.
inline constexpr std::string_view inputLogHeader =
    "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw";

// The longest row: a 20-character time, three flags, seven floats of at most
// 47 characters ("-" + 39 integer digits + "." + 6 decimals), ten separators
// and the line end.
inline constexpr std::size_t maxInputLogRowLength = 20 + 3 + 7 * 47 + 10 + 1;

// Writes the float as C's "%f" prints it widened to double: "-" for a negative
// sign (also for -0 and negatives that round to zero), six decimals rounded to
// nearest, "." as the decimal mark; "nan", "-nan", "inf", "-inf" for
// non-finite values. Returns the end of the text; `out` needs 47 chars.
char* formatInputFloat(char* out, float value);

// Writes one row (with its "\n") for a tick `elapsed` after the start with
// these inputs. Returns the end; `out` needs maxInputLogRowLength chars.
char* formatInputLogRow(char* out, ClockTicks elapsed, const ControllerInput& inputs);

// Appends one row to the recording text.
void appendInputLogRow(std::string& recording, ClockTicks elapsed, const ControllerInput& inputs);

// Whether two samples agree in every recorded field: the seven floats by
// ordered equality (+0 equals -0, NaN equals nothing) and flag bits 0-2.
bool sameRecordedInputs(const ControllerInput& a, const ControllerInput& b);

// The file name for a recording that stopped at `systemTime`: its decimal
// value followed by ".csv".
std::string inputLogFileName(ClockTicks systemTime);
