// SessionPlatform.h: what zandrel-host does differently on Windows and on
// POSIX systems, each behind one small function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

// One command-line argument: as a path (on Windows read as UTF-16 from the
// command line, so that any file name survives) and as text for options,
// numbers and messages.
struct Argument {
    std::filesystem::path path;
    std::string text;
};

// The arguments after the program's name.
std::vector<Argument> commandLineArguments(int argc, char** argv);

// All of standard input, as bytes. Empty, with `problem` set to the system's
// reason, when it cannot be read: a folder, or closed.
std::optional<std::string> readStandardInput(std::string& problem);

// Whether standard error is a terminal, where a progress line is welcome.
bool stderrIsTerminal();

// The host's data folder when none is given: $XDG_DATA_HOME/zandrel/zandrel/data,
// else ~/.local/share/zandrel/zandrel/data (on Windows %APPDATA%/zandrel/zandrel/data).
// Empty when the environment names no such place.
std::optional<std::filesystem::path> defaultDataFolder();

// A reader that goes away early (`zandrel-host ... | head -1`) must not kill
// the host before it has unloaded the plugin, which saves its recording.
void ignoreBrokenPipe();

// Likewise a file-size limit (`ulimit -f`) reached while the plugin saves: the
// write then fails with "File too large" and the plugin says so, instead of
// the host dying with the temporary file left behind.
void ignoreFileSizeLimitSignal();

// The most memory the process has held in RAM at once so far, in bytes: the
// peak resident set (POSIX) or the peak working set (Windows).
std::uint64_t peakMemoryBytes();

// A path as narrow text for a message (on Windows in the active code page,
// with the default character for what the code page lacks).
std::string displayPath(const std::filesystem::path& path);

} // namespace hostsim
