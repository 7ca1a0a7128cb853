// ZandrelPlugin.h: what a plugin module presents to the host.
//
// Lifecycle, as the host drives it (one thread, one call at a time):
//   1. load the module and read its exported descriptor `exports`;
//   2. call createFunc, which returns the address of the module's shared
//      handle to its one plugin object;
//   3. fill hostCvarManager and hostGameWrapper, then call onLoad;
//   4. fire hooked events and change callbacks; attachGuiContext, then
//      drawSettings inside the host's frames;
//   5. call onUnload, drop the plugin's hooks and change callbacks (they hold
//      the object's plain address), call destroyFunc, release every copy of the
//      handle, unload the module.
//
// The order of the virtual operations below is the host's and must not change.
#pragma once

#include "facades.h"
#include "sdkApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zandrel::Plugin {

// Declared here, defined and exported by each plugin module.
class ZANDREL_PLUGIN_API ZandrelPlugin {
public:
    ZandrelPlugin();
    ZandrelPlugin(const ZandrelPlugin& other);
    ZandrelPlugin(ZandrelPlugin&& other) noexcept;
    ZandrelPlugin& operator=(const ZandrelPlugin& other);
    ZandrelPlugin& operator=(ZandrelPlugin&& other) noexcept;
    // Not virtual: the object is only ever destroyed through its complete type
    // (the settings window's virtual destructor), never through this base.
    ~ZandrelPlugin();

    virtual void onLoad();
    virtual void onUnload();

    std::shared_ptr<CVarManagerWrapper> hostCvarManager;
    std::shared_ptr<GameWrapper> hostGameWrapper;
};

// A plugin's page in the host's settings interface. The host finds it by a
// run-time cast of the plugin object; attachGuiContext comes before the first
// drawSettings, and drawSettings only inside a host frame with a window open.
class PluginSettingsWindow {
public:
    virtual ~PluginSettingsWindow() = default;
    virtual void drawSettings() = 0;
    virtual std::string settingsName() = 0;
    // The address of the host's ImGuiContext.
    virtual void attachGuiContext(std::uintptr_t guiContext) = 0;
};

using PluginHandle = std::shared_ptr<ZandrelPlugin>;
using CreatePluginFunc = PluginHandle* (*)();
using DestroyPluginFunc = void (*)();

inline constexpr std::int32_t hostInterfaceNumber = 95;

// The record a plugin module exports under the plain name `exports`.
struct PluginDescriptor {
    std::int32_t hostInterfaceNumber;
    std::uint32_t padding0;
    const char* sourceFileName;
    const char* className;
    const char* pluginName;
    const char* pluginVersion;
    std::uint32_t pluginType;
    std::uint32_t padding1;
    CreatePluginFunc createFunc;
    DestroyPluginFunc destroyFunc;
};

static_assert(sizeof(void*) == 8, "the host is a 64-bit process");
static_assert(sizeof(PluginDescriptor) == 64);
static_assert(offsetof(PluginDescriptor, hostInterfaceNumber) == 0);
static_assert(offsetof(PluginDescriptor, padding0) == 4);
static_assert(offsetof(PluginDescriptor, sourceFileName) == 8);
static_assert(offsetof(PluginDescriptor, className) == 16);
static_assert(offsetof(PluginDescriptor, pluginName) == 24);
static_assert(offsetof(PluginDescriptor, pluginVersion) == 32);
static_assert(offsetof(PluginDescriptor, pluginType) == 40);
static_assert(offsetof(PluginDescriptor, padding1) == 44);
static_assert(offsetof(PluginDescriptor, createFunc) == 48);
static_assert(offsetof(PluginDescriptor, destroyFunc) == 56);

// A shared handle is an object pointer followed by a count-record pointer; the
// host reads the plugin's handle in place.
static_assert(sizeof(PluginHandle) == 16);

} // namespace Zandrel::Plugin
