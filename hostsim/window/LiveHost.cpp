// LiveHost.cpp: see LiveHost.h.
#include "window/LiveHost.h"

#include "loader/ModuleCall.h"
#include "process/SessionPlatform.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace hostsim {

// setup_ is declared before session_, so it is already moved in when the session reads its module,
// folder, script name and rate. The three callbacks route the world's console lines, the session's
// `type` commands and each successful load back into this object.
LiveHost::LiveHost(LiveSetup setup, Reporter& reporter)
    : setup_(std::move(setup)), reporter_(reporter),
      session_(setup_.module, setup_.dataFolder, setup_.scriptName, setup_.rate, reporter_) {
    world().setConsoleSink([this](const std::string& line) { console(line); });
    session_.onTyping([this](const ScriptCommand& command) { typeInto(command); });
    session_.onLoaded([this] { loaded(); });
    // The script's recordings placed on ticks before the clock starts.
    if (setup_.script != nullptr) session_.playScript(setup_.script->commands);
}

// If the tick thread ran, finish() and wait() let it stop first. The unload then runs under the
// plugin lock like every other plugin call. Exceptions are only reported, so none escape the
// destructor.
LiveHost::~LiveHost() {
    finish();
    wait();
    // Not started, or the tick thread failed: unload here.
    std::lock_guard lock(pluginLock_);
    try {
        session_.unload();
    } catch (const std::exception& error) {
        reporter_.note(std::string("zandrel-host: ") + error.what());
    }
}

// The final status is published with zero ticks, since the clock has not started. The result
// reflects whether a plugin object now exists.
bool LiveHost::load() {
    std::lock_guard lock(pluginLock_);
    loadLocked();
    publishStatus(0);
    return session_.plugin() != nullptr;
}

