// inputLog.h: the writer's side of the input log's text: rows as the plugin
// writes them, and a recording's text in memory. What the writer and the
// readers agree on (the header, the columns) is in logColumns.h.
//
// A recording is kept in memory as the very bytes of its file: the header
// line, then one row per recorded tick (RecordingText below), every line
// ended by CR LF. The stop then writes the blocks as they are, and saving
// costs what writing the same bytes costs: converting "\n" to CR LF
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
// million rows), and the memory held stays within the text plus two blocks.
// A row may run on from the end of one block into the next; the text is the
// blocks' contents in order.
//
// No tick pays for a block's memory all at once either. The first write to
// each page of fresh memory costs the system a fault (about 1.5 us a page on
// a virtual machine, 0.4 ms for a block's 256 pages), so the block the text
// enters next is allocated once the last one is half full and its pages are
// touched one per tick by prepareAhead, long before a row needs them.
// Emptying the text keeps its blocks; giveBackPiece hands their pages back to
// the system a piece per idle tick and frees a block once its pages are gone:
// a written block given back whole costs about 0.1 ms, hundreds at once, in
// the stopping tick, would add a third to the save.
class RecordingText {
public:
    // About 1 MiB: large enough that a new block is needed only every
    // ~13,000 rows and the list of blocks stays short, small enough that the
    // block kept for the next recording is a modest amount to hold while
    // idle. 64 bytes short of it, so that a block and the allocator's own
    // header take exactly 256 pages: a whole 1 MiB took 257 (glibc maps
    // blocks this large on their own), 3 MiB over 756 blocks.
    static constexpr std::size_t blockSize = 1024 * 1024 - 64;
    // The smallest page of the systems the module runs on: touching one byte
    // every this many bytes touches every page.
    static constexpr std::size_t touchStride = 4096;
    // Touches per tick: one. Most first touches cost the system a few
    // microseconds, but on a virtual machine some are paid to the machine
    // underneath as well, up to a quarter of a millisecond each, and four in
    // one tick made ticks of up to 0.96 ms. A block is ready in 258 ticks,
    // while the half block left when its preparation starts lasts at least
    // 1,440 rows of the longest kind.
    static constexpr std::size_t touchesPerTick = 1;
    // Bytes of a spare block handed back per idle tick: 32 pages of 4 KiB,
    // tens of microseconds (handing back 64 at once took up to 0.72 ms on a
    // virtual machine); a block goes back over 8 ticks.
    static constexpr std::size_t givenBackPerTick = 128 * 1024;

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

    // A tick's share of getting the block the text enters next ready: the
    // first block while the text is empty (kept for the next recording),
    // else the one after the last once that is half full. Allocates it if
    // need be, and touches up to touchesPerTick of its pages.
    void prepareAhead();
    // Whether that block is held and all its pages touched.
    bool nextBlockReady() const;
    // An idle tick's share of giving back the blocks the text no longer
    // needs (all but the text's, and one more: the next one): hands the
    // system up to givenBackPerTick bytes of the last spare block's pages,
    // and frees the block once none are left. Returns whether there was a
    // spare block to work on.
    bool giveBackPiece();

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
    // Touches done on the block at index inUse_, the next one.
    std::size_t touched_ = 0;
    // Bytes of the last block's whole pages given back so far.
    std::size_t givenBack_ = 0;
};
