// HostWindow.cpp: see HostWindow.h.
//
// [SECTION] Opening and closing (SDL, OpenGL, the host's Dear ImGui context)
// [SECTION] Events: the person's keys, mouse buttons, controllers
// [SECTION] Panels: Plugin, Controls (with the help), Settings, Console, Recordings
// [SECTION] A script's `type`: typing into the real page
// [SECTION] runWindow
//
// Layout: fixed tiles that follow the window's size, so that nothing hides
// anything else and every panel is where the README's picture shows it.
#include "window/HostWindow.h"

#include "loader/ModuleCall.h"
#include "session/FileSummary.h"
#include "process/InterruptWatch.h"
#include "window/Recordings.h"
#include "session/Session.h"
#include "process/SessionPlatform.h"
#include "window/WindowControls.h"

#include "inputLog.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#if defined(__SANITIZE_ADDRESS__)
#  include <dlfcn.h>
#  include <link.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace hostsim {

namespace {

using Clock = std::chrono::steady_clock;

// The display's pace where there is no vertical sync to wait for (Xvfb):
// enough for bars and a text field, and it leaves the processor to the ticks.
constexpr auto framePeriod = std::chrono::microseconds(16'667);
// How long a frame waits for a tick in progress before it draws the page
// without the plugin: a tick takes microseconds, a long save much longer.
constexpr auto pagePatience = std::chrono::milliseconds(20);
// Files appear in the log folder when a recording stops; a person notices a
// second's delay in the list no more than a disk notices the reads.
constexpr auto listingPeriod = std::chrono::milliseconds(500);
constexpr int plotSamples = 400;

constexpr ImGuiWindowFlags panelFlags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

#if defined(__SANITIZE_ADDRESS__)
// Mesa's OpenGL driver keeps a few blocks for the life of the process in its
// own globals, and is unloaded at SDL_Quit: from then on nothing points at the
// blocks and LeakSanitizer reports them, in a module it can no longer name.
// In sanitizer builds the driver stays loaded to the end, and with it the
// pointers to what it keeps.
void keepOpenGlDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so") || name.find("libGLX_mesa.so") != std::string_view::npos) {
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}
#endif

void placePanel(float x, float y, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
}

std::string sizeText(std::uintmax_t bytes) {
    char text[32];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%ju B", bytes);
    else if (bytes < 10 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
}

// An axis as a bar growing from the middle, with its value.
void axisBar(const char* name, float value) {
    ImGui::TextUnformatted(name);
    ImGui::SameLine(110.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x - 70.0f);
    const float height = ImGui::GetTextLineHeight();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg));
    const float middle = at.x + width / 2;
    const float clamped = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    const float end = middle + clamped * width / 2;
    draw->AddRectFilled(ImVec2(std::min(middle, end), at.y + 2), ImVec2(std::max(middle, end), at.y + height - 2),
                        ImGui::GetColorU32(ImGuiCol_PlotHistogram));
    draw->AddLine(ImVec2(middle, at.y), ImVec2(middle, at.y + height), ImGui::GetColorU32(ImGuiCol_Border));
    ImGui::Dummy(ImVec2(width, height));
    ImGui::SameLine();
    ImGui::Text("%+.3f", static_cast<double>(value));
}

void flagLight(const char* name, bool on) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float radius = ImGui::GetTextLineHeight() / 2 - 1;
    const ImVec2 centre(at.x + radius + 1, at.y + radius + 1);
    draw->AddCircleFilled(centre, radius, on ? IM_COL32(80, 220, 100, 255) : IM_COL32(60, 60, 70, 255));
    draw->AddCircle(centre, radius, ImGui::GetColorU32(ImGuiCol_Border));
    ImGui::Dummy(ImVec2(radius * 2 + 2, radius * 2 + 2));
    ImGui::SameLine();
    ImGui::TextUnformatted(name);
}

