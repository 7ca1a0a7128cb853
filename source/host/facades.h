// facades.h: the host's facades onto the game and onto its settings console.
//
// All of them are implemented by the SDK library (pluginsdk). Plugins receive
// GameWrapper and CVarManagerWrapper as shared handles in their ZandrelPlugin
// base; CVarWrapper and PlayerControllerWrapper are small value handles,
// returned by value and meant to be dropped right after use.
//
// Threading: the host calls into a plugin from one thread, one call at a time,
// and the facades may only be used from inside such a call (onLoad, a hooked
// event, a change callback, a settings-window operation).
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

namespace pluginsdk {
class HostWorld;
}

class ZANDREL_SDK_API PlayerControllerWrapper {
public:
    explicit PlayerControllerWrapper(pluginsdk::HostWorld* world);
    PlayerControllerWrapper(const PlayerControllerWrapper&) = default;
    PlayerControllerWrapper& operator=(const PlayerControllerWrapper&) = default;
    ~PlayerControllerWrapper();

    // The controls the local player's controller last applied.
    ControllerInput GetLastInputs();

private:
    pluginsdk::HostWorld* world_;
};

class ZANDREL_SDK_API CVarWrapper {
public:
    // `owner` tags the change callbacks added through this handle.
    CVarWrapper(pluginsdk::HostWorld* world, std::size_t settingIndex, int owner);
    CVarWrapper(const CVarWrapper&) = default;
    CVarWrapper& operator=(const CVarWrapper&) = default;
    ~CVarWrapper();

    std::string getStringValue();
    // The callable is called after each change of the setting's value, with
    // the value before the change and the setting itself.
    void addOnValueChanged(std::function<void(std::string, CVarWrapper)> callback);

private:
    pluginsdk::HostWorld* world_;
    std::size_t settingIndex_;
    int owner_;
};

class ZANDREL_SDK_API CVarManagerWrapper {
public:
    CVarManagerWrapper(pluginsdk::HostWorld* world, int owner);
    ~CVarManagerWrapper();

    // Registers a setting (or returns the existing one of that name, whose
    // value the host keeps). Arguments: name, default value, description,
    // searchable, hasMin, min, hasMax, max, saveToConfig.
    CVarWrapper registerCvar(std::string name, std::string defaultValue, std::string description,
                             bool searchable, bool hasMin, float min, bool hasMax, float max,
                             bool saveToConfig);
    // Writes one console line, verbatim.
    void log(std::string text);

private:
    pluginsdk::HostWorld* world_;
    int owner_;
};

class ZANDREL_SDK_API GameWrapper {
public:
    GameWrapper(pluginsdk::HostWorld* world, int owner);
    ~GameWrapper();

    // The host's data folder; the same path for as long as the host runs.
    std::filesystem::path GetDataFolder();
    // The callable is called on every occurrence of the event, with its name.
    void HookEvent(std::string eventName, std::function<void(std::string)> callback);
    bool IsInReplay();
    // The key index for a key name; a name the host does not know gets an
    // index that is never pressed.
    int GetFNameIndexByString(std::string name);
    bool IsKeyPressed(int keyIndex);
    PlayerControllerWrapper GetPlayerController();

private:
    pluginsdk::HostWorld* world_;
    int owner_;
};
