// WindowControls.cpp: see WindowControls.h.
#include "window/WindowControls.h"

#include <algorithm>
#include <cmath>

namespace hostsim {

namespace {

// A stick at rest reads a few percent off centre on most pads; below this it
// counts as centred, so that a resting pad never adds rows to a recording.
constexpr float stickDeadZone = 0.1f;

// Dividing by 32767 maps the raw range onto about -1..1; raw -32768 gives just under -1, which the
// clamp pulls back to -1. Any value nearer centre than the dead zone becomes 0: raw 3000 gives
// 0.0916, so it reads 0, while raw 4000 gives 0.122 and stays.
float axis(std::int16_t raw) {
    float value = std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f);
    return std::fabs(value) < stickDeadZone ? 0.0f : value;
}

// A trigger's raw 0..32767 maps onto 0..1, and a negative reading clamps to 0. Unlike the sticks,
// a trigger gets no dead zone, so any press counts.
float trigger(std::int16_t raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, 0.0f, 1.0f); }

// Two opposing buttons give -1, 0 or +1. Holding both cancels to 0.
float pair(bool minus, bool plus) { return (plus ? 1.0f : 0.0f) - (minus ? 1.0f : 0.0f); }

// Builds ControllerInput's flag word from the three buttons. Each bit is set only while its button
// is down.
std::uint32_t flags(bool handbrake, bool jump, bool boost) {
    return (handbrake ? ControllerInput::handbrakeBit : 0u) | (jump ? ControllerInput::jumpBit : 0u) |
           (boost ? ControllerInput::boostBit : 0u);
}

// Each axis must equal 0 exactly, and only the three known flag bits are checked. Opposing keys
// that cancel, such as W and S held together, therefore count as rest.
bool atRest(const ControllerInput& in) {
    return in.throttle == 0 && in.steer == 0 && in.pitch == 0 && in.yaw == 0 && in.roll == 0 && in.dodgeForward == 0 &&
           in.dodgeStrafe == 0 &&
           (in.flags & (ControllerInput::handbrakeBit | ControllerInput::jumpBit | ControllerInput::boostBit)) == 0;
}

} // namespace

// Rows are in the help's order, and a missing key slot holds SDL_SCANCODE_UNKNOWN. Flag rows have
// a null axis and axis rows a flag of 0, so keyboardControls can apply both without branching. The
// "dodge axes" row drives nothing itself: keyboardControls copies pitch and steer into it.
const std::array<KeyBinding, 9> keyBindings = {{
    {"throttle", &ControllerInput::throttle, 0, {{{SDL_SCANCODE_W, 1.0f}, {SDL_SCANCODE_S, -1.0f}}}, "", "RT +, LT -"},
    {"steer", &ControllerInput::steer, 0, {{{SDL_SCANCODE_A, -1.0f}, {SDL_SCANCODE_D, 1.0f}}}, "", "left stick x"},
    {"pitch",
     &ControllerInput::pitch,
     0,
     {{{SDL_SCANCODE_UP, 1.0f}, {SDL_SCANCODE_DOWN, -1.0f}}},
     "",
     "left stick y (up +1)"},
    {"yaw", &ControllerInput::yaw, 0, {{{SDL_SCANCODE_LEFT, -1.0f}, {SDL_SCANCODE_RIGHT, 1.0f}}}, "", "right stick x"},
    {"roll", &ControllerInput::roll, 0, {{{SDL_SCANCODE_Q, -1.0f}, {SDL_SCANCODE_E, 1.0f}}}, "", "LB -1, RB +1"},
    // The game takes a dodge's direction from the stick that steers.
    {"dodge axes",
     nullptr,
     0,
     {{{SDL_SCANCODE_UNKNOWN, 0.0f}, {SDL_SCANCODE_UNKNOWN, 0.0f}}},
     "= pitch, steer",
     "= pitch, steer"},
    {"jump", nullptr, ControllerInput::jumpBit, {{{SDL_SCANCODE_SPACE, 1.0f}, {SDL_SCANCODE_UNKNOWN, 0.0f}}}, "", "A"},
    {"boost",
     nullptr,
     ControllerInput::boostBit,
     {{{SDL_SCANCODE_LSHIFT, 1.0f}, {SDL_SCANCODE_UNKNOWN, 0.0f}}},
     "",
     "B"},
    {"handbrake",
     nullptr,
     ControllerInput::handbrakeBit,
     {{{SDL_SCANCODE_LCTRL, 1.0f}, {SDL_SCANCODE_UNKNOWN, 0.0f}}},
     "",
     "X"},
}};

