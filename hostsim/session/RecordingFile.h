// RecordingFile.h: reading the file of a recording that a script's `play`
// names, before anything runs.
//
// Only a regular file is played: a pipe may block the host for good before
// the session starts, and a device such as /dev/zero never ends. A file the
// host could not hold in memory, read and placed on ticks, is refused before
// a byte of it is read, rather than the host failing half way or pushing the
// machine into swap.
#pragma once

#include "logReading.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace hostsim {

// The rows of `file`, or its fault: the reader's (readInputLogFile), or
// "is not a regular file: only a recording's file can be played", or "is too
// large to play: N MiB to read and place, and this host can take M MiB more".
InputLogReading readPlayedRecording(const std::filesystem::path& file);

// The most memory reading and placing a recording of `bytes` bytes can take:
// the rows, their places and ticks, at the most a file of that size can hold.
std::uint64_t memoryToPlay(std::uint64_t bytes);

// The memory this process may still take: the smaller of what the system
// has available and what the process's address-space limit leaves. Nothing
// when neither can be told.
std::optional<std::uint64_t> memoryAvailable();

} // namespace hostsim
