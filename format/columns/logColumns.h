// logColumns.h: what the writer and every reader of an input log agree on,
// and nothing else: the header line, the columns in their order, what each
// column holds in the controls, the unit of its times, the longest line a row can be, and the
// folder the logs go into. Header-only and built on the standard library and
// the host's ControllerInput alone, so that the plugin module includes it as
// its own code and the readers (format/, the host program, the tests) read
// by the very same tables.
#pragma once

#include "ControllerInput.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The unit of every time in a log (and of the module's clocks): 100 ns.
using ClockTicks = std::int64_t;
inline constexpr ClockTicks clockTicksPerSecond = 10'000'000;

// The folder, under the host's data folder, that the plugin saves its logs in.
inline constexpr std::string_view inputLogFolderName = "inputLogs";

// The header line without its line end. Its spelling is part of the format
// that readers of existing logs rely on.
inline constexpr std::string_view inputLogHeader =
    "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw";

// The columns, in the order of the header and of every row.
inline constexpr std::array<std::string_view, 11> inputLogColumns = {
    "time", "jump", "boost", "dodgeForward", "dodgeStrage", "handBrake", "pitch", "roll", "steer", "throttle", "yaw"};

static_assert(
    [] {
        std::string_view rest = inputLogHeader;
        for (std::string_view column : inputLogColumns) {
            if (rest.substr(0, column.size()) != column) return false;
            rest.remove_prefix(column.size());
            if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
        }
        return rest.empty();
    }(),
    "the header is the columns joined by ';'");

// The longest row, without its line end: a 20-character time, three flags,
// seven floats of at most 47 characters ("-" + 39 integer digits + "." + 6
// decimals, as "%f" prints a float's largest value) and ten separators. A
// reader turns away a longer line as soon as it has seen that much of it.
inline constexpr std::size_t longestInputLogRow = 20 + 3 + 7 * 47 + 10;
static_assert(longestInputLogRow == 362);

// The seven axes of the controls, in ControllerInput's order: the name the
// host's scripts and window give each (its member's name), and its column in
// the log, whose spelling the format fixed ("dodgeStrage").
struct InputAxis {
    std::string_view name;
    std::string_view column;
    float ControllerInput::*member;
};

inline constexpr std::array<InputAxis, 7> inputAxes = {{
    {"throttle", "throttle", &ControllerInput::throttle},
    {"steer", "steer", &ControllerInput::steer},
    {"pitch", "pitch", &ControllerInput::pitch},
    {"yaw", "yaw", &ControllerInput::yaw},
    {"roll", "roll", &ControllerInput::roll},
    {"dodgeForward", "dodgeForward", &ControllerInput::dodgeForward},
    {"dodgeStrafe", "dodgeStrage", &ControllerInput::dodgeStrafe},
}};

// The three recorded flags: the name scripts give each, its column, its bit.
struct InputFlag {
    std::string_view name;
    std::string_view column;
    std::uint32_t bit;
};

inline constexpr std::array<InputFlag, 3> inputFlags = {{
    {"handbrake", "handBrake", ControllerInput::handbrakeBit},
    {"jump", "jump", ControllerInput::jumpBit},
    {"boost", "boost", ControllerInput::boostBit},
}};

// The flag bits a log records; the game's other bits are not written.
inline constexpr std::uint32_t recordedFlagBits =
    ControllerInput::handbrakeBit | ControllerInput::jumpBit | ControllerInput::boostBit;
