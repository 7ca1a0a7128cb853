// DynamicLibrary.cpp: see DynamicLibrary.h.
#include "DynamicLibrary.h"

#include <stdexcept>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <system_error>
#else
#  include <dlfcn.h>
#endif

namespace hostsim {

#if defined(_WIN32)

// Loads the module at once, and a failed load throws, so a constructed object holds a live handle
// until close().
DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // Backslashes: Windows documents only those as separators for LoadLibrary.
    std::filesystem::path native = path;
    native.make_preferred();
    handle_ = LoadLibraryW(native.c_str());
    if (handle_ == nullptr) {
        // GetLastError is read straight after the failed call, before another call can replace it,
        // and the system's message for that code becomes the reason.
        std::string reason = std::system_category().message(static_cast<int>(GetLastError()));
        throw std::runtime_error(path.string() + ": cannot load module: " + reason);
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    // GetProcAddress gives a function pointer type, which is cast to void* so both platforms
    // return the same type, null when the symbol is absent.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::close() {
    // handle_ is cleared after freeing, so a second close(), or the destructor after close(), does
    // nothing.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

#else

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // RTLD_LOCAL: the module's symbols must not leak into other modules.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror can return null, so a fallback reason keeps the message whole.
        const char* reason = dlerror();
        throw std::runtime_error(path.string() + ": cannot load module: " + (reason ? reason : "unknown error"));
    }
}

void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

void DynamicLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

#endif

DynamicLibrary::~DynamicLibrary() { close(); }

} // namespace hostsim
