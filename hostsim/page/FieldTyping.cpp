// FieldTyping.cpp: see FieldTyping.h.
#include "page/FieldTyping.h"

namespace hostsim {

// Queues one step that holds the given keys down for a single frame through the key map, and
// records their KeysDown indices so step() lets them go before the next step runs.
void FieldTyping::press(std::initializer_list<ImGuiKey_> keys, bool ctrl) {
    steps_.push_back([this, keys = std::vector<ImGuiKey_>(keys), ctrl](ImGuiIO& io) {
        if (ctrl) io.KeyCtrl = ctrl_ = true;
        for (ImGuiKey_ key : keys) {
            io.KeysDown[io.KeyMap[key]] = true;
            pressed_.push_back(io.KeyMap[key]);
        }
        return true;
    });
}

void FieldTyping::start(const std::string& text, Focus focus) {
    steps_.push_back(std::move(focus));
    // Ctrl+A then Backspace clears what the field held, so the typed text replaces it rather than
    // joining it.
    press({ImGuiKey_A}, true);
    press({ImGuiKey_Backspace}, false);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        steps_.push_back([character = text.substr(start, end - start)](ImGuiIO& io) {
            io.AddInputCharactersUTF8(character.c_str());
            return true;
        });
        start = end;
    }
    press({ImGuiKey_Enter}, false);
}

void FieldTyping::step(ImGuiIO& io) {
    for (int key : pressed_) io.KeysDown[key] = false;
    pressed_.clear();
    if (ctrl_) io.KeyCtrl = ctrl_ = false;
    // A step that returns false, such as a focus not yet possible, stays at the front and is asked
    // again next frame.
    if (!steps_.empty() && steps_.front()(io)) steps_.pop_front();
}

} // namespace hostsim
