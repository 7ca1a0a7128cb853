// PluginLoader.h: loads a plugin module the way the host does.
//
// load():   open the module, read and check `exports`, obtain the plugin
//           through createFunc, keep the host's own copy of the shared handle,
//           fill hostCvarManager and hostGameWrapper, call onLoad.
// unload(): onUnload, drop the plugin's hooks and change callbacks, destroyFunc,
//           release the host's copy, close the module.
//
// The module is not trusted: every field of `exports`, the handle createFunc
// gives, the object it points to and that object's type information are
// checked before the host relies on them. A failure while loading is reported
// as a LoadError naming the module and what was wrong; the module is unloaded
// cleanly before it is thrown. Every call into the module's own code
// (createFunc, onLoad, onUnload, destroyFunc) passes callIntoModule
// (ModuleCall.h): an exception out of it is reported the same way.
#pragma once

#include "loader/DynamicLibrary.h"
#include "ZandrelPlugin.h"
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

// onUnload or destroyFunc threw. The module is unloaded all the same.
class UnloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoadedPlugin {
public:
    // Throws LoadError.
    LoadedPlugin(const std::filesystem::path& modulePath, pluginsdk::HostWorld& world);
    ~LoadedPlugin(); // unloads, if unload() was not called, and keeps quiet about its failure
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // The host's copy of the module's `exports`, as checked at load, with
    // copies of its texts: what the module does to its own record after
    // that changes nothing here.
    const Zandrel::Plugin::PluginDescriptor& descriptor() const { return descriptor_; }
    // The plugin's settings page, found by a run-time cast; null if it has none.
    Zandrel::Plugin::PluginSettingsWindow* settingsWindow() const;
    // Symbols beyond the host's interface, for test builds of the module.
    void* symbol(const char* name) const { return library_.symbol(name); }

    // Throws UnloadError, after unloading.
    void unload();

private:
    // What is wrong with what createFunc gave; empty if nothing.
    std::string handleProblem(const Zandrel::Plugin::PluginHandle* handle) const;
    // Drops the plugin and closes the module; returns destroyFunc's failure, if any.
    std::string release();
    // What changed in the module's `exports` record since it was checked; empty if nothing.
    std::string recordChange() const;

    std::filesystem::path modulePath_; // names the module in an UnloadError
    pluginsdk::HostWorld& world_;
    DynamicLibrary library_;
    const Zandrel::Plugin::PluginDescriptor* record_ = nullptr; // the module's own
    Zandrel::Plugin::PluginDescriptor original_{}; // its bytes when they were checked
    Zandrel::Plugin::PluginDescriptor descriptor_{}; // the host's copy
    std::string sourceFileName_, className_, pluginName_, pluginVersion_;
    Zandrel::Plugin::PluginHandle plugin_;
    int owner_;
    bool loaded_ = false;
};

} // namespace hostsim
