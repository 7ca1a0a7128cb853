// LiveHost.cpp: see LiveHost.h.
#include "window/LiveHost.h"

#include "loader/ModuleCall.h"
#include "process/SessionPlatform.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace hostsim {

namespace {

// Longer than this behind time, ticks resume at the rate from now
// (TickClock::resumeIfStalled).
constexpr std::chrono::milliseconds longestCatchUp{250};

float further(float a, float b) { return std::fabs(b) > std::fabs(a) ? b : a; }

} // namespace

ControllerInput mergeControls(const ControllerInput& a, const ControllerInput& b) {
    ControllerInput inputs;
    inputs.throttle = further(a.throttle, b.throttle);
    inputs.steer = further(a.steer, b.steer);
    inputs.pitch = further(a.pitch, b.pitch);
    inputs.yaw = further(a.yaw, b.yaw);
    inputs.roll = further(a.roll, b.roll);
    inputs.dodgeForward = further(a.dodgeForward, b.dodgeForward);
    inputs.dodgeStrafe = further(a.dodgeStrafe, b.dodgeStrafe);
    inputs.flags = a.flags | b.flags;
    return inputs;
}

LiveHost::LiveHost(LiveSetup setup, Reporter& reporter)
    : setup_(std::move(setup)), reporter_(reporter),
      session_(setup_.module, setup_.dataFolder, setup_.scriptName, setup_.rate, reporter_) {
    world().setConsoleSink([this](const std::string& line) { console(line); });
    if (setup_.script != nullptr) {
        schedule_.emplace(setup_.script->commands, setup_.rate);
        scriptDone_ = false;
    }
}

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

bool LiveHost::load() {
    std::lock_guard lock(pluginLock_);
    loadLocked();
    publishStatus(0);
    return session_.plugin() != nullptr;
}

void LiveHost::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void LiveHost::finish() {
    {
        std::lock_guard lock(wakeLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) finished_ = true;
}

void LiveHost::wait() {
    if (thread_.joinable()) thread_.join();
}

void LiveHost::setControls(const ControllerInput& controls) {
    std::lock_guard lock(inputLock_);
    controls_ = controls;
}

void LiveHost::keyDown(const std::string& name) {
    std::lock_guard lock(inputLock_);
    held_.insert(name);
    latched_.insert(name);
}

void LiveHost::keyUp(const std::string& name) {
    std::lock_guard lock(inputLock_);
    held_.erase(name);
}

void LiveHost::releaseAllKeys() {
    std::lock_guard lock(inputLock_);
    held_.clear();
}

void LiveHost::requestLoad() {
    std::lock_guard lock(inputLock_);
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
        if (world().findSetting(name) == nullptr)
            reporter_.note("zandrel-host: no setting " + name);
        else
            session_.setSetting(name, value);
    });
}

void LiveHost::requestPlay(std::string name, std::shared_ptr<const std::vector<InputLogRow>> rows) {
    std::lock_guard lock(inputLock_);
    requests_.push_back([this, name = std::move(name), rows = std::move(rows)] {
        // From the controls in force, as a script's `play` begins.
        playback_.emplace(rows, setup_.rate, world().inputs());
        playbackName_ = name;
        playbackTick_ = 0;
    });
}

void LiveHost::requestStopPlaying() {
    std::lock_guard lock(inputLock_);
    requests_.push_back([this] { playback_.reset(); });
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
    if (typing_.empty()) return std::nullopt;
    std::string text = std::move(typing_.front());
    typing_.pop_front();
    return text;
}

bool LiveHost::withSettingsPage(
    std::chrono::milliseconds patience,
    const std::function<void(Zandrel::Plugin::PluginSettingsWindow&, std::uint64_t)>& draw) {
    std::unique_lock lock(pluginLock_, std::defer_lock);
    if (!lock.try_lock_for(patience)) return false;
    if (session_.plugin() == nullptr) return false;
    auto* page = session_.plugin()->settingsWindow();
    if (page == nullptr) return false;
    draw(*page, generation_);
    return true;
}

void LiveHost::run() {
    // The plugin runs on this thread too: a stack it runs out is reported.
    const ModuleCallThread callThread;
    TickClock clock(setup_.rate);
    clock.start();
    std::int64_t tickNumber = 0;
    try {
        while (true) {
            {
                // Until the tick is due by the clock itself: a timed wait may
                // end early (on Windows), like a sleep.
                std::unique_lock lock(wakeLock_);
                const auto due = clock.timeOf(tickNumber);
                while (!stopping_ && TickClock::Clock::now() < due) wake_.wait_until(lock, due);
            }
            if (stopping_) break;
            clock.resumeIfStalled(tickNumber, longestCatchUp);
            tick(tickNumber++);
        }
        std::lock_guard lock(pluginLock_);
        session_.unload();
        publishStatus(tickNumber);
    } catch (const std::exception& error) {
        // A plugin's callback that threw, or the system failing us.
        reporter_.note(std::string("zandrel-host: ") + error.what());
        failed_ = true;
    }
    finished_ = true;
}

