// main.cpp: runs the benchmarks with Google Benchmark's usual flags, then
// prints the summary table.
#include "summary.h"

#include <iostream>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("build type", KINETRACE_BENCH_BUILD_TYPE);
    SummaryReporter results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    printSummary(std::cout, results);
    return results.anyFailed() ? 1 : 0;
}
