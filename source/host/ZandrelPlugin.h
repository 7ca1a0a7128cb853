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
// Each member below is tagged with who calls it and when, in the words of
// facades.h: [any call] for what the plugin may use inside any call the host
// makes into it, [host: ...] for what the host calls, at the point named, and
// [plugin] for what only the plugin's own code calls.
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
    // [plugin] Used by the plugin class's own special members; copies take
    // shares of both handles, moves take them over. The host calls none.
    ZandrelPlugin();
    ZandrelPlugin(const ZandrelPlugin& other);
    ZandrelPlugin(ZandrelPlugin&& other) noexcept;
    ZandrelPlugin& operator=(const ZandrelPlugin& other);
    ZandrelPlugin& operator=(ZandrelPlugin&& other) noexcept;
    // Not virtual: the object is only ever destroyed through its complete type
    // (the settings window's virtual destructor), never through this base.
    ~ZandrelPlugin();

    // [host: once per object, after both handles below are filled] The
    // plugin's setup: register settings, hook events.
    virtual void onLoad();
    // [host: once, before it drops the plugin's hooks and change callbacks and
    // calls destroyFunc; both handles are still valid] Nothing the plugin
    // hooked is called after this returns.
    virtual void onUnload();

    // [host: filled after createFunc, before onLoad; valid until the object is
    // destroyed] The plugin uses them in [any call].
    std::shared_ptr<CVarManagerWrapper> hostCvarManager;
    std::shared_ptr<GameWrapper> hostGameWrapper;
};

// A plugin's page in the host's settings interface. The host finds it by a
// run-time cast of the plugin object, and registers nothing for it.
class PluginSettingsWindow {
public:
    // [host: never directly] The plugin object is destroyed when the last
    // share of its handle goes.
    virtual ~PluginSettingsWindow() = default;
    // [host: only inside one of its Dear ImGui frames with a window open, and
    // only after attachGuiContext] Draws the page into the current window.
    virtual void drawSettings() = 0;
    // [host: at any time while the plugin is loaded, also before
    // attachGuiContext] The page's title; needs no GUI context.
    virtual std::string settingsName() = 0;
    // [host: before the first drawSettings, and again whenever it hands over
    // another context] The address of the host's live ImGuiContext, which the
    // page must make current in its own module before drawing.
    virtual void attachGuiContext(std::uintptr_t guiContext) = 0;
};

using PluginHandle = std::shared_ptr<ZandrelPlugin>;
using CreatePluginFunc = PluginHandle* (*)();
using DestroyPluginFunc = void (*)();

inline constexpr std::int32_t hostInterfaceNumber = 95;

// The record a plugin module exports under the plain name `exports`.
// [host: read once, right after the module is loaded; it must stay valid and
// unchanged until the module is unloaded]
struct PluginDescriptor {
    std::int32_t hostInterfaceNumber;
    std::uint32_t padding0;
    const char* sourceFileName;
    const char* className;
    const char* pluginName;
    const char* pluginVersion;
    std::uint32_t pluginType;
    std::uint32_t padding1;
    // [host: once per load, before it fills the handles and calls onLoad]
    // Returns the address of the module's own handle to its one plugin
    // object, which the host reads in place and copies.
    CreatePluginFunc createFunc;
    // [host: once per load, after onUnload and after the plugin's hooks and
    // change callbacks are dropped] Drops the module's share of the object.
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
