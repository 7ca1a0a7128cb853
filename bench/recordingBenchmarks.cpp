// recordingBenchmarks.cpp: long recordings through the loaded module, tick by
// tick, as a player feels them: every tick of a recording of 10^6 and of 10^7
// row ticks timed on its own (the median, the 99.9th percentile and the
// worst), the stopping tick (the save) against write() of the same bytes,
// the idle ticks after the stop that give the recording's memory back, and
// the memory the plugin holds while recording and after the stop. Beside
// each timed figure, the machine's own noise in the same run.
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
// system, if at all, which is not counted, so it is never excused. Pauses
// that neither count sees remain (on the virtual machines here, stalls of up
// to 3 ms in a loop of arithmetic that touches no memory, every few million
// ticks); a fixed piece of work as long as a tick, timed right after every
// recording tick, meets the same moments of the machine and shows them, so
// the noise column of the summary is of the very same minutes.
//
// Each round makes one pair: the stopping tick, and the same bytes written
// plainly to a new file in the same folder (bench::writePlainly), each round
// in the other order (the write() first uses the previous round's file, of
// the same rows); then a pair of two such writes, which shows what the
// machine alone does to the ratio of a pair. Before each side, the same preparation: the system's dirty
// pages are written out, the cached pages of the files written so far are
// dropped, and memory the size of the file is touched and freed. The files
// must stay (set aside) while the pairs are timed: deleting a file
// of hundreds of MiB on a disk mounted with online discard kept the disk busy
// long enough to slow whatever came next by up to five times; so they go at
// the end of the round, and the next waits for the disk to be done. But their
// cached pages must not: with them held, each new file's pages were memory
// the system had never used, whose first use a virtual machine pays for
// again underneath, and a write() of 76 MiB took 300-600 ms instead of
// 25-70 ms. Freed and touched just before, the pages a side writes into are
// the same kind of memory for both sides.
//
// After the stop the recording's blocks go back to the system a piece per
// idle tick: the memory held after the stop is measured once they have, and
// the worst of those idle ticks is reported too.
//
// To see what a slow tick was, KINETRACE_BENCH_LIST_TICKS=MICROSECONDS lists
// on standard error every tick (fixed, recording, or after the stop) that
// took longer, with the page faults and processor switches the system
// counted during it. That costs each tick two more system calls, so a run
// that lists is for finding causes, not for its figures.
#include "allocationCounter.h"
#include "benchSupport.h"
#include "moduleSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Ticks are taken in stretches of this many, the counts read between them.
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

// What the system counted for this thread during one tick.
struct TickCounts {
    long minorFaults = 0, majorFaults = 0, voluntarySwitches = 0, involuntarySwitches = 0;
};

TickCounts countsNow() {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_minflt, usage.ru_majflt, usage.ru_nvcsw, usage.ru_nivcsw};
}

// The listing of slow ticks, if asked for: ticks over this many nanoseconds,
// or 0 for none.
std::uint32_t listTicksOver() {
    static const std::uint32_t threshold = [] {
        const char* text = std::getenv("KINETRACE_BENCH_LIST_TICKS");
        if (text == nullptr || *text == '\0') return std::uint32_t{0};
        return static_cast<std::uint32_t>(std::min(std::strtod(text, nullptr) * 1e3, 4e9));
    }();
    return threshold;
}

void listTick(const char* kind, std::size_t index, std::uint32_t nanoseconds, const TickCounts& before,
              const TickCounts& after) {
    std::fprintf(
        stderr, "slow tick: %s #%zu took %.1f us; page faults %ld minor, %ld major; switches %ld own, %ld forced\n",
        kind, index, nanoseconds / 1e3, after.minorFaults - before.minorFaults, after.majorFaults - before.majorFaults,
        after.voluntarySwitches - before.voluntarySwitches, after.involuntarySwitches - before.involuntarySwitches);
}

// A stretch of ticks, and whether the thread kept the processor through
// it: not preempted, and no time stolen by the hypervisor.
class Stretch {
public:
    // Starts a stretch; call after anything that is not to be timed.
    void start() {
        switchesAtStart_ = involuntarySwitches();
        stolenAtStart_ = stolenTicks();
    }
    bool preempted() const { return involuntarySwitches() != switchesAtStart_ || stolenTicks() != stolenAtStart_; }

private:
    long switchesAtStart_ = 0;
    long long stolenAtStart_ = 0;
};

