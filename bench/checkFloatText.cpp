// checkFloatText.cpp: the proof behind the row formatter's fast path. Every
// float it handles (finite, |v| < 2^24: about 2.5 billion values, both signs)
// is formatted by formatInputFloat and by snprintf("%f") and the two texts
// compared. Not part of the test suite, which compares a sample: this takes
// minutes. Run by scripts/check-float-text.
//
//   kinetrace_check_float_text [--threads N]
//
// Exit status 0 when every text matched, 1 otherwise (the first mismatches
// are printed), 2 for a usage error.
#include "inputLog.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2^24 is 0x4B800000: every bit pattern below it, with either sign, is a
// float of the fast path (the patterns above 0x7F800000 are NaNs, not below).
constexpr std::uint32_t fastPathEnd = 0x4B800000u;
constexpr std::uint32_t signBit = 0x80000000u;
// Work is handed out in slices this long, so that threads finish together.
constexpr std::uint32_t sliceLength = 1u << 20;

std::mutex reportLock;
std::atomic<std::uint64_t> mismatches{0};

void checkSlice(std::uint32_t first, std::uint32_t end) {
    char ours[64];
    char theirs[64];
    for (std::uint32_t bits = first; bits != end; ++bits) {
        for (std::uint32_t pattern : {bits, bits | signBit}) {
            float value = std::bit_cast<float>(pattern);
            char* ourEnd = formatInputFloat(ours, value);
            *ourEnd = '\0';
            std::snprintf(theirs, sizeof theirs, "%f", static_cast<double>(value));
            if (std::strcmp(ours, theirs) != 0 && mismatches.fetch_add(1) < 20) {
                std::lock_guard<std::mutex> lock(reportLock);
                std::printf("mismatch: bits %08x (%.9g): ours %s, snprintf %s\n", static_cast<unsigned>(pattern),
                            static_cast<double>(value), ours, theirs);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
            if (threads == 0 || threads > 256) threads = 0;
        } else {
            threads = 0;
        }
        if (threads == 0) {
            std::fprintf(stderr, "usage: kinetrace_check_float_text [--threads N]\n");
            return 2;
        }
    }

    std::atomic<std::uint32_t> nextSlice{0};
    std::atomic<std::uint32_t> slicesDone{0};
    const std::uint32_t slices = (fastPathEnd + sliceLength - 1) / sliceLength;
    auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        for (;;) {
            std::uint32_t slice = nextSlice.fetch_add(1);
            if (slice >= slices) return;
            std::uint32_t first = slice * sliceLength;
            checkSlice(first, std::min(fastPathEnd, first + sliceLength));
            std::uint32_t done = slicesDone.fetch_add(1) + 1;
            if (done % 64 == 0) {
                double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::lock_guard<std::mutex> lock(reportLock);
                std::fprintf(stderr, "%5.1f%% of the floats checked, %.0f s\n", 100.0 * done / slices, seconds);
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t checked = 2ull * fastPathEnd;
    if (mismatches.load() != 0) {
        std::printf("%llu of %llu floats differ from snprintf(\"%%f\")\n",
                    static_cast<unsigned long long>(mismatches.load()), static_cast<unsigned long long>(checked));
        return 1;
    }
    std::printf("all %llu floats with |v| < 2^24 print exactly as snprintf(\"%%f\") prints them "
                "(%.0f s, %u threads)\n",
                static_cast<unsigned long long>(checked), seconds, threads);
    return 0;
}
