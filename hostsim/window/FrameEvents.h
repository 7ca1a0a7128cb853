// FrameEvents.h: SDL's events, handed to the window frame by frame so that
// Dear ImGui sees every key press. Dear ImGui 1.86 reads the keys once per
// frame, each as down or up (ImGuiIO::KeysDown), and the modifiers with them:
// a key that goes down and up again between two frames is never seen down,
// and a Ctrl released in the frame its A went down turns Ctrl+A into a plain
// A. Quick taps (Ctrl+A, then BackSpace) were lost that way, and the text
// typed after them landed beside the old text.
//
// So once a key has gone down in a frame, no key goes up in it: the first
// release after a press, and every event after that release, wait for the
// next frame. The order of what the person did is kept, and each press is
// seen with exactly the keys that were down with it.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace hostsim {

class FrameEvents {
public:
    // Queues an event behind those still waiting.
    void add(const SDL_Event& event) { waiting_.push_back(event); }
    // The events of one frame, in order, taken off the queue.
    std::vector<SDL_Event> takeFrame();
    std::size_t waiting() const { return waiting_.size(); }

private:
    std::deque<SDL_Event> waiting_;
};

} // namespace hostsim