// Skips empty key slots and joins the key names with ", ". Only axis rows get " +1" or " -1",
// taken from the sign of each key's value. A row with no keys, such as "dodge axes", falls back to
// its keyboardNote.
std::string keyboardHelp(const KeyBinding& binding) {
    std::string text;
    for (const auto& [key, value] : binding.keys) {
        if (key == SDL_SCANCODE_UNKNOWN) continue;
        if (!text.empty()) text += ", ";
        text += SDL_GetScancodeName(key);
        if (binding.axis != nullptr) text += value > 0 ? " +1" : " -1";
    }
    return text.empty() ? binding.keyboardNote : text;
}

// Playback of a recording outranks a script's playback, which outranks live sources. Otherwise
// each source away from rest is named in a fixed order: with the keyboard's throttle held and a
// script steering, the result is "the keyboard and the script".
std::string drivingSources(const ControllerInput& keyboard, const ControllerInput& pad, const std::string& padName,
                           const ControllerInput& script, bool scriptPlaying, const std::string& playing) {
    if (!playing.empty()) return "playback of " + playing;
    if (scriptPlaying) return "the script's playback";
    std::string sources;
    auto add = [&](const ControllerInput& inputs, const std::string& name) {
        if (!atRest(inputs)) sources += (sources.empty() ? "" : " and ") + name;
    };
    add(keyboard, "the keyboard");
    add(pad, padName.empty() ? "the game controller" : padName);
    add(script, "the script");
    return sources.empty() ? "nothing: the controls are at rest" : sources;
}

// keyState must be indexable by every scancode in the table. Values for the same axis add up: W
// alone gives throttle +1, and W with S gives 0. The dodge axes are copied only after all keys are
// summed, so they match the final pitch and steer.
ControllerInput keyboardControls(const std::uint8_t* keyState) {
    ControllerInput inputs;
    for (const KeyBinding& binding : keyBindings) {
        for (const auto& [key, value] : binding.keys) {
            if (key == SDL_SCANCODE_UNKNOWN || keyState[key] == 0) continue;
            if (binding.axis != nullptr) inputs.*binding.axis += value;
            inputs.flags |= binding.flag;
        }
    }
    inputs.dodgeForward = inputs.pitch;
    inputs.dodgeStrafe = inputs.steer;
    return inputs;
}

