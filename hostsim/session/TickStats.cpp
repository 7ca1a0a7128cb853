// TickStats.cpp: see TickStats.h.
#include "session/TickStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostsim {

namespace {

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[160];
    // Formats into a 160-byte buffer; std::snprintf cuts longer text short and still ends it with
    // a null.
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The value at rank ceil(fraction * n) of the sorted values (nearest rank).
std::int64_t nearestRank(std::vector<std::int64_t>& values, double fraction) {
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    // Worked example: 4 values at 0.5 give rank 2, index 1; 1000 values at 0.999 give rank 999,
    // index 998. A rank of 0 is raised to 1, so the smallest value is picked.
    auto at = values.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(rank, 1) - 1);
    // nth_element reorders the vector it is given, which is why report passes a copy.
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace

std::string formatDuration(std::chrono::nanoseconds duration) {
    auto nanoseconds = static_cast<double>(duration.count());
    // Each bound sits where rounding would show 1000 in the smaller unit: 999.6 ns becomes "1.0
    // us" rather than "1000 ns", and the same holds for us to ms and ms to s.
    if (nanoseconds < 999.5) return format("%.0f ns", nanoseconds);
    if (nanoseconds < 999'950.0) return format("%.1f us", nanoseconds / 1e3);
    if (nanoseconds < 999'995'000.0) return format("%.2f ms", nanoseconds / 1e6);
    return format("%.2f s", nanoseconds / 1e9);
}

void TickStats::add(std::int64_t tick, std::chrono::nanoseconds duration, bool savedRecording,
                    std::chrono::nanoseconds doneAfterDue) {
    std::int64_t nanoseconds = duration.count();
    // A saving tick only counts toward its own total and max; it stays out of the median, the
    // percentile, the max tick and the latest finish.
    if (savedRecording) {
        ++stoppingTicks_;
        stoppingMaxNanoseconds_ = std::max(stoppingMaxNanoseconds_, nanoseconds);
        return;
    }
    tickNanoseconds_.push_back(nanoseconds);
    latestDoneNanoseconds_ = std::max(latestDoneNanoseconds_, doneAfterDue.count());
    // The strict comparison keeps the earliest tick among equal maxima; starting from -1 lets even
    // a 0 ns first tick set maxTick_.
    if (nanoseconds > maxNanoseconds_) {
        maxNanoseconds_ = nanoseconds;
        maxTick_ = tick;
    }
}

std::vector<std::string> TickStats::report(std::uint64_t peakMemoryBytes) const {
    using std::chrono::nanoseconds;
    std::vector<std::int64_t> sorted = tickNanoseconds_;
    std::int64_t median = sorted.empty() ? 0 : nearestRank(sorted, 0.5);
    std::int64_t high = sorted.empty() ? 0 : nearestRank(sorted, 0.999);
    // Turns the -1 start into 0 when no tick was added.
    std::int64_t max = std::max<std::int64_t>(maxNanoseconds_, 0);
    // The max tick is shown in seconds: tick 240 at rate 120 prints 2.000 s.
    return {
        format("zandrel-host: plugin time per tick: %llu ticks, median %s, 99.9th percentile %s, "
               "max %s at %.3f s",
               static_cast<unsigned long long>(tickNanoseconds_.size()), formatDuration(nanoseconds(median)).c_str(),
               formatDuration(nanoseconds(high)).c_str(), formatDuration(nanoseconds(max)).c_str(),
               static_cast<double>(maxTick_) / rate_),
        format("zandrel-host: stopping ticks: %lld, max %s", static_cast<long long>(stoppingTicks_),
               formatDuration(nanoseconds(stoppingMaxNanoseconds_)).c_str()),
        format("zandrel-host: dropped ticks: %lld, latest tick done %s after it was due",
               static_cast<long long>(droppedTicks_), formatDuration(nanoseconds(latestDoneNanoseconds_)).c_str()),
        format("zandrel-host: peak memory: %.0f MiB", static_cast<double>(peakMemoryBytes) / (1024.0 * 1024.0)),
    };
}

} // namespace hostsim
