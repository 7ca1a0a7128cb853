// TickStats.h: what a plugin costs the host's frame, as `zandrel-host --stats`
// reports it after the session. The host times each fire of the tick event,
// which is all of every plugin's work for that tick, and tells apart the ticks
// on which a recording was saved: a player feels the worst frame, and the save
// is the one tick that is meant to be long.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

// A duration in the unit that suits it, a number and "ns", "us", "ms" or "s":
// "152 ns", "3.4 us", "1.25 ms", "2.50 s".
std::string formatDuration(std::chrono::nanoseconds duration);

class TickStats {
public:
    // Ticks are `1 / rate` seconds apart, tick 0 at session time 0.
    explicit TickStats(double rate) : rate_(rate) {}

    // One fire of the tick event: its tick, how long it took, whether a
    // recording was saved during it, and how long after the tick was due the
    // fire was over (the most a row the plugin timed in it can be late by).
    void add(std::int64_t tick, std::chrono::nanoseconds duration, bool savedRecording,
             std::chrono::nanoseconds doneAfterDue = {});
    // Ticks dropped because the host was held up past them (see TickClock).
    void dropped(std::int64_t ticks) { droppedTicks_ += ticks; }

    // The report, one line each:
    //   zandrel-host: plugin time per tick: N ticks, median T, 99.9th percentile T, max T at S s
    //   zandrel-host: stopping ticks: N, max T
    //   zandrel-host: dropped ticks: N, latest tick done T after it was due
    //   zandrel-host: peak memory: N MiB
    // The first covers every tick but the stopping ones, and so does the
    // third's latest: a stopping tick is meant to be long.
    std::vector<std::string> report(std::uint64_t peakMemoryBytes) const;

private:
    double rate_;
    std::vector<std::int64_t> tickNanoseconds_; // all but the stopping ticks
    std::int64_t maxTick_ = 0;
    std::int64_t maxNanoseconds_ = -1;
    std::int64_t stoppingTicks_ = 0;
    std::int64_t stoppingMaxNanoseconds_ = 0;
    std::int64_t droppedTicks_ = 0;
    std::int64_t latestDoneNanoseconds_ = 0;
};

} // namespace hostsim
