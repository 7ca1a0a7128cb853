// TestHost.h: a host for tests. Each test gets a fresh data folder, a fresh
// simulated world, and loads the real module through the loader, exactly as
// the host program does.
#pragma once

#include "loader/PluginLoader.h"
#include "clock.h"
#include "pluginsdk/HostWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testhost {

// Held as a string, so that firing it converts nothing.
inline const std::string tickEvent = pluginsdk::HostWorld::tickEventName;
// The module as shipped, and the same code with a clock the tests control.
inline const std::filesystem::path shippedModule = KINETRACE_MODULE_PATH;
inline const std::filesystem::path fakeClockModule = KINETRACE_FAKE_CLOCK_MODULE_PATH;
// A module that logs from every call and hooks from inside its hook
// (support/chattyModule.cpp).
inline const std::filesystem::path chattyModule = KINETRACE_CHATTY_MODULE_PATH;

// A folder of its own below the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        auto base = std::filesystem::temp_directory_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string stem = info ? std::string(info->test_suite_name()) + "." + info->name() : "kinetrace";
        for (auto& c : stem) {
            if (c == '/') c = '_';
        }
        for (int attempt = 0;; ++attempt) {
            path_ = base / ("kinetrace-" + stem + "-" + std::to_string(attempt));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The test module's clock, reached through its exported hooks.
class FakeClock {
public:
    // `module` is the loaded plugin, or the module opened raw.
    template <typename Module>
    explicit FakeClock(const Module& module)
        : advance_(reinterpret_cast<AdvanceFn>(module.symbol("kinetraceTestAdvanceClocks"))),
          get_(reinterpret_cast<GetFn>(module.symbol("kinetraceTestGetClocks"))) {}
    bool valid() const { return advance_ && get_; }
    // Moves both clocks forward together.
    void advance(ClockTicks ticks) { advance_(ticks, ticks); }
    void advanceSeconds(double seconds) { advance(static_cast<ClockTicks>(seconds * clockTicksPerSecond)); }
    // Moves the system clock alone (the user sets the clock).
    void shiftSystem(ClockTicks ticks) { advance_(ticks, 0); }
    ClockTicks system() const {
        ClockTicks s, m;
        get_(&s, &m);
        return s;
    }

private:
    using AdvanceFn = void (*)(ClockTicks, ClockTicks);
    using GetFn = void (*)(ClockTicks*, ClockTicks*);
    AdvanceFn advance_;
    GetFn get_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Test fixture: a data folder, a world over it, and helpers to drive a plugin.
class HostTest : public ::testing::Test {
protected:
    HostTest() : world(dataFolder.path()) {}

    std::unique_ptr<hostsim::LoadedPlugin> load(const std::filesystem::path& module = fakeClockModule) {
        return std::make_unique<hostsim::LoadedPlugin>(module, world);
    }
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) world.fireEvent(tickEvent);
    }
    // One tick with the key down, then released.
    void tap(const char* key = "F9") {
        world.pressKey(key);
        tick();
        world.releaseKey(key);
    }
    std::filesystem::path logFolder() const { return dataFolder.path() / inputLogFolderName; }
    std::vector<std::filesystem::path> logFiles() const {
        std::vector<std::filesystem::path> files;
        if (!std::filesystem::is_directory(logFolder())) return files;
        for (const auto& entry : std::filesystem::directory_iterator(logFolder())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    const std::vector<std::string>& console() const { return world.console(); }

    TempFolder dataFolder;
    pluginsdk::HostWorld world;
};

} // namespace testhost
