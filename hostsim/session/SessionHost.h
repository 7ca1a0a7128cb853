// SessionHost.h: the host side of a session: the simulated world, the plugin
// loaded into it (or not, between an `unload` and a `load`), the console lines
// going to a Reporter, and the settings page a `type` command opened.
//
// It knows nothing of time: whoever drives it decides when commands are
// applied and when the tick event fires (see TickSchedule.h).
#pragma once

#include "loader/PluginLoader.h"
#include "process/Reporter.h"
#include "session/Playback.h"
#include "session/Script.h"
#include "page/SettingsGui.h"

#include "pluginsdk/HostWorld.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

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

    // Applies one script command; false ends the session (the module did not
    // load again). `play` starts playing its recording from the controls in
    // force (see Playback.h); a later `input` or `play` ends that playback,
    // the controls going back to those it began from before it applies.
    bool applyCommand(const ScriptCommand& command);

    // Sets this tick's controls from the recording being played, if any:
    // once per tick, after the tick's commands, before it fires.
    void followPlayback();
    // Whether a recording is being played.
    bool playing() const { return playback_.has_value(); }

    // What one fire of the tick event cost: its time on the steady clock, and
    // whether the plugin saved a recording during it (it said "Stopping
    // input logging.").
    struct FireCost {
        std::chrono::nanoseconds time{0};
        bool savedRecording = false;
    };

    // One tick, in order: beginTick() before the tick's commands (a `tap`
    // releases its key one tick after pressing it), then fireTick() (draws
    // the settings page's frame if one is open, then fires the tick event).
    void beginTick();
    FireCost fireTick();
    // Fires the tick event alone: the plugin's whole work for one tick.
    FireCost fireTickEvent();

    // Whether text given to `type` is still being typed.
    bool typingUnfinished() const;
    // The line of the last `type` command.
    int typingLine() const { return typingLine_; }

    pluginsdk::HostWorld& world() { return world_; }

private:
    void startTyping(const ScriptCommand& command);
    void endPlayback();
    void drawFrame();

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
    std::optional<Playback> playback_;
    std::int64_t playbackTick_ = 0; // ticks followed since it began
    bool unloadFailed_ = false;
    std::unique_ptr<SettingsGui> gui_; // last: an edit in progress ends before the module goes
};

} // namespace hostsim