void helpTable() {
    static const char* const rows[][3] = {
        {"throttle", "W +1, S -1", "RT +, LT -"},
        {"steer", "A -1, D +1", "left stick x"},
        {"pitch", "Up +1, Down -1", "left stick y (up +1)"},
        {"yaw", "Left -1, Right +1", "right stick x"},
        {"roll", "Q -1, E +1", "LB -1, RB +1"},
        {"dodge axes", "= pitch, steer", "= pitch, steer"},
        {"jump", "Space", "A"},
        {"boost", "Left Shift", "B"},
        {"handbrake", "Left Ctrl", "X"},
    };
    if (!ImGui::BeginTable("help", 3, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("control");
    ImGui::TableSetupColumn("keyboard");
    ImGui::TableSetupColumn("game controller");
    ImGui::TableHeadersRow();
    for (const auto& row : rows) {
        ImGui::TableNextRow();
        for (int column = 0; column < 3; ++column) {
            ImGui::TableSetColumnIndex(column);
            ImGui::TextUnformatted(row[column]);
        }
    }
    ImGui::EndTable();
    ImGui::TextWrapped("Every key the host knows by name (F1-F12, A-Z, Zero-Nine, SpaceBar, Enter, ...) is also "
                       "down for the plugin while it is held in the window, so F9 toggles a recording. Keys typed "
                       "into a text field are not game keys.");
}

} // namespace

// ---------------------------------------------------------------------------
// [SECTION] Opening and closing (SDL, OpenGL, the host's Dear ImGui context)
// ---------------------------------------------------------------------------

struct HostWindow::State {
    LiveHost& host;
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* gui = nullptr;
    bool sdlUp = false, sdlBackend = false, glBackend = false;
    bool open = true;
    std::string banner;
    Clock::time_point lastFrame{};

    SDL_GameController* pad = nullptr;
    std::string padName;

    // The settings page.
    std::uint64_t attachedGeneration = 0;
    std::map<std::string, std::string> settingEdits; // the host's settings view: the field's text
    std::map<std::string, bool> settingEditing; // whose field was being edited last frame
    // A script's `type`, one step per frame.
    std::deque<std::function<void(ImGuiIO&)>> typingSteps;
    bool focusPage = false;
    std::vector<int> injectedKeys;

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

    explicit State(LiveHost& liveHost)
        : host(liveHost), recordings(liveHost.setup().dataFolder / pluginsdk::HostWorld::inputLogFolderName) {}

    void handleEvents();
    void updateControls();
    void applyTypingStep();
    void drawPanels();
    void pluginPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void controlsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void settingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size);
    void consolePanel(ImVec2 at, ImVec2 size);
    void recordingsPanel(ImVec2 at, ImVec2 size);
    void startTyping(const std::string& text);
};

HostWindow::HostWindow(LiveHost& host, int width, int height) : state_(std::make_unique<State>(host)) {
    State& s = *state_;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw WindowError("no display to open the window on: DISPLAY is not set");
    }
    const std::string where = std::string("DISPLAY=") + display;
    // The window is an X11 client (on Wayland through XWayland), as DISPLAY
    // says; SDL_VIDEODRIVER in the environment still wins.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Ctrl-C is ours: it must unload the plugin before the program ends.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The controller keeps driving while the person looks at another window
    // (the terminal with the console, a plot of the last recording).
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        throw WindowError("cannot open a window on " + where + ": " + SDL_GetError());
    }
    s.sdlUp = true;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    s.window = SDL_CreateWindow("zandrel-host", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (s.window == nullptr) throw WindowError("cannot open a window on " + where + ": " + SDL_GetError());
    s.gl = SDL_GL_CreateContext(s.window);
    if (s.gl == nullptr) throw WindowError("no OpenGL 3.2 on " + where + ": " + SDL_GetError());
    SDL_GL_MakeCurrent(s.window, s.gl);
#if defined(__SANITIZE_ADDRESS__)
    keepOpenGlDriverLoaded();
#endif
    SDL_GL_SetSwapInterval(1);

    s.gui = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.gui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    s.sdlBackend = ImGui_ImplSDL2_InitForOpenGL(s.window, s.gl);
    s.glBackend = s.sdlBackend && ImGui_ImplOpenGL3_Init("#version 150");
    if (!s.glBackend) throw WindowError("cannot start Dear ImGui's SDL and OpenGL3 backends on " + where);
    SDL_SetWindowTitle(s.window, ("zandrel-host: " + displayPath(host.setup().module.filename())).c_str());
}

