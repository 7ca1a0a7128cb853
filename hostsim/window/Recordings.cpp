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

std::optional<std::size_t> RecordingPlot::rowAt(double t) const {
    const auto seconds = [](ClockTicks time) { return static_cast<double>(time) / clockTicksPerSecond; };
    if (!rows || rows->empty() || t > this->seconds) return std::nullopt;
    auto after = std::upper_bound(rows->begin(), rows->end(), t,
                                  [&](double at, const InputLogRow& row) { return at < seconds(row.time); });
    if (after == rows->begin()) return std::nullopt;
    const auto row = static_cast<std::size_t>(after - rows->begin()) - 1;
    if (row < gapAfter.size() && gapAfter[row] && t >= seconds((*rows)[row].time) + hold) return std::nullopt;
    return row;
}

std::optional<RecordingPlot> plotRecording(const std::filesystem::path& file) {
    InputLogReading reading = readInputLogFile(file);
    if (!reading.ok()) return std::nullopt;
    RecordingPlot plot;
    plot.gapAfter = inputLogGaps(reading.rows);
    plot.hold = medianInputLogStep(reading.rows).value_or(0.0) / clockTicksPerSecond;
    if (!reading.rows.empty()) plot.seconds = static_cast<double>(reading.rows.back().time) / clockTicksPerSecond;
    plot.rows = std::make_shared<const std::vector<InputLogRow>>(std::move(reading.rows));
    return plot;
}

std::vector<PlotColumn> plotColumns(const RecordingPlot& plot, double from, double to, int count) {
    std::vector<PlotColumn> columns(static_cast<std::size_t>(std::max(count, 0)));
    if (!plot.rows || plot.rows->empty() || count <= 0 || !(to > from)) return columns;
    const std::vector<InputLogRow>& rows = *plot.rows;
    const double width = (to - from) / count;
    auto add = [](PlotColumn& column, const ControllerInput& inputs) {
        for (std::size_t axis = 0; axis < inputAxes.size(); ++axis) {
            const float value = inputs.*inputAxes[axis].member;
            column.low[axis] = column.any ? std::min(column.low[axis], value) : value;
            column.high[axis] = column.any ? std::max(column.high[axis], value) : value;
        }
        column.flags |= inputs.flags & recordedFlagBits;
        column.any = true;
    };
    // The row in force at each column's start, then every row that begins inside it.
    std::size_t next = 0;
    for (int c = 0; c < count; ++c) {
        const double start = from + width * c, end = start + width;
        PlotColumn& column = columns[static_cast<std::size_t>(c)];
        if (auto row = plot.rowAt(start)) add(column, rows[*row].inputs);
        while (next < rows.size() && static_cast<double>(rows[next].time) / clockTicksPerSecond < start) ++next;
        // The last column holds its end too: the last row is often right there.
        const bool last = c == count - 1;
        for (; next < rows.size(); ++next) {
            const double t = static_cast<double>(rows[next].time) / clockTicksPerSecond;
            if (t > end || (t == end && !last)) break;
            add(column, rows[next].inputs);
        }
    }
    return columns;
}

} // namespace hostsim
