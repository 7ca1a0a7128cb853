// PluginLoader.cpp: see PluginLoader.h.
#include "PluginLoader.h"

#include <exception>

namespace hostsim {

namespace {
int nextOwner = 1;
}

LoadedPlugin::LoadedPlugin(const std::filesystem::path& modulePath, pluginsdk::HostWorld& world)
    : world_(world), library_([&]() -> DynamicLibrary {
          try {
              return DynamicLibrary(modulePath);
          } catch (const std::runtime_error& error) {
              throw LoadError(error.what());
          }
      }()),
      owner_(nextOwner++) {
    const std::string name = modulePath.string();
    descriptor_ = static_cast<const Zandrel::Plugin::PluginDescriptor*>(library_.symbol("exports"));
    if (descriptor_ == nullptr) throw LoadError(name + ": not a plugin module: it exports no `exports` record");
    if (descriptor_->hostInterfaceNumber != Zandrel::Plugin::hostInterfaceNumber) {
        throw LoadError(name + ": built for host interface " + std::to_string(descriptor_->hostInterfaceNumber) +
                        ", this host speaks " + std::to_string(Zandrel::Plugin::hostInterfaceNumber));
    }
    if (descriptor_->createFunc == nullptr || descriptor_->destroyFunc == nullptr) {
        throw LoadError(name + ": its `exports` record lacks createFunc or destroyFunc");
    }
    // The host keeps its own copy of the module's handle.
    plugin_ = *descriptor_->createFunc();
    plugin_->hostCvarManager = world_.makeCVarManager(owner_);
    plugin_->hostGameWrapper = world_.makeGameWrapper(owner_);
    // The exception object may belong to the module (with a static runtime its
    // destructor lies there): take its text and let it go before unloading.
    std::string failure;
    try {
        plugin_->onLoad();
    } catch (const std::exception& error) {
        failure = name + ": onLoad failed: " + error.what();
    } catch (...) {
        failure = name + ": onLoad failed with an unknown exception";
    }
    if (!failure.empty()) {
        release();
        throw LoadError(failure);
    }
    loaded_ = true;
}

LoadedPlugin::~LoadedPlugin() { unload(); }

Zandrel::Plugin::PluginSettingsWindow* LoadedPlugin::settingsWindow() const {
    return dynamic_cast<Zandrel::Plugin::PluginSettingsWindow*>(plugin_.get());
}

void LoadedPlugin::unload() {
    if (!loaded_) return;
    loaded_ = false;
    plugin_->onUnload();
    release();
}

void LoadedPlugin::release() {
    // The hook and the change callbacks hold the object's plain address.
    world_.discardOwner(owner_);
    descriptor_->destroyFunc();
    plugin_.reset();
    // Only once every copy of the handle is gone: the object's destructor
    // lies in the module.
    library_.close();
}

} // namespace hostsim