// The ticks of a target, 1 ms: more than that is a frame a player can miss.
constexpr std::uint32_t tickTargetNs = 1'000'000;

// The worst tick of a run of ticks, over all of them and over the stretches
// that ran without being preempted, and how many of the latter took longer
// than the target.
class WorstTick {
public:
    void add(std::uint32_t nanoseconds) {
        stretchMax_ = std::max(stretchMax_, nanoseconds);
        stretchOver_ += nanoseconds > tickTargetNs ? 1 : 0;
    }
    void endStretch(bool preempted) {
        all_ = std::max(all_, stretchMax_);
        if (preempted) {
            ++preemptedStretches_;
        } else {
            unpreempted_ = std::max(unpreempted_, stretchMax_);
            overTarget_ += stretchOver_;
        }
        ++stretches_;
        stretchMax_ = 0;
        stretchOver_ = 0;
    }
    std::uint32_t all() const { return all_; }
    std::uint32_t unpreempted() const { return unpreempted_; }
    std::int64_t unpreemptedOverTarget() const { return overTarget_; }
    double preemptedFraction() const {
        return stretches_ == 0 ? 0 : static_cast<double>(preemptedStretches_) / static_cast<double>(stretches_);
    }

private:
    std::uint32_t stretchMax_ = 0, all_ = 0, unpreempted_ = 0;
    std::int64_t stretchOver_ = 0, overTarget_ = 0, stretches_ = 0, preemptedStretches_ = 0;
};

// Ticks of one kind as timed: each one's time, and the worst.
struct TimedTicks {
    const char* kind;
    std::vector<std::uint32_t> times;
    WorstTick worst;
};

std::uint32_t nanosecondsBetween(Clock::time_point start, Clock::time_point end) {
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::chrono::nanoseconds(end - start).count(), UINT32_MAX));
}

// The processor time this thread has used, in seconds: system calls
// included, time spent waiting for a processor not.
double threadProcessorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one side of a pair cost: wall-clock, and in processor time.
struct Cost {
    double wall = 0, processor = 0;
};

