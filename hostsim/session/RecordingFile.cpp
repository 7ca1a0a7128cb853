// RecordingFile.cpp: see RecordingFile.h.
#include "session/RecordingFile.h"

#include "session/Playback.h"

#include "logTimeline.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <sys/resource.h>
#  include <unistd.h>
#endif

namespace hostsim {

namespace {

// The shortest line a row can be: eleven one-character fields and LF.
constexpr std::uint64_t shortestRowBytes = 22;

std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

#if !defined(_WIN32)
// A figure from /proc (a "Name: N kB" line of meminfo), in bytes.
std::optional<std::uint64_t> procMeminfo(const std::string& name) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (in >> key >> kilobytes >> unit) {
        if (key == name + ":") return kilobytes * 1024;
    }
    return std::nullopt;
}

// The process's address space in use now, in bytes.
std::optional<std::uint64_t> addressSpaceInUse() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(in >> pages)) return std::nullopt;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}
#endif

} // namespace

std::uint64_t memoryToPlay(std::uint64_t bytes) {
    // The reader takes the text a small piece at a time and keeps only the
    // rows, whose vector may be twice their count while it grows; placing
    // them holds each row's place and a copy of its step (for the median),
    // and playing its tick.
    const std::uint64_t rows = bytes / shortestRowBytes + 1;
    return rows * (2 * sizeof(InputLogRow) + 2 * sizeof(PlacedTicks) + sizeof(std::int64_t));
}

std::optional<std::uint64_t> memoryAvailable() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
    std::optional<std::uint64_t> available = procMeminfo("MemAvailable");
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = addressSpaceInUse().value_or(0);
        const std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        available = std::min(available.value_or(left), left);
    }
    return available;
#endif
}

InputLogReading readPlayedRecording(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // The reader's own words for what is not there or is a folder.
    if (error || std::filesystem::is_directory(status)) return readInputLogFile(file);
    InputLogReading reading;
    if (!std::filesystem::is_regular_file(status)) {
        reading.fault = InputLogFault{0, "is not a regular file: only a recording's file can be played"};
        return reading;
    }
    const std::uint64_t size = std::filesystem::file_size(file, error);
    if (error) return readInputLogFile(file);
    const std::uint64_t needed = memoryToPlay(size);
    const std::optional<std::uint64_t> available = memoryAvailable();
    auto tooLarge = [&reading, needed](const std::string& left) {
        reading.fault = InputLogFault{0, "is too large to play: " + mebibytes(needed) +
                                             " to read and place, and this host can take " + left};
        return reading;
    };
    if (available && needed > *available) return tooLarge(mebibytes(*available) + " more");
    try {
        return readInputLogFile(file);
    } catch (const std::bad_alloc&) {
        return tooLarge("less");
    }
}

} // namespace hostsim
