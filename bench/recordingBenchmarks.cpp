// recordingBenchmarks.cpp: long recordings through the loaded module, tick by
// tick, as a player feels them: every tick of a recording of 10^6 and of 10^7
// row ticks timed on its own (the median, the 99.9th percentile and the
// worst), the stopping tick (the save) against one write() of the same bytes,
// and the memory the plugin holds while recording and after the stop.
//
// Times are wall-clock: a stall is a stall whatever caused it. On a shared
// machine the process can also lose the processor in the middle of a tick,
// for milliseconds, which says nothing about the plugin: to another process,
// or, on a virtual machine, to the hypervisor. So the ticks are also taken in
// stretches of 1,024, and between stretches the system's count of the times
// the thread was made to give up the processor is read, and the time the
// machine's processors were stolen by the hypervisor: the worst tick is
// reported both over all ticks and over the stretches in which neither
// moved, and the target judges the latter. A stall of the
// plugin's own (a block to allocate, a page to fault in) blocks in the
// system, if at all, which is not counted, so it is never excused.
//
// The stop and the write() take turns, each round in the other order (the
// write() first uses the previous round's file, of the same rows), and each
// starts with the system's dirty pages written out, so that neither pays for
// writing back the other's file.
//
// After the stop the recording's blocks go back to the allocator one per idle
// tick: the memory held after the stop is measured once they have, and the
// worst of those idle ticks is reported too.
#include "allocationCounter.h"
#include "benchSupport.h"
#include "moduleSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t stretchLength = 1024;

// How often this thread lost the processor to another before it was done:
// preempted, as opposed to waiting of its own accord.
long involuntarySwitches() {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// Time the machine's virtual processors were kept from running by the
// hypervisor ("steal", in clock ticks, all processors), which no count of the
// thread's own shows; 0 where the system does not say.
long long stolenTicks() {
    std::FILE* stat = std::fopen("/proc/stat", "r");
    if (stat == nullptr) return 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    int fields = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait,
                             &irq, &softirq, &steal);
    std::fclose(stat);
    return fields == 8 ? static_cast<long long>(steal) : 0;
}

// The worst tick of a run of ticks, over all of them and over the stretches
// that ran without being preempted.
class WorstTick {
public:
    // Starts a stretch; call after anything that is not to be timed.
    void startStretch() {
        switchesAtStart_ = involuntarySwitches();
        stolenAtStart_ = stolenTicks();
    }
    void add(std::uint32_t nanoseconds) { stretchMax_ = std::max(stretchMax_, nanoseconds); }
    // Ends the stretch; true if it was preempted.
    bool endStretch() {
        all_ = std::max(all_, stretchMax_);
        bool preempted = involuntarySwitches() != switchesAtStart_ || stolenTicks() != stolenAtStart_;
        if (preempted) {
            ++preemptedStretches_;
        } else {
            unpreempted_ = std::max(unpreempted_, stretchMax_);
        }
        ++stretches_;
        stretchMax_ = 0;
        return preempted;
    }
    std::uint32_t all() const { return all_; }
    std::uint32_t unpreempted() const { return unpreempted_; }
    double preemptedFraction() const {
        return stretches_ == 0 ? 0 : static_cast<double>(preemptedStretches_) / static_cast<double>(stretches_);
    }

private:
    long switchesAtStart_ = 0;
    long long stolenAtStart_ = 0;
    std::uint32_t stretchMax_ = 0, all_ = 0, unpreempted_ = 0;
    std::int64_t stretches_ = 0, preemptedStretches_ = 0;
};

std::uint32_t nanosecondsBetween(Clock::time_point start, Clock::time_point end) {
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::chrono::nanoseconds(end - start).count(), UINT32_MAX));
}

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// The value below which `fraction` of the ticks lie; reorders `ticks`.
std::uint32_t percentile(std::vector<std::uint32_t>& ticks, double fraction) {
    auto at = ticks.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(ticks.size() - 1));
    std::nth_element(ticks.begin(), at, ticks.end());
    return *at;
}

// Reads the file into `bytes` without growing it past its capacity; false if
// it does not fit or cannot be read.
bool readInto(const std::filesystem::path& path, std::string& bytes) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > bytes.capacity()) return false;
    bytes.resize(size);
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = ::read(file, bytes.data() + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    ::close(file);
    return done == size;
}

