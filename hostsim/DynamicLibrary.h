// DynamicLibrary.h: a loaded module (dlopen, or LoadLibraryW on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace hostsim {

class DynamicLibrary {
public:
    // Throws std::runtime_error naming the file and the system's reason.
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // Unloads now (the destructor does it otherwise).
    void close();

private:
    void* handle_ = nullptr;
};

} // namespace hostsim