HostWindow::~HostWindow() {
    State& s = *state_;
    if (s.gui != nullptr) ImGui::SetCurrentContext(s.gui);
    if (s.glBackend) ImGui_ImplOpenGL3_Shutdown();
    if (s.sdlBackend) ImGui_ImplSDL2_Shutdown();
    if (s.gui != nullptr) ImGui::DestroyContext(s.gui);
    if (s.pad != nullptr) SDL_GameControllerClose(s.pad);
    if (s.gl != nullptr) SDL_GL_DeleteContext(s.gl);
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    if (s.sdlUp) SDL_Quit();
}

SDL_Window* HostWindow::sdlWindow() const { return state_->window; }

void HostWindow::setBanner(std::string text) { state_->banner = std::move(text); }

bool HostWindow::frame() {
    State& s = *state_;
    ImGui::SetCurrentContext(s.gui);
    s.handleEvents();
    s.updateControls();
    if (s.typingSteps.empty()) {
        if (auto text = s.host.takeTyping()) s.startTyping(*text);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    s.applyTypingStep();
    ImGui::NewFrame();
    s.drawPanels();
    ImGui::Render();
    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(0.10f, 0.11f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(s.window);
    const auto next = s.lastFrame + framePeriod;
    if (Clock::now() < next) std::this_thread::sleep_until(next);
    s.lastFrame = Clock::now();
    return s.open;
}

// ---------------------------------------------------------------------------
// [SECTION] Events: the person's keys, mouse buttons, controllers
// ---------------------------------------------------------------------------

void HostWindow::State::handleEvents() {
    const ImGuiIO& io = ImGui::GetIO();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        switch (event.type) {
        case SDL_QUIT: open = false; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE && event.window.windowID == SDL_GetWindowID(window)) {
                open = false;
            }
            break;
        case SDL_KEYDOWN:
            // A key typed into a text field is the field's, not the game's.
            if (event.key.repeat == 0 && !io.WantCaptureKeyboard) {
                if (const char* name = hostKeyName(event.key.keysym.scancode)) host.keyDown(name);
            }
            break;
        case SDL_KEYUP:
            if (const char* name = hostKeyName(event.key.keysym.scancode)) host.keyUp(name);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (!io.WantCaptureMouse) {
                if (const char* name = hostMouseButtonName(event.button.button)) host.keyDown(name);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (const char* name = hostMouseButtonName(event.button.button)) host.keyUp(name);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            if (pad == nullptr) {
                pad = SDL_GameControllerOpen(event.cdevice.which);
                const char* name = pad ? SDL_GameControllerName(pad) : nullptr;
                padName = name ? name : "game controller";
            }
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (pad != nullptr && event.cdevice.which == SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))) {
                SDL_GameControllerClose(pad);
                pad = nullptr;
                padName.clear();
            }
            break;
        default: break;
        }
    }
}

void HostWindow::State::updateControls() {
    const ImGuiIO& io = ImGui::GetIO();
    ControllerInput keyboard;
    if (io.WantCaptureKeyboard) {
        // The person is typing: nothing they type drives the car or presses a key.
        host.releaseAllKeys();
    } else {
        keyboard = keyboardControls(SDL_GetKeyboardState(nullptr));
    }
    host.setControls(mergeControls(keyboard, padControls(readPad(pad))));
}

// ---------------------------------------------------------------------------
// [SECTION] Panels: Plugin, Controls (with the help), Settings, Console, Recordings
// ---------------------------------------------------------------------------

