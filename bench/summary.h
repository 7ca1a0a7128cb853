// summary.h: the console report of every run, then one table of the figures
// that matter, each beside its target with "met" or "missed".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override;

    // Medians over a benchmark's repetitions; empty if it did not run.
    std::optional<double> secondsPerIteration(const std::string& name) const;
    std::optional<double> counter(const std::string& name, const std::string& key) const;
    // Iterations of its first run; 0 if it did not run.
    std::int64_t iterations(const std::string& name) const;
    bool anyFailed() const { return anyFailed_; }

private:
    std::map<std::string, std::vector<Run>> runs_;
    bool anyFailed_ = false;
};

// Prints the table as Markdown, ready for the README.
void printSummary(std::ostream& out, const SummaryReporter& results);
