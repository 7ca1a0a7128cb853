// TickSchedule.h: when things happen in a session. Tick k fires at k / rate
// seconds after the start; a script command due at some time is applied just
// before the first tick at or after it.
//
// CommandSchedule hands out a script's commands as their ticks come up;
// TickClock paces ticks on the real clock, for the script session and the
// window's live host alike. A host loop is:
//   tick = 0; forever: wait until timeOf(tick); tick = clock.dueNow(tick);
//                      SessionHost::step(tick); ++tick.
#pragma once

#include "session/Playback.h"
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

    // The recording a `play` command (one of this schedule's) plays, its rows
    // placed on ticks when the schedule was made; null for other commands.
    std::shared_ptr<const PlacedRecording> placedRecording(const ScriptCommand& command) const;

private:
    const std::vector<ScriptCommand>& commands_;
    std::vector<std::int64_t> due_;
    std::vector<std::shared_ptr<const PlacedRecording>> placed_; // by command, for `play`
    std::size_t next_ = 0;
    std::int64_t endTick_ = 0;
};

// Ticks at a fixed rate on the steady clock, counted from start(), so that a
// late tick never pushes the later ones back.
//
// A tick is fired within its own period or not at all. When the host was
// held up (a slow tick, a busy machine, a paused process) past the time of
// the next tick, the ticks it missed are dropped, as a game drops the frames
// it could not draw, and the latest tick due is fired at once: never the
// missed ones in a burst, which a plugin would see as inputs sampled all at
// once and time it by, and never a schedule pushed back, which would move
// every later command and row.
class TickClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit TickClock(double rate) : rate_(rate) {}

    void start() { start_ = Clock::now(); }
    void start(Clock::time_point at) { start_ = at; }
    // When tick `tick` is due.
    Clock::time_point timeOf(std::int64_t tick) const;
    // Sleeps until tick `tick` is due, never less; at once if it is already.
    void waitFor(std::int64_t tick) const;
    // The tick to fire at `now`, `tick` being the next one not fired yet and
    // due by `now`: `tick` itself while its period lasts, else the latest
    // tick due (those in between are dropped).
    std::int64_t dueNow(std::int64_t tick, Clock::time_point now) const;
    // waitFor(tick), then dueNow(tick) at the time it returns.
    std::int64_t next(std::int64_t tick) const {
        waitFor(tick);
        return dueNow(tick, Clock::now());
    }
    double rate() const { return rate_; }

private:
    double rate_;
    Clock::time_point start_{};
};

} // namespace hostsim
