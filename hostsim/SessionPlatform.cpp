// SessionPlatform.cpp: see SessionPlatform.h.
#include "SessionPlatform.h"

#include "platform.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <shellapi.h>
#  include <io.h>
#else
#  include <csignal>
#  include <unistd.h>
#endif

namespace hostsim {

namespace {
// Appended to the base folder each platform picks below; for example, HOME=/home/u with no usable
// XDG_DATA_HOME gives /home/u/.local/share/zandrel/zandrel/data.
const std::filesystem::path dataFolderTail = std::filesystem::path("zandrel") / "zandrel" / "data";
}

#if defined(_WIN32)

std::vector<Argument> commandLineArguments(int argc, char** argv) {
    std::vector<Argument> arguments;
    int count = 0;
    // The arguments are read again from the process's UTF-16 command line, so that names outside
    // the ANSI code page survive. If that parsing fails, the code falls back to argv as given.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) arguments.push_back({std::filesystem::path(argv[i]), argv[i]});
        return arguments;
    }
    // Starts at 1 to skip the program's own name, as the argv loop does.
    for (int i = 1; i < count; ++i) {
        std::filesystem::path path(std::wstring(wide[i]));
        arguments.push_back({path, displayPath(path)});
    }
    // CommandLineToArgvW returns one allocated block, which the caller frees here.
    LocalFree(wide);
    return arguments;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void ignoreBrokenPipe() {}

void ignoreFileSizeLimitSignal() {}

std::optional<std::filesystem::path> defaultDataFolder() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    // An unset or empty APPDATA gives no default rather than a relative path.
    if (appData == nullptr || *appData == L'\0') return std::nullopt;
    return std::filesystem::path(appData) / dataFolderTail;
}

#else

std::vector<Argument> commandLineArguments(int argc, char** argv) {
    std::vector<Argument> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back({std::filesystem::path(argv[i]), argv[i]});
    return arguments;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

// With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG instead of ending the
// process.
void ignoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::filesystem::path> defaultDataFolder() {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) {
        return std::filesystem::path(dataHome) / dataFolderTail;
    }
    const char* home = std::getenv("HOME");
    // An unset or empty HOME leaves no default folder.
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share" / dataFolderTail;
}

#endif

// The module's own conversion, so that the host shows a name as the plugin
// does: never as a look-alike of another file's name.
std::string displayPath(const std::filesystem::path& path) { return narrowPathText(path); }

} // namespace hostsim
