// allocationCounter.cpp: the malloc family replaced by thin counting wrappers
// around glibc's own allocator, which keeps every block (so free and
// malloc_usable_size stay glibc's). Defined in the executable, these override
// libc's for the whole process, the dlopen'ed module included.
#include "allocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void __libc_free(void* block) noexcept;
}

namespace {

// Constant-initialised: the dynamic loader allocates before any constructor runs.
std::atomic<std::int64_t> allocationCount{0};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

void counted(void* block) {
    if (block == nullptr) return;
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
    if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
}

void released(void* block) {
    if (block == nullptr) return;
    held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

} // namespace

namespace allocationCounter {

std::int64_t allocations() { return allocationCount.load(std::memory_order_relaxed); }
std::int64_t heldBytes() { return held.load(std::memory_order_relaxed); }
std::int64_t peakHeldBytes() { return peak.load(std::memory_order_relaxed); }
void resetPeak() { peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed); }

} // namespace allocationCounter

extern "C" {

void* malloc(std::size_t size) noexcept {
    void* block = __libc_malloc(size);
    counted(block);
    return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    void* block = __libc_calloc(count, size);
    counted(block);
    return block;
}

void* realloc(void* block, std::size_t size) noexcept {
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    // Counted as a release and a new block, moved or not: the size may change.
    std::int64_t before = static_cast<std::int64_t>(malloc_usable_size(block));
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr) return nullptr; // the old block is untouched
    held.fetch_sub(before, std::memory_order_relaxed);
    counted(moved);
    return moved;
}

void free(void* block) noexcept {
    released(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* block = __libc_memalign(alignment, size);
    counted(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(std::size_t size) noexcept { return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size); }

} // extern "C"
