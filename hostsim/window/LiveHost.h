// LiveHost.h: a plugin played live, for the host window. The world and the
// loaded plugin live here; the viewport tick fires at a fixed rate from the
// real clock on a thread of its own, so that ticks keep time whatever the
// display's frame rate, and a slow tick (saving a long recording) never
// freezes the window.
//
// The plugin's contract is that the host calls it one call at a time. Here
// every call into the plugin, and every use of the world it reads, happens
// under one lock (pluginLock_): the ticks, loading and unloading, setting
// changes with their callbacks, and the window's attachGuiContext and
// drawSettings (through withSettingsPage, inside the window's frame). A
// plugin may write to the console from any of those calls, and the console
// takes the status lock: so while the host calls into the plugin it holds no
// lock of its own but the plugin lock.
//
// The window never touches the world directly. It hands over what the person
// does (keys held, the controls, requests such as Load or Replay), which the
// tick thread applies just before the next tick, and reads back a status
// snapshot and the console lines.
//
// The world, the plugin, the script's commands, the tick itself and the
// playback are a SessionHost's, as in the script host (SessionHost::step);
// the ticks are paced by the same TickClock. The plugin's console lines and
// the host's own words go to a Reporter (standard output and standard error)
// and to the window.
//
// With a script, the tick thread also plays it: the script's inputs join the
// person's (on each axis the one pushed further wins), its keys are down
// beside the person's, and its `type` commands are handed to the window,
// which types them into the real page.
//
// The window's Play is the script's `play` (Playback.h): from the next tick
// the controls are the recording's, the person's axes set aside (their keys
// still count), until the last row has been played or Stop; then the
// person's controls take over again.
#pragma once

#include "process/Reporter.h"
#include "session/Playback.h"
#include "session/Script.h"
#include "session/SessionHost.h"
#include "session/TickSchedule.h"

#include "ControllerInput.h"
#include "pluginsdk/HostWorld.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

struct LiveSetup {
    std::filesystem::path module;
    std::filesystem::path dataFolder; // absolute; exists
    double rate = 120.0; // ticks per second
    const Script* script = nullptr; // played from the first tick, if any
    std::string scriptName; // as shown in `SCRIPT:LINE: message`
};

// The plugin lock: a mutex whose holder others may wait for a bounded time
// (the window's frame, for a tick in progress). A condition variable with a
// timeout rather than std::timed_mutex, whose timed wait ThreadSanitizer
// does not follow in this toolchain and so reports races that are none.
class PluginLock {
public:
    void lock() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
        held_ = true;
    }
    template <typename Rep, typename Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> patience) {
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, patience, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

class LiveHost {
public:
    // Messages go to `reporter`, which must outlive this.
    LiveHost(LiveSetup setup, Reporter& reporter);
    ~LiveHost(); // finishes and waits
    LiveHost(const LiveHost&) = delete;
    LiveHost& operator=(const LiveHost&) = delete;

    // Loads the module on the caller's thread, before start(); on failure
    // says why on standard error and returns false.
    bool load();
    // Starts ticking.
    void start();
    // Stops ticking and unloads the plugin in the host's order (a running
    // recording is saved), on the tick thread; returns at once.
    void finish();
    // True once finish() has unloaded the plugin and the thread has ended,
    // or once the thread ended on its own: a plugin's callback threw.
    bool finished() const { return finished_.load(); }
    bool failed() const { return failed_.load(); }
    // Whether an unload went wrong (onUnload or destroyFunc threw); read it
    // once the thread has ended.
    bool unloadFailed() const { return session_.unloadFailed(); }
    void wait();

    // --- What the person does (any thread) ---
    void setControls(const ControllerInput& controls);
    // Controls a key or button put down since the last call: the next tick
    // sees them even if they were let go before it, so no tap however short
    // is lost; they join the controls held (setControls) as two sources do.
    void latchControls(const ControllerInput& pressed);
    // A key held from now until keyUp, and down for at least one tick even
    // when it is released before the next one.
    void keyDown(const std::string& name);
    void keyUp(const std::string& name);
    void releaseAllKeys();
    void requestLoad();
    void requestUnload();
    void requestReplay(bool on);
    void requestSetting(const std::string& name, const std::string& value);
    // Plays `rows` (a recording named `name`) back from the next tick. The
    // rows are placed on ticks here, on the caller's thread, so that a long
    // recording never holds up a tick.
    void requestPlay(std::string name, std::shared_ptr<const std::vector<InputLogRow>> rows);
    void requestStopPlaying();

    // --- What the window shows (any thread) ---
    struct Status {
        bool loaded = false;
        std::string pluginName; // "Kinetrace", or the last loaded
        std::string pluginVersion; // "1.0.0.39"
        std::string settingsName; // the page's name; "" without a page
        bool inReplay = false;
        ControllerInput inputs; // what the plugin reads this tick
        std::vector<std::string> keysDown;
        std::int64_t ticks = 0; // the clock's count, dropped ticks included
        std::int64_t fired = 0; // ticks fired
        std::int64_t dropped = 0; // ticks dropped: the host was held up past them
        std::string script; // "playing", "done", or "" without a script
        ControllerInput scriptInputs; // the script's share of `inputs`
        bool scriptPlaying = false; // a script's `play` drives the controls
        std::string playing; // the recording the window plays back, "" when none
        std::int64_t playedTicks = 0, playingTicks = 0; // of it: ticks played, ticks in all
        std::vector<std::pair<std::string, std::string>> settings; // the host's settings: name, value
        std::uint64_t generation = 0; // counts loads: a new plugin object, a new page
    };
    Status status() const;
    // The plugin's console lines, in order, from index `from` on.
    std::vector<std::string> consoleLines(std::size_t from) const;
    // A script's `type` text for the window to type into the page, once.
    std::optional<std::string> takeTyping();

    // Runs draw(page, generation) with the plugin's settings page, under the
    // plugin lock; waits at most `patience` for a tick in progress (a stop
    // that is saving a long recording may take longer: then nothing is drawn
    // and the result is false, as it is without a page).
    bool withSettingsPage(std::chrono::milliseconds patience,
                          const std::function<void(Zandrel::Plugin::PluginSettingsWindow&, std::uint64_t)>& draw);

    const LiveSetup& setup() const { return setup_; }

private:
    void run();
    void tick(std::int64_t tickNumber);
    void applyRequests();
    PersonInput takePerson();
    void typeInto(const ScriptCommand& command);
    void publishStatus(std::int64_t ticks);
    void loadLocked();
    void loaded();
    void console(const std::string& line);
    pluginsdk::HostWorld& world() { return session_.world(); }

    LiveSetup setup_;
    Reporter& reporter_;

    // Guards session_ (the world, the plugin), and every call into the plugin.
    PluginLock pluginLock_;
    SessionHost session_;
    std::uint64_t generation_ = 0;

    // What the window handed over.
    mutable std::mutex inputLock_;
    ControllerInput controls_{};
    ControllerInput latchedControls_{}; // pressed since the last tick
    std::set<std::string> held_;
    std::set<std::string> latched_; // pressed since the last tick
    std::deque<std::function<void()>> requests_;

    // On the tick thread only.
    std::int64_t fired_ = 0;
    std::int64_t dropped_ = 0;

    mutable std::mutex statusLock_;
    Status status_;
    std::vector<std::string> console_;
    std::deque<std::string> typing_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace hostsim
