// FileSummary.cpp: see FileSummary.h.
#include "session/FileSummary.h"

#include "process/SessionPlatform.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

namespace {

// Goes by the extension alone, so any entry named `*.part` counts, whatever kind of entry it is.
bool isUnfinished(const std::filesystem::path& file) { return file.extension() == ".part"; }

// The finished files, or the unfinished ones: whatever the entry is (a link
// planted there, too). `problem` is set when the folder could not be read
// (no descriptor left, say): a missing folder holds none.
std::set<std::filesystem::path> filesIn(const std::filesystem::path& folder, bool unfinished = false,
                                        std::string* problem = nullptr) {
    std::set<std::filesystem::path> files;
    std::error_code error;
    // The iterator never throws here: a folder that cannot be opened, or a failed step, sets
    // `error` and ends the loop with what was gathered so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // The status check follows links, so a link to a regular file counts as finished; an error
        // from it also ends the listing and is reported like a failed read.
        if (unfinished ? isUnfinished(it->path()) : it->is_regular_file(error) && !isUnfinished(it->path())) {
            files.insert(it->path());
        }
    }
    // A missing folder is not a problem: its set is simply empty.
    if (error && error != std::errc::no_such_file_or_directory && problem != nullptr) *problem = error.message();
    return files;
}

} // namespace

std::size_t countLogRows(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    char last = '\n';
    char buffer[64 * 1024];
    // The short last chunk fails `read` but is still counted through `gcount`, which is above 0 in
    // each pass, so `count - 1` is in range.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        auto count = static_cast<std::size_t>(in.gcount());
        lines += static_cast<std::size_t>(std::count(buffer, buffer + count, '\n'));
        last = buffer[count - 1];
    }
    // A last line without a newline still counts; then the header is taken off. For a header and
    // two rows with no final newline: 2 newlines, last byte not one, 3 lines, 2 rows; an empty or
    // unreadable file gives 0.
    if (last != '\n') ++lines;
    return lines > 0 ? lines - 1 : 0;
}

// `folder_` is declared first, so it is set before `before_` reads it; a listing error here goes
// unreported.
FileSummary::FileSummary(std::filesystem::path folder) : folder_(std::move(folder)), before_(filesIn(folder_)) {}

void FileSummary::report(Reporter& reporter) const {
    std::vector<std::filesystem::path> appeared;
    std::string problem;
    const auto files = filesIn(folder_, false, &problem);
    // "No new file" would be a guess.
    if (!problem.empty()) {
        reporter.note("zandrel-host: cannot list " + displayPath(folder_) + ": " + problem);
        return;
    }
    for (const auto& file : files) {
        // Compared by path only: a file rewritten under an old name is not new.
        if (!before_.contains(file)) appeared.push_back(file);
    }
    if (appeared.empty()) {
        reporter.note("zandrel-host: no new file in " + displayPath(folder_));
    } else {
        reporter.note("zandrel-host: " + plural(appeared.size(), "new file") + " in " + displayPath(folder_) + ":");
        for (const auto& file : appeared) {
            std::error_code error;
            // A size that cannot be read shows as 0 bytes.
            auto size = std::filesystem::file_size(file, error);
            reporter.note("zandrel-host:   " + displayPath(file) + " (" +
                          plural(error ? 0 : static_cast<std::size_t>(size), "byte") + ", " +
                          plural(countLogRows(file), "row") + ")");
        }
    }
    // A failure here is not reported: the list just holds what was read.
    const auto unfinished = filesIn(folder_, true);
    if (unfinished.empty()) return;
    reporter.note("zandrel-host: " + plural(unfinished.size(), "unfinished file") + " in " + displayPath(folder_) +
                  ", left by a save that never ended:");
    for (const auto& file : unfinished) {
        std::error_code error;
        // Links are named, not followed.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) {
            reporter.note("zandrel-host:   " + displayPath(file) + " (a link)");
            continue;
        }
        auto size = std::filesystem::file_size(file, error);
        reporter.note("zandrel-host:   " + displayPath(file) +
                      (error ? std::string() : " (" + plural(static_cast<std::size_t>(size), "byte") + ")"));
    }
}

} // namespace hostsim
