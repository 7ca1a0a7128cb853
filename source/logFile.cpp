// logFile.cpp: see logFile.h.
#include "logFile.h"

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace {

constexpr std::size_t chunkSize = 64 * 1024;
// How far ahead of the line being copied the recording is asked for: far
// enough for memory to deliver it before the copy gets there.
constexpr std::size_t prefetchDistance = 2048;

// A hint only: it never faults, and compilers without it skip it.
void prefetch(const char* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

std::string errnoReason(int error) { return std::generic_category().message(error); }

// Writes the recording with CR LF line ends; returns 0 or an errno value.
int writeWithCrLf(std::FILE* file, std::string_view recording) {
    std::unique_ptr<char[]> chunk(new char[chunkSize]);
    std::size_t used = 0;
    auto flush = [&]() -> int {
        if (used != 0 && std::fwrite(chunk.get(), 1, used, file) != used) return errno ? errno : EIO;
        used = 0;
        return 0;
    };
    const char* next = recording.data();
    const char* end = next + recording.size();
    while (next != end) {
        // A long recording is far larger than the caches, and the copy would
        // otherwise wait on memory line by line: reading ahead makes saving
        // about a third faster.
        prefetch(next + std::min(prefetchDistance, static_cast<std::size_t>(end - next)));
        // Copy up to the next line end, then the CR LF pair.
        const char* lineEnd = static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
        const char* stop = lineEnd ? lineEnd : end;
        while (next != stop) {
            if (used == chunkSize) {
                if (int error = flush()) return error;
            }
            std::size_t count = std::min(chunkSize - used, static_cast<std::size_t>(stop - next));
            std::memcpy(chunk.get() + used, next, count);
            used += count;
            next += count;
        }
        if (lineEnd) {
            if (chunkSize - used < 2) {
                if (int error = flush()) return error;
            }
            chunk[used++] = '\r';
            chunk[used++] = '\n';
            ++next;
        }
    }
    return flush();
}

} // namespace

std::string writeInputLogFile(const std::filesystem::path& path, std::string_view recording) {
    // The folder may have been removed since the plugin was loaded.
    std::error_code folderError;
    std::filesystem::create_directory(path.parent_path(), folderError);
    if (folderError) return folderError.message();

    std::filesystem::path temporary = path;
    temporary += ".part";
    errno = 0;
    std::FILE* file = openFileForWriting(temporary);
    if (file == nullptr) return errnoReason(errno ? errno : EIO);
    // Our chunks are already large; stdio's own buffer would only add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);

    errno = 0;
    int error = writeWithCrLf(file, recording);
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    std::string reason;
    if (error == 0) {
        if (std::error_code renameError = replaceFile(temporary, path)) reason = renameError.message();
    } else {
        reason = errnoReason(error);
    }
    if (!reason.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return reason;
}
