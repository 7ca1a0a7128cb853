// logTimeline.cpp: see logTimeline.h.
#include "logTimeline.h"

#include <algorithm>

namespace {

// The sum of the two middle values (the middle one twice for an odd count).
PlacedTicks twiceMedianOf(std::vector<PlacedTicks> steps) {
    const std::size_t n = steps.size();
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    const PlacedTicks upper = *middle;
    return n % 2 == 1 ? 2 * upper : upper + *std::max_element(steps.begin(), middle);
}

} // namespace

InputLogTimeline placeInputLog(std::span<const InputLogRow> rows) {
    InputLogTimeline timeline;
    const std::size_t steps = rows.empty() ? 0 : rows.size() - 1;
    timeline.gapAfter.assign(steps, false);
    timeline.backAfter.assign(steps, false);
    if (rows.empty()) return timeline;

    std::vector<PlacedTicks> forward;
    forward.reserve(steps);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].time >= rows[i - 1].time) forward.push_back(PlacedTicks{rows[i].time} - rows[i - 1].time);
    }
    if (!forward.empty()) timeline.twiceMedian = twiceMedianOf(std::move(forward));
    const PlacedTicks back = timeline.twiceHold() / 2; // S: a step back counts as one median step

    timeline.placed.reserve(rows.size());
    timeline.placed.push_back(rows[0].time);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const bool wentBack = rows[i].time < rows[i - 1].time;
        timeline.backAfter[i - 1] = wentBack;
        const PlacedTicks step = wentBack ? back : PlacedTicks{rows[i].time} - rows[i - 1].time;
        timeline.placed.push_back(timeline.placed.back() + step);
        // A gap is longer than three median steps and than 100 ms; a clock
        // set back is a break of its own, never a gap.
        if (timeline.twiceMedian && !wentBack) {
            timeline.gapAfter[i - 1] = 2 * step > 3 * *timeline.twiceMedian && step > shortestInputLogGap;
        }
    }
    return timeline;
}

RowInForce InputLogTimeline::rowAt(PlacedTicks x) const {
    if (placed.empty()) return {RowInForce::Kind::none};
    if (x < placed.front()) return {RowInForce::Kind::before};
    // The last row at or before x: of rows at one place, the later.
    const auto after = std::upper_bound(placed.begin(), placed.end(), x);
    const auto i = static_cast<std::size_t>(after - placed.begin()) - 1;
    const bool held = 2 * (x - placed[i]) <= twiceHold();
    if (i + 1 == placed.size()) return held ? RowInForce::at(i) : RowInForce{RowInForce::Kind::after};
    if (gapAfter[i] && !held) return {RowInForce::Kind::none};
    return RowInForce::at(i);
}