void HostWindow::State::drawPanels() {
    const LiveHost::Status status = host.status();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float left = std::clamp(display.x * 0.36f, 380.0f, 560.0f);
    const float right = display.x - left;
    const float pluginHeight = 150.0f;
    const float settingsHeight = 190.0f;
    const float consoleHeight = std::max(120.0f, (display.y - settingsHeight) * 0.3f);

    pluginPanel(status, ImVec2(0, 0), ImVec2(left, pluginHeight));
    controlsPanel(status, ImVec2(0, pluginHeight), ImVec2(left, display.y - pluginHeight));
    settingsPanel(status, ImVec2(left, 0), ImVec2(right, settingsHeight));
    consolePanel(ImVec2(left, settingsHeight), ImVec2(right, consoleHeight));
    recordingsPanel(ImVec2(left, settingsHeight + consoleHeight),
                    ImVec2(right, display.y - settingsHeight - consoleHeight));

    if (!banner.empty()) {
        ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::Begin("##banner", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::TextUnformatted(banner.c_str());
        ImGui::End();
    }
}

void HostWindow::State::pluginPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Plugin", nullptr, panelFlags);
    if (status.pluginName.empty()) {
        ImGui::TextUnformatted("No plugin loaded");
    } else {
        ImGui::Text("%s %s", status.pluginName.c_str(), status.pluginVersion.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled(status.loaded ? "(loaded)" : "(unloaded)");
    }
    ImGui::TextDisabled("%s", displayPath(host.setup().module).c_str());
    ImGui::BeginDisabled(status.loaded);
    if (ImGui::Button("Load")) host.requestLoad();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!status.loaded);
    if (ImGui::Button("Unload")) host.requestUnload();
    ImGui::EndDisabled();
    ImGui::SameLine();
    bool replay = status.inReplay;
    if (ImGui::Checkbox("Replay", &replay)) host.requestReplay(replay);
    ImGui::Text("tick %lld at %g Hz", static_cast<long long>(status.ticks), host.setup().rate);
    if (!status.script.empty()) {
        ImGui::SameLine();
        ImGui::Text("  script %s: %s", host.setup().scriptName.c_str(), status.script.c_str());
    }
    std::string keys;
    for (const auto& key : status.keysDown) keys += (keys.empty() ? "" : " ") + key;
    ImGui::Text("keys held: %s", keys.empty() ? "none" : keys.c_str());
    ImGui::End();
}

void HostWindow::State::controlsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Controls", nullptr, panelFlags);
    ImGui::TextDisabled("driven by the keyboard%s%s", pad ? " and " : "", pad ? padName.c_str() : "");
    const ControllerInput& in = status.inputs;
    for (const auto& axis : inputAxes) axisBar(axis.name.data(), in.*axis.member);
    ImGui::Spacing();
    flagLight("jump", in.jump());
    ImGui::SameLine(0, 24);
    flagLight("boost", in.boost());
    ImGui::SameLine(0, 24);
    flagLight("handbrake", in.handbrake());
    ImGui::Separator();
    if (ImGui::CollapsingHeader("Help: keyboard and game controller", ImGuiTreeNodeFlags_DefaultOpen)) helpTable();
    ImGui::End();
}

