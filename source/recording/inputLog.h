// inputLog.h: the writer's side of the input log's text: rows as the plugin
// writes them, and a recording's text in memory. What the writer and the
// readers agree on (the header, the columns) is in logColumns.h.
//
// A recording is kept in memory as the very bytes of its file: the header
// line, then one row per recorded tick (RecordingText below), every line
// ended by CR LF. The stop then writes the blocks as they are, and saving
// costs what one write() of the same bytes costs: converting "\n" to CR LF
// at the stop, through a buffer, added a quarter to two fifths to the stopping
// tick. Rows are built here without printf or streams, so they never depend
// on the process's locale and cost no allocation of their own.
#pragma once

#include "clock.h"
#include "logColumns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The line end of every line, in memory as on disk.
inline constexpr std::string_view inputLogLineEnd = "\r\n";

// The longest row with its line end (logColumns.h).
inline constexpr std::size_t maxInputLogRowLength = longestInputLogRow + inputLogLineEnd.size();

// Writes the float as C's "%f" prints it widened to double: "-" for a negative
// sign (also for -0 and negatives that round to zero), six decimals rounded to
// nearest, "." as the decimal mark; "nan", "-nan", "inf", "-inf" for
// non-finite values. Returns the end of the text; `out` needs 47 chars.
char* formatInputFloat(char* out, float value);

// Writes one row (with its CR LF) for a tick `elapsed` after the start with
// these inputs. Returns the end; `out` needs maxInputLogRowLength chars.
char* formatInputLogRow(char* out, ClockTicks elapsed, const ControllerInput& inputs);

// Whether two samples agree in every recorded field: the seven floats by
// ordered equality (+0 equals -0, NaN equals nothing) and flag bits 0-2.
bool sameRecordedInputs(const ControllerInput& a, const ControllerInput& b);

// The file name for a recording that stopped at `systemTime`: its decimal
// value followed by ".csv".
std::string inputLogFileName(ClockTicks systemTime);

// The text of one recording, held in memory from the start to the stop.
//
// It grows in blocks of a fixed size that never move: appending a row never
// copies the rows before it, so no tick of a long recording pays for its
// length (one string doubling its storage stalled a tick for 25 ms at a
// million rows), and the memory held stays within the text plus one block.
// A row may run on from the end of one block into the next; the text is the
// blocks' contents in order.
//
// Emptying the text keeps its blocks; they are given back one at a time by
// releaseSpareBlock, which the plugin calls on its idle ticks. Giving back a
// block whose pages were written costs the system about 0.1 ms: hundreds at
// once, in the stopping tick, would add a third to the save.
class RecordingText {
public:
    // About 1 MiB: large enough that a new block is needed only every
    // ~13,000 rows and the list of blocks stays short, small enough that the
    // block kept for the next recording is a modest amount to hold while
    // idle. 64 bytes short of it, so that a block and the allocator's own
    // header take exactly 256 pages: a whole 1 MiB took 257 (glibc maps
    // blocks this large on their own), 3 MiB over 756 blocks.
    static constexpr std::size_t blockSize = 1024 * 1024 - 64;

    RecordingText() = default;
    RecordingText(const RecordingText&) = delete;
    RecordingText& operator=(const RecordingText&) = delete;

    // Starts the text of a new recording: the header line and its CR LF,
    // in place of whatever the text held.
    void begin();
    // Appends one row for a tick `elapsed` after the start (formatInputLogRow).
    void appendRow(ClockTicks elapsed, const ControllerInput& inputs);
    // Appends text as it is.
    void append(std::string_view text);
    // Empties the text. Its blocks stay until given back, and serve the
    // next recording until then.
    void clear();
    // Gives back one block that holds no text, unless it is the only block:
    // one is kept for the next recording. Returns whether it gave one back.
    bool releaseSpareBlock();

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The text in order, one piece per block in use.
    std::vector<std::string_view> pieces() const;
    // Bytes of block storage held, in use or not.
    std::size_t reservedBytes() const { return blocks_.size() * blockSize; }

private:
    // The first `inUse_` blocks hold the text: all of them full but the
    // last, which holds `lastUsed_` bytes. The blocks after them are spare.
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t inUse_ = 0;
    std::size_t lastUsed_ = 0;
};
