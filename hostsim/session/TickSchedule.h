// TickSchedule.h: when things happen in a session. Tick k fires at k / rate
// seconds after the start; a script command due at some time is applied just
// before the first tick at or after it.
//
// CommandSchedule hands out a script's commands as their ticks come up;
// TickClock paces ticks on the real clock, for the script session and the
// window's live host alike. A host loop is:
//   for each tick: clock.waitFor(tick) (the window: wait until timeOf(tick),
//                  then resumeIfStalled(tick)); apply every
//                  schedule.nextDue(tick); fire the tick event.
#pragma once

#include "session/Script.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostsim {

// The tick before which a command due at `seconds` is applied: the first tick
// at or after that time.
std::int64_t tickAt(double seconds, double rate);

class CommandSchedule {
public:
    // The commands stay the caller's and must outlive the schedule.
    CommandSchedule(const std::vector<ScriptCommand>& commands, double rate);

    // The tick at which the session ends: the tick an `end` command is due,
    // else the one after the last command's (so that its effect is seen by
    // one tick), or after the last row's tick of a recording still playing
    // then. 0 for no commands.
    std::int64_t endTick() const { return endTick_; }

    // The next command due at or before `tick`, taken off the schedule; null
    // when none is.
    const ScriptCommand* nextDue(std::int64_t tick);

private:
    const std::vector<ScriptCommand>& commands_;
    std::vector<std::int64_t> due_;
    std::size_t next_ = 0;
    std::int64_t endTick_ = 0;
};

// Ticks at a fixed rate on the steady clock, counted from start(), so that a
// late tick never pushes the later ones back.
class TickClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit TickClock(double rate) : rate_(rate) {}

    void start() { start_ = Clock::now(); }
    // When tick `tick` is due.
    Clock::time_point timeOf(std::int64_t tick) const;
    // Sleeps until tick `tick` is due, never less; at once if it is already.
    void waitFor(std::int64_t tick) const;
    // When tick `tick` is due more than `longest` ago (a slow tick, a machine
    // paused), it is due now and the later ones follow at the rate from here,
    // instead of firing the missed ones in a burst: a live host's plugin
    // would see a burst as a person's inputs sampled all at once.
    void resumeIfStalled(std::int64_t tick, Clock::duration longest);
    double rate() const { return rate_; }

private:
    double rate_;
    Clock::time_point start_{};
};

} // namespace hostsim
