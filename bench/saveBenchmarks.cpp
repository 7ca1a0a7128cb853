// saveBenchmarks.cpp: saving a recording of 1,000,000 rows, in its blocks,
// with the module's writer against one plain write() of the same bytes to the
// same folder in the same run, and the memory the save needs beyond the
// recording itself.
//
// The two take turns within one benchmark, each round in the other order, and
// each side's fastest round counts: on a shared machine a round may lose the
// processor for longer than the save takes, and the other side's rounds would
// not share that luck if they ran later. Each file is removed before the next
// round, so both always write a new file. Neither forces the data to the disk;
// the module does not either.
#include "allocationCounter.h"
#include "benchSupport.h"
#include "logFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr std::size_t savedRows = 1'000'000;
constexpr benchmark::IterationCount rounds = 15;

// In blocks, as the module holds it.
struct SavedRecording {
    SavedRecording() { bench::makeRecording(savedRows, text); }
    RecordingText text;
};

const RecordingText& recording() {
    static const SavedRecording saved;
    return saved.text;
}

const std::string& recordingOnDisk() {
    static const std::string text = bench::joined(recording());
    return text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename Save>
double secondsOf(Save&& save) {
    auto start = std::chrono::steady_clock::now();
    save();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void saveAgainstPlainWrite(benchmark::State& state) {
    const std::vector<std::string_view> text = recording().pieces();
    const std::string& bytes = recordingOnDisk();
    bench::TempFolder folder;
    const std::filesystem::path ours = folder.path() / "kinetrace.csv";
    const std::filesystem::path plain = folder.path() / "plain.csv";

    // A faster save is only worth having if it writes the same bytes.
    if (std::string failure = writeInputLogFile(ours, text); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    if (readFile(ours) != bytes) {
        state.SkipWithError("the saved file differs from the recording");
        return;
    }
    std::filesystem::remove(ours);

    double oursFastest = 1e9, plainFastest = 1e9;
    std::int64_t peakExtra = 0;
    std::string failure;
    int plainError = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        auto saveOurs = [&] {
            allocationCounter::resetPeak();
            std::int64_t heldBefore = allocationCounter::heldBytes();
            double seconds = secondsOf([&] { failure = writeInputLogFile(ours, text); });
            peakExtra = std::max(peakExtra, allocationCounter::peakHeldBytes() - heldBefore);
            oursFastest = std::min(oursFastest, seconds);
            state.SetIterationTime(seconds);
        };
        auto savePlain = [&] {
            plainFastest = std::min(plainFastest, secondsOf([&] { plainError = bench::writePlainly(plain, bytes); }));
        };
        bench::takeTurns(oursFirst, saveOurs, savePlain);
        if (!failure.empty() || plainError != 0) {
            state.SkipWithError(!failure.empty() ? failure.c_str() : std::strerror(plainError));
            break;
        }
        std::filesystem::remove(ours);
        std::filesystem::remove(plain);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["fileBytes"] = static_cast<double>(bytes.size());
    state.counters["kinetraceFastestSeconds"] = oursFastest;
    state.counters["plainFastestSeconds"] = plainFastest;
    state.counters["peakExtraBytes"] = static_cast<double>(peakExtra);
}

// The reported time per iteration is the module's save alone.
BENCHMARK(saveAgainstPlainWrite)
    ->Name("save/kinetrace_and_plain_write")
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
