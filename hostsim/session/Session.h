// Session.h: one run of zandrel-host: load the module, play a checked script
// against the simulated world in real time, unload, and say what was written.
#pragma once

#include "process/ExitStatus.h"
#include "session/Script.h"

#include <filesystem>
#include <optional>
#include <string>

namespace hostsim {

struct SessionSetup {
    std::filesystem::path module;
    std::filesystem::path dataFolder; // absolute; exists
    std::string scriptName; // as shown in `SCRIPT:LINE: message`
    double rate = 120.0; // ticks per second
    std::optional<std::filesystem::path> settingsPicture;
    bool progress = false; // draw a progress line on standard error
    bool stats = false; // after the session, the plugin's time per tick and the peak memory
};

// Plays the script. The plugin's console lines go to standard output, the
// host's own words to standard error. Returns the exit status.
int playSession(const Script& script, const SessionSetup& setup);

} // namespace hostsim
