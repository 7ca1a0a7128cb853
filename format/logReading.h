// logReading.h: reading an input log back, by the rules every reader follows
// (docs/format.md, "Reading"): the same files are accepted as by
// kinetrace-view, and a damaged one gets the same message, naming the first
// bad line.
//
// A damaged log keeps the rows before its first bad line, beside the fault:
// a viewer shows what the file holds. Whoever must not act on half a file
// (the host's `play`) refuses any reading with a fault.
#pragma once

#include "logColumns.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One row as read.
struct InputLogRow {
    ClockTicks time = 0; // as the file has it: any value, in any order (see logTimeline.h)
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

// A log, read: its rows in file order up to the first bad line, and the fault
// of that line, if any.
struct InputLogReading {
    std::vector<InputLogRow> rows;
    std::optional<InputLogFault> fault;

    bool ok() const { return !fault; }
};

// Reads a log piece by piece, as its bytes come: a line longer than any row
// is a fault as soon as that much of it has come, without the rest.
class InputLogReader {
public:
    // Room for this many rows, ahead.
    void reserve(std::size_t rows) { reading_.rows.reserve(rows); }
    // The next bytes of the log. False once a fault has ended the reading:
    // nothing more is read.
    bool feed(std::string_view bytes);
    // The end of the log: the reading, and the reader ready for another.
    InputLogReading finish();

private:
    [[noreturn]] void tooLong() const;
    void readRow(std::string_view line);

    InputLogReading reading_;
    std::string pending_; // the start of a line whose end has not come
    std::size_t line_ = 2; // the number of the next row's line
    bool headerRead_ = false;
};

// Reads a log's bytes. Lines end in CR LF or LF; the last may lack its line
// end. Never throws for anything in the text.
InputLogReading readInputLog(std::string_view text);

// Reads the file at `file`. A folder is "is a folder, not a log file", a file
// that cannot be opened or read "cannot read: REASON" (the system's words),
// both without a line.
InputLogReading readInputLogFile(const std::filesystem::path& file);