void longRecording(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    std::vector<ControllerInput> inputs;
    for (const bench::Sample& sample : bench::makeSamples(4096)) inputs.push_back(sample.inputs);
    const std::size_t mask = inputs.size() - 1;

    bench::ModuleSession session;
    const std::filesystem::path plainPath = session.folder.path() / "plain.csv";
    // Written files are set aside, not deleted, until the rounds are over: on
    // a disk mounted with online discard, deleting a file of hundreds of MiB
    // keeps the disk busy for a while, and whichever side came next paid for it.
    const std::filesystem::path setAside = session.folder.path() / "set-aside";
    std::filesystem::create_directory(setAside);
    int setAsideCount = 0;
    auto putAside = [&](const std::filesystem::path& file) {
        std::filesystem::rename(file, setAside / std::to_string(setAsideCount++));
    };
    // The benchmark's own memory, all of it taken before the plugin's is
    // measured: the tick times, and room for a saved file (rows of these
    // samples take under 100 bytes).
    std::vector<std::uint32_t> tickNanoseconds(rows);
    std::string savedBytes;
    savedBytes.reserve(rows * 100 + 4096);
    // What the process holds with the plugin loaded and idle, before its
    // first recording: anything more is the plugin's recording.
    const std::int64_t idleHeld = allocationCounter::heldBytes();

    std::vector<double> medians, highPercentiles;
    WorstTick recordingWorst, releaseWorst;
    double stopFastest = 1e9, writeFastest = 1e9, stopSlowest = 0;
    // Held while recording: the round whose peak lay furthest above its text
    // (rounds differ a little in their text, as their times do).
    double heldWhileRecording = 0, heldOverText = -1e18;
    std::int64_t heldAtStop = 0, heldAfterStop = 0;
    double textBytes = 0, fileBytes = 0;
    bool stopFirst = true;
    for (auto _ : state) {
        session.world.setInputs(ControllerInput{}); // the reference: the controls at rest
        session.toggle();
        allocationCounter::resetPeak();
        recordingWorst.startStretch();
        Clock::time_point last = Clock::now();
        for (std::size_t i = 0; i < rows; ++i) {
            session.world.setInputs(inputs[i & mask]);
            session.tick();
            Clock::time_point now = Clock::now();
            tickNanoseconds[i] = nanosecondsBetween(last, now);
            recordingWorst.add(tickNanoseconds[i]);
            last = now;
            if (i % stretchLength == stretchLength - 1 || i == rows - 1) {
                recordingWorst.endStretch();
                recordingWorst.startStretch();
                last = Clock::now();
            }
        }
        auto peakWhileRecording = static_cast<double>(allocationCounter::peakHeldBytes() - idleHeld);

        double stopSeconds = 0;
        auto stop = [&] {
            ::sync();
            session.waitForDebounce();
            session.world.pressKey("F9");
            Clock::time_point start = Clock::now();
            session.tick();
            stopSeconds = secondsBetween(start, Clock::now());
            session.world.releaseKey("F9");
            session.lastToggle = Clock::now();
            heldAtStop = std::max(heldAtStop, allocationCounter::heldBytes() - idleHeld);
        };
        int writeError = 0;
        auto write = [&] {
            ::sync();
            Clock::time_point start = Clock::now();
            writeError = bench::writePlainly(plainPath, savedBytes);
            writeFastest = std::min(writeFastest, secondsBetween(start, Clock::now()));
            putAside(plainPath);
        };
        if (stopFirst) {
            stop();
        } else {
            write(); // the previous round's bytes
            stop();
        }
        stopFastest = std::min(stopFastest, stopSeconds);
        stopSlowest = std::max(stopSlowest, stopSeconds);
        state.SetIterationTime(stopSeconds);

        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(session.logFolder())) {
            files.push_back(entry.path());
        }
        if (files.size() != 1 || !readInto(files.front(), savedBytes)) {
            state.SkipWithError("the recording was not saved as one readable file");
            return;
        }
        putAside(files.front());
        if (stopFirst) write();
        stopFirst = !stopFirst;
        if (writeError != 0) {
            state.SkipWithError(std::strerror(writeError));
            return;
        }
        auto lines = static_cast<std::size_t>(std::count(savedBytes.begin(), savedBytes.end(), '\n'));
        // The header, a row per tick, and on the very first start the
        // starting tick's own row.
        if (lines != rows + 1 && lines != rows + 2) {
            state.SkipWithError("the saved recording does not have a row per tick");
            return;
        }
        fileBytes = static_cast<double>(savedBytes.size());
        // The text in memory is the file's bytes.
        double roundText = static_cast<double>(savedBytes.size());
        if (peakWhileRecording - roundText > heldOverText) {
            heldOverText = peakWhileRecording - roundText;
            heldWhileRecording = peakWhileRecording;
            textBytes = roundText;
        }

        // Idle ticks, one for every block and a few more.
        auto idleTicks = static_cast<std::size_t>(roundText) / RecordingText::blockSize + 8;
        session.world.setInputs(ControllerInput{});
        releaseWorst.startStretch();
        for (std::size_t i = 0; i < idleTicks; ++i) {
            Clock::time_point start = Clock::now();
            session.tick();
            releaseWorst.add(nanosecondsBetween(start, Clock::now()));
            // Short stretches: these ticks are slower, and few.
            if (i % 16 == 15 || i == idleTicks - 1) {
                releaseWorst.endStretch();
                releaseWorst.startStretch();
            }
        }
        heldAfterStop = std::max(heldAfterStop, allocationCounter::heldBytes() - idleHeld);

        highPercentiles.push_back(percentile(tickNanoseconds, 0.999));
        medians.push_back(percentile(tickNanoseconds, 0.5));
    }
    auto middle = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["medianTickNs"] = middle(medians);
    state.counters["p999TickNs"] = middle(highPercentiles);
    state.counters["maxTickNs"] = recordingWorst.all();
    state.counters["unpreemptedMaxTickNs"] = recordingWorst.unpreempted();
    state.counters["preemptedStretches"] = recordingWorst.preemptedFraction();
    state.counters["stopFastestSeconds"] = stopFastest;
    state.counters["stopSlowestSeconds"] = stopSlowest;
    state.counters["writeFastestSeconds"] = writeFastest;
    state.counters["fileBytes"] = fileBytes;
    state.counters["textBytes"] = textBytes;
    state.counters["heldWhileRecordingBytes"] = heldWhileRecording;
    state.counters["heldAtStopBytes"] = static_cast<double>(heldAtStop);
    state.counters["heldAfterStopBytes"] = static_cast<double>(heldAfterStop);
    state.counters["releaseTickMaxNs"] = releaseWorst.all();
    state.counters["unpreemptedReleaseTickMaxNs"] = releaseWorst.unpreempted();
}

// The reported time per iteration is the stopping tick.
BENCHMARK(longRecording)
    ->Name("recording/1000000_row_ticks")
    ->Arg(1'000'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(longRecording)
    ->Name("recording/10000000_row_ticks")
    ->Arg(10'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
