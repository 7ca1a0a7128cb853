// FrameEvents.cpp: see FrameEvents.h.
#include "window/FrameEvents.h"

namespace hostsim {

std::vector<SDL_Event> FrameEvents::takeFrame() {
    std::vector<SDL_Event> frame;
    bool pressed = false; // a key went down in this frame
    while (!waiting_.empty()) {
        const SDL_Event& event = waiting_.front();
        if (event.type == SDL_KEYUP && pressed) break;
        // A key held down repeats its press; it goes down only once.
        if (event.type == SDL_KEYDOWN && event.key.repeat == 0) pressed = true;
        frame.push_back(event);
        waiting_.pop_front();
    }
    return frame;
}

} // namespace hostsim
