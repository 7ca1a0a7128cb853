// Kinetrace.h: the plugin class. One object per load of the module, created
// by getPlugin and shared with the host; all of the plugin's state lives here.
//
// The host calls every member from one thread, one call at a time: onLoad,
// the hooked tick, the setting's change callback, the settings page, onUnload.
#pragma once

#include "SettingsWindowBase.h"
#include "clock.h"
#include "inputLog.h"
#include "ZandrelPlugin.h"

#include <string>

class Kinetrace final : public Zandrel::Plugin::ZandrelPlugin, public SettingsWindowBase {
public:
    Kinetrace() = default;
    ~Kinetrace() override = default;

    void onLoad() override;
    void onUnload() override;
    void drawSettings() override;

    // Hooked to the game viewport's tick; the event name is not used.
    void onTick(std::string eventName);

private:
    void initVars();
    void toggleLogging();
    void logInputs();
    void stopRecording();

    std::string toggleKey = "F9";
    bool isLogging = false;
    ClockTicks lastToggleTime = 0; // monotonic
    ClockTicks recordingStart = 0; // monotonic
    ControllerInput referenceInputs{};
    bool hasReferenceInputs = false;
    RecordingText logBuffer;
};
