// rowBenchmarks.cpp: building rows of the recording, Kinetrace's own
// formatter appending to the recording text against the obvious
// snprintf("%f") appended to a std::string, on the same inputs in the same run.
//
// The two take turns within one benchmark, each round building the same 4,096
// rows, each round in the other order, and each side's fastest round counts:
// on a shared machine the load changes from one second to the next, and two
// benchmarks run one after the other would not see the same machine.
#include "benchSupport.h"
#include "inputLog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr benchmark::IterationCount rounds = 300;

const std::vector<bench::Sample>& rowSamples() {
    static const std::vector<bench::Sample> samples = bench::makeSamples(4096);
    return samples;
}

void appendRowWithSnprintf(std::string& recording, ClockTicks elapsed, const ControllerInput& in) {
    char row[512];
    int length = std::snprintf(row, sizeof row, "%lld;%d;%d;%f;%f;%d;%f;%f;%f;%f;%f\r\n",
                               static_cast<long long>(elapsed), in.jump(), in.boost(), in.dodgeForward, in.dodgeStrafe,
                               in.handbrake(), in.pitch, in.roll, in.steer, in.throttle, in.yaw);
    recording.append(row, static_cast<std::size_t>(length));
}

// Seconds to append every sample's row to a recording whose storage is
// already there (the recording text keeps its first block; the string is
// reserved), so that both sides time the rows alone.
double secondsToBuild(RecordingText& recording) {
    recording.clear();
    auto start = std::chrono::steady_clock::now();
    for (const bench::Sample& sample : rowSamples()) recording.appendRow(sample.elapsed, sample.inputs);
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double secondsToBuildWithSnprintf(std::string& recording) {
    recording.clear();
    auto start = std::chrono::steady_clock::now();
    for (const bench::Sample& sample : rowSamples()) appendRowWithSnprintf(recording, sample.elapsed, sample.inputs);
    benchmark::DoNotOptimize(recording.data());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void rowsAgainstSnprintf(benchmark::State& state) {
    // A faster row is only worth having if it is the same row.
    RecordingText ours;
    std::string baseline;
    for (const bench::Sample& sample : rowSamples()) {
        ours.appendRow(sample.elapsed, sample.inputs);
        appendRowWithSnprintf(baseline, sample.elapsed, sample.inputs);
    }
    if (bench::joined(ours) != baseline) {
        state.SkipWithError("Kinetrace's rows differ from snprintf's");
        return;
    }
    // The rows fit in the one block the text keeps.
    if (ours.size() > RecordingText::blockSize) {
        state.SkipWithError("the rows take more than one block");
        return;
    }

    baseline.reserve(rowSamples().size() * maxInputLogRowLength);
    double oursFastest = 1e9, baselineFastest = 1e9;
    bool oursFirst = true;
    for (auto _ : state) {
        auto buildOurs = [&] {
            double seconds = secondsToBuild(ours);
            oursFastest = std::min(oursFastest, seconds);
            state.SetIterationTime(seconds);
        };
        auto buildBaseline = [&] { baselineFastest = std::min(baselineFastest, secondsToBuildWithSnprintf(baseline)); };
        bench::takeTurns(oursFirst, buildOurs, buildBaseline);
    }
    const auto rows = static_cast<double>(rowSamples().size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rowSamples().size()));
    state.counters["kinetraceFastestNsPerRow"] = oursFastest / rows * 1e9;
    state.counters["snprintfFastestNsPerRow"] = baselineFastest / rows * 1e9;
}

// The reported time per iteration is Kinetrace's 4,096 rows alone.
BENCHMARK(rowsAgainstSnprintf)
    ->Name("row/kinetrace_and_snprintf")
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
