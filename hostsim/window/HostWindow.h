// HostWindow.h: zandrel-host's window (--window), where a person tries a
// plugin by hand: drives the controls with a keyboard or a game controller,
// presses the host's keys, types into the plugin's real settings page, reads
// the console and looks at the recordings. Linux only (SDL2, OpenGL 3, and
// Dear ImGui's SDL and OpenGL3 backends in the host's own Dear ImGui copy).
//
// The window runs on the main thread and draws at the display's pace; the
// plugin ticks on LiveHost's thread at the tick rate. The window meets the
// plugin only through LiveHost: the settings page is drawn under its lock,
// inside the window's frame.
#pragma once

#include "window/LiveHost.h"

#include <memory>
#include <stdexcept>
#include <string>

struct SDL_Window;

namespace hostsim {

// No window could be opened; the message says why (and names DISPLAY).
class WindowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HostWindow {
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;

    // Opens the window (SDL must not be initialised yet). Throws WindowError.
    explicit HostWindow(LiveHost& host, int width = defaultWidth, int height = defaultHeight);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // One frame: handles the pending events, hands the controls and keys to
    // the host, draws every panel and shows it, then waits out the rest of
    // the frame's time. Returns false once the person has closed the window
    // (further frames still draw, e.g. while the plugin is being unloaded).
    bool frame();
    // Shown over the panels from now on ("Unloading ...").
    void setBanner(std::string text);

    SDL_Window* sdlWindow() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole of `zandrel-host --window`: opens the window, loads the module,
// ticks until the window is closed or the program is interrupted, unloads,
// and returns the exit status (0 closed, 130 interrupted, 1 no display or no
// module).
int runWindow(const LiveSetup& setup);

} // namespace hostsim