void LiveHost::start() {
    // A second call does nothing while the thread is joinable, so only one tick thread ever runs.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void LiveHost::finish() {
    {
        // stopping_ is set under wakeLock_, the mutex run() waits with, so the flag cannot change
        // between run() checking it and starting to wait.
        std::lock_guard lock(wakeLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // With no tick thread, nothing else would ever set finished_. Setting it here lets runWindow's
    // unloading loop end.
    if (!thread_.joinable()) finished_ = true;
}

void LiveHost::wait() {
    if (thread_.joinable()) thread_.join();
}

void LiveHost::setControls(const ControllerInput& controls) {
    std::lock_guard lock(inputLock_);
    controls_ = controls;
}

void LiveHost::latchControls(const ControllerInput& pressed) {
    std::lock_guard lock(inputLock_);
    // Each press since the last tick is merged in, so two taps before one tick both count;
    // takePerson clears this.
    latchedControls_ = mergeControls(latchedControls_, pressed);
}

void LiveHost::keyDown(const std::string& name) {
    std::lock_guard lock(inputLock_);
    // The name goes into both sets, but keyUp erases it only from held_. A key pressed and
    // released between two ticks is still in latched_ for the next tick, then dropped once
    // takePerson clears latched_.
    held_.insert(name);
    latched_.insert(name);
}

void LiveHost::keyUp(const std::string& name) {
    std::lock_guard lock(inputLock_);
    held_.erase(name);
}

void LiveHost::releaseAllKeys() {
    std::lock_guard lock(inputLock_);
    // Only held keys are released; taps already latched still reach the next tick.
    held_.clear();
}

void LiveHost::requestLoad() {
    std::lock_guard lock(inputLock_);
    // Requests only queue here; applyRequests runs them on the tick thread under the plugin lock.
    // A repeated Load is harmless because the check happens when the request runs.
    requests_.push_back([this] {
        if (session_.plugin() == nullptr) loadLocked();
    });
}

void LiveHost::requestUnload() {
    std::lock_guard lock(inputLock_);
    requests_.push_back([this] { session_.unload(); });
}

void LiveHost::requestReplay(bool on) {
    std::lock_guard lock(inputLock_);
    requests_.push_back([this, on] { world().setInReplay(on); });
}

void LiveHost::requestSetting(const std::string& name, const std::string& value) {
    std::lock_guard lock(inputLock_);
    requests_.push_back([this, name, value] {
        // The setting is looked up when the request runs, because the world may only be read under
        // the plugin lock.
        if (world().findSetting(name) == nullptr)
            reporter_.note("zandrel-host: no setting " + name);
        else
            session_.setSetting(name, value);
    });
}

void LiveHost::requestPlay(std::string name, std::shared_ptr<const std::vector<InputLogRow>> rows) {
    // The rows are placed on ticks before taking inputLock_, so a long recording never blocks
    // keyDown or setControls meanwhile.
    auto placed = std::make_shared<const PlacedRecording>(std::move(rows), setup_.rate);
    std::lock_guard lock(inputLock_);
    requests_.push_back([this, name = std::move(name), placed = std::move(placed)] {
        // From the controls in force, as a script's `play` begins.
        session_.play(placed, name);
    });
}

void LiveHost::requestStopPlaying() {
    std::lock_guard lock(inputLock_);
    requests_.push_back([this] { session_.stopPlaying(); });
}

LiveHost::Status LiveHost::status() const {
    std::lock_guard lock(statusLock_);
    return status_;
}

std::vector<std::string> LiveHost::consoleLines(std::size_t from) const {
    std::lock_guard lock(statusLock_);
    if (from >= console_.size()) return {};
    return std::vector<std::string>(console_.begin() + static_cast<std::ptrdiff_t>(from), console_.end());
}

std::optional<std::string> LiveHost::takeTyping() {
    std::lock_guard lock(statusLock_);
    // Texts come out first in, first out, one per call; HostWindow asks only when its typing is
    // idle.
    if (typing_.empty()) return std::nullopt;
    std::string text = std::move(typing_.front());
    typing_.pop_front();
    return text;
}

bool LiveHost::withSettingsPage(
    std::chrono::milliseconds patience,
    const std::function<void(Zandrel::Plugin::PluginSettingsWindow&, std::uint64_t)>& draw) {
    std::unique_lock lock(pluginLock_, std::defer_lock);
    // If the lock is not taken within `patience`, the frame draws no page rather than wait for a
    // long tick. The deferred unique_lock releases it on every return.
    if (!lock.try_lock_for(patience)) return false;
    if (session_.plugin() == nullptr) return false;
    auto* page = session_.plugin()->settingsWindow();
    if (page == nullptr) return false;
    // The generation lets the caller tell that a reload has produced a new plugin object and page.
    draw(*page, generation_);
    return true;
}

void LiveHost::run() {
    // The plugin runs on this thread too: a stack it runs out is reported.
    const ModuleCallThread callThread;
    TickClock clock(setup_.rate);
    clock.start();
    std::int64_t next = 0;
    try {
        while (true) {
            {
                // Until the tick is due by the clock itself: a timed wait may
                // end early (on Windows), like a sleep.
                std::unique_lock lock(wakeLock_);
                const auto due = clock.timeOf(next);
                while (!stopping_ && TickClock::Clock::now() < due) wake_.wait_until(lock, due);
            }
            if (stopping_) break;
            // A late wake skips ticks rather than firing them in a burst. With next at 10 and
            // dueNow giving 13, ticks 10–12 count as dropped, tick 13 fires and next becomes 14.
            const std::int64_t tickNumber = clock.dueNow(next, TickClock::Clock::now());
            dropped_ += tickNumber - next;
            tick(tickNumber);
            next = tickNumber + 1;
        }
        // After a stop, the unload happens here on the tick thread, and a final status is
        // published.
        std::lock_guard lock(pluginLock_);
        session_.unload();
        publishStatus(next);
    } catch (const std::exception& error) {
        // A plugin's callback that threw, or the system failing us.
        reporter_.note(std::string("zandrel-host: ") + error.what());
        failed_ = true;
    }
    // This is set last, so finished() turns true only after the unload or the failure has been
    // dealt with.
    finished_ = true;
}

void LiveHost::tick(std::int64_t tickNumber) {
    std::lock_guard lock(pluginLock_);
    // Queued requests run before the step, so a Load, Replay or Play takes effect on this very
    // tick.
    applyRequests();
    const PersonInput person = takePerson();
    const SessionHost::Step step = session_.step(tickNumber, &person);
    if (step.fired) ++fired_;
    if (step.scriptEnded) {
        reporter_.note("zandrel-host: the script " + setup_.scriptName + " ended at tick " +
                       std::to_string(tickNumber) + "; the window stays open");
    }
    // The tick count passed on is the number of ticks the clock has counted, so it is one past
    // this tick's number.
    publishStatus(tickNumber + 1);
}

void LiveHost::applyRequests() {
    std::deque<std::function<void()>> requests;
    {
        std::lock_guard lock(inputLock_);
        // Swapping empties the queue while holding inputLock_ only briefly. The requests then run
        // without it, so the window can keep queueing.
        requests.swap(requests_);
    }
    for (auto& request : requests) request();
}

// What the window handed over since the last tick: the keys held and those
// pressed since (down for this tick even if already up), the controls held
// and those pressed since.
PersonInput LiveHost::takePerson() {
    std::lock_guard lock(inputLock_);
    PersonInput person;
    person.keys = held_;
    person.keys.insert(latched_.begin(), latched_.end());
    latched_.clear();
    person.controls = mergeControls(controls_, latchedControls_);
    latchedControls_ = ControllerInput{};
    return person;
}

// A script's `type`: typed into the real page by the window, as a person would.
void LiveHost::typeInto(const ScriptCommand& command) {
    auto* plugin = session_.plugin();
    // This runs from the session's `type` callback during a step, under the plugin lock. Without a
    // page, the command is reported and not queued.
    if (plugin == nullptr || plugin->settingsWindow() == nullptr) {
        reporter_.note(scriptMessage(setup_.scriptName, command.line, "the module has no settings page to type into"));
        return;
    }
    std::lock_guard lock(statusLock_);
    typing_.push_back(command.text);
}

void LiveHost::publishStatus(std::int64_t ticks) {
    Status status;
    auto* plugin = session_.plugin();
    status.loaded = plugin != nullptr;
    {
        std::lock_guard lock(statusLock_);
        // The name, version and page name are set only by loaded(). They are carried over from the
        // last status, so they remain after an unload.
        status.pluginName = status_.pluginName;
        status.pluginVersion = status_.pluginVersion;
        status.settingsName = status_.settingsName;
    }
    status.inReplay = world().inReplay();
    status.inputs = world().inputs();
    status.keysDown.assign(session_.personKeys().begin(), session_.personKeys().end());
    status.ticks = ticks;
    status.fired = fired_;
    status.dropped = dropped_;
    status.script = setup_.script == nullptr ? "" : session_.scriptDone() ? "done" : "playing";
    status.scriptInputs = session_.scriptInputs();
    // A `play` with no recording name is the script's; a named one is the window's playback.
    status.scriptPlaying = session_.playing() && session_.playingName().empty();
    if (session_.playing() && !session_.playingName().empty()) {
        status.playing = session_.playingName();
        status.playedTicks = session_.playedTicks();
        status.playingTicks = session_.playingTicks();
    }
    for (const auto& setting : world().settings()) status.settings.emplace_back(setting.name, setting.value);
    status.generation = generation_;
    // The snapshot is built outside the status lock, which is taken only to swap it in. This keeps
    // status() readers waiting briefly.
    std::lock_guard lock(statusLock_);
    status_ = std::move(status);
}

void LiveHost::loadLocked() {
    if (!session_.load()) return;
    reporter_.note("zandrel-host: loaded " + session_.pluginTitle() + " from " + displayPath(setup_.module));
    loaded();
}

// A new plugin object, and with it a new page for the window to attach.
void LiveHost::loaded() {
    auto* plugin = session_.plugin();
    if (plugin == nullptr) return;
    // The generation rises only when a plugin object exists after a load.
    ++generation_;
    const auto& descriptor = plugin->descriptor();
    auto* page = plugin->settingsWindow();
    // A call into the plugin, which may log: not under the status lock,
    // which the console takes.
    std::string settingsName = page ? session_.settingsName(*page) : "";
    std::lock_guard lock(statusLock_);
    status_.pluginName = descriptor.pluginName;
    status_.pluginVersion = descriptor.pluginVersion;
    status_.settingsName = std::move(settingsName);
}

void LiveHost::console(const std::string& line) {
    reporter_.console(line);
    std::lock_guard lock(statusLock_);
    // The plugin calls this while the plugin lock is held. The status lock is therefore the only
    // other lock taken here.
    console_.push_back(line);
}

} // namespace hostsim