template <typename Work>
Cost costOf(Work&& work) {
    double processorStart = threadProcessorSeconds();
    Clock::time_point start = Clock::now();
    work();
    Clock::time_point end = Clock::now();
    return {std::chrono::duration<double>(end - start).count(), threadProcessorSeconds() - processorStart};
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

// What a round has written, set aside: their cached pages are dropped before
// each side of a pair, so that no side pays for the memory they hold, and the
// files go at the end of the round, whose writing out waits until then.
class SetAside {
public:
    explicit SetAside(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directory(folder_);
    }
    void add(const std::filesystem::path& file) {
        std::filesystem::path kept = folder_ / std::to_string(count_++);
        std::filesystem::rename(file, kept);
        cached_.push_back(kept);
    }
    // Writes the dirty pages out, drops the cached ones of the files set
    // aside, and touches and frees `warmBytes` of memory: the pages the
    // next write() fills come from memory in use a moment ago.
    void settle(std::size_t warmBytes) {
        ::sync();
        for (const std::filesystem::path& file : cached_) {
            int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) continue;
            ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
            ::close(descriptor);
        }
        cached_.clear();
        // Straight from the system, not counted as the plugin's memory.
        void* memory = ::mmap(nullptr, warmBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        auto* bytes = static_cast<volatile char*>(memory);
        for (std::size_t at = 0; at < warmBytes; at += 4096) bytes[at] = 1;
        ::munmap(memory, warmBytes);
    }

    // Deletes the files, and waits while the system writes that out (and
    // the disk discards their blocks), so that the next round starts on a
    // quiet disk with room for its files (up to 3 GiB at 10^7 rows).
    void removeAll() {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(entry.path());
        cached_.clear();
        ::sync();
    }

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> cached_;
    int count_ = 0;
};

struct Spread {
    double median = 0, lowest = 0, highest = 0;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return {};
    std::size_t middle = values.size() / 2;
    double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

// Times `count` ticks one by one, each followed by a tick of fixed work: the
// two kinds meet the machine at the same moments, so that a pause of the
// machine's own (one that neither count of the system sees) is as likely to
// land in either, and the fixed ticks' figures are the noise of this very run.
// Both are taken in stretches of `stretch` ticks for their worst.
template <typename Tick, typename Fixed>
void timeTicks(std::size_t count, std::size_t stretchTicks, TimedTicks& ticks, Tick&& tick, TimedTicks& fixed,
               Fixed&& fixedTick) {
    const std::uint32_t listOver = listTicksOver();
    TickCounts before;
    auto timed = [&](TimedTicks& into, std::size_t i, Clock::time_point from, Clock::time_point to) {
        into.times[i] = nanosecondsBetween(from, to);
        into.worst.add(into.times[i]);
        if (listOver == 0 || into.times[i] <= listOver) return false;
        listTick(into.kind, i, into.times[i], before, countsNow());
        return true;
    };
    Stretch stretch;
    stretch.start();
    Clock::time_point last = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        if (listOver != 0) before = countsNow();
        tick(i);
        Clock::time_point now = Clock::now();
        // The listing is not the next tick's.
        if (timed(ticks, i, last, now)) now = Clock::now();
        if (listOver != 0) before = countsNow();
        fixedTick();
        last = Clock::now();
        if (timed(fixed, i, now, last)) last = Clock::now();
        if (i % stretchTicks == stretchTicks - 1 || i == count - 1) {
            bool preempted = stretch.preempted();
            ticks.worst.endStretch(preempted);
            fixed.worst.endStretch(preempted);
            stretch.start();
            last = Clock::now();
        }
    }
}

// The fixed tick's own stream of rows: a row's worth of bytes a tick written
// into fresh memory, as the plugin keeps its rows, so that the first touch of
// each new page (which the machine here now and then pays for underneath, at
// up to a millisecond) lands in the fixed ticks as often as in the
// recording's. Straight from the system, not counted as the plugin's memory.
class FixedRows {
public:
    explicit FixedRows(std::size_t rows) : size_(rows * rowBytes) {
        void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) begin_ = static_cast<char*>(memory);
        std::memset(row_, '7', rowBytes);
    }
    FixedRows(const FixedRows&) = delete;
    FixedRows& operator=(const FixedRows&) = delete;
    ~FixedRows() {
        if (begin_ != nullptr) ::munmap(begin_, size_);
    }
    void write(std::uint64_t seed) {
        if (begin_ == nullptr || at_ + rowBytes > size_) return;
        std::memcpy(begin_ + at_, row_, rowBytes);
        std::memcpy(begin_ + at_, &seed, sizeof seed);
        at_ += rowBytes;
        benchmark::ClobberMemory();
    }

    // About the length of a row of the samples the recording ticks take.
    static constexpr std::size_t rowBytes = 80;

private:
    std::size_t size_;
    char* begin_ = nullptr;
    std::size_t at_ = 0;
    char row_[rowBytes];
};

// Idle ticks after a stop: enough for every block of a text of this many
// bytes to go back, and a few more.
std::size_t idleTicksAfter(std::size_t textBytes) {
    constexpr std::size_t piecesPerBlock =
        (RecordingText::blockSize + RecordingText::givenBackPerTick - 1) / RecordingText::givenBackPerTick;
    return (textBytes / RecordingText::blockSize + 1) * piecesPerBlock + 8;
}