void LiveHost::tick(std::int64_t tickNumber) {
    std::lock_guard lock(pluginLock_);
    applyRequests();
    applyScript(tickNumber);
    syncKeysAndInputs();
    session_.fireTickEvent();
    publishStatus(tickNumber + 1);
}

void LiveHost::applyRequests() {
    std::deque<std::function<void()>> requests;
    {
        std::lock_guard lock(inputLock_);
        requests.swap(requests_);
    }
    for (auto& request : requests) request();
}

void LiveHost::applyScript(std::int64_t tickNumber) {
    session_.beginTick();
    if (scriptDone_) return;
    using Kind = ScriptCommand::Kind;
    // The script's `input` commands change its own inputs, not the person's.
    world().setInputs(scriptInputs_);
    while (const ScriptCommand* command = schedule_->nextDue(tickNumber)) {
        if (command->kind == Kind::type) {
            // Typed into the real page by the window, as a person would.
            auto* plugin = session_.plugin();
            if (plugin == nullptr || plugin->settingsWindow() == nullptr) {
                reporter_.note(
                    scriptMessage(setup_.scriptName, command->line, "the module has no settings page to type into"));
            } else {
                std::lock_guard lock(statusLock_);
                typing_.push_back(command->text);
            }
            continue;
        }
        const bool loading = command->kind == Kind::load;
        if (!session_.applyCommand(*command)) {
            scriptDone_ = true;
            break;
        }
        if (loading) loaded();
    }
    session_.followPlayback();
    scriptInputs_ = world().inputs();
    if (tickNumber >= schedule_->endTick()) scriptDone_ = true;
    if (scriptDone_) {
        // What the script set goes back to rest; the person carries on.
        scriptInputs_ = ControllerInput{};
        reporter_.note("zandrel-host: the script " + setup_.scriptName + " ended at tick " +
                       std::to_string(tickNumber) + "; the window stays open");
    }
}

void LiveHost::syncKeysAndInputs() {
    std::set<std::string> down;
    ControllerInput controls;
    {
        std::lock_guard lock(inputLock_);
        down = held_;
        down.insert(latched_.begin(), latched_.end());
        latched_.clear();
        controls = controls_;
    }
    for (auto it = pressedInWorld_.begin(); it != pressedInWorld_.end();) {
        if (down.contains(*it)) {
            ++it;
            continue;
        }
        world().releaseKey(*it);
        it = pressedInWorld_.erase(it);
    }
    for (const auto& name : down) {
        if (!pluginsdk::HostWorld::isKnownKey(name) || pressedInWorld_.contains(name)) continue;
        world().pressKey(name);
        pressedInWorld_.insert(name);
    }
    if (!playback_) {
        world().setInputs(mergeControls(scriptInputs_, controls));
        return;
    }
    world().setInputs(playback_->inputsOn(playbackTick_));
    // Past the last row the person's controls take over again.
    if (playback_->finishedBy(playbackTick_)) playback_.reset();
    ++playbackTick_;
}

void LiveHost::publishStatus(std::int64_t ticks) {
    Status status;
    auto* plugin = session_.plugin();
    status.loaded = plugin != nullptr;
    {
        std::lock_guard lock(statusLock_);
        status.pluginName = status_.pluginName;
        status.pluginVersion = status_.pluginVersion;
        status.settingsName = status_.settingsName;
    }
    status.inReplay = world().inReplay();
    status.inputs = world().inputs();
    status.keysDown.assign(pressedInWorld_.begin(), pressedInWorld_.end());
    status.ticks = ticks;
    status.script = setup_.script == nullptr ? "" : scriptDone_ ? "done" : "playing";
    status.scriptInputs = scriptInputs_;
    status.scriptPlaying = !scriptDone_ && session_.playing();
    if (playback_) {
        status.playing = playbackName_;
        status.playedTicks = playbackTick_;
        status.playingTicks = playback_->lastTick() + 1;
    }
    for (const auto& setting : world().settings()) status.settings.emplace_back(setting.name, setting.value);
    status.generation = generation_;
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
    console_.push_back(line);
}

} // namespace hostsim
