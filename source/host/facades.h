// facades.h: the host's facades onto the game and onto its settings console.
//
// All of them are implemented by the SDK library (pluginsdk). Plugins receive
// GameWrapper and CVarManagerWrapper as shared handles in their ZandrelPlugin
// base; CVarWrapper and PlayerControllerWrapper are small value handles,
// returned by value and meant to be dropped right after use.
//
// Who calls what, when. Every member below carries one of these tags:
//   [any call]  the plugin may use it inside any call the host makes into the
//               plugin: onLoad, onUnload, a hooked event, a change callback, a
//               settings-window operation. Never from a thread of its own (the
//               host makes one call at a time, from one thread, and takes no
//               lock), and never after onUnload has returned.
//   [host]      made or called by the host only; a plugin has no reason to.
//
// The handles point into the host's own state, which plugins never see: the
// forward declaration below is all a plugin is told about it.
#pragma once

#include "ControllerInput.h"
#include "sdkApi.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace Zandrel {
class HostState;
}

class ZANDREL_SDK_API PlayerControllerWrapper {
public:
    // [host] Made by GameWrapper::GetPlayerController.
    explicit PlayerControllerWrapper(Zandrel::HostState* host);
    // [any call]
    PlayerControllerWrapper(const PlayerControllerWrapper&) = default;
    PlayerControllerWrapper& operator=(const PlayerControllerWrapper&) = default;
    ~PlayerControllerWrapper();

    // [any call] The controls the local player's controller last applied.
    ControllerInput GetLastInputs();

private:
    Zandrel::HostState* host_;
};

class ZANDREL_SDK_API CVarWrapper {
public:
    // [host] Made by registerCvar, and for each change callback. `owner` tags
    // the change callbacks added through this handle with their plugin.
    CVarWrapper(Zandrel::HostState* host, std::size_t settingIndex, int owner);
    // [any call]
    CVarWrapper(const CVarWrapper&) = default;
    CVarWrapper& operator=(const CVarWrapper&) = default;
    ~CVarWrapper();

    // [any call] The setting's current value.
    std::string getStringValue();
    // [any call] Adds a change callback. The host calls it synchronously,
    // inside its own setting of the value: after the value has changed, once
    // per change, with the value before the change and the setting itself.
    // The callable holds only what it captured (for a plugin, the object's
    // plain address, not a share); the host drops it when it unloads the
    // plugin, after onUnload and before destroyFunc. There is no removal.
    void addOnValueChanged(std::function<void(std::string, CVarWrapper)> callback);

private:
    Zandrel::HostState* host_;
    std::size_t settingIndex_;
    int owner_;
};

class ZANDREL_SDK_API CVarManagerWrapper {
public:
    // [host] Made for each plugin before its onLoad.
    CVarManagerWrapper(Zandrel::HostState* host, int owner);
    // [any call] The handle may outlive the plugin object (a module-wide copy
    // is released when the module is unloaded).
    ~CVarManagerWrapper();

    // [any call] Registers a setting (or returns the existing one of that
    // name, whose value the host keeps across reloads). Arguments: name,
    // default value, description, searchable, hasMin, min, hasMax, max,
    // saveToConfig. Registering calls no change callback.
    CVarWrapper registerCvar(std::string name, std::string defaultValue, std::string description, bool searchable,
                             bool hasMin, float min, bool hasMax, float max, bool saveToConfig);
    // [any call] Writes one console line, verbatim.
    void log(std::string text);

private:
    Zandrel::HostState* host_;
    int owner_;
};

class ZANDREL_SDK_API GameWrapper {
public:
    // [host] Made for each plugin before its onLoad.
    GameWrapper(Zandrel::HostState* host, int owner);
    // [any call]
    ~GameWrapper();

    // [any call] The host's data folder; the same path for as long as the
    // host runs.
    std::filesystem::path GetDataFolder();
    // [any call] Hooks a callable to a game event. The host calls it
    // synchronously on every occurrence of the event, with the event's name,
    // in the order of hooking. The callable holds only what it captured (for
    // a plugin, the object's plain address, not a share); the host drops it
    // when it unloads the plugin, after onUnload and before destroyFunc.
    // There is no unhooking.
    void HookEvent(std::string eventName, std::function<void(std::string)> callback);
    // [any call] True while the game plays a replay.
    bool IsInReplay();
    // [any call] The key index for a key name; a name the host does not know
    // gets an index that is never pressed.
    int GetFNameIndexByString(std::string name);
    // [any call] True while the key is down.
    bool IsKeyPressed(int keyIndex);
    // [any call] The local player's controller.
    PlayerControllerWrapper GetPlayerController();

private:
    Zandrel::HostState* host_;
    int owner_;
};
