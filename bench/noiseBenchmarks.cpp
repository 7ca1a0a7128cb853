// noiseBenchmarks.cpp: the machine's own noise, measured in the same run as
// the figures it stands beside: a fixed piece of work (about 0.1 ms) timed
// 1,000 times, before the other figures. On a quiet machine
// its times hardly differ; on a busy or virtual one, how far its median and
// its slowest lie above its fastest says how much a figure of processor work
// can move for reasons that are not the plugin's.
#include "benchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void fixedWork(benchmark::State& state) {
    std::vector<double> nanoseconds;
    std::uint64_t seed = 1;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        seed = bench::fixedWork(seed, 50'000);
        benchmark::DoNotOptimize(seed);
        auto end = std::chrono::steady_clock::now();
        double elapsed = std::chrono::duration<double, std::nano>(end - start).count();
        nanoseconds.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e9);
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    state.counters["fastestNs"] = nanoseconds.front();
    state.counters["medianNs"] = nanoseconds[nanoseconds.size() / 2];
    state.counters["p90Ns"] = nanoseconds[nanoseconds.size() * 9 / 10];
    state.counters["slowestNs"] = nanoseconds.back();
}

BENCHMARK(fixedWork)->Name("noise/fixed_work")->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
