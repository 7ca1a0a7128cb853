// Recordings.cpp: see Recordings.h.
#include "window/Recordings.h"

#include "session/FileSummary.h"

#include "clock.h"
#include "inputLog.h"
#include "logReading.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace hostsim {

namespace {

std::optional<std::int64_t> nameClock(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
    if (error != std::errc() || end != stem.data() + stem.size() || stem.empty() || value < 0) return std::nullopt;
    return value;
}

} // namespace

std::string logEndTime(const std::filesystem::path& file) {
    auto clock = nameClock(file);
    if (!clock) return {};
    using namespace std::chrono;
    const std::int64_t secondsTotal = *clock / clockTicksPerSecond;
    const sys_days day{days{secondsTotal / 86400}};
    const year_month_day date{day};
    const std::int64_t second = secondsTotal % 86400;
    const std::int64_t milliseconds = (*clock % clockTicksPerSecond) / 10'000;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(second / 3600), static_cast<long long>(second / 60 % 60),
                  static_cast<long long>(second % 60), static_cast<long long>(milliseconds));
    return text;
}

void RecordingList::refresh() {
    std::vector<RecordingEntry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->path().extension() != ".csv") continue;
        RecordingEntry entry;
        entry.path = it->path();
        entry.name = it->path().filename().string();
        entry.ended = logEndTime(it->path());
        entry.size = it->file_size(fileError);
        if (fileError) continue; // gone meanwhile
        auto cached = rowCache_.find(entry.path);
        if (cached != rowCache_.end() && cached->second.first == entry.size) {
            entry.rows = cached->second.second;
        } else {
            entry.rows = countLogRows(entry.path);
            rowCache_[entry.path] = {entry.size, entry.rows};
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const RecordingEntry& a, const RecordingEntry& b) {
        auto ca = nameClock(a.path), cb = nameClock(b.path);
        if (ca.has_value() != cb.has_value()) return ca.has_value();
        if (ca && cb && *ca != *cb) return *ca > *cb;
        return a.name > b.name;
    });
    entries_ = std::move(entries);
}

const std::array<const char*, RecordingPlot::axisCount> RecordingPlot::axisNames = [] {
    std::array<const char*, RecordingPlot::axisCount> names{};
    // The table's names are string literals: ended by a NUL, as a label must be.
    for (std::size_t axis = 0; axis < names.size(); ++axis) names[axis] = inputAxes[axis].name.data();
    return names;
}();

std::optional<RecordingPlot> plotRecording(const std::filesystem::path& file, int sampleCount) {
    if (sampleCount < 2) return std::nullopt;
    const InputLogReading reading = readInputLogFile(file);
    if (!reading.ok()) return std::nullopt;
    const std::vector<InputLogRow>& rows = reading.rows;
    RecordingPlot plot;
    plot.rows = rows.size();
    if (rows.empty()) return plot;
    const auto seconds = [](ClockTicks time) { return static_cast<double>(time) / clockTicksPerSecond; };
    plot.seconds = seconds(rows.back().time);
    const std::vector<bool> gapAfter = inputLogGaps(rows);
    const double medianStep = medianInputLogStep(rows).value_or(0.0) / clockTicksPerSecond;
    for (int axis = 0; axis < RecordingPlot::axisCount; ++axis)
        plot.samples[axis].resize(static_cast<std::size_t>(sampleCount));
    for (int i = 0; i < sampleCount; ++i) {
        const double t = plot.seconds * i / (sampleCount - 1);
        // The last row at or before t; in a gap, the reference once the row
        // is more than gapFactor usual steps behind (closer, a late tick).
        auto after = std::upper_bound(rows.begin(), rows.end(), t,
                                      [&](double at, const InputLogRow& row) { return at < seconds(row.time); });
        std::size_t row = after == rows.begin() ? 0 : static_cast<std::size_t>(after - rows.begin()) - 1;
        const bool inGap = after != rows.end() && gapAfter[row] && t - seconds(rows[row].time) > gapFactor * medianStep;
        const ControllerInput& source = inGap ? rows.front().inputs : rows[row].inputs;
        for (int axis = 0; axis < RecordingPlot::axisCount; ++axis)
            plot.samples[axis][static_cast<std::size_t>(i)] = source.*inputAxes[static_cast<std::size_t>(axis)].member;
    }
    return plot;
}

} // namespace hostsim
