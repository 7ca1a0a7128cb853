// WindowControls.h: what a person at the host window does with a keyboard or
// a game controller, turned into the host's terms: the local player's
// controls (ControllerInput) and the names of the host's keys.
//
// Keyboard: the table keyBindings, which the window's help shows as it is
// (docs/window.md has it too):
//   W / S        throttle +1 / -1        Up / Down      pitch +1 / -1
//   A / D        steer -1 / +1           Left / Right   yaw -1 / +1
//   Q / E        roll -1 / +1            Space          jump
//   Left Shift   boost                   Left Ctrl      handbrake
// Game controller (SDL's game-controller layout, named after the Xbox pad):
//   right / left trigger   throttle / reverse
//   left stick             steer (x) and pitch (y, up is +1)
//   right stick x          yaw;  bumpers LB / RB: roll -1 / +1
//   A jump, B boost, X handbrake
// The two dodge axes follow steer and pitch: the game takes a dodge's
// direction from the stick that steers.
#pragma once

#include "ControllerInput.h"

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace hostsim {

// One control: the keys that drive it and the value each gives, and what
// drives it on a game controller (for the help: padControls does that).
struct KeyBinding {
    const char* control; // as the help names it
    float ControllerInput::*axis; // null for a flag, or a control with no keys
    std::uint32_t flag; // ControllerInput's bit, 0 for an axis
    std::array<std::pair<SDL_Scancode, float>, 2> keys; // SDL_SCANCODE_UNKNOWN where there is none
    const char* keyboardNote; // for a control with no keys of its own
    const char* pad;
};

// The keyboard's controls, in the help's order.
extern const std::array<KeyBinding, 9> keyBindings;

// The keyboard column of the help for one control: "W +1, S -1", "Space".
std::string keyboardHelp(const KeyBinding& binding);

// The keys of the keyboard table that are down, as SDL's keyboard state array
// (indexed by scancode) reports them.
ControllerInput keyboardControls(const std::uint8_t* keyState);

// One reading of a game controller, in SDL's raw units.
struct PadReading {
    std::int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0; // -32768..32767, y down is positive
    std::int16_t leftTrigger = 0, rightTrigger = 0; // 0..32767
    bool a = false, b = false, x = false, y = false;
    bool leftBumper = false, rightBumper = false;
};
PadReading readPad(SDL_GameController* pad);
ControllerInput padControls(const PadReading& pad);

// Which source drives the controls right now, as the window says it:
// "playback of NAME" while the window plays a recording back, "the script's
// playback" while a script's `play` does; else the sources whose controls are
// away from rest ("the keyboard", the controller by its name, "the script"),
// joined with " and "; "nothing: the controls are at rest" when none is.
std::string drivingSources(const ControllerInput& keyboard, const ControllerInput& pad, const std::string& padName,
                           const ControllerInput& script, bool scriptPlaying, const std::string& playing);

// The host's name of a key ("F9", "W", "SpaceBar", ...), or null for a key
// the host does not know.
const char* hostKeyName(SDL_Scancode scancode);
// The host's name of a mouse button (SDL_BUTTON_LEFT ...), or null.
const char* hostMouseButtonName(std::uint8_t button);

} // namespace hostsim
