// Recordings.cpp: see Recordings.h.
#include "window/Recordings.h"

#include "session/FileSummary.h"

#include "logColumns.h"
#include "logName.h"
#include "logReading.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace hostsim {

// Rebuilds the whole list on each call. A directory error ends the scan, and entries_ then holds
// only the files read before it, or none.
void RecordingList::refresh() {
    std::vector<RecordingEntry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code fileError;
        // Only regular files whose extension is exactly ".csv" are listed.
        if (!it->is_regular_file(fileError) || it->path().extension() != ".csv") continue;
        RecordingEntry entry;
        entry.path = it->path();
        entry.name = it->path().filename().string();
        // The end time is left empty when inputLogEndTime has none for the file.
        entry.ended = inputLogEndTime(it->path()).value_or("");
        entry.size = it->file_size(fileError);
        if (fileError) continue; // gone meanwhile
        auto cached = rowCache_.find(entry.path);
        // The cache maps a path to its size and row count, and the file is recounted only when its
        // size differs from the cached one.
        if (cached != rowCache_.end() && cached->second.first == entry.size) {
            entry.rows = cached->second.second;
        } else {
            entry.rows = countLogRows(entry.path);
            rowCache_[entry.path] = {entry.size, entry.rows};
        }
        entries.push_back(std::move(entry));
    }
    // Files whose names carry a clock come first, newest clock first. The rest, and ties, fall
    // back to descending name order.
    std::sort(entries.begin(), entries.end(), [](const RecordingEntry& a, const RecordingEntry& b) {
        auto ca = inputLogNameClock(a.path), cb = inputLogNameClock(b.path);
        if (ca.has_value() != cb.has_value()) return ca.has_value();
        if (ca && cb && *ca != *cb) return *ca > *cb;
        return a.name > b.name;
    });
    entries_ = std::move(entries);
}

RowInForce RecordingPlot::rowAt(double t) const {
    // Flooring turns a time into the tick that contains it, and rounds negative times down as
    // well.
    const long double ticks = std::floor(static_cast<long double>(t) * clockTicksPerSecond);
    return timeline.rowAt(static_cast<PlacedTicks>(ticks));
}

// A fault is turned into text for the panel, while the rows read before it are still placed and
// plotted.
RecordingPlot plotRecording(const std::filesystem::path& file) {
    InputLogReading reading = readInputLogFile(file);
    RecordingPlot plot;
    if (reading.fault) plot.fault = inputLogFaultText(file.filename().string(), *reading.fault);
    plot.timeline = placeInputLog(reading.rows);
    // The plot starts at 0, or earlier when the first row is placed before 0.
    plot.from = std::min(0.0, placedSeconds(plot.timeline.start()));
    plot.to = placedSeconds(plot.timeline.end());
    plot.rows = std::make_shared<const std::vector<InputLogRow>>(std::move(reading.rows));
    return plot;
}

std::vector<PlotColumn> plotColumns(const RecordingPlot& plot, double from, double to, int count) {
    // Returns count empty columns, all with `any` false, when there are no rows or the span is
    // empty or reversed.
    std::vector<PlotColumn> columns(static_cast<std::size_t>(std::max(count, 0)));
    if (!plot.rows || plot.rows->empty() || count <= 0 || !(to > from)) return columns;
    const std::vector<InputLogRow>& rows = *plot.rows;
    // Seconds per column: 0 to 10 s over 500 columns gives 0.02 s each.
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
        if (auto row = plot.rowAt(start).index()) add(column, rows[*row].inputs);
        while (next < rows.size() && placedSeconds(plot.timeline.placed[next]) < start) ++next;
        // The last column holds its end too: the last row is often right there.
        const bool last = c == count - 1;
        for (; next < rows.size(); ++next) {
            const double t = placedSeconds(plot.timeline.placed[next]);
            // A row placed exactly on a boundary goes to the column that starts there. Only the
            // last column also takes rows placed at its end.
            if (t > end || (t == end && !last)) break;
            add(column, rows[next].inputs);
        }
    }
    return columns;
}

} // namespace hostsim
