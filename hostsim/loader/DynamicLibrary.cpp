// DynamicLibrary.cpp: see DynamicLibrary.h.
#include "loader/DynamicLibrary.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <system_error>
#else
#  include <cerrno>
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <link.h>
#  include <sys/uio.h>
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

bool DynamicLibrary::containsCode(const void* address) const {
    MEMORY_BASIC_INFORMATION region;
    constexpr DWORD code = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return contains(address) && VirtualQuery(address, &region, sizeof region) != 0 && region.State == MEM_COMMIT &&
           (region.Protect & code) != 0;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

namespace {

// Whether every page of the range is committed with one of the `wanted`
// protections, region by region: the range may span pages of different
// protection.
bool memoryAllows(const void* address, std::size_t size, DWORD wanted) {
    if (size == 0) return true;
    if (!plausibleRange(address, size)) return false;
    const char* next = static_cast<const char*>(address);
    const char* end = next + size;
    while (next < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(next, &region, sizeof region) == 0) return false;
        if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
            (region.Protect & wanted) == 0) {
            return false;
        }
        next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

} // namespace

bool readableMemory(const void* address, std::size_t size) {
    return memoryAllows(address, size,
                        PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                            PAGE_EXECUTE_WRITECOPY);
}

bool writableMemory(void* address, std::size_t size) {
    return memoryAllows(address, size,
                        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
}

int memoryProbeError() { return 0; }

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

bool DynamicLibrary::containsCode(const void* address) const {
    if (!contains(address)) return false;
    struct Search {
        const void* base;
        std::uintptr_t address;
        bool code;
    } search{base_, reinterpret_cast<std::uintptr_t>(address), false};
    // The module's loaded segments, as its program headers map them.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& search = *static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD) continue;
                const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
                if (search.address < start || search.address - start >= header.p_memsz) continue;
                // Only the module that holds the address can say.
                Dl_info owner{};
                if (dladdr(reinterpret_cast<const void*>(search.address), &owner) == 0 ||
                    owner.dli_fbase != search.base) {
                    continue;
                }
                search.code = (header.p_flags & PF_X) != 0;
                return 1;
            }
            return 0;
        },
        &search);
    return search.code;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    base_ = nullptr;
}

namespace {

// Why the last probe could not run (an errno), or 0.
thread_local int probeError = 0;

enum class Probe { yes, no, cannotTell };

// The kernel copies between a process's own ranges as it would between two
// processes, and answers EFAULT where a plain access would fault. It needs
// no descriptor and no memory, so it runs where the process has neither
// left (a module that used them up, `prlimit --nofile`).
Probe probeBySystemCopy(void* address, std::size_t size, bool writeBack) {
    char buffer[4096];
    char* next = static_cast<char*>(address);
    while (size > 0) {
        const std::size_t count = size < sizeof buffer ? size : sizeof buffer;
        iovec local{buffer, count};
        iovec remote{next, count};
        ssize_t done = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (done < 0 && errno == EFAULT) return Probe::no;
        if (done < 0) return Probe::cannotTell;
        if (static_cast<std::size_t>(done) != count) return Probe::no;
        if (writeBack) {
            done = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
            if (done < 0 && errno == EFAULT) return Probe::no;
            if (done < 0) return Probe::cannotTell;
            if (static_cast<std::size_t>(done) != count) return Probe::no;
        }
        next += count;
        size -= count;
    }
    return Probe::yes;
}

// Where the system refuses that copy (a sandbox's filter): the kernel checks
// the source of a write() and the destination of a read() in the same way,
// so a pipe takes the bytes and gives them back, into place if asked.
Probe probeByPipe(void* address, std::size_t size, bool writeBack) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        probeError = errno;
        return Probe::cannotTell;
    }
    char* next = static_cast<char*>(address);
    Probe result = Probe::yes;
    char sink[4096]; // at most PIPE_BUF, so the pipe never fills
    while (size > 0) {
        std::size_t count = size < sizeof sink ? size : sizeof sink;
        ssize_t written = write(ends[1], next, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            result = Probe::no;
            break;
        }
        ssize_t back = -1;
        while ((back = read(ends[0], writeBack ? next : sink, static_cast<std::size_t>(written))) < 0 &&
               errno == EINTR) {}
        if (back != written) {
            result = Probe::no;
            break;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return result;
}

bool probeMemory(void* address, std::size_t size, bool writeBack) {
    probeError = 0;
    if (size == 0) return true;
    if (!plausibleRange(address, size)) return false;
    Probe result = probeBySystemCopy(address, size, writeBack);
    if (result == Probe::cannotTell) result = probeByPipe(address, size, writeBack);
    return result == Probe::yes;
}

} // namespace

bool readableMemory(const void* address, std::size_t size) {
    return probeMemory(const_cast<void*>(address), size, false);
}

bool writableMemory(void* address, std::size_t size) {
    // The bytes that are there are read and written back in place.
    return probeMemory(address, size, true);
}

int memoryProbeError() { return probeError; }

#endif

DynamicLibrary::~DynamicLibrary() { close(); }

ModuleText readModuleText(const char* text, std::size_t maxLength) {
    // Memory is readable or not a page at a time, and pages are multiples of
    // this size: one readable byte vouches for the rest of the text up to the
    // next boundary. Probing only that byte keeps the probe from reading past
    // the text's end (which AddressSanitizer would rightly report).
    constexpr std::uintptr_t probeStep = 4096;
    ModuleText result;
    if (text == nullptr) return result;
    const char* next = text;
    std::size_t length = 0;
    while (length <= maxLength) {
        auto count = static_cast<std::size_t>(probeStep - reinterpret_cast<std::uintptr_t>(next) % probeStep);
        if (!readableMemory(next, 1)) {
            result.state = ModuleText::State::unreadable;
            return result;
        }
        if (const void* end = std::memchr(next, '\0', count)) {
            length += static_cast<std::size_t>(static_cast<const char*>(end) - next);
            break;
        }
        length += count;
        next += count;
    }
    if (length > maxLength) {
        result.state = ModuleText::State::cut;
        result.text.assign(text, maxLength);
    } else {
        result.state = length == 0 ? ModuleText::State::empty : ModuleText::State::whole;
        result.text.assign(text, length);
    }
    return result;
}

} // namespace hostsim
