// FieldTyping.h: a person's edit of a settings page's text field, as both the
// settings page's harness (SettingsGui, for a script's `type` in a session)
// and the host window (for a script's `type` played in it) type it: put the
// keyboard focus into the field, Ctrl+A, BackSpace, the text one character
// per frame, then Enter to let the field go.
//
// Each step is one frame's input, set in Dear ImGui's ImGuiIO before the
// frame: a key is down for exactly that frame (Dear ImGui reads it as one
// press) and let go before the next step. Keys are pressed through the
// context's key map (ImGuiIO::KeyMap), so the harness's own key numbers and
// the window's SDL scancodes both work.
#pragma once

#include <imgui.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace hostsim {

class FieldTyping {
public:
    // How the host puts the keyboard focus into the field, with a click or a
    // focus request: true once that frame's input is set, false for not yet
    // (it is asked again before the next frame).
    using Focus = std::function<bool(ImGuiIO&)>;

    // Queues the edit behind any still running.
    void start(const std::string& text, Focus focus);
    // True while the edit still needs frames.
    bool busy() const { return !steps_.empty(); }
    void clear() { steps_.clear(); }

    // Before each frame (after the platform's own input has been read): lets
    // go of the keys the last step pressed, then sets the next step's.
    void step(ImGuiIO& io);

private:
    using Step = std::function<bool(ImGuiIO&)>;
    void press(std::initializer_list<ImGuiKey_> keys, bool ctrl);

    std::deque<Step> steps_;
    std::vector<int> pressed_; // io.KeysDown indices the last step set
    bool ctrl_ = false; // whether it set io.KeyCtrl
};

} // namespace hostsim
