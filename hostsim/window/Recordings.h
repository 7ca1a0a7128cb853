// Recordings.h: the files a plugin wrote into its log folder, as the host
// window lists and plots them: name, the time the recording ended (read from
// the name), size and rows; and one file's axes over time.
#pragma once

#include "logReading.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

// "2026-12-15 10:04:31.250 UTC" from a log's name (the clock at the stop, in
// 100 ns units since 1970); empty when the name is not such a number.
std::string logEndTime(const std::filesystem::path& file);

struct RecordingEntry {
    std::filesystem::path path;
    std::string name;
    std::string ended; // logEndTime, or "" when the name says nothing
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
// a playback of them), and where its gaps are by the viewer's rule
// (inputLogGaps in logReading.h). A row is in force from its time to the
// next row's; before a gap only for the usual step (the median), and then
// there is no row: the inputs were at the reference snapshot, or no tick
// came. Such a stretch is a break in the plot, shaded, as kinetrace-view
// draws it, never filled with some row's values.
struct RecordingPlot {
    std::shared_ptr<const std::vector<InputLogRow>> rows;
    std::vector<bool> gapAfter; // one per step between rows
    double hold = 0.0; // seconds a row holds before a gap
    double seconds = 0.0; // the last row's time

    // The row in force `t` seconds into the recording; nothing before the
    // first row, after the last, or in a gap past a row's hold.
    std::optional<std::size_t> rowAt(double t) const;
};

// Reads a log as strictly as the viewer (readInputLogFile); nothing if it
// cannot be read or is not one.
std::optional<RecordingPlot> plotRecording(const std::filesystem::path& file);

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
