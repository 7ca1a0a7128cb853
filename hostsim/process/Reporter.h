// Reporter.h: zandrel-host's two output streams. The plugin's console lines go
// to standard output; the host's own words, and on a terminal a progress line,
// go to standard error. One line stays one line: control characters in either
// (a newline in a folder's name, a NUL in a script) are shown escaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hostsim {

// "1 tick", "2 ticks".
std::string plural(std::size_t count, const char* word);

// Owns both output streams, so that the progress line on a terminal is
// cleared before any other line is written over it.
class Reporter {
public:
    explicit Reporter(bool progress) : progress_(progress) {}
    ~Reporter() { clearProgress(); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // One of the plugin's console lines, on standard output: as the plugin
    // wrote it, but for control characters, escaped (see EscapedText.h).
    void console(const std::string& line);
    // One of the host's own lines, on standard error, escaped the same way.
    void note(const std::string& line);
    // Redraws the progress line, at most a few times a second; nothing unless
    // the reporter was made with progress on.
    void progress(std::int64_t tick, std::int64_t endTick, double rate, const std::string& state);
    void clearProgress();

private:
    bool progress_;
    std::size_t shownLength_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace hostsim
