// platform.cpp: see platform.h.
#include "platform.h"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <fcntl.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#if defined(_WIN32)

std::string narrowPathText(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int wideLength = static_cast<int>(wide.size());
    // No best fit: a character the code page lacks must show as the default
    // character, not as a look-alike (a Polish l-with-stroke as a plain "l")
    // that would name another file. UTF-8 code pages refuse the flag, and
    // they lack no character anyway.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        length = WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    }
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

// The errors a save meets most, as the portable conditions that say them the
// same way on every platform; anything else as the system's own code.
std::error_code windowsError(DWORD code) {
    switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_FILENAME_EXCED_RANGE: return std::make_error_code(std::errc::filename_too_long);
    default: return std::error_code(static_cast<int>(code), std::system_category());
    }
}

} // namespace

std::FILE* createFileExclusively(const std::filesystem::path& path, std::error_code& error) {
    // CREATE_NEW fails on any name that exists, a link included, so nothing
    // is ever opened through one. Readers may look; nobody else may write.
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = windowsError(GetLastError());
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        error = std::error_code(errno ? errno : EMFILE, std::generic_category());
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = std::error_code(errno ? errno : ENOMEM, std::generic_category());
        _close(descriptor); // closes the handle too
    }
    return file;
}

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::size_t systemPageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// Decommitting pages inside a block of the C runtime's heap is nothing the
// heap promises to survive: here a block goes back whole, when it is freed.
void discardPages(char*, std::size_t) {}

#else

std::string narrowPathText(const std::filesystem::path& path) { return path.native(); }

std::FILE* createFileExclusively(const std::filesystem::path& path, std::error_code& error) {
    // O_EXCL refuses any name that exists, a dangling link included;
    // O_NOFOLLOW says the same of links once more, in case a system bends
    // the first rule. Not handed to programs the host starts.
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = std::error_code(errno ? errno : ENOMEM, std::generic_category());
        close(descriptor);
    }
    return file;
}

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

std::size_t systemPageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// MADV_DONTNEED frees the pages at once, so that freeing the block later
// has nothing left to take back; MADV_FREE would leave that to the system's
// leisure, which is no help to the tick that frees the block.
void discardPages(char* begin, std::size_t length) { madvise(begin, length, MADV_DONTNEED); }

#endif
