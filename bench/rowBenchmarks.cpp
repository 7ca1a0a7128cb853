// rowBenchmarks.cpp: building rows of the recording, Kinetrace's own
// formatter against the obvious snprintf("%f") into a std::string, on the same
// inputs in the same run.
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
    int length = std::snprintf(row, sizeof row, "%lld;%d;%d;%f;%f;%d;%f;%f;%f;%f;%f\n",
                               static_cast<long long>(elapsed), in.jump(), in.boost(),
                               in.dodgeForward, in.dodgeStrafe, in.handbrake(), in.pitch,
                               in.roll, in.steer, in.throttle, in.yaw);
    recording.append(row, static_cast<std::size_t>(length));
}

// Seconds to append every sample's row to a recording whose storage is
// reserved, so that both sides time the rows alone.
template <void (*append)(std::string&, ClockTicks, const ControllerInput&)>
double secondsToBuild(std::string& recording) {
    recording.clear();
    auto start = std::chrono::steady_clock::now();
    for (const bench::Sample& sample : rowSamples()) append(recording, sample.elapsed, sample.inputs);
    benchmark::DoNotOptimize(recording.data());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void rowsAgainstSnprintf(benchmark::State& state) {
    // A faster row is only worth having if it is the same row.
    std::string ours, baseline;
    for (const bench::Sample& sample : rowSamples()) {
        appendInputLogRow(ours, sample.elapsed, sample.inputs);
        appendRowWithSnprintf(baseline, sample.elapsed, sample.inputs);
    }
    if (ours != baseline) {
        state.SkipWithError("Kinetrace's rows differ from snprintf's");
        return;
    }

    std::string recording;
    recording.reserve(rowSamples().size() * maxInputLogRowLength);
    double oursFastest = 1e9, baselineFastest = 1e9;
    bool oursFirst = true;
    for (auto _ : state) {
        auto buildOurs = [&] {
            double seconds = secondsToBuild<appendInputLogRow>(recording);
            oursFastest = std::min(oursFastest, seconds);
            state.SetIterationTime(seconds);
        };
        auto buildBaseline = [&] {
            baselineFastest = std::min(baselineFastest, secondsToBuild<appendRowWithSnprintf>(recording));
        };
        bench::takeTurns(oursFirst, buildOurs, buildBaseline);
    }
    const auto rows = static_cast<double>(rowSamples().size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rowSamples().size()));
    state.counters["kinetraceFastestNsPerRow"] = oursFastest / rows * 1e9;
    state.counters["snprintfFastestNsPerRow"] = baselineFastest / rows * 1e9;
}

// The reported time per iteration is Kinetrace's 4,096 rows alone.
BENCHMARK(rowsAgainstSnprintf)->Name("row/kinetrace_and_snprintf")->Iterations(rounds)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
