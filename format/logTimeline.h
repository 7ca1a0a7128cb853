// logTimeline.h: where a log's rows lie on the time axis, and which row is in
// force at a moment: the rules every reader draws, plays and counts by
// (docs/format.md, "Placement on the time axis", "Gaps", "The row in force").
//
// A row's own time is what the file says; its placed time is where every
// chart, controller and playback puts it. They differ only after a clock
// that was set back during the recording: such a step is a clock-back break,
// and the rows after it keep their distances from one median step after the
// row before it.
#pragma once

#include "logReading.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Ticks on the placed axis. Wider than ClockTicks: a clock set back again and
// again carries the places of later rows past 64 bits, and twice a step
// between two 64-bit times needs 66. Exact throughout: no rule rounds.
using PlacedTicks = __int128;

// The shortest step that can be a gap whatever the median: 100 ms. A game
// that hitches for a few frames still wrote a row on every tick it had.
inline constexpr PlacedTicks shortestInputLogGap = clockTicksPerSecond / 10;

// The row in force at a moment: a row, or why there is none.
struct RowInForce {
    enum class Kind { row, none, before, after };
    Kind kind = Kind::none;
    std::size_t row = 0; // with Kind::row

    static RowInForce at(std::size_t row) { return {Kind::row, row}; }
    std::optional<std::size_t> index() const {
        return kind == Kind::row ? std::optional<std::size_t>(row) : std::nullopt;
    }
    bool operator==(const RowInForce&) const = default;
};

struct InputLogTimeline {
    std::vector<PlacedTicks> placed; // one per row, never decreasing
    // M2: twice the median of the forward steps (the sum of the two middle
    // ones); nothing without a forward step.
    std::optional<PlacedTicks> twiceMedian;
    std::vector<bool> gapAfter; // one per step from row i to row i + 1
    std::vector<bool> backAfter; // the same steps: where the clock went back

    // The hold, H = M2 / 2 (0 without a median), doubled to stay whole.
    PlacedTicks twiceHold() const { return twiceMedian.value_or(0); }

    // The row in force at `x` on the placed axis.
    RowInForce rowAt(PlacedTicks x) const;

    // The first row's place and the last one's, or 0 and 0 for no rows.
    PlacedTicks start() const { return placed.empty() ? 0 : placed.front(); }
    PlacedTicks end() const { return placed.empty() ? 0 : placed.back(); }
};

// Places the rows, in file order, on the time axis.
InputLogTimeline placeInputLog(std::span<const InputLogRow> rows);

// Placed ticks as seconds, for drawing.
inline double placedSeconds(PlacedTicks ticks) {
    return static_cast<double>(ticks) / static_cast<double>(clockTicksPerSecond);
}
