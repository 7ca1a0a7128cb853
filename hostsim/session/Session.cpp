// Session.cpp: playing a session script through the loader (see Session.h):
// the session's order of events and its interruption. The pieces are the
// SessionHost (world, plugin, commands), the TickSchedule (when) and the
// Reporter and FileSummary (what the user is told).
#include "session/Session.h"

#include "loader/ModuleCall.h"
#include "session/FileSummary.h"
#include "process/InterruptWatch.h"
#include "process/Reporter.h"
#include "session/SessionHost.h"
#include "process/SessionPlatform.h"
#include "session/TickSchedule.h"
#include "session/TickStats.h"

#include "logColumns.h"

#include "pluginsdk/HostWorld.h"

#if defined(KINETRACE_PICTURES)
#  include "page/SettingsPicture.h"
#endif

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace hostsim {

namespace {

bool drawPicture(SessionHost& host, Reporter& reporter, const std::filesystem::path& picture) {
#if defined(KINETRACE_PICTURES)
    auto* page = host.plugin()->settingsWindow();
    if (page == nullptr) {
        reporter.note("zandrel-host: the module has no settings page to draw");
        return false;
    }
    try {
        renderSettingsPicture(*page, picture);
    } catch (const std::exception& error) {
        reporter.note(std::string("zandrel-host: cannot draw the settings page: ") + error.what());
        return false;
    }
    reporter.note("zandrel-host: drew the settings page into " + displayPath(picture));
    return true;
#else
    (void)host;
    (void)picture;
    reporter.note("zandrel-host: --settings-png is not available in this build");
    return false;
#endif
}

int play(SessionHost& host, Reporter& reporter, const Script& script, const SessionSetup& setup, TickStats& stats) {
    // The recordings a script plays are read already; here they are placed
    // on ticks, all before the clock starts.
    host.playScript(script.commands);
    const std::int64_t endTick = host.scriptEndTick();

    char timing[64];
    std::snprintf(timing, sizeof timing, " at %g Hz, %.3f s", setup.rate, static_cast<double>(endTick) / setup.rate);
    reporter.note("zandrel-host: playing " + (setup.scriptName == "-" ? "standard input" : setup.scriptName) + ": " +
                  plural(static_cast<std::size_t>(endTick), "tick") + timing);

    InterruptWatch interrupt;
    TickClock clock(setup.rate);
    clock.start();
    for (std::int64_t next = 0;; ++next) {
        const std::int64_t tick = clock.next(next);
        if (interrupt.interrupted()) {
            reporter.note("zandrel-host: interrupted at " + std::to_string(tick) + " of " +
                          plural(static_cast<std::size_t>(endTick), "tick"));
            return exitInterrupted;
        }
        // The session's ticks end at endTick: those after it were never to come.
        if (setup.stats) stats.dropped(std::min(tick, endTick) - next);
        SessionHost::FireCost cost;
        const SessionHost::Step step = host.step(tick, nullptr, &cost);
        if (step.stopped) return exitFailure;
        if (!step.fired) break;
        if (setup.stats) stats.add(tick, cost.time, cost.savedRecording, TickClock::Clock::now() - clock.timeOf(tick));
        next = tick;
        reporter.progress(tick + 1, endTick, setup.rate,
                          !host.plugin()            ? "module unloaded"
                          : host.world().inReplay() ? "in replay"
                                                    : "");
    }
    if (host.typingUnfinished()) {
        reporter.note(
            scriptMessage(setup.scriptName, host.typingLine(), "the session ended before the typing was done"));
    }
    return exitSuccess;
}

} // namespace

int playSession(const Script& script, const SessionSetup& setup) {
    Reporter reporter(setup.progress);
    SessionHost host(setup.module, setup.dataFolder, setup.scriptName, setup.rate, reporter);
    const FileSummary summary(setup.dataFolder / inputLogFolderName);
    if (!host.load()) return exitFailure;
    reporter.note("zandrel-host: loaded " + host.pluginTitle() + " from " + displayPath(setup.module));
    if (setup.settingsPicture && !drawPicture(host, reporter, *setup.settingsPicture)) {
        host.unload();
        return exitFailure;
    }
    TickStats stats(setup.rate);
    int status = exitFailure;
    try {
        status = play(host, reporter, script, setup, stats);
    } catch (const ModuleFailure& failure) {
        // A plugin call threw (its text copied already): the session ends
        // here, and the module is unloaded as ever.
        reporter.note(std::string("zandrel-host: ") + failure.what());
    }
    host.unload();
    summary.report(reporter);
    if (status == exitSuccess && host.unloadFailed()) status = exitFailure;
    if (setup.stats) {
        for (const std::string& line : stats.report(peakMemoryBytes())) reporter.note(line);
    }
    return status;
}

} // namespace hostsim
