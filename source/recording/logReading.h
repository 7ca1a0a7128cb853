// logReading.h: reading an input log back, on the C++ side, exactly as
// kinetrace-view reads it (tools/kinetrace_view/log.py): the same files are
// accepted, and a rejected one gets the same message, naming the first bad
// line. Also what a stretch without rows means to someone drawing it (the
// viewer's gap rule).
//
// The text is checked whole before a single row is handed out: a host that
// plays a recording back, or a window that plots one, never acts on half a
// file. The header, the columns and the time unit are the writer's
// (inputLog.h, clock.h).
#pragma once

#include "clock.h"
#include "ControllerInput.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One row as read.
struct InputLogRow {
    ClockTicks time = 0; // since the recording's start; never below 0 nor the previous row's
    // The seven axes (a value beyond a float's range reads as an infinity,
    // one too small for it as 0) and the flag bits of jump, boost and
    // handBrake (recordedFlagBits); no other bit is ever set.
    ControllerInput inputs;
};

// Why a log was rejected. `line` counts from 1 (the header); 0 when no line
// is to blame: the file could not be read at all.
struct InputLogFault {
    std::size_t line = 0;
    std::string message;
};

// "LOG:LINE: message", or "LOG: message" without a line: the words
// kinetrace-view prints for the same fault, with `logName` as LOG.
std::string inputLogFaultText(std::string_view logName, const InputLogFault& fault);

// A whole log, read: its rows in file order, or the first fault (and then no
// rows at all).
struct InputLogReading {
    std::vector<InputLogRow> rows;
    std::optional<InputLogFault> fault;

    bool ok() const { return !fault; }
};

// Reads a log's bytes. Lines end in CR LF or LF; the last may lack its line
// end. Never throws for anything in the text.
InputLogReading readInputLog(std::string_view text);

// Reads the file at `file`. A folder is "is a folder, not a log file", a file
// that cannot be opened or read "cannot read: REASON" (the system's words),
// both without a line.
InputLogReading readInputLogFile(const std::filesystem::path& file);

// The viewer's gap rule. A step between consecutive rows is a gap (the
// inputs were back at the reference snapshot, or no tick came) when it is
// more than gapFactor times the median step of the recording. With fewer
// than four rows no step can be; with all steps 0 none is.
inline constexpr int gapFactor = 3;

// One flag per step: element i tells whether the step from row i to row i+1
// is a gap. Exact for any times (no rounding of the median, no overflow).
std::vector<bool> inputLogGaps(std::span<const InputLogRow> rows);

// The median step between consecutive rows, in ClockTicks (the mean of the
// two middle steps for an even count); nothing below two rows.
std::optional<double> medianInputLogStep(std::span<const InputLogRow> rows);
