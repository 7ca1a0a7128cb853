// SessionHost.h: the host side of a session: the simulated world, the plugin
// loaded into it (or not, between an `unload` and a `load`), the console lines
// going to a Reporter, the settings page a `type` command opened, and the one
// tick both hosts run: the script session and the window's live host.
//
// A tick (step()) is, in order: the keys a script tapped on the last tick go
// up; the script's commands due are applied; the person's keys (the window's)
// go down or up as they are held; the controls are set (below); the settings
// page's frame is drawn if a script typed into it; the tick event fires.
//
// The controls on a tick: while a recording plays (a script's `play` or the
// window's Play, see Playback.h), the recording's; else the script's `input`
// values and the person's controls together, on each axis the one pushed
// further winning (mergeControls). A recording's playback counts its ticks by
// the clock's numbers, so a dropped tick drops its row with it, as a game
// that drops a frame never sees that frame's inputs.
//
// It knows nothing of time: whoever drives it decides which tick is next
// (see TickClock in TickSchedule.h).
#pragma once

#include "loader/PluginLoader.h"
#include "process/Reporter.h"
#include "session/Playback.h"
#include "session/Script.h"
#include "session/TickSchedule.h"
#include "page/SettingsGui.h"

#include "pluginsdk/HostWorld.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

// Two sources of controls at once (a script and a person, a keyboard and a
// pad): on each axis the one pushed further wins; a flag is set if either
// sets it. A source at rest leaves the other in charge.
ControllerInput mergeControls(const ControllerInput& a, const ControllerInput& b);

// What a person at the window does, as a tick takes it.
struct PersonInput {
    ControllerInput controls;
    std::set<std::string> keys; // the host's names of the keys down
};

class SessionHost {
public:
    // Messages about a script line name the script as `scriptName`; `rate`
    // (ticks per second) places a played recording's rows on ticks.
    SessionHost(std::filesystem::path module, const std::filesystem::path& dataFolder, std::string scriptName,
                double rate, Reporter& reporter);
    // Destroying it unloads the plugin quietly, if still loaded.
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    // Loads the module; on failure says why and returns false.
    bool load();
    // Unloads the module, saying so; nothing if it is not loaded. A module
    // whose onUnload or destroyFunc throws is unloaded all the same, and said so.
    void unload();
    // Whether any unloading so far went wrong that way.
    bool unloadFailed() const { return unloadFailed_; }
    // The loaded plugin, or null.
    LoadedPlugin* plugin() const { return plugin_.get(); }
    // "Kinetrace 1.0.0.39": the loaded plugin's name and version.
    std::string pluginTitle() const;

    // What one fire of the tick event cost: its time on the steady clock, and
    // whether the plugin saved a recording during it (it said "Stopping
    // input logging.").
    struct FireCost {
        std::chrono::nanoseconds time{0};
        bool savedRecording = false;
    };

    // The script to play from tick 0, its recordings placed on ticks now,
    // before the clock starts. The commands must outlive the host.
    void playScript(const std::vector<ScriptCommand>& commands);
    // The tick at which the script ends (CommandSchedule::endTick); 0 without one.
    std::int64_t scriptEndTick() const { return schedule_ ? schedule_->endTick() : 0; }
    // Whether the script has ended (or there is none).
    bool scriptDone() const { return scriptDone_; }

    // What a step did.
    struct Step {
        // Whether the tick event fired. Without a person it does not on the
        // tick the script ends at, nor when a `load` failed (then `stopped`).
        bool fired = false;
        bool scriptEnded = false; // the script ended on this tick
        bool stopped = false; // the module did not load again: without a person, the session stops
    };
    // One tick, `tick` by the clock's count (ticks dropped before it are
    // skipped, see TickClock). Without a person (the script session) the
    // session ends with its script; with one (the window) the ticks go on.
    // What the fire cost goes to `cost`, if given.
    Step step(std::int64_t tick, const PersonInput* person, FireCost* cost = nullptr);

