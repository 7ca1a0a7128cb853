// Playback.h: playing a recording back into the player's controls, tick by
// tick: the rule the script's `play` and the window's Play follow.
//
// On the tick nearest each row's place on the time axis (logTimeline.h: a
// clock set back during the recording is one median step), counted from
// playback's first tick (tick 0) at 0 on that axis, or at the first row when
// it lies before 0, the controls take that row's seven axes and three flags;
// on every other tick they are the controls in force when playback began (the base),
// and after the last row they stay at those. A recording started from the
// base therefore plays back as its rows: where it has no row, its inputs were
// at its reference snapshot, which is the base.
//
// Pure: the caller counts the ticks and sets the controls it is given.
#pragma once

#include "ControllerInput.h"
#include "logReading.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hostsim {

// The tick, counted from playback's first (0), nearest to `time` after the
// start at `rate` ticks per second (1 to 10000); halfway goes to the later
// tick. `time` is at least 0.
std::int64_t nearestPlaybackTick(ClockTicks time, double rate);

// The tick each row falls on (nearestPlaybackTick of its place, counted from
// 0 on the time axis, or from the first row when it lies before), never
// decreasing.
std::vector<std::int64_t> playbackTicks(std::span<const InputLogRow> rows, double rate);

// `base` with a row's seven axes and its three flags; the game's other flag
// bits stay as they are in `base`.
ControllerInput withRecordedInputs(const ControllerInput& base, const InputLogRow& row);

// A recording's rows placed on the ticks of a rate: the work of a playback
// that grows with the recording, done once and before the clock starts, so
// that a long recording never holds up the tick its playback begins on.
class PlacedRecording {
public:
    // The rows are shared, not copied: a script keeps one reading of a file
    // however often it plays it. They are in file order, as read: placed
    // on the time axis, not sorted by their own times.
    PlacedRecording(std::shared_ptr<const std::vector<InputLogRow>> rows, double rate);

    // The row whose values the controls take on `tick`: the last of the rows
    // nearest to it (rows closer together than a tick share one, and the
    // later one wins); nothing on a tick no row falls on.
    std::optional<std::size_t> rowOn(std::int64_t tick) const;

    // The last row's tick; -1 for no rows.
    std::int64_t lastTick() const { return rowTicks_.empty() ? -1 : rowTicks_.back(); }

    const std::vector<InputLogRow>& rows() const { return *rows_; }

private:
    std::shared_ptr<const std::vector<InputLogRow>> rows_;
    std::vector<std::int64_t> rowTicks_; // nearestPlaybackTick of each row, never decreasing
};

class Playback {
public:
    Playback(std::shared_ptr<const PlacedRecording> recording, const ControllerInput& base);
    // Places the rows first: for a recording played once.
    Playback(std::shared_ptr<const std::vector<InputLogRow>> rows, double rate, const ControllerInput& base);

    std::optional<std::size_t> rowOn(std::int64_t tick) const { return recording_->rowOn(tick); }

    // The controls on `tick`: the row's over the base, or the base.
    ControllerInput inputsOn(std::int64_t tick) const;

    // Whether `tick` comes after the last row's tick: from there on the
    // controls are the base for good (also right away for no rows).
    bool finishedBy(std::int64_t tick) const { return tick > recording_->lastTick(); }

    // The last row's tick; -1 for no rows.
    std::int64_t lastTick() const { return recording_->lastTick(); }

    const ControllerInput& base() const { return base_; }

private:
    std::shared_ptr<const PlacedRecording> recording_;
    ControllerInput base_;
};

} // namespace hostsim
