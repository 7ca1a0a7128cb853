// SessionHost.cpp: see SessionHost.h.
#include "session/SessionHost.h"

#include "loader/ModuleCall.h"

#include "logColumns.h"

#include <stdexcept>
#include <utility>

namespace hostsim {

namespace {

// Held as a string, so that firing it converts nothing.
const std::string tickEvent = pluginsdk::HostWorld::tickEventName;
// What Kinetrace says as it saves a recording: how the host tells a stopping
// tick without looking at the disk after every tick.
const std::string stopLine = "Stopping input logging.";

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

bool SessionHost::applyCommand(const ScriptCommand& command) {
    using Kind = ScriptCommand::Kind;
    switch (command.kind) {
    case Kind::press: world_.pressKey(command.key); break;
    case Kind::release: world_.releaseKey(command.key); break;
    case Kind::tap:
        world_.pressKey(command.key);
        tapped_.push_back(command.key);
        break;
    case Kind::input: {
        endPlayback();
        ControllerInput inputs = world_.inputs();
        for (const auto& assignment : command.inputs) applyInput(inputs, assignment);
        world_.setInputs(inputs);
        break;
    }
    case Kind::replay: world_.setInReplay(command.replayOn); break;
    case Kind::set:
        // A setting exists only once a plugin has registered it.
        if (world_.findSetting(command.name) == nullptr) {
            reporter_.note(scriptMessage(scriptName_, command.line, "no setting " + command.name));
        } else {
            setSetting(command.name, command.text);
        }
        break;
    case Kind::type: startTyping(command); break;
    case Kind::unload: unload(); break;
    case Kind::load:
        if (!load()) {
            reporter_.note(
                scriptMessage(scriptName_, command.line, "the module did not load again; the session stops here"));
            return false;
        }
        reporter_.note("zandrel-host: loaded " + pluginTitle() + " again");
        break;
    case Kind::play:
        endPlayback();
        playback_.emplace(command.recording, rate_, world_.inputs());
        playbackTick_ = 0;
        break;
    case Kind::end: break;
    }
    return true;
}

void SessionHost::followPlayback() {
    if (!playback_) return;
    world_.setInputs(playback_->inputsOn(playbackTick_));
    // Past the last row the controls stay at the base: nothing more to follow.
    if (playback_->finishedBy(playbackTick_)) playback_.reset();
    ++playbackTick_;
}

void SessionHost::endPlayback() {
    if (!playback_) return;
    world_.setInputs(playback_->base());
    playback_.reset();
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

void SessionHost::beginTick() {
    for (const auto& key : tapped_) world_.releaseKey(key);
    tapped_.clear();
}

SessionHost::FireCost SessionHost::fireTick() {
    drawFrame();
    return fireTickEvent();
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