    // Applies one script command; false ends the session (the module did not
    // load again). `play` starts playing its recording from the controls in
    // force (see Playback.h); a later `input` or `play` ends that playback,
    // the controls going back to those it began from before it applies.
    bool applyCommand(const ScriptCommand& command);

    // Plays `recording` (named `name`, as the window shows it) from the next
    // tick, from the controls in force, ending any other playback.
    void play(std::shared_ptr<const PlacedRecording> recording, std::string name);
    // Ends the playback, if any; the controls go back to the script's and the person's.
    void stopPlaying() { playback_.reset(); }
    // Whether a recording is being played.
    bool playing() const { return playback_.has_value(); }
    // The name of the recording the window plays; "" for a script's or none.
    const std::string& playingName() const { return playbackName_; }
    // Of the recording playing: the ticks played so far, and in all.
    std::int64_t playedTicks() const { return playbackTicks_; }
    std::int64_t playingTicks() const { return playback_ ? playback_->lastTick() + 1 : 0; }

    // The script's own controls (its `input` values).
    const ControllerInput& scriptInputs() const { return scriptInputs_; }
    // The person's keys that are down in the world.
    const std::set<std::string>& personKeys() const { return personKeys_; }

    // Where a script's `type` goes: by default into the host's own frame of
    // the page (drawn on every tick from then on); the window types it into
    // its real page instead.
    void onTyping(std::function<void(const ScriptCommand&)> typeInto) { typeInto_ = std::move(typeInto); }
    // Called after a script's `load` loaded the module again.
    void onLoaded(std::function<void()> loaded) { loaded_ = std::move(loaded); }

    // Fires the tick event alone: the plugin's whole work for one tick.
    FireCost fireTickEvent();
    // Sets a setting as the host does, firing its change callbacks.
    void setSetting(const std::string& name, const std::string& value);
    // The page's settingsName.
    std::string settingsName(Zandrel::Plugin::PluginSettingsWindow& page);
    // A plugin call that throws (a tick, a change callback, the page's
    // calls) ends in a ModuleFailure naming the module, its text copied
    // while the module was still loaded.

    // Whether text given to `type` is still being typed.
    bool typingUnfinished() const;
    // The line of the last `type` command.
    int typingLine() const { return typingLine_; }

    pluginsdk::HostWorld& world() { return world_; }

private:
    void startTyping(const ScriptCommand& command);
    void endPlayback();
    void followPerson(const PersonInput& person);
    void setControls(std::int64_t tick, const PersonInput* person);
    void drawFrame();
    [[noreturn]] void fail(const std::string& failure) const;

    std::filesystem::path module_;
    std::string scriptName_;
    double rate_;
    Reporter& reporter_;
    pluginsdk::HostWorld world_;
    std::unique_ptr<LoadedPlugin> plugin_; // after world_, before gui_: destroyed between them
    std::vector<std::string> tapped_;
    std::int64_t stopLines_ = 0; // "Stopping input logging." lines so far
    Zandrel::Plugin::PluginSettingsWindow* page_ = nullptr;
    Zandrel::Plugin::PluginSettingsWindow* attachedPage_ = nullptr;
    int typingLine_ = 0;
    std::optional<CommandSchedule> schedule_;
    bool scriptDone_ = true;
    ControllerInput scriptInputs_{};
    std::set<std::string> personKeys_;
    std::function<void(const ScriptCommand&)> typeInto_;
    std::function<void()> loaded_;
    std::optional<Playback> playback_;
    std::string playbackName_;
    std::optional<std::int64_t> playbackStart_; // the tick it began on, once one has
    std::int64_t playbackTicks_ = 0;
    bool unloadFailed_ = false;
    std::unique_ptr<SettingsGui> gui_; // last: an edit in progress ends before the module goes
};

} // namespace hostsim