// A null pad yields an all-zero reading, which padControls turns into controls at rest.
PadReading readPad(SDL_GameController* pad) {
    PadReading reading;
    if (pad == nullptr) return reading;
    auto axisOf = [pad](SDL_GameControllerAxis which) { return SDL_GameControllerGetAxis(pad, which); };
    auto button = [pad](SDL_GameControllerButton which) { return SDL_GameControllerGetButton(pad, which) != 0; };
    reading.leftX = axisOf(SDL_CONTROLLER_AXIS_LEFTX);
    reading.leftY = axisOf(SDL_CONTROLLER_AXIS_LEFTY);
    reading.rightX = axisOf(SDL_CONTROLLER_AXIS_RIGHTX);
    reading.rightY = axisOf(SDL_CONTROLLER_AXIS_RIGHTY);
    reading.leftTrigger = axisOf(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    reading.rightTrigger = axisOf(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    reading.a = button(SDL_CONTROLLER_BUTTON_A);
    reading.b = button(SDL_CONTROLLER_BUTTON_B);
    reading.x = button(SDL_CONTROLLER_BUTTON_X);
    reading.y = button(SDL_CONTROLLER_BUTTON_Y);
    reading.leftBumper = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    reading.rightBumper = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    return reading;
}

// Throttle is the right trigger minus the left: a full right trigger with a half-pressed left one
// gives 1 - 0.5 = 0.5. Roll comes from the bumpers, and X, A and B become handbrake, jump and
// boost.
ControllerInput padControls(const PadReading& pad) {
    ControllerInput inputs;
    inputs.throttle = trigger(pad.rightTrigger) - trigger(pad.leftTrigger);
    inputs.steer = axis(pad.leftX);
    // SDL's y axes grow downwards; pushing a stick up is +1.
    inputs.pitch = -axis(pad.leftY);
    inputs.yaw = axis(pad.rightX);
    inputs.roll = pair(pad.leftBumper, pad.rightBumper);
    inputs.dodgeForward = inputs.pitch;
    inputs.dodgeStrafe = inputs.steer;
    inputs.flags = flags(pad.x, pad.a, pad.b);
    // -0 would print as "-0.000000" in a log: a centred axis is plain 0.
    for (float* value : {&inputs.throttle, &inputs.steer, &inputs.pitch, &inputs.yaw, &inputs.roll,
                         &inputs.dodgeForward, &inputs.dodgeStrafe}) {
        // -0.0f compares equal to 0.0f, so this replaces a negative zero with a plain one. For
        // example, a left stick y inside the dead zone negates to -0.0f.
        if (*value == 0.0f) *value = 0.0f;
    }
    return inputs;
}

// The range checks rely on SDL numbering A..Z, 1..0 and F1..F12 contiguously. Both Enter keys give
// the same name. Any scancode not listed returns null.
const char* hostKeyName(SDL_Scancode scancode) {
    static const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static const char* const digits[] = {"One", "Two",   "Three", "Four", "Five",
                                         "Six", "Seven", "Eight", "Nine", "Zero"}; // SDL puts 0 last
    static const char* const functionKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                               "F7", "F8", "F9", "F10", "F11", "F12"};
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return letters[scancode - SDL_SCANCODE_A];
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) return digits[scancode - SDL_SCANCODE_1];
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
        return functionKeys[scancode - SDL_SCANCODE_F1];
    }
    switch (scancode) {
    case SDL_SCANCODE_ESCAPE: return "Escape";
    case SDL_SCANCODE_TAB: return "Tab";
    case SDL_SCANCODE_RETURN: return "Enter";
    case SDL_SCANCODE_KP_ENTER: return "Enter";
    case SDL_SCANCODE_SPACE: return "SpaceBar";
    case SDL_SCANCODE_BACKSPACE: return "BackSpace";
    case SDL_SCANCODE_LSHIFT: return "LeftShift";
    case SDL_SCANCODE_RSHIFT: return "RightShift";
    case SDL_SCANCODE_LCTRL: return "LeftControl";
    case SDL_SCANCODE_RCTRL: return "RightControl";
    case SDL_SCANCODE_LALT: return "LeftAlt";
    case SDL_SCANCODE_RALT: return "RightAlt";
    case SDL_SCANCODE_UP: return "Up";
    case SDL_SCANCODE_DOWN: return "Down";
    case SDL_SCANCODE_LEFT: return "Left";
    case SDL_SCANCODE_RIGHT: return "Right";
    case SDL_SCANCODE_INSERT: return "Insert";
    case SDL_SCANCODE_DELETE: return "Delete";
    case SDL_SCANCODE_HOME: return "Home";
    case SDL_SCANCODE_END: return "End";
    case SDL_SCANCODE_PAGEUP: return "PageUp";
    case SDL_SCANCODE_PAGEDOWN: return "PageDown";
    default: return nullptr;
    }
}

// Only the three main buttons have host names. Any other button returns null.
const char* hostMouseButtonName(std::uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return "LeftMouseButton";
    case SDL_BUTTON_RIGHT: return "RightMouseButton";
    case SDL_BUTTON_MIDDLE: return "MiddleMouseButton";
    default: return nullptr;
    }
}

} // namespace hostsim
