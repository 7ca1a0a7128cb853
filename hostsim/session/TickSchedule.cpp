// TickSchedule.cpp: see TickSchedule.h.
#include "session/TickSchedule.h"

#include "session/Playback.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace hostsim {

std::int64_t tickAt(double seconds, double rate) {
    // Decimal times are rarely exact in binary: 0.1 * 120 is a hair above 12,
    // and must still be tick 12, not 13.
    double exact = seconds * rate;
    double tick = std::ceil(exact - 1e-9 * std::max(1.0, exact));
    return tick < 0 ? 0 : static_cast<std::int64_t>(tick);
}

CommandSchedule::CommandSchedule(const std::vector<ScriptCommand>& commands, double rate) : commands_(commands) {
    due_.reserve(commands.size());
    placed_.resize(commands.size());
    // A recording played twice is read once and placed once.
    std::vector<std::pair<const std::vector<InputLogRow>*, std::shared_ptr<const PlacedRecording>>> placings;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        due_.push_back(tickAt(commands[i].time, rate));
        const auto& rows = commands[i].recording;
        if (commands[i].kind != ScriptCommand::Kind::play || !rows) continue;
        auto same = std::find_if(placings.begin(), placings.end(),
                                 [&rows](const auto& placing) { return placing.first == rows.get(); });
        if (same == placings.end()) {
            placings.emplace_back(rows.get(), std::make_shared<const PlacedRecording>(rows, rate));
            same = placings.end() - 1;
        }
        placed_[i] = same->second;
    }
    if (commands.empty()) return;
    if (commands.back().kind == ScriptCommand::Kind::end) {
        endTick_ = due_.back();
        return;
    }
    endTick_ = due_.back() + 1;
    // A recording played is a command whose effect lasts until its last row's
    // tick, unless a later `input` or `play` ends it first.
    using Kind = ScriptCommand::Kind;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!placed_[i]) continue;
        std::int64_t lasts = due_[i] + placed_[i]->lastTick() + 1;
        for (std::size_t j = i + 1; j < commands.size(); ++j) {
            if (commands[j].kind == Kind::input || commands[j].kind == Kind::play) {
                lasts = std::min(lasts, due_[j] + 1);
                break;
            }
        }
        endTick_ = std::max(endTick_, lasts);
    }
}

const ScriptCommand* CommandSchedule::nextDue(std::int64_t tick) {
    if (next_ == commands_.size() || due_[next_] > tick) return nullptr;
    return &commands_[next_++];
}

std::shared_ptr<const PlacedRecording> CommandSchedule::placedRecording(const ScriptCommand& command) const {
    const auto index = static_cast<std::size_t>(&command - commands_.data());
    return index < placed_.size() ? placed_[index] : nullptr;
}

TickClock::Clock::time_point TickClock::timeOf(std::int64_t tick) const {
    auto offset = std::chrono::duration<double>(static_cast<double>(tick) / rate_);
    return start_ + std::chrono::duration_cast<Clock::duration>(offset);
}

void TickClock::waitFor(std::int64_t tick) const {
    // Checked against the clock after every sleep: a sleep may end early (on
    // Windows the standard library rounds it down to whole milliseconds), and
    // a tick fired before its time is one a plugin's own timing can tell.
    const auto due = timeOf(tick);
    for (auto now = Clock::now(); now < due; now = Clock::now()) std::this_thread::sleep_for(due - now);
}

std::int64_t TickClock::dueNow(std::int64_t tick, Clock::time_point now) const {
    if (now < timeOf(tick + 1)) return tick;
    // From the time elapsed, then checked against timeOf itself, which the
    // rounding of either may put a tick off.
    auto latest = static_cast<std::int64_t>(std::chrono::duration<double>(now - start_).count() * rate_);
    while (latest > tick && timeOf(latest) > now) --latest;
    while (timeOf(latest + 1) <= now) ++latest;
    return std::max(latest, tick);
}

} // namespace hostsim
