// SessionPlatform.cpp: see SessionPlatform.h.
#include "process/SessionPlatform.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <shellapi.h>
#  include <fcntl.h>
#  include <psapi.h>
#  include <io.h>
#else
#  include <csignal>
#  include <sys/resource.h>
#  include <unistd.h>
#endif

namespace hostsim {

namespace {

const std::filesystem::path dataFolderTail = std::filesystem::path("zandrel") / "zandrel" / "data";

// Reads the descriptor to its end with the system's own call: a stream would
// take a read error (a folder, a closed descriptor) for an empty input.
template <typename ReadFn>
std::optional<std::string> readToEnd(ReadFn readSome, std::string& problem) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        errno = 0;
        auto count = readSome(buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return text;
        } else if (errno != EINTR) {
            problem = std::generic_category().message(errno != 0 ? errno : EIO);
            return std::nullopt;
        }
    }
}

} // namespace

#if defined(_WIN32)

std::vector<Argument> commandLineArguments(int argc, char** argv) {
    std::vector<Argument> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) arguments.push_back({std::filesystem::path(argv[i]), argv[i]});
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        std::filesystem::path path(std::wstring(wide[i]));
        arguments.push_back({path, displayPath(path)});
    }
    LocalFree(wide);
    return arguments;
}

std::optional<std::string> readStandardInput(std::string& problem) {
    // Bytes as they are: a script's line ends are the parser's business.
    if (_setmode(0, _O_BINARY) == -1) {
        problem = std::generic_category().message(errno != 0 ? errno : EBADF);
        return std::nullopt;
    }
    return readToEnd([](char* buffer, unsigned size) { return _read(0, buffer, size); }, problem);
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void ignoreBrokenPipe() {}

void ignoreFileSizeLimitSignal() {}

std::uint64_t peakMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

std::optional<std::filesystem::path> defaultDataFolder() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || *appData == L'\0') return std::nullopt;
    return std::filesystem::path(appData) / dataFolderTail;
}

#else

std::vector<Argument> commandLineArguments(int argc, char** argv) {
    std::vector<Argument> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back({std::filesystem::path(argv[i]), argv[i]});
    return arguments;
}

std::optional<std::string> readStandardInput(std::string& problem) {
    return readToEnd([](char* buffer, std::size_t size) { return read(STDIN_FILENO, buffer, size); }, problem);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void ignoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

std::uint64_t peakMemoryBytes() {
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // kibibytes on Linux
}

std::optional<std::filesystem::path> defaultDataFolder() {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) {
        return std::filesystem::path(dataHome) / dataFolderTail;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share" / dataFolderTail;
}

#endif

// The module's own conversion, so that the host shows a name as the plugin
// does: never as a look-alike of another file's name.
std::string displayPath(const std::filesystem::path& path) { return narrowPathText(path); }

} // namespace hostsim
