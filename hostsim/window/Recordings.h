// Recordings.h: the files a plugin wrote into its log folder, as the host
// window lists and plots them: name, the time the recording ended (read from
// the name), size and rows; and one file's axes over time.
#pragma once

#include "logReading.h"
#include "logTimeline.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

struct RecordingEntry {
    std::filesystem::path path;
    std::string name;
    std::string ended; // inputLogEndTime (logName.h), or "" when the name says nothing
    std::uintmax_t size = 0;
    std::size_t rows = 0;
};

// The folder's .csv files, newest first (by the time in their names, then by
// name). Rows are counted once per file and size, so listing again is cheap.
class RecordingList {
public:
    explicit RecordingList(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }
    // Reads the folder again; a missing folder lists nothing.
    void refresh();
    const std::vector<RecordingEntry>& entries() const { return entries_; }

private:
    std::filesystem::path folder_;
    std::vector<RecordingEntry> entries_;
    std::map<std::filesystem::path, std::pair<std::uintmax_t, std::size_t>> rowCache_; // size, rows
};

// One recording, read for a plot and for playing back: its rows (shared with
// a playback of them), placed on the time axis by the format's rules
// (logTimeline.h), as every reader places them: a clock set back during the
// recording is a marked break, a stretch without rows (a gap) is a shaded
// break, never filled with some row's values, and the row in force at a
// moment is the one the viewer shows there. A damaged file keeps the rows
// before its first bad line, with the fault's line.
struct RecordingPlot {
    std::shared_ptr<const std::vector<InputLogRow>> rows;
    InputLogTimeline timeline;
    std::string fault; // "NAME:LINE: message", or "" for a sound file
    double from = 0.0; // seconds on the placed axis where the plot starts: 0, or the first row if before
    double to = 0.0; // and ends: the last row's place

    // The row in force `t` seconds along the placed axis.
    RowInForce rowAt(double t) const;
};

// Reads a log (readInputLogFile) and places the rows it holds.
RecordingPlot plotRecording(const std::filesystem::path& file);

// What one pixel column of a plot shows: every row in force during its
// stretch of time, as the lowest and highest value of each axis and the flag
// bits any of them sets; nothing at all in a column wholly without a row.
struct PlotColumn {
    bool any = false;
    std::array<float, 7> low{}, high{}; // in inputAxes' order
    std::uint32_t flags = 0;
};
// `count` columns over [from, to) seconds.
std::vector<PlotColumn> plotColumns(const RecordingPlot& plot, double from, double to, int count);

} // namespace hostsim
