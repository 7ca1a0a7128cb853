// PluginLoader.h: loads a plugin module the way the host does.
//
// load():   open the module, read and check `exports`, obtain the plugin
//           through createFunc, keep the host's own copy of the shared handle,
//           fill hostCvarManager and hostGameWrapper, call onLoad.
// unload(): onUnload, drop the plugin's hooks and change callbacks, destroyFunc,
//           release the host's copy, close the module.
//
// A failure while loading is reported as a LoadError; the module is unloaded
// cleanly before it is thrown.
#pragma once

#include "DynamicLibrary.h"
#include "host/ZandrelPlugin.h"
#include "pluginsdk/HostWorld.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace hostsim {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoadedPlugin {
public:
    // Throws LoadError.
    LoadedPlugin(const std::filesystem::path& modulePath, pluginsdk::HostWorld& world);
    ~LoadedPlugin();  // unloads, if unload() was not called
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    const Zandrel::Plugin::PluginDescriptor& descriptor() const { return *descriptor_; }
    // The plugin's settings page, found by a run-time cast; null if it has none.
    Zandrel::Plugin::PluginSettingsWindow* settingsWindow() const;
    // Symbols beyond the host's interface, for test builds of the module.
    void* symbol(const char* name) const { return library_.symbol(name); }

    void unload();

private:
    void release();

    pluginsdk::HostWorld& world_;
    DynamicLibrary library_;
    const Zandrel::Plugin::PluginDescriptor* descriptor_ = nullptr;
    Zandrel::Plugin::PluginHandle plugin_;
    int owner_;
    bool loaded_ = false;
};

} // namespace hostsim
