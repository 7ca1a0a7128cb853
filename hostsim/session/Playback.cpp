// Playback.cpp: see Playback.h.
#include "session/Playback.h"

#include "logColumns.h"
#include "logTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hostsim {

std::int64_t nearestPlaybackTick(ClockTicks time, double rate) {
    // In long double: a row's time times the rate is exact for any recording
    // shorter than a few thousand years at any integral rate, so a time that
    // lies exactly halfway between two ticks is seen as such.
    const long double ticks =
        static_cast<long double>(time) * static_cast<long double>(rate) / static_cast<long double>(clockTicksPerSecond);
    const long double nearest = std::floor(ticks + 0.5L);
    constexpr long double largest = 9.0e18L;
    return static_cast<std::int64_t>(std::min(nearest, largest));
}

std::vector<std::int64_t> playbackTicks(std::span<const InputLogRow> rows, double rate) {
    // By the rows' places on the time axis, so that a recording whose clock
    // went back plays as every reader shows it.
    const InputLogTimeline timeline = placeInputLog(rows);
    const PlacedTicks origin = std::min<PlacedTicks>(0, timeline.start());
    constexpr PlacedTicks latest = std::numeric_limits<ClockTicks>::max();
    std::vector<std::int64_t> ticks;
    ticks.reserve(rows.size());
    for (PlacedTicks placed : timeline.placed) {
        ticks.push_back(nearestPlaybackTick(static_cast<ClockTicks>(std::min(placed - origin, latest)), rate));
    }
    return ticks;
}

ControllerInput withRecordedInputs(const ControllerInput& base, const InputLogRow& row) {
    ControllerInput inputs = base;
    for (const auto& axis : inputAxes) inputs.*axis.member = row.inputs.*axis.member;
    inputs.flags = (base.flags & ~recordedFlagBits) | (row.inputs.flags & recordedFlagBits);
    return inputs;
}

PlacedRecording::PlacedRecording(std::shared_ptr<const std::vector<InputLogRow>> rows, double rate)
    : rows_(std::move(rows)), rowTicks_(playbackTicks(*rows_, rate)) {}

std::optional<std::size_t> PlacedRecording::rowOn(std::int64_t tick) const {
    auto after = std::upper_bound(rowTicks_.begin(), rowTicks_.end(), tick);
    if (after == rowTicks_.begin() || after[-1] != tick) return std::nullopt;
    return static_cast<std::size_t>(after - rowTicks_.begin()) - 1;
}

Playback::Playback(std::shared_ptr<const PlacedRecording> recording, const ControllerInput& base)
    : recording_(std::move(recording)), base_(base) {}

Playback::Playback(std::shared_ptr<const std::vector<InputLogRow>> rows, double rate, const ControllerInput& base)
    : Playback(std::make_shared<const PlacedRecording>(std::move(rows), rate), base) {}

ControllerInput Playback::inputsOn(std::int64_t tick) const {
    auto row = rowOn(tick);
    return row ? withRecordedInputs(base_, recording_->rows()[*row]) : base_;
}

} // namespace hostsim
