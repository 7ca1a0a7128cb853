// Recordings.cpp: see Recordings.h.
#include "window/Recordings.h"

#include "session/FileSummary.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace hostsim {

namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;
// A step this many times the usual one is a gap (the inputs were at the
// reference), as kinetrace-view draws it; shorter ones are a late tick.
constexpr double gapSteps = 3.0;

std::optional<std::int64_t> nameClock(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
    if (error != std::errc() || end != stem.data() + stem.size() || stem.empty() || value < 0) return std::nullopt;
    return value;
}

// Splits at ';' into numbers; false if a field is not one.
bool parseRow(const std::string& line, std::vector<double>& fields) {
    fields.clear();
    std::size_t start = 0;
    while (true) {
        std::size_t end = line.find(';', start);
        std::string field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!field.empty() && field.back() == '\r') field.pop_back();
        char* stop = nullptr;
        double value = std::strtod(field.c_str(), &stop);
        if (field.empty() || *stop != '\0') return false;
        fields.push_back(value);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

} // namespace

std::string logEndTime(const std::filesystem::path& file) {
    auto clock = nameClock(file);
    if (!clock) return {};
    using namespace std::chrono;
    const std::int64_t secondsTotal = *clock / ticksPerSecond;
    const sys_days day{days{secondsTotal / 86400}};
    const year_month_day date{day};
    const std::int64_t second = secondsTotal % 86400;
    const std::int64_t milliseconds = (*clock % ticksPerSecond) / 10'000;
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

const std::array<const char*, RecordingPlot::axisCount> RecordingPlot::axisNames = {
    "throttle", "steer", "pitch", "yaw", "roll", "dodgeForward", "dodgeStrafe"};

std::optional<RecordingPlot> plotRecording(const std::filesystem::path& file, int sampleCount) {
    // The header's columns of the plot's axes (the file spells dodgeStrafe "dodgeStrage").
    static constexpr int columns[RecordingPlot::axisCount] = {9, 8, 6, 10, 7, 3, 4};
    std::ifstream in(file, std::ios::binary);
    if (!in || sampleCount < 2) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line.rfind("time;", 0) != 0) return std::nullopt;
    std::vector<double> times;
    std::vector<std::array<float, RecordingPlot::axisCount>> values;
    std::vector<double> fields;
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r") continue;
        if (!parseRow(line, fields) || fields.size() != 11) return std::nullopt;
        times.push_back(fields[0] / static_cast<double>(ticksPerSecond));
        std::array<float, RecordingPlot::axisCount> row{};
        for (int axis = 0; axis < RecordingPlot::axisCount; ++axis)
            row[axis] = static_cast<float>(fields[columns[axis]]);
        values.push_back(row);
    }
    RecordingPlot plot;
    plot.rows = times.size();
    if (times.empty()) return plot;
    plot.seconds = times.back();
    std::vector<double> steps;
    for (std::size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
    double usualStep = 0.0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
        usualStep = steps[steps.size() / 2];
    }
    for (int axis = 0; axis < RecordingPlot::axisCount; ++axis)
        plot.samples[axis].resize(static_cast<std::size_t>(sampleCount));
    for (int i = 0; i < sampleCount; ++i) {
        const double t = plot.seconds * i / (sampleCount - 1);
        // The last row at or before t; the reference when t lies in a gap.
        auto after = std::upper_bound(times.begin(), times.end(), t);
        std::size_t row = after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin()) - 1;
        bool inGap =
            after != times.end() && *after - times[row] > gapSteps * usualStep && t - times[row] > gapSteps * usualStep;
        const auto& source = inGap ? values.front() : values[row];
        for (int axis = 0; axis < RecordingPlot::axisCount; ++axis)
            plot.samples[axis][static_cast<std::size_t>(i)] = source[axis];
    }
    return plot;
}

} // namespace hostsim
