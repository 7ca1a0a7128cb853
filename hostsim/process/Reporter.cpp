// Reporter.cpp: see Reporter.h.
#include "process/Reporter.h"

#include "process/EscapedText.h"

#include <cstdio>

namespace hostsim {

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

void Reporter::console(const std::string& line) {
    clearProgress();
    // The world keeps the line as the plugin wrote it; only its showing is
    // escaped, so that a reader of standard output sees one line per line.
    std::string shown = escapeControlCharacters(line);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Reporter::note(const std::string& line) {
    clearProgress();
    std::string shown = escapeControlCharacters(line);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Reporter::progress(std::int64_t tick, std::int64_t endTick, double rate, const std::string& state) {
    if (!progress_) return;
    auto now = std::chrono::steady_clock::now();
    // A person reads a few updates a second; more only costs the session time.
    if (shownLength_ != 0 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int barWidth = 20;
    int filled = endTick > 0 ? static_cast<int>(barWidth * tick / endTick) : barWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(barWidth, '.');
    char text[160];
    std::snprintf(text, sizeof text, "zandrel-host: [%s] %.2f / %.2f s, tick %lld%s%s", bar.c_str(),
                  static_cast<double>(tick) / rate, static_cast<double>(endTick) / rate, static_cast<long long>(tick),
                  state.empty() ? "" : ", ", state.c_str());
    std::string line = text;
    std::size_t length = line.size();
    if (length < shownLength_) line.append(shownLength_ - length, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    shownLength_ = length;
}

void Reporter::clearProgress() {
    if (shownLength_ == 0) return;
    // Spaces rather than an escape sequence: every console understands them.
    std::fprintf(stderr, "\r%s\r", std::string(shownLength_, ' ').c_str());
    std::fflush(stderr);
    shownLength_ = 0;
}

} // namespace hostsim
