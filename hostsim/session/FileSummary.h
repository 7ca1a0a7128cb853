// FileSummary.h: the end-of-session summary of what the plugin wrote: the
// files that appeared in its log folder, with their sizes and row counts, and
// any unfinished `.part` file there (a save cut short by a crash, in this run
// or an earlier one), which the plugin leaves alone and nobody would see.
#pragma once

#include "process/Reporter.h"

#include <filesystem>
#include <set>

namespace hostsim {

// Rows of an input log: its lines after the header.
std::size_t countLogRows(const std::filesystem::path& file);

class FileSummary {
public:
    // Notes which files the folder holds now; a missing folder holds none.
    explicit FileSummary(std::filesystem::path folder);

    // Says which files appeared since, or that none did; then lists the
    // unfinished files, if any.
    void report(Reporter& reporter) const;

private:
    std::filesystem::path folder_;
    std::set<std::filesystem::path> before_;
};

} // namespace hostsim
