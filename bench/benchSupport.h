// benchSupport.h: what the benchmarks share: the controller inputs they feed
// in, a recording made of them, and a temporary folder for the files written.
#pragma once

#include "clock.h"
#include "ControllerInput.h"
#include "inputLog.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// One tick of play: when it came after the start, and the controls then.
struct Sample {
    ClockTicks elapsed;
    ControllerInput inputs;
};

// `count` ticks at 240 a second, the same on every run. Sticks rest at 0 or sit at
// a stop (exactly -1 or 1) much of the time and are anywhere in [-1, 1]
// otherwise; the flag bits are random. No sample equals ControllerInput{}, the
// controller at rest, so each one makes a row against that reference.
std::vector<Sample> makeSamples(std::size_t count);

// Fills `text` with a recording of `rows` rows of makeSamples, as the module
// keeps it in memory.
void makeRecording(std::size_t rows, RecordingText& text);

// The text in one piece: the bytes that reach the disk.
std::string joined(const RecordingText& text);

// The baseline of every save: `bytes` written from where they lie to a new
// file at `path` (opened, written, closed; never forced to the disk), a MiB
// per write(). One write() of them all was the slower here, and the more so
// the larger: 1.3 to 1.6 s of processor time for 770 MiB against 0.22 to
// 0.26 s a MiB at a time, which would flatter any save. Returns 0 or an
// errno value.
int writePlainly(const std::filesystem::path& path, std::string_view bytes);

// The same work every time, `rounds` steps of a random number generator
// that depend on each other (100 take about as long as a recording tick):
// how long it takes is the machine's doing, not its own.
std::uint64_t fixedWork(std::uint64_t seed, int rounds);

// Runs both sides of a comparison, in the order `oursFirst` says, then swaps
// the order for the next round: neither side always meets the busier (or the
// warmer) machine.
template <typename Ours, typename Baseline>
void takeTurns(bool& oursFirst, Ours&& ours, Baseline&& baseline) {
    if (oursFirst) {
        ours();
        baseline();
    } else {
        baseline();
        ours();
    }
    oursFirst = !oursFirst;
}

// A fresh folder below the system's temporary folder, removed with its files.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace bench
