// logFile.cpp: see logFile.h.
#include "logFile.h"

#include "platform.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace {

// Large enough that the system's per-write cost stays small against the copy
// (at 64 KiB it took a fifth of the save), small enough to stay in the cache and
// well inside the save's memory budget of 1 MiB.
constexpr std::size_t chunkSize = 512 * 1024;
// Room past chunkSize for what a step writes beyond a full chunk. It waits
// there for the next write, so that every write but the last is exactly
// chunkSize long and starts at a multiple of it in the file, which lets the
// system keep the file in large pieces, as it does for one big write.
constexpr std::size_t chunkSlack = 256;
// How far ahead of the text being copied the recording is asked for: far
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
    std::unique_ptr<char[]> chunk(new char[chunkSize + chunkSlack]);
    std::size_t used = 0;
    // Writes the chunk's first `count` bytes and moves what lay past them
    // to the front.
    auto writeOut = [&](std::size_t count) -> int {
        if (count != 0 && std::fwrite(chunk.get(), 1, count, file) != count) return errno ? errno : EIO;
        std::memmove(chunk.get(), chunk.get() + count, used - count);
        used -= count;
        return 0;
    };
    const char* next = recording.data();
    const char* end = next + recording.size();
#if defined(__SSE2__)
    // 64 bytes at a time, with no branch that depends on where the lines end:
    // rows are 71 bytes or longer, so a step meets at most one line end,
    // and the copy never waits on a mispredicted jump. A step with more goes
    // byte by byte; the last 127 bytes go the general way below.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - next >= 128) {
        if (used >= chunkSize) {
            if (int error = writeOut(chunkSize)) return error;
        }
        prefetch(next + std::min(prefetchDistance, static_cast<std::size_t>(end - next)));
        __m128i blocks[4];
        std::uint64_t lineEnds = 0;
        for (int i = 0; i < 4; ++i) {
            blocks[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 16 * i));
            auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(blocks[i], lineFeed)));
            lineEnds |= std::uint64_t{found} << (16 * i);
        }
        char* out = chunk.get() + used;
        if ((lineEnds & (lineEnds - 1)) != 0) {
            for (int i = 0; i < 64; ++i) {
                if (next[i] == '\n') *out++ = '\r';
                *out++ = next[i];
            }
            used = static_cast<std::size_t>(out - chunk.get());
            next += 64;
            continue;
        }
        // The 64 bytes as they are, then the bytes from the line end on once
        // more one place further up, then the CR into the gap. Without a line
        // end (at == 64) the extra bytes lie past the step's output, where
        // the next step overwrites them or the final write leaves them out.
        unsigned at = lineEnds != 0 ? static_cast<unsigned>(std::countr_zero(lineEnds)) : 64u;
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), blocks[i]);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 1 + 16 * i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + at + 16 * i)));
        }
        out[at] = '\r';
        used += lineEnds != 0 ? 65 : 64;
        next += 64;
    }
#endif
    while (next != end) {
        // A long recording is far larger than the caches, and the copy would
        // otherwise wait on memory line by line.
        prefetch(next + std::min(prefetchDistance, static_cast<std::size_t>(end - next)));
        // Copy up to the next line end, then the CR LF pair.
        const char* lineEnd = static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
        const char* stop = lineEnd ? lineEnd : end;
        while (next != stop) {
            if (used >= chunkSize) {
                if (int error = writeOut(chunkSize)) return error;
            }
            std::size_t count = std::min(chunkSize - used, static_cast<std::size_t>(stop - next));
            std::memcpy(chunk.get() + used, next, count);
            used += count;
            next += count;
        }
        if (lineEnd) {
            if (used >= chunkSize) {
                if (int error = writeOut(chunkSize)) return error;
            }
            chunk[used++] = '\r';
            chunk[used++] = '\n';
            ++next;
        }
    }
    while (used > chunkSize) {
        if (int error = writeOut(chunkSize)) return error;
    }
    return writeOut(used);
}

} // namespace

std::string writeInputLogFile(const std::filesystem::path& path, std::string_view recording) {
    // The folder may have been removed since the plugin was loaded.
    std::error_code folderError;
    std::filesystem::create_directory(path.parent_path(), folderError);
    if (folderError) return folderError.message();

    std::filesystem::path temporary = path;
    temporary += ".part";
    std::error_code createError;
    std::FILE* file = createFileExclusively(temporary, createError);
    if (file == nullptr) {
        // Not ours (a crash's leftover, or a link planted there): it stays
        // as it is, and the line says why nothing was saved.
        if (createError == std::errc::file_exists) {
            return "the temporary file " + narrowPathText(temporary) + " already exists";
        }
        return createError.message();
    }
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
