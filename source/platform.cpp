// platform.cpp: see platform.h.
#include "platform.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <cerrno>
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

std::FILE* openFileForWriting(const std::filesystem::path& path) {
    return _wfopen(path.c_str(), L"wb");
}

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

#else

std::string narrowPathText(const std::filesystem::path& path) { return path.native(); }

std::FILE* openFileForWriting(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "wb");
}

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

#endif
