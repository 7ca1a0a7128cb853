// SessionHost.cpp: see SessionHost.h.
#include "session/SessionHost.h"

#include "loader/ModuleCall.h"

#include "logColumns.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace hostsim {

namespace {

// Held as a string, so that firing it converts nothing.
const std::string tickEvent = pluginsdk::HostWorld::tickEventName;
// What Kinetrace says as it saves a recording: how the host tells a stopping
// tick without looking at the disk after every tick.
const std::string stopLine = "Stopping input logging.";

float further(float a, float b) { return std::fabs(b) > std::fabs(a) ? b : a; }

// Sets one field of an `input` command, leaving the others as they are.
void applyInput(ControllerInput& inputs, const InputAssignment& assignment) {
    using Field = InputAssignment::Field;
    const auto index = static_cast<std::size_t>(assignment.field);
    if (assignment.field == Field::flags) {
        inputs.flags = assignment.bits;
    } else if (index < inputAxes.size()) {
        inputs.*inputAxes[index].member = assignment.number;
    } else {
        const std::uint32_t bit = inputFlags[index - inputAxes.size()].bit;
        inputs.flags = assignment.bits != 0 ? (inputs.flags | bit) : (inputs.flags & ~bit);
    }
}

} // namespace

ControllerInput mergeControls(const ControllerInput& a, const ControllerInput& b) {
    ControllerInput inputs;
    for (const auto& axis : inputAxes) inputs.*axis.member = further(a.*axis.member, b.*axis.member);
    inputs.flags = a.flags | b.flags;
    return inputs;
}

SessionHost::SessionHost(std::filesystem::path module, const std::filesystem::path& dataFolder, std::string scriptName,
                         double rate, Reporter& reporter)
    : module_(std::move(module)), scriptName_(std::move(scriptName)), rate_(rate), reporter_(reporter),
      world_(dataFolder) {
    world_.setConsoleSink([this](const std::string& line) {
        if (line == stopLine) ++stopLines_;
        reporter_.console(line);
    });
}

bool SessionHost::load() {
    try {
        plugin_ = std::make_unique<LoadedPlugin>(module_, world_);
        return true;
    } catch (const LoadError& error) {
        reporter_.note(std::string("zandrel-host: cannot load the module: ") + error.what());
        return false;
    }
}

void SessionHost::unload() {
    if (!plugin_) return;
    std::string name = pluginTitle();
    // The page lies in the module: forget it before the module goes.
    page_ = nullptr;
    attachedPage_ = nullptr;
    // An edit in progress ends with the page it was typed into.
    gui_.reset();
    try {
        plugin_->unload();
    } catch (const UnloadError& error) {
        // The module is gone all the same; the session's exit status tells.
        reporter_.note(std::string("zandrel-host: ") + error.what());
        unloadFailed_ = true;
    }
    plugin_.reset();
    reporter_.note("zandrel-host: unloaded " + name);
}

std::string SessionHost::pluginTitle() const {
    const auto& descriptor = plugin_->descriptor();
    return std::string(descriptor.pluginName) + " " + descriptor.pluginVersion;
}

void SessionHost::playScript(const std::vector<ScriptCommand>& commands) {
    schedule_.emplace(commands, rate_);
    scriptDone_ = false;
}

SessionHost::Step SessionHost::step(std::int64_t tick, const PersonInput* person, FireCost* cost) {
    Step step;
    // A `tap` lets its key go one tick after pressing it.
    for (const auto& key : tapped_) world_.releaseKey(key);
    tapped_.clear();
    if (!scriptDone_) {
        while (const ScriptCommand* command = schedule_->nextDue(tick)) {
            if (!applyCommand(*command)) {
                step.stopped = true;
                break;
            }
        }
        if (step.stopped || tick >= schedule_->endTick()) {
            step.scriptEnded = true;
            scriptDone_ = true;
            // What the script set goes back to rest, its playback included;
            // a person carries on.
            scriptInputs_ = ControllerInput{};
            if (playback_ && playbackName_.empty()) endPlayback();
            if (person == nullptr) return step;
        }
    }
    if (person != nullptr) followPerson(*person);
    setControls(tick, person);
    drawFrame();
    FireCost fired = fireTickEvent();
    if (cost != nullptr) *cost = fired;
    step.fired = true;
    return step;
}

// The person's keys go down and up in the world as they do at the window,
// beside the script's own.
void SessionHost::followPerson(const PersonInput& person) {
    for (auto it = personKeys_.begin(); it != personKeys_.end();) {
        if (person.keys.contains(*it)) {
            ++it;
            continue;
        }
        world_.releaseKey(*it);
        it = personKeys_.erase(it);
    }
    for (const auto& name : person.keys) {
        if (!pluginsdk::HostWorld::isKnownKey(name) || personKeys_.contains(name)) continue;
        world_.pressKey(name);
        personKeys_.insert(name);
    }
}

