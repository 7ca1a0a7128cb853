// HostWindowState.h: the insides of HostWindow, shared by the files that
// make it: HostWindow.cpp (opening, events, the frame loop and the layout)
// and Panels.cpp (what each panel shows and does). Not for anyone else.
#pragma once

#include "page/FieldTyping.h"
#include "window/FrameEvents.h"
#include "window/HostWindow.h"
#include "window/Recordings.h"

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

using Clock = std::chrono::steady_clock;

struct HostWindow::State {
    LiveHost& host;
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* gui = nullptr;
    bool sdlUp = false, sdlBackend = false, glBackend = false;
    bool open = true;
    std::string banner;
    Clock::time_point lastFrame{};

    FrameEvents events; // what the person did, frame by frame
    // The keys that went down in this frame's events (by scancode): down for
    // the next tick even if they are up again by the end of the frame.
    std::array<std::uint8_t, SDL_NUM_SCANCODES> pressedKeys{};
    SDL_GameController* pad = nullptr;
    std::string padName;
    // This frame's controls from each, for saying which drives.
    ControllerInput keyboardInputs{}, padInputs{};
    // Since the plugin said "Starting input logging.", until it says "Stopping input logging.".
    std::optional<Clock::time_point> recordingSince;

    // The settings page.
    std::uint64_t attachedGeneration = 0;
    std::map<std::string, std::string> settingEdits; // the host's settings view: the field's text
    std::map<std::string, bool> settingEditing; // whose field was being edited last frame
    // A script's `type`, one step per frame.
    FieldTyping typing;
    bool focusPage = false;

    // Console.
    std::vector<std::string> console;
    std::size_t consoleSeen = 0;
    bool scrollConsole = false;

    // Recordings.
    RecordingList recordings;
    Clock::time_point listed{};
    std::filesystem::path selected;
    std::optional<RecordingPlot> plot;
    std::uintmax_t plottedSize = 0;
    std::vector<PlotColumn> columns; // the plot's, for its width

    explicit State(LiveHost& liveHost) : host(liveHost), recordings(liveHost.setup().dataFolder / inputLogFolderName) {}

    void handleEvents();
    void updateControls();
    void followPointer();
    void takeConsole();
    void drawPanels();
    void topBar(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void recordingPlot(const LiveHost::Status& status);
    void pluginPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void controlsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void settingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void consolePanel(ImVec2 at, ImVec2 size);
    void recordingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void startTyping(const std::string& text);
};

} // namespace hostsim
