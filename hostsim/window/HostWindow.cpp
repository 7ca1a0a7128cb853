// HostWindow.cpp: see HostWindow.h.
//
// [SECTION] Opening and closing (SDL, OpenGL, the host's Dear ImGui context)
// [SECTION] Events: the person's keys, mouse buttons, controllers
// [SECTION] Layout: the tiles of the panels (drawn in Panels.cpp)
// [SECTION] A script's `type`: typing into the real page
// [SECTION] runWindow
//
// Layout: fixed tiles that follow the window's size, so that nothing hides
// anything else and every panel is where the README's picture shows it.
#include "window/HostWindow.h"

#include "page/HostPanels.h"
#include "process/InterruptWatch.h"
#include "process/SessionPlatform.h"
#include "session/FileSummary.h"
#include "session/Session.h"
#include "window/HostWindowState.h"
#include "window/WindowControls.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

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

// The display's pace where there is no vertical sync to wait for (Xvfb):
// enough for bars and a text field, and it leaves the processor to the ticks.
constexpr auto framePeriod = std::chrono::microseconds(16'667);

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

} // namespace

// ---------------------------------------------------------------------------
// [SECTION] Opening and closing (SDL, OpenGL, the host's Dear ImGui context)
// ---------------------------------------------------------------------------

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
    s.takeConsole();
    if (!s.typing.busy()) {
        if (auto text = s.host.takeTyping()) s.startTyping(*text);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    s.followPointer();
    s.typing.step(ImGui::GetIO());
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
    ImGuiIO& io = ImGui::GetIO();
    SDL_Event polled;
    while (SDL_PollEvent(&polled)) events.add(polled);
    for (const SDL_Event& event : events.takeFrame()) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
            // The backend reads the modifiers as they are now, after every
            // event polled so far; a key that waited in the queue goes with
            // the modifiers that were held when it was pressed.
            const Uint16 mod = event.key.keysym.mod;
            io.KeyShift = (mod & KMOD_SHIFT) != 0;
            io.KeyCtrl = (mod & KMOD_CTRL) != 0;
            io.KeyAlt = (mod & KMOD_ALT) != 0;
            io.KeySuper = (mod & KMOD_GUI) != 0;
        }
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
                if (event.key.keysym.scancode < SDL_NUM_SCANCODES) pressedKeys[event.key.keysym.scancode] = 1;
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
        // SDL's state is the keys' after every event polled, and a quick tap
        // is up again in it before the frame that saw it go down: a tap that
        // began and ended between two ticks would never reach one.
        host.latchControls(keyboardControls(pressedKeys.data()));
    }
    pressedKeys.fill(0);
    keyboardInputs = keyboard;
    padInputs = padControls(readPad(pad));
    host.setControls(mergeControls(keyboardInputs, padInputs));
}

// The backend takes the pointer's place from SDL's global mouse state, which
// SDL's X11 driver refreshes only on XInput2's raw motion: a pointer moved
// without it (XTEST, a remote desktop) left the plot's hover where the last
// click was. Over the window, the place SDL read from the window's own motion
// events is the one to trust.
void HostWindow::State::followPointer() {
    if (SDL_GetMouseFocus() != window) return;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

// The console's new lines, and whether a recording is running: the plugin
// says so on its console, the only place it tells anyone.
void HostWindow::State::takeConsole() {
    for (auto& line : host.consoleLines(consoleSeen)) {
        if (line == "Starting input logging.") recordingSince = Clock::now();
        if (line == "Stopping input logging.") recordingSince.reset();
        console.push_back(std::move(line));
        scrollConsole = true;
    }
    consoleSeen = console.size();
}

// ---------------------------------------------------------------------------
// [SECTION] Layout: the tiles of the panels (drawn in Panels.cpp)
// ---------------------------------------------------------------------------

void HostWindow::State::drawPanels() {
    const LiveHost::Status status = host.status();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float left = std::clamp(display.x * 0.36f, 380.0f, 560.0f);
    const float right = display.x - left;
    const float barHeight = ImGui::GetFrameHeight() + 10;
    const float pluginHeight = 150.0f;
    const float settingsHeight = 190.0f;
    const float consoleHeight = std::max(120.0f, (display.y - barHeight - settingsHeight) * 0.25f);

    // What is happening (recording, who drives) in a bar over every panel.
    topBar(status, ImVec2(0, 0), ImVec2(display.x, barHeight));
    const float y = barHeight, height = display.y - barHeight;
    pluginPanel(status, ImVec2(0, y), ImVec2(left, pluginHeight));
    controlsPanel(status, ImVec2(0, y + pluginHeight), ImVec2(left, height - pluginHeight));
    settingsPanel(status, ImVec2(left, y), ImVec2(right, settingsHeight));
    consolePanel(ImVec2(left, y + settingsHeight), ImVec2(right, consoleHeight));
    recordingsPanel(status, ImVec2(left, y + settingsHeight + consoleHeight),
                    ImVec2(right, height - settingsHeight - consoleHeight));

    if (!banner.empty()) {
        ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::Begin("##banner", nullptr, hostBannerFlags);
        ImGui::TextUnformatted(banner.c_str());
        ImGui::End();
    }
}

// ---------------------------------------------------------------------------
// [SECTION] A script's `type`: typing into the real page
// ---------------------------------------------------------------------------

// As a person would: focus the page's field, select all, delete, type one
// character per frame, Enter. Keys are set in Dear ImGui's input for one
// frame each (as SDL scancodes, the SDL backend's key map), after the SDL
// backend has read the real ones.
// As a person would (FieldTyping), the focus given by asking Dear ImGui for
// it just before the page draws its field, which takes effect a frame later.
// A page too busy to draw (a tick holding the plugin) has not taken the
// request yet: the keys wait until it has.
void HostWindow::State::startTyping(const std::string& text) {
    typing.start(text, [this, asked = false](ImGuiIO&) mutable {
        if (!asked) focusPage = asked = true;
        return !focusPage;
    });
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
    const FileSummary summary(setup.dataFolder / inputLogFolderName);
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
