// facades.cpp: the SDK facades, each a thin handle onto the HostWorld.
#include "facades.h"

#include "pluginsdk/HostWorld.h"

#include <utility>

using pluginsdk::HostWorld;

namespace {
// Every host state a facade is given is a HostWorld: the world makes them all.
HostWorld& world(Zandrel::HostState* host) { return *static_cast<HostWorld*>(host); }
} // namespace

// Holds only the host pointer. GetLastInputs returns whatever controls the world was last given
// through setInputs.
PlayerControllerWrapper::PlayerControllerWrapper(Zandrel::HostState* host) : host_(host) {}
PlayerControllerWrapper::~PlayerControllerWrapper() = default;
ControllerInput PlayerControllerWrapper::GetLastInputs() { return world(host_).inputs(); }

// Holds an index into the world's settings. Settings are only ever appended, never removed, so the
// index stays valid across plugin reloads.
CVarWrapper::CVarWrapper(Zandrel::HostState* host, std::size_t settingIndex, int owner)
    : host_(host), settingIndex_(settingIndex), owner_(owner) {}
CVarWrapper::~CVarWrapper() = default;
// Reads the value from the world on every call, so it reflects later setSettingValue changes.
std::string CVarWrapper::getStringValue() { return world(host_).setting(settingIndex_).value; }
// The callback is tagged with this wrapper's owner, so discardOwner drops it when that plugin
// unloads.
void CVarWrapper::addOnValueChanged(std::function<void(std::string, CVarWrapper)> callback) {
    world(host_).addChangeCallback(settingIndex_, owner_, std::move(callback));
}

CVarManagerWrapper::CVarManagerWrapper(Zandrel::HostState* host, int owner) : host_(host), owner_(owner) {}
CVarManagerWrapper::~CVarManagerWrapper() = default;
// Registering a name that already exists returns the existing index. The new arguments are then
// ignored, and the current value is kept.
CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue, std::string description,
                                             bool searchable, bool hasMin, float min, bool hasMax, float max,
                                             bool saveToConfig) {
    std::size_t index = world(host_).registerSetting({std::move(name), std::move(defaultValue), std::move(description),
                                                      searchable, hasMin, min, hasMax, max, saveToConfig});
    return CVarWrapper(host_, index, owner_);
}
// Appends to the world's console, which also forwards the line to the sink if one is set.
void CVarManagerWrapper::log(std::string text) { world(host_).log(std::move(text)); }

GameWrapper::GameWrapper(Zandrel::HostState* host, int owner) : host_(host), owner_(owner) {}
GameWrapper::~GameWrapper() = default;
std::filesystem::path GameWrapper::GetDataFolder() { return world(host_).dataFolder(); }
// The hook is tagged with owner so that discardOwner can remove it. A hook added during fireEvent
// first runs on the next fire.
void GameWrapper::HookEvent(std::string eventName, std::function<void(std::string)> callback) {
    world(host_).hookEvent(owner_, std::move(eventName), std::move(callback));
}
bool GameWrapper::IsInReplay() { return world(host_).inReplay(); }
// Returns the key table's index, which is never 0, or -1 for an unknown name.
int GameWrapper::GetFNameIndexByString(std::string name) { return world(host_).keyIndex(name); }
// Any index not above 0 or beyond the table reads as not pressed, including -1 from an unknown
// name.
bool GameWrapper::IsKeyPressed(int keyIndex) { return world(host_).isKeyDown(keyIndex); }
// Each call returns a new wrapper on the same host.
PlayerControllerWrapper GameWrapper::GetPlayerController() { return PlayerControllerWrapper(host_); }