void longRecording(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    std::vector<ControllerInput> inputs;
    for (const bench::Sample& sample : bench::makeSamples(4096)) inputs.push_back(sample.inputs);
    const std::size_t mask = inputs.size() - 1;

    bench::ModuleSession session;
    // In the folder the plugin saves to, beside its files.
    const std::filesystem::path plainPath = session.logFolder() / "plain.csv";
    SetAside setAside(session.folder.path() / "set-aside");
    // Rows of these samples take under 80 bytes.
    const std::size_t warmBytes = rows * 80;
    // The benchmark's own memory, all of it taken before the plugin's is
    // measured: room for a saved file (rows of these samples take under 100
    // bytes), and the tick times, those after the stop as many as the
    // largest such file needs.
    const std::size_t mostFileBytes = rows * 100 + 4096;
    std::string savedBytes;
    savedBytes.reserve(mostFileBytes);
    TimedTicks recordingTicks{"recording", std::vector<std::uint32_t>(rows), {}};
    TimedTicks fixedTicks{"fixed", std::vector<std::uint32_t>(rows), {}};
    TimedTicks releaseTicks{"after the stop", std::vector<std::uint32_t>(idleTicksAfter(mostFileBytes)), {}};
    TimedTicks releaseFixedTicks{
        "fixed, after the stop", std::vector<std::uint32_t>(idleTicksAfter(mostFileBytes)), {}};
    // What the process holds with the plugin loaded and idle, before its
    // first recording: anything more is the plugin's recording.
    const std::int64_t idleHeld = allocationCounter::heldBytes();

    std::vector<double> medians, highPercentiles, noiseHighPercentiles;
    // The pairs' ratios, in processor time and wall-clock.
    std::vector<double> pairRatios, noiseRatios, pairWallRatios, noiseWallRatios;
    double stopFastest = 1e9, writeFastest = 1e9, stopFastestProcessor = 1e9, writeFastestProcessor = 1e9;
    // Held while recording: the round whose peak lay furthest above its text
    // (rounds differ a little in their text, as their times do).
    double heldWhileRecording = 0, heldOverText = -1e18;
    std::int64_t heldAtStop = 0, heldAfterStop = 0;
    double textBytes = 0, fileBytes = 0;
    std::size_t idleTicksAfterStop = 0;
    std::uint64_t workSeed = 1;
    // The machine's noise: work as long as a tick, the same every time; while
    // recording, it also keeps a row a tick as the plugin does.
    auto fixedTick = [&] {
        workSeed = bench::fixedWork(workSeed, 100);
        benchmark::DoNotOptimize(workSeed);
    };
    bool stopFirst = true;
    for (auto _ : state) {
        session.world.setInputs(ControllerInput{}); // the reference: the controls at rest
        session.toggle();
        allocationCounter::resetPeak();
        {
            FixedRows fixedRows(rows);
            timeTicks(
                rows, stretchLength, recordingTicks,
                [&](std::size_t i) {
                    session.world.setInputs(inputs[i & mask]);
                    session.tick();
                },
                fixedTicks,
                [&] {
                    fixedTick();
                    fixedRows.write(workSeed);
                });
        }
        noiseHighPercentiles.push_back(percentile(fixedTicks.times, 0.999));
        auto peakWhileRecording = static_cast<double>(allocationCounter::peakHeldBytes() - idleHeld);

        Cost stopCost;
        auto stop = [&] {
            session.waitForDebounce();
            setAside.settle(warmBytes);
            session.world.pressKey("F9");
            stopCost = costOf([&] { session.tick(); });
            session.world.releaseKey("F9");
            session.lastToggle = Clock::now();
            heldAtStop = std::max(heldAtStop, allocationCounter::heldBytes() - idleHeld);
        };
        int writeError = 0;
        auto write = [&] {
            setAside.settle(warmBytes);
            int error = 0;
            Cost cost = costOf([&] { error = bench::writePlainly(plainPath, savedBytes); });
            if (error != 0) writeError = error;
            setAside.add(plainPath);
            return cost;
        };
        Cost writeCost;
        if (!stopFirst) writeCost = write(); // the previous round's bytes
        stop();

        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(session.logFolder())) {
            files.push_back(entry.path());
        }
        if (files.size() != 1 || !readInto(files.front(), savedBytes)) {
            state.SkipWithError("the recording was not saved as one readable file");
            return;
        }
        setAside.add(files.front());
        if (stopFirst) writeCost = write();
        // The machine's pair: the same write() on both sides, the one in the
        // stop's place over the other, as the pair above.
        Cost first = write();
        Cost second = write();
        Cost inStopsPlace = stopFirst ? first : second, inWritesPlace = stopFirst ? second : first;
        stopFirst = !stopFirst;
        setAside.removeAll();
        if (writeError != 0) {
            state.SkipWithError(std::strerror(writeError));
            return;
        }
        state.SetIterationTime(stopCost.wall);
        stopFastest = std::min(stopFastest, stopCost.wall);
        writeFastest = std::min(writeFastest, writeCost.wall);
        stopFastestProcessor = std::min(stopFastestProcessor, stopCost.processor);
        writeFastestProcessor = std::min(writeFastestProcessor, writeCost.processor);
        pairRatios.push_back(stopCost.processor / writeCost.processor);
        pairWallRatios.push_back(stopCost.wall / writeCost.wall);
        noiseRatios.push_back(inStopsPlace.processor / inWritesPlace.processor);
        noiseWallRatios.push_back(inStopsPlace.wall / inWritesPlace.wall);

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

        const std::size_t idleTicks = idleTicksAfter(savedBytes.size());
        idleTicksAfterStop = idleTicks;
        session.world.setInputs(ControllerInput{});
        // Short stretches: these ticks are slower, and few.
        timeTicks(
            idleTicks, 16, releaseTicks, [&](std::size_t) { session.tick(); }, releaseFixedTicks, fixedTick);
        heldAfterStop = std::max(heldAfterStop, allocationCounter::heldBytes() - idleHeld);

        highPercentiles.push_back(percentile(recordingTicks.times, 0.999));
        medians.push_back(percentile(recordingTicks.times, 0.5));
    }
    auto middle = [](std::vector<double> values) { return spreadOf(std::move(values)).median; };
    state.counters["medianTickNs"] = middle(medians);
    state.counters["p999TickNs"] = middle(highPercentiles);
    state.counters["maxTickNs"] = recordingTicks.worst.all();
    state.counters["unpreemptedMaxTickNs"] = recordingTicks.worst.unpreempted();
    state.counters["unpreemptedTicksOverTarget"] = static_cast<double>(recordingTicks.worst.unpreemptedOverTarget());
    state.counters["preemptedStretches"] = recordingTicks.worst.preemptedFraction();
    state.counters["noiseP999TickNs"] = middle(noiseHighPercentiles);
    state.counters["noiseMaxTickNs"] = fixedTicks.worst.all();
    state.counters["noiseUnpreemptedMaxTickNs"] = fixedTicks.worst.unpreempted();
    state.counters["noiseUnpreemptedTicksOverTarget"] = static_cast<double>(fixedTicks.worst.unpreemptedOverTarget());
    auto spreadCounters = [&](const std::string& prefix, const std::vector<double>& ratios) {
        Spread spread = spreadOf(ratios);
        state.counters[prefix + "Median"] = spread.median;
        state.counters[prefix + "Lowest"] = spread.lowest;
        state.counters[prefix + "Highest"] = spread.highest;
    };
    spreadCounters("pairRatio", pairRatios);
    spreadCounters("pairWallRatio", pairWallRatios);
    spreadCounters("noiseRatio", noiseRatios);
    spreadCounters("noiseWallRatio", noiseWallRatios);
    state.counters["stopFastestProcessorSeconds"] = stopFastestProcessor;
    state.counters["writeFastestProcessorSeconds"] = writeFastestProcessor;
    state.counters["stopFastestSeconds"] = stopFastest;
    state.counters["writeFastestSeconds"] = writeFastest;
    state.counters["fileBytes"] = fileBytes;
    state.counters["textBytes"] = textBytes;
    state.counters["heldWhileRecordingBytes"] = heldWhileRecording;
    state.counters["heldAtStopBytes"] = static_cast<double>(heldAtStop);
    state.counters["heldAfterStopBytes"] = static_cast<double>(heldAfterStop);
    state.counters["idleTicksAfterStop"] = static_cast<double>(idleTicksAfterStop);
    state.counters["releaseTickMaxNs"] = releaseTicks.worst.all();
    state.counters["unpreemptedReleaseTickMaxNs"] = releaseTicks.worst.unpreempted();
    state.counters["unpreemptedReleaseTicksOverTarget"] =
        static_cast<double>(releaseTicks.worst.unpreemptedOverTarget());
    state.counters["noiseReleaseMaxTickNs"] = releaseFixedTicks.worst.all();
    state.counters["noiseReleaseUnpreemptedMaxTickNs"] = releaseFixedTicks.worst.unpreempted();
    state.counters["noiseReleaseUnpreemptedTicksOverTarget"] =
        static_cast<double>(releaseFixedTicks.worst.unpreemptedOverTarget());
}

// The reported time per iteration is the stopping tick. An even number of
// rounds: as many pairs in each order, as the second write() of a pair was
// the slower more often than not here (the machine's pairs show it).
BENCHMARK(longRecording)
    ->Name("recording/1000000_row_ticks")
    ->Arg(1'000'000)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(longRecording)
    ->Name("recording/10000000_row_ticks")
    ->Arg(10'000'000)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
