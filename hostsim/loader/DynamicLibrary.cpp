// DynamicLibrary.cpp: see DynamicLibrary.h.
#include "loader/DynamicLibrary.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <system_error>
#else
#  include <cerrno>
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <link.h>
#  include <unistd.h>
#endif

namespace hostsim {

namespace {

// The range [address, address + size) without wrapping past the end of memory.
bool plausibleRange(const void* address, std::size_t size) {
    auto start = reinterpret_cast<std::uintptr_t>(address);
    return address != nullptr && start + size >= start;
}

} // namespace

#if defined(_WIN32)

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // Backslashes: Windows documents only those as separators for LoadLibrary.
    std::filesystem::path native = path;
    native.make_preferred();
    handle_ = LoadLibraryW(native.c_str());
    if (handle_ == nullptr) {
        std::string reason = std::system_category().message(static_cast<int>(GetLastError()));
        throw std::runtime_error(path.string() + ": " + reason);
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool DynamicLibrary::contains(const void* address) const {
    HMODULE owner = nullptr;
    // Unchanged count: asking must not keep the module loaded.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return handle_ != nullptr && address != nullptr &&
           GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &owner) && owner == handle_;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

bool readableMemory(const void* address, std::size_t size) {
    if (size == 0) return true;
    if (!plausibleRange(address, size)) return false;
    const char* next = static_cast<const char*>(address);
    const char* end = next + size;
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Region by region: the range may span pages of different protection.
    while (next < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(next, &region, sizeof region) == 0) return false;
        if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
            (region.Protect & readable) == 0) {
            return false;
        }
        next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

#else

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // RTLD_LOCAL: the module's symbols must not leak into other modules.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        std::string reason = error ? error : "unknown error";
        // dlerror names the file it could not open, which is this one unless
        // a library it needs is missing: name it once.
        if (const std::string named = path.string() + ": "; reason.starts_with(named)) reason.erase(0, named.size());
        throw std::runtime_error(path.string() + ": " + reason);
    }
    // The image's start, as dladdr reports it for any address inside; the
    // dynamic section is one such address that every module has.
    link_map* map = nullptr;
    Dl_info info{};
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && dladdr(map->l_ld, &info) != 0) {
        base_ = info.dli_fbase;
    }
}

void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

bool DynamicLibrary::contains(const void* address) const {
    Dl_info info{};
    return base_ != nullptr && address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase == base_;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    base_ = nullptr;
}

bool readableMemory(const void* address, std::size_t size) {
    if (size == 0) return true;
    if (!plausibleRange(address, size)) return false;
    // The kernel checks the source of a write() and answers EFAULT where a
    // plain read would fault: a pipe takes the bytes, and gives them back.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    const char* next = static_cast<const char*>(address);
    bool readable = true;
    char sink[4096]; // at most PIPE_BUF, so the pipe never fills
    while (size > 0) {
        std::size_t count = size < sizeof sink ? size : sizeof sink;
        ssize_t written = write(ends[1], next, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            readable = false;
            break;
        }
        while (read(ends[0], sink, static_cast<std::size_t>(written)) < 0 && errno == EINTR) {}
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return readable;
}

#endif

DynamicLibrary::~DynamicLibrary() { close(); }

} // namespace hostsim
