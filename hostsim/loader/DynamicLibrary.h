// DynamicLibrary.h: a loaded module (dlopen, or LoadLibraryW on Windows).
#pragma once

#include <cstddef>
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
    // Whether `address` lies in the module's own image (code or data), not in
    // another library or on the heap.
    bool contains(const void* address) const;
    // Whether `address` lies in the module's own code: memory it maps to run.
    bool containsCode(const void* address) const;
    // Unloads now (the destructor does it otherwise).
    void close();
    // Never unloads: the module's code stays mapped until the process ends.
    void leaveLoaded() { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
    const void* base_ = nullptr; // where the image starts (POSIX)
};

// Whether `size` bytes from `address` can be read without a fault. For
// checking what a module hands over before the host touches it: a bad
// pointer must end in a message, not in a crash of the host.
bool readableMemory(const void* address, std::size_t size);
// Whether `size` bytes from `address` can be written without a fault. The
// POSIX probe writes the bytes that are there back in place, so it is only
// for memory no other thread is using.
bool writableMemory(void* address, std::size_t size);
// After a probe above said no: 0 if the memory is indeed out of reach, else
// the errno of why the probe could not run at all (the system refused it
// every way it knows), so that nothing is blamed on the module.
int memoryProbeError();

// A text a module hands over, read through the probe above and copied.
struct ModuleText {
    enum class State {
        whole, // all of it, in `text`
        cut, // longer than asked for: the first part, in `text`
        empty, // ""
        null, // a null pointer
        unreadable, // it lies in memory that cannot be read (at its start, or before its end)
    };
    State state = State::null;
    std::string text;
};
ModuleText readModuleText(const char* text, std::size_t maxLength);

} // namespace hostsim