void HostWindow::State::settingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Settings", nullptr, panelFlags);
    if (ImGui::BeginTabBar("pages")) {
        if (!status.loaded || status.settingsName.empty()) {
            if (ImGui::BeginTabItem("(no page)")) {
                ImGui::TextDisabled(status.loaded ? "The plugin has no settings page." : "No plugin loaded.");
                ImGui::EndTabItem();
            }
        } else if (ImGui::BeginTabItem(status.settingsName.c_str())) {
            bool drawn = host.withSettingsPage(
                pagePatience, [this](Zandrel::Plugin::PluginSettingsWindow& page, std::uint64_t generation) {
                    // A new plugin object is a new page: hand it the host's context first.
                    std::string failure;
                    if (generation != attachedGeneration) {
                        failure = callIntoModule("attachGuiContext",
                                                 [&] { page.attachGuiContext(reinterpret_cast<std::uintptr_t>(gui)); });
                        attachedGeneration = generation;
                    }
                    if (focusPage) ImGui::SetKeyboardFocusHere();
                    focusPage = false;
                    if (failure.empty()) failure = callIntoModule("drawSettings", [&] { page.drawSettings(); });
                    if (!failure.empty()) throw ModuleFailure(host.setup().module.string() + ": " + failure);
                });
            if (!drawn) ImGui::TextDisabled("The plugin is busy (saving a recording?) ...");
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::Separator();
    ImGui::TextDisabled("The host's settings (Enter sets a value, as the host does, firing its change callbacks):");
    for (const auto& [name, value] : status.settings) {
        std::string& text = settingEdits[name];
        bool& editing = settingEditing[name];
        // The host's value shows, except while the person edits it.
        if (!editing) text = value;
        ImGui::PushID(name.c_str());
        ImGui::SetNextItemWidth(200.0f);
        bool entered = ImGui::InputText("##value", &text, ImGuiInputTextFlags_EnterReturnsTrue);
        editing = ImGui::IsItemActive();
        if (entered || ImGui::IsItemDeactivatedAfterEdit()) host.requestSetting(name, text);
        ImGui::SameLine();
        ImGui::TextUnformatted(name.c_str());
        ImGui::PopID();
    }
    ImGui::End();
}

void HostWindow::State::consolePanel(ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Console", nullptr, panelFlags);
    for (auto& line : host.consoleLines(consoleSeen)) {
        console.push_back(std::move(line));
        scrollConsole = true;
    }
    consoleSeen = console.size();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(console.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            ImGui::TextUnformatted(console[static_cast<std::size_t>(i)].c_str());
    }
    if (scrollConsole) ImGui::SetScrollHereY(1.0f);
    scrollConsole = false;
    ImGui::End();
}

void HostWindow::State::recordingsPanel(ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Recordings", nullptr, panelFlags);
    const auto now = Clock::now();
    if (now - listed >= listingPeriod) {
        recordings.refresh();
        listed = now;
    }
    ImGui::TextDisabled("%s, newest first; select one to plot its axes", displayPath(recordings.folder()).c_str());
    const float tableHeight = std::max(60.0f, ImGui::GetContentRegionAvail().y * 0.35f);
    if (ImGui::BeginTable("files", 4, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY,
                          ImVec2(0, tableHeight))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("name");
        ImGui::TableSetupColumn("ended");
        ImGui::TableSetupColumn("size");
        ImGui::TableSetupColumn("rows");
        ImGui::TableHeadersRow();
        for (const auto& entry : recordings.entries()) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            if (ImGui::Selectable(entry.name.c_str(), entry.path == selected, ImGuiSelectableFlags_SpanAllColumns)) {
                selected = entry.path;
                plot.reset();
            }
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(entry.ended.c_str());
            ImGui::TableSetColumnIndex(2);
            ImGui::TextUnformatted(sizeText(entry.size).c_str());
            ImGui::TableSetColumnIndex(3);
            ImGui::Text("%zu", entry.rows);
        }
        ImGui::EndTable();
    }
    if (!selected.empty()) {
        std::error_code error;
        const auto fileSize = std::filesystem::file_size(selected, error);
        if (!plot || (!error && fileSize != plottedSize)) {
            plot = plotRecording(selected, plotSamples);
            plottedSize = error ? 0 : fileSize;
        }
        if (!plot) {
            ImGui::TextDisabled("%s cannot be read as an input log", selected.filename().string().c_str());
        } else {
            ImGui::Text("%s: %zu rows over %.3f s (gaps: the inputs were at the first row's)",
                        selected.filename().string().c_str(), plot->rows, plot->seconds);
            const float rowHeight = std::max(18.0f, (ImGui::GetContentRegionAvail().y - 8) / RecordingPlot::axisCount -
                                                        ImGui::GetStyle().ItemSpacing.y);
            for (int axis = 0; axis < RecordingPlot::axisCount; ++axis) {
                const auto& samples = plot->samples[static_cast<std::size_t>(axis)];
                ImGui::SetNextItemWidth(-110.0f);
                ImGui::PlotLines(RecordingPlot::axisNames[static_cast<std::size_t>(axis)], samples.data(),
                                 static_cast<int>(samples.size()), 0, nullptr, -1.0f, 1.0f, ImVec2(0, rowHeight));
            }
        }
    }
    ImGui::End();
}

