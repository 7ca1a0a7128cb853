// logName.cpp: see logName.h.
#include "logName.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

// Floor division and its remainder, for times before 1970 too.
std::int64_t floorDivide(std::int64_t value, std::int64_t by) {
    return value / by - (value % by != 0 && value < 0 ? 1 : 0);
}

} // namespace

std::optional<ClockTicks> inputLogNameClock(const std::filesystem::path& file) {
    // Character by character in the system's own characters: any other than
    // an ASCII digit, "-" or ".csv" makes the name say nothing.
    const auto name = file.filename().native();
    constexpr std::size_t suffix = 4;
    if (name.size() <= suffix) return std::nullopt;
    const std::size_t end = name.size() - suffix;
    if (name[end] != '.' || name[end + 1] != 'c' || name[end + 2] != 's' || name[end + 3] != 'v') {
        return std::nullopt;
    }
    const bool negative = name[0] == '-';
    std::size_t at = negative ? 1 : 0;
    if (at == end) return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (; at < end; ++at) {
        const auto c = name[at];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt; // beyond 64 bits
        magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<ClockTicks>(0 - magnitude) : static_cast<ClockTicks>(magnitude);
}

std::optional<std::string> inputLogEndTime(const std::filesystem::path& file) {
    const auto clock = inputLogNameClock(file);
    if (!clock) return std::nullopt;
    using namespace std::chrono;
    const std::int64_t seconds = floorDivide(*clock, clockTicksPerSecond);
    // The remainder taken directly: seconds times the unit would pass 64 bits
    // for the earliest clock values.
    std::int64_t within = *clock % clockTicksPerSecond;
    if (within < 0) within += clockTicksPerSecond;
    const std::int64_t milliseconds = within / 10'000;
    const std::int64_t day = floorDivide(seconds, 86'400);
    const std::int64_t second = seconds - day * 86'400;
    const year_month_day date{sys_days{days{day}}};
    const int year = static_cast<int>(date.year());
    if (year < 1 || year > 9999) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld UTC", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(second / 3600), static_cast<long long>(second / 60 % 60),
                  static_cast<long long>(second % 60), static_cast<long long>(milliseconds));
    return std::string(text);
}
