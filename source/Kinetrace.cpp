// Kinetrace.cpp: the module's boundary (the descriptor `exports`, getPlugin,
// deleteMe and the module-wide handles), the plugin's load-time setup, and the
// recorder: the tick, the toggle, sampling and saving. The settings page,
// Kinetrace::drawSettings included, is in SettingsWindowBase.cpp.
//
// Sections:
//   - Module boundary
//   - Loading
//   - Recording
#include "Kinetrace.h"

#include "inputLog.h"
#include "logFile.h"
#include "logging.h"
#include "platform.h"

#include <filesystem>
#include <memory>
#include <utility>

// The names and the version come from the build, which states them once.
#if !defined(KINETRACE_NAME) || !defined(KINETRACE_DISPLAY_NAME) || !defined(KINETRACE_VERSION)
#  error "the build defines KINETRACE_NAME, KINETRACE_DISPLAY_NAME and KINETRACE_VERSION"
#endif

namespace {

constexpr const char* tickEvent = "Function Engine.GameViewportClient.Tick";
constexpr ClockTicks toggleDebounce = clockTicksPerSecond / 2;

} // namespace

// ---------------------------------------------------------------------------
// Module boundary
// ---------------------------------------------------------------------------

ModuleHandles moduleHandles;

namespace {
Zandrel::Plugin::PluginHandle& pluginInstance = moduleHandles.pluginInstance;
} // namespace

extern "C" {

ZANDREL_PLUGIN_API Zandrel::Plugin::PluginHandle* getPlugin() {
    if (!pluginInstance) {
        // The object first, then its share-count record: a failure of either
        // leaves the handle empty.
        auto* object = new Kinetrace();
        pluginInstance = Zandrel::Plugin::PluginHandle(object);
    }
    return &pluginInstance;
}

ZANDREL_PLUGIN_API void deleteMe() {
    if (!pluginInstance) return;
    // Empty the handle before the share goes, so that the object's destructor
    // never sees a handle to itself.
    Zandrel::Plugin::PluginHandle share = std::move(pluginInstance);
    share.reset();
}

ZANDREL_PLUGIN_API extern const Zandrel::Plugin::PluginDescriptor exports;
const Zandrel::Plugin::PluginDescriptor exports = {
    Zandrel::Plugin::hostInterfaceNumber,
    0,
    __FILE__,
    KINETRACE_NAME, // the class's name
    KINETRACE_DISPLAY_NAME,
    KINETRACE_VERSION,
    1,
    0,
    &getPlugin,
    &deleteMe,
};

} // extern "C"

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void Kinetrace::onLoad() {
    sharedCvarManager = hostCvarManager;
    // One level only, and a failure (a file named like the folder, a missing
    // data folder) propagates to the host as the file-system error.
    std::filesystem::create_directory(hostGameWrapper->GetDataFolder() / inputLogFolderName);
    // Also holds back the first toggle after loading.
    lastToggleTime = monotonicClockNow();
    initVars();
    hostGameWrapper->HookEvent(tickEvent, [this](std::string eventName) { onTick(std::move(eventName)); });
}

void Kinetrace::initVars() {
    CVarWrapper setting = hostCvarManager->registerCvar(
        "kinetrace_savekey", toggleKey, "Keybind to toggle logging inputs.", true, false, 0.0f, false, 0.0f, true);
    setting.addOnValueChanged([this](std::string, CVarWrapper changed) { toggleKey = changed.getStringValue(); });
}

void Kinetrace::onUnload() {
    // A running recording is saved as if the key had been pressed: unloading
    // must not throw away what the player recorded.
    if (isLogging) stopRecording();
}

// ---------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------

void Kinetrace::onTick(std::string) {
    // A little of the recording text's memory work on every tick, so that
    // no tick pays for all of it (see RecordingText): the last recording's
    // blocks go back a piece per idle tick, and the block the text enters
    // next is made ready ahead of need.
    if (!isLogging) logBuffer.giveBackPiece();
    logBuffer.prepareAhead();
    if (hostGameWrapper->IsInReplay()) return;
    // Looked up on every tick: the setting or the settings page may have
    // renamed the key since the last one.
    if (hostGameWrapper->IsKeyPressed(hostGameWrapper->GetFNameIndexByString(toggleKey))) toggleLogging();
    // After the toggle: the starting tick is sampled, the stopping one is not.
    if (isLogging) logInputs();
}

void Kinetrace::toggleLogging() {
    if (monotonicClockNow() - lastToggleTime < toggleDebounce) return;
    // Before the work: time spent saving must not lengthen the next interval.
    lastToggleTime = monotonicClockNow();
    if (isLogging) {
        stopRecording();
        return;
    }
    logLine("Starting input logging.");
    recordingStart = monotonicClockNow();
    logBuffer.begin();
    isLogging = true;
}

void Kinetrace::stopRecording() {
    logLine("Stopping input logging.");
    std::filesystem::path path =
        hostGameWrapper->GetDataFolder() / inputLogFolderName / inputLogFileName(systemClockNow());
    std::string shownPath = narrowPathText(path);
    logLine("Path: " + shownPath);
    std::string failure = writeInputLogFile(path, logBuffer.pieces());
    if (!failure.empty()) logLine("Could not save the input log to " + shownPath + ": " + failure);
    isLogging = false;
    logBuffer.clear(); // its blocks go back on the idle ticks that follow
}

void Kinetrace::logInputs() {
    ControllerInput sample = hostGameWrapper->GetPlayerController().GetLastInputs();
    if (!hasReferenceInputs) {
        // The first sample this object ever takes is the snapshot for good.
        referenceInputs = sample;
        hasReferenceInputs = true;
    } else if (sameRecordedInputs(sample, referenceInputs)) {
        return;
    }
    ClockTicks elapsed = monotonicClockNow() - recordingStart;
    logBuffer.appendRow(elapsed, hostGameWrapper->GetPlayerController().GetLastInputs());
}