// ---------------------------------------------------------------------------
// [SECTION] A script's `type`: typing into the real page
// ---------------------------------------------------------------------------

// As a person would: focus the page's field, select all, delete, type one
// character per frame, Enter. Keys are set in Dear ImGui's input for one
// frame each (as SDL scancodes, the SDL backend's key map), after the SDL
// backend has read the real ones.
void HostWindow::State::startTyping(const std::string& text) {
    auto press = [this](std::initializer_list<ImGuiKey_> keys, bool ctrl) {
        return [this, keys = std::vector<ImGuiKey_>(keys), ctrl](ImGuiIO& io) {
            io.KeyCtrl = ctrl;
            for (ImGuiKey_ key : keys) {
                io.KeysDown[io.KeyMap[key]] = true;
                injectedKeys.push_back(io.KeyMap[key]);
            }
        };
    };
    typingSteps.push_back([this](ImGuiIO&) { focusPage = true; });
    typingSteps.push_back([](ImGuiIO&) {}); // the focus takes a frame
    typingSteps.push_back(press({ImGuiKey_A}, true));
    typingSteps.push_back(press({ImGuiKey_Backspace}, false));
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        typingSteps.push_back([character = text.substr(start, end - start)](ImGuiIO& io) {
            io.AddInputCharactersUTF8(character.c_str());
        });
        start = end;
    }
    typingSteps.push_back(press({ImGuiKey_Enter}, false));
}

void HostWindow::State::applyTypingStep() {
    ImGuiIO& io = ImGui::GetIO();
    if (!injectedKeys.empty()) {
        for (int key : injectedKeys) io.KeysDown[key] = false;
        injectedKeys.clear();
        io.KeyCtrl = (SDL_GetModState() & KMOD_CTRL) != 0;
        return; // a frame with the keys up between two presses
    }
    if (typingSteps.empty()) return;
    auto step = std::move(typingSteps.front());
    typingSteps.pop_front();
    step(io);
}

// ---------------------------------------------------------------------------
// [SECTION] runWindow
// ---------------------------------------------------------------------------

int runWindow(const LiveSetup& setup) {
    Reporter reporter(false);
    LiveHost host(setup, reporter);
    std::unique_ptr<HostWindow> window;
    try {
        window = std::make_unique<HostWindow>(host);
    } catch (const WindowError& error) {
        reporter.note(std::string("zandrel-host: ") + error.what());
        return exitFailure;
    }
    const FileSummary summary(setup.dataFolder / pluginsdk::HostWorld::inputLogFolderName);
    if (!host.load()) return exitFailure;

    const InterruptWatch interrupt;
    host.start();
    while (!interrupt.interrupted() && !host.finished() && window->frame()) {}
    const bool interrupted = interrupt.interrupted();
    // Unloading saves a running recording; the window keeps drawing meanwhile.
    window->setBanner("Unloading the plugin (a running recording is saved) ...");
    host.finish();
    while (!host.finished()) window->frame();
    host.wait();
    if (!host.failed()) reporter.note(interrupted ? "zandrel-host: interrupted" : "zandrel-host: window closed");
    summary.report(reporter);
    if (host.failed() || host.unloadFailed()) return exitFailure;
    return interrupted ? exitInterrupted : exitSuccess;
}

} // namespace hostsim
