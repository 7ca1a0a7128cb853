// logFile.h: writing a recording to disk.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Writes `recording`, the concatenation of its pieces (the blocks of a
// recording's text, already the file's bytes: see inputLog.h), to `path` as it
// is, piece by piece, with no copy. The text goes to a temporary file beside
// `path` first and is renamed over it only once complete, so no reader ever
// sees a partial log under the final name. Missing parent folder: created
// again, one level; something else in its place fails the save ("inputLogs
// is not a folder").
//
// The temporary file is created afresh, never opened through a link; if
// its name is taken, the save fails and whatever holds the name is left alone.
//
// Returns an empty string on success, else the system's reason for the
// failure; nothing of this save is left behind then.
std::string writeInputLogFile(const std::filesystem::path& path, std::span<const std::string_view> recording);

// The same for a recording held in one piece.
inline std::string writeInputLogFile(const std::filesystem::path& path, std::string_view recording) {
    return writeInputLogFile(path, std::span<const std::string_view>(&recording, 1));
}