void SessionHost::setControls(std::int64_t tick, const PersonInput* person) {
    if (playback_) {
        if (!playbackStart_) playbackStart_ = tick;
        playbackTicks_ = tick - *playbackStart_;
        world_.setInputs(playback_->inputsOn(playbackTicks_));
        // Past the last row the script's and the person's controls are back.
        if (playback_->finishedBy(playbackTicks_)) endPlayback();
        return;
    }
    world_.setInputs(person != nullptr ? mergeControls(scriptInputs_, person->controls) : scriptInputs_);
}

void SessionHost::play(std::shared_ptr<const PlacedRecording> recording, std::string name) {
    // From the controls in force, whoever set them.
    playback_.emplace(std::move(recording), world_.inputs());
    playbackName_ = std::move(name);
    playbackStart_.reset();
    playbackTicks_ = 0;
}

bool SessionHost::applyCommand(const ScriptCommand& command) {
    using Kind = ScriptCommand::Kind;
    switch (command.kind) {
    case Kind::press: world_.pressKey(command.key); break;
    case Kind::release: world_.releaseKey(command.key); break;
    case Kind::tap:
        world_.pressKey(command.key);
        tapped_.push_back(command.key);
        break;
    case Kind::input:
        endPlayback();
        for (const auto& assignment : command.inputs) applyInput(scriptInputs_, assignment);
        break;
    case Kind::replay: world_.setInReplay(command.replayOn); break;
    case Kind::set:
        // A setting exists only once a plugin has registered it.
        if (world_.findSetting(command.name) == nullptr) {
            reporter_.note(scriptMessage(scriptName_, command.line, "no setting " + command.name));
        } else {
            setSetting(command.name, command.text);
        }
        break;
    case Kind::type:
        if (typeInto_) {
            typeInto_(command);
        } else {
            startTyping(command);
        }
        break;
    case Kind::unload: unload(); break;
    case Kind::load:
        if (!load()) {
            reporter_.note(
                scriptMessage(scriptName_, command.line, "the module did not load again; the session stops here"));
            return false;
        }
        reporter_.note("zandrel-host: loaded " + pluginTitle() + " again");
        if (loaded_) loaded_();
        break;
    case Kind::play: {
        endPlayback();
        auto placed = schedule_ ? schedule_->placedRecording(command) : nullptr;
        if (!placed && command.recording) placed = std::make_shared<const PlacedRecording>(command.recording, rate_);
        if (placed) play(std::move(placed), "");
        break;
    }
    case Kind::end: break;
    }
    return true;
}

void SessionHost::endPlayback() {
    playback_.reset();
    playbackName_.clear();
}

void SessionHost::startTyping(const ScriptCommand& command) {
    page_ = plugin_ ? plugin_->settingsWindow() : nullptr;
    if (page_ == nullptr) {
        reporter_.note(scriptMessage(scriptName_, command.line, "the module has no settings page to type into"));
        return;
    }
    if (!gui_) gui_ = std::make_unique<SettingsGui>();
    gui_->typeIntoKeyField(command.text);
    typingLine_ = command.line;
}

SessionHost::FireCost SessionHost::fireTickEvent() {
    std::int64_t stopsBefore = stopLines_;
    auto start = std::chrono::steady_clock::now();
    std::string failure = callIntoModule("a tick", [&] { world_.fireEvent(tickEvent); });
    auto time = std::chrono::steady_clock::now() - start;
    if (!failure.empty()) fail(failure);
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(time), stopLines_ != stopsBefore};
}

void SessionHost::setSetting(const std::string& name, const std::string& value) {
    std::string failure = callIntoModule("a setting's change callback", [&] { world_.setSettingValue(name, value); });
    if (!failure.empty()) fail(failure);
}

std::string SessionHost::settingsName(Zandrel::Plugin::PluginSettingsWindow& page) {
    std::string name;
    std::string failure = callIntoModule("settingsName", [&] { name = page.settingsName(); });
    if (!failure.empty()) fail(failure);
    return name;
}

void SessionHost::fail(const std::string& failure) const { throw ModuleFailure(module_.string() + ": " + failure); }

// The host's frame of the settings page: drawn on every tick from the first
// `type` on, as the page stays open once the user has opened it.
void SessionHost::drawFrame() {
    if (page_ == nullptr || !gui_) return;
    try {
        if (attachedPage_ != page_) {
            gui_->attach(*page_);
            attachedPage_ = page_;
        }
        gui_->frame(*page_);
    } catch (const ModuleFailure& failure) {
        throw ModuleFailure(module_.string() + ": " + failure.what());
    } catch (const std::runtime_error& error) {
        reporter_.note(scriptMessage(scriptName_, typingLine_, std::string("cannot type: ") + error.what()));
        page_ = nullptr;
    }
}

bool SessionHost::typingUnfinished() const { return gui_ && gui_->typing(); }

} // namespace hostsim
