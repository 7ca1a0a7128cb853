// HostWorld.h: the host-side face of our stand-in SDK library.
//
// A HostWorld is the simulated game and host behind the facades of
// source/host/facades.h: the key table and which keys are down, the replay
// state, the local player's controls, the registered settings, the hooked
// events, the console and the data folder. The host program and the tests
// drive it through this header; plugin modules never include it.
//
// Everything here is single-threaded, like the host: the world is driven from
// one thread, and plugin callbacks run inside the calls that fire them.
#pragma once

#include "ControllerInput.h"
#include "facades.h"
#include "sdkApi.h"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The host state the facades point at, which the host interface only
// forward-declares: here it is the simulated world below, and nothing else.
namespace Zandrel {
class HostState {
protected:
    HostState() = default;
    ~HostState() = default;
};
} // namespace Zandrel

namespace pluginsdk {

class ZANDREL_SDK_API HostWorld : public Zandrel::HostState {
public:
    using ConsoleSink = std::function<void(const std::string&)>;

    // The name the host side shares with the plugin, written once for the
    // host program, the tests and the benchmarks: the game viewport's tick,
    // which the plugin hooks. The plugin has its own copy, as it would
    // against the real host; a test checks they agree. (The folder the
    // plugin saves its logs in is the log format's: logColumns.h.)
    static constexpr const char* tickEventName = "Function Engine.GameViewportClient.Tick";

    explicit HostWorld(std::filesystem::path dataFolder);
    ~HostWorld();
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;

    // Facades for one plugin. Hooks and change callbacks registered through
    // them are tagged with `owner`, so that they can be dropped at unload.
    std::shared_ptr<GameWrapper> makeGameWrapper(int owner);
    std::shared_ptr<CVarManagerWrapper> makeCVarManager(int owner);
    // Drops every hook and change callback registered by `owner`.
    void discardOwner(int owner);

    // Data folder.
    const std::filesystem::path& dataFolder() const { return dataFolder_; }

    // Keys. Known names: F1-F12, A-Z, Zero-Nine, and common keys such as
    // SpaceBar, Enter, Escape, Tab, LeftShift, LeftControl, LeftAlt.
    static constexpr int unknownKey = -1;
    // The key table is the same for every world, so these need none.
    static int keyIndex(std::string_view name); // unknownKey for an unknown name
    static bool isKnownKey(std::string_view name) { return keyIndex(name) != unknownKey; }
    // Every known name: F1-F12, A-Z, Zero-Nine, then the others.
    static const std::vector<std::string_view>& keyNames();
    void pressKey(std::string_view name); // throws std::invalid_argument for an unknown name
    void releaseKey(std::string_view name);
    bool isKeyDown(int index) const;

    // Replay.
    void setInReplay(bool inReplay) { inReplay_ = inReplay; }
    bool inReplay() const { return inReplay_; }

    // The local player's controls.
    void setInputs(const ControllerInput& inputs) { inputs_ = inputs; }
    const ControllerInput& inputs() const { return inputs_; }

    // Settings. A setting keeps the arguments of the registerCvar call that
    // made it, as the host received them; a later registration of the same
    // name changes none of them.
    struct SettingArguments {
        std::string name;
        std::string defaultValue;
        std::string description;
        bool searchable = false;
        bool hasMin = false;
        float min = 0.0f;
        bool hasMax = false;
        float max = 0.0f;
        bool saveToConfig = false;
    };
    struct Setting : SettingArguments {
        std::string value;
        struct Callback {
            int owner;
            std::function<void(std::string, CVarWrapper)> call;
        };
        std::vector<Callback> callbacks;
    };
    const Setting* findSetting(std::string_view name) const;
    // Every registered setting, in the order of registration.
    const std::vector<Setting>& settings() const { return settings_; }
    // Changes a setting's value, then calls its change callbacks with the old
    // value. Throws std::invalid_argument when no such setting exists.
    void setSettingValue(std::string_view name, std::string value);

    // Events: calls every callable hooked to `eventName`, in hook order. A
    // callable may hook further ones (they are called from the next fire on).
    void fireEvent(const std::string& eventName);
    std::size_t hookCount(std::string_view eventName) const;

    // Console: every line as it was logged, and an optional sink called at once.
    const std::vector<std::string>& console() const { return console_; }
    void setConsoleSink(ConsoleSink sink) { consoleSink_ = std::move(sink); }

    // Called by the facades.
    std::size_t registerSetting(SettingArguments arguments);
    Setting& setting(std::size_t index) { return settings_.at(index); }
    void addChangeCallback(std::size_t index, int owner, std::function<void(std::string, CVarWrapper)> callback);
    void hookEvent(int owner, std::string eventName, std::function<void(std::string)> callback);
    void log(std::string line);

private:
    struct Hook {
        int owner;
        std::string eventName;
        std::function<void(std::string)> call;
    };

    std::filesystem::path dataFolder_;
    std::vector<bool> keysDown_;
    bool inReplay_ = false;
    ControllerInput inputs_{};
    std::vector<Setting> settings_;
    std::deque<Hook> hooks_; // never moves a hook: one may be running as another is added
    std::vector<std::string> console_;
    ConsoleSink consoleSink_;
};

} // namespace pluginsdk
