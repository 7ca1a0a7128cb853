// Script.h: the session scripts that zandrel-host plays, read and checked as a
// whole before anything runs, so that a bad line never costs a half-played session.
#pragma once

#include "ControllerInput.h"
#include "logReading.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

// A rejected script: the line (counted from 1, comments and blanks included)
// and what is wrong with it.
class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// One NAME=VALUE of an `input` command.
struct InputAssignment {
    // The axes in inputAxes' order, then the flags in inputFlags' (inputLog.h),
    // then the whole flag word.
    enum class Field { throttle, steer, pitch, yaw, roll, dodgeForward, dodgeStrafe, handbrake, jump, boost, flags };
    Field field;
    float number = 0.0f; // the float fields
    std::uint32_t bits = 0; // flags: the word; handbrake, jump, boost: 0 or 1
};

struct ScriptCommand {
    enum class Kind { press, release, tap, input, replay, set, type, unload, load, play, end };
    Kind kind;
    int line;
    double time; // seconds since the session started
    std::string key; // press, release, tap
    std::vector<InputAssignment> inputs; // input
    bool replayOn = false; // replay
    std::string name; // set
    std::string text; // set (the value), type
    std::string file; // play: the recording's file as the script names it
    std::shared_ptr<const std::vector<InputLogRow>> recording; // play: its rows, read before anything runs
};

struct Script {
    std::optional<double> rate; // ticks per second, from a `rate` line
    std::vector<ScriptCommand> commands; // in file order, times never decreasing; `end` is last if present
};

struct ScriptRules {
    std::function<bool(std::string_view)> isKnownKey;
    // Reads the file a `play` command names, as written in the script (the
    // caller decides what a relative name is relative to). Each file is read
    // once however often it is played. Without it, `play` is an error.
    std::function<InputLogReading(std::string_view)> readRecording;
};

inline constexpr double minRate = 1.0;
inline constexpr double maxRate = 10000.0;

// Throws ScriptError for the first bad line.
Script parseScript(std::string_view text, const ScriptRules& rules);

// A tick rate as written on the command line or in a `rate` line: a decimal
// number in [minRate, maxRate]. Empty if the text is not one.
std::optional<double> parseRate(std::string_view text);

// A message about one line of a script, as every host message about a script
// line reads: "SCRIPT:LINE: message".
std::string scriptMessage(const std::string& scriptName, int line, const std::string& message);

} // namespace hostsim
