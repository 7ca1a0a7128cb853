// Recordings.h: the files a plugin wrote into its log folder, as the host
// window lists and plots them: name, the time the recording ended (read from
// the name), size and rows; and one file's axes over time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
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

// One recording's seven axes, sampled evenly over its duration for a plot.
// In a gap between rows (the viewer's rule, inputLogGaps in logReading.h) the
// inputs were back at the first row's (the reference) values, so those
// stretches show them.
struct RecordingPlot {
    static constexpr int axisCount = 7;
    static const std::array<const char*, axisCount> axisNames; // inputAxes' names, in the plot's order
    double seconds = 0.0; // duration
    std::size_t rows = 0;
    std::array<std::vector<float>, axisCount> samples;
};

// Reads (as strictly as the viewer: readInputLogFile) and samples a log;
// nothing if it cannot be read or is not one.
std::optional<RecordingPlot> plotRecording(const std::filesystem::path& file, int sampleCount);

} // namespace hostsim
