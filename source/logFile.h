// logFile.h: writing a recording to disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Writes `recording` (lines ended by "\n") to `path` with every line end as
// CR LF. The text goes to a temporary file beside `path` first and is renamed
// over it only once complete, so no reader ever sees a partial log under the
// final name. The conversion works in bounded chunks: saving needs no second
// copy of the recording. Missing parent folder: created again, one level.
//
// The temporary file is created afresh, never opened through a link; if
// its name is taken, the save fails and whatever holds the name is left alone.
//
// Returns an empty string on success, else the system's reason for the
// failure; nothing of this save is left behind then.
std::string writeInputLogFile(const std::filesystem::path& path, std::string_view recording);
