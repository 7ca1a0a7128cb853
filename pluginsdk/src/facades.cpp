// facades.cpp: the SDK facades, each a thin handle onto the HostWorld.
#include "facades.h"

#include "pluginsdk/HostWorld.h"

#include <utility>

using pluginsdk::HostWorld;

PlayerControllerWrapper::PlayerControllerWrapper(HostWorld* world) : world_(world) {}
PlayerControllerWrapper::~PlayerControllerWrapper() = default;
ControllerInput PlayerControllerWrapper::GetLastInputs() { return world_->inputs(); }

CVarWrapper::CVarWrapper(HostWorld* world, std::size_t settingIndex, int owner)
    : world_(world), settingIndex_(settingIndex), owner_(owner) {}
CVarWrapper::~CVarWrapper() = default;
std::string CVarWrapper::getStringValue() { return world_->setting(settingIndex_).value; }
void CVarWrapper::addOnValueChanged(std::function<void(std::string, CVarWrapper)> callback) {
    world_->addChangeCallback(settingIndex_, owner_, std::move(callback));
}

CVarManagerWrapper::CVarManagerWrapper(HostWorld* world, int owner) : world_(world), owner_(owner) {}
CVarManagerWrapper::~CVarManagerWrapper() = default;
CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue,
                                             std::string description, bool, bool, float, bool,
                                             float, bool) {
    std::size_t index = world_->registerSetting(std::move(name), std::move(defaultValue),
                                                std::move(description));
    return CVarWrapper(world_, index, owner_);
}
void CVarManagerWrapper::log(std::string text) { world_->log(std::move(text)); }

GameWrapper::GameWrapper(HostWorld* world, int owner) : world_(world), owner_(owner) {}
GameWrapper::~GameWrapper() = default;
std::filesystem::path GameWrapper::GetDataFolder() { return world_->dataFolder(); }
void GameWrapper::HookEvent(std::string eventName, std::function<void(std::string)> callback) {
    world_->hookEvent(owner_, std::move(eventName), std::move(callback));
}
bool GameWrapper::IsInReplay() { return world_->inReplay(); }
int GameWrapper::GetFNameIndexByString(std::string name) { return world_->keyIndex(name); }
bool GameWrapper::IsKeyPressed(int keyIndex) { return world_->isKeyDown(keyIndex); }
PlayerControllerWrapper GameWrapper::GetPlayerController() { return PlayerControllerWrapper(world_); }
