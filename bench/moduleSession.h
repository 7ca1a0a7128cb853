// moduleSession.h: the module as shipped, loaded by the host's loader into a
// simulated world over a data folder of its own, for the benchmarks that
// drive it tick by tick. One at a time: the module keeps a single plugin
// object per process.
#pragma once

#include "loader/PluginLoader.h"
#include "benchSupport.h"
#include "pluginsdk/HostWorld.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace bench {

inline const std::string tickEvent = pluginsdk::HostWorld::tickEventName;

class ModuleSession {
public:
    ModuleSession() : world(folder.path()), plugin(KINETRACE_MODULE_PATH, world) {}

    void tick() { world.fireEvent(tickEvent); }
    // Waits until the plugin's debounce lets a press through; toggle() is
    // then that one tick with the key down.
    void waitForDebounce() { std::this_thread::sleep_until(lastToggle + toggleDebounce); }
    void toggle() {
        waitForDebounce();
        world.pressKey("F9");
        tick();
        world.releaseKey("F9");
        lastToggle = std::chrono::steady_clock::now();
    }
    std::filesystem::path logFolder() const { return folder.path() / inputLogFolderName; }

    // Declared in this order so that the plugin unloads (and saves) first.
    TempFolder folder;
    pluginsdk::HostWorld world;
    hostsim::LoadedPlugin plugin;
    std::chrono::steady_clock::time_point lastToggle = std::chrono::steady_clock::now();

private:
    // The plugin ignores its key for 0.5 s after loading and after each
    // toggle; waiting a little longer keeps the two clocks' readings from
    // mattering.
    static constexpr std::chrono::milliseconds toggleDebounce{550};
};

} // namespace bench
