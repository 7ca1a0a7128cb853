// main.cpp: zandrel-host, the stand-in host program: loads a plugin module the
// way the real host does and plays a session script against it in real time,
// in a process of its own that this one watches (process/Supervisor.h).
//
//   zandrel-host [--data-folder DIR] [--rate HZ] [--call-timeout SECONDS] [--settings-png FILE] [--stats] MODULE SCRIPT
//   zandrel-host --window [--data-folder DIR] [--rate HZ] [--call-timeout SECONDS] MODULE [SCRIPT]   (Linux)
//   zandrel-host --keys     (the key names scripts may use, one per line)
#if defined(KINETRACE_HOST_WINDOW)
#  include "window/HostWindow.h"
#endif
#include "loader/ModuleCall.h"
#include "process/EscapedText.h"
#include "session/RecordingFile.h"
#include "process/Supervisor.h"
#include "session/Script.h"
#include "session/Session.h"
#include "process/SessionPlatform.h"

#include "pluginsdk/HostWorld.h"

#include "logReading.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

const char* const scriptUsage = "usage: zandrel-host [--data-folder DIR] [--rate HZ] [--call-timeout SECONDS] "
                                "[--settings-png FILE] [--stats] MODULE SCRIPT";
const char* const keysUsage = "\n       zandrel-host --keys";
#if defined(KINETRACE_HOST_WINDOW)
const std::string usage = std::string(scriptUsage) +
                          "\n       zandrel-host --window [--data-folder DIR] [--rate HZ] [--call-timeout SECONDS] "
                          "MODULE [SCRIPT]" +
                          keysUsage;
#else
const std::string usage = std::string(scriptUsage) + keysUsage;
#endif
const char* const usageLine = usage.c_str();

constexpr double defaultRate = 120.0;
// How long a plugin call may take before the host gives up on it (seconds).
constexpr double defaultCallTimeout = 10.0;
constexpr double shortestCallTimeout = 0.001;
constexpr double longestCallTimeout = 86400.0;

// What the user gave, or the system said, as one line (see EscapedText.h).
std::string escaped(std::string_view text) { return hostsim::escapeControlCharacters(text); }

bool windowAvailable() {
#if defined(KINETRACE_HOST_WINDOW)
    return true;
#else
    return false;
#endif
}

bool picturesAvailable() {
#if defined(KINETRACE_PICTURES)
    return true;
#else
    return false;
#endif
}

void printHelp() {
    std::printf("%s\n\n", usageLine);
    std::printf("Loads MODULE (a plugin module) as the host does, plays the session SCRIPT\n"
                "(a file, or - for standard input) in real time, then unloads the module.\n"
                "The plugin's console lines go to standard output; the host's own messages\n"
                "go to standard error.\n\n"
                "  --data-folder DIR    the host's data folder (created if missing); default\n"
                "                       $XDG_DATA_HOME/zandrel/zandrel/data or\n"
                "                       ~/.local/share/zandrel/zandrel/data\n"
                "  --rate HZ            ticks per second, 1 to 10000 (default 120; wins over\n"
                "                       the script's rate line)\n"
                "  --settings-png FILE  after loading, draw the plugin's settings page into a PNG%s\n"
                "  --call-timeout SECONDS\n"
                "                       a plugin call (createFunc, a tick, ...) that has not\n"
                "                       returned after this long ends the host with exit\n"
                "                       status 1 (default 10, at least 0.001; 0: wait for ever)\n"
                "  --stats              after the session, report on standard error the plugin's\n"
                "                       time per tick (as timed around each fire of the tick\n"
                "                       event; the ticks that saved a recording apart), the\n"
                "                       ticks dropped when the host was held up, and the host's\n"
                "                       peak memory\n"
                "  --window             open a window to try the plugin by hand: keyboard or game\n"
                "                       controller, the host's keys (F9 ...), the settings page,\n"
                "                       the console and the recordings; a SCRIPT plays in it%s\n"
                "  --keys               list every key name the host knows, one per line, and exit\n\n"
                "The session runs in a process of its own, which this one watches: however\n"
                "that process ends (a crash, an exit or a hang in a plugin call, a crash in a\n"
                "thread the module started), one line says so, and nothing the session\n"
                "started is left running.\n\n"
                "Exit status: 0 success (or the window closed), 1 the module failed to load,\n"
                "failed, crashed, hung or ended the process in a plugin call, or crashed in a\n"
                "thread of its own (or no display), 2 a usage or script error, 130 interrupted.\n",
                picturesAvailable() ? "" : "\n                       (not available in this build)",
                windowAvailable() ? "" : "\n                       (not available in this build)");
}

struct UsageError {
    std::string message;
};

struct Options {
    std::optional<std::filesystem::path> dataFolder;
    std::optional<double> rate;
    double callTimeout = defaultCallTimeout;
    std::optional<std::filesystem::path> settingsPicture;
    hostsim::Argument module;
    std::optional<hostsim::Argument> script;
    bool window = false;
    bool help = false;
    bool keys = false;
    bool stats = false;
};

Options parseOptions(const std::vector<hostsim::Argument>& arguments) {
    Options options;
    std::vector<const hostsim::Argument*> positional;
    bool optionsDone = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        const std::string& text = argument.text;
        if (optionsDone || text == "-" || text.empty() || text[0] != '-') {
            positional.push_back(&argument);
            continue;
        }
        if (text == "--") {
            optionsDone = true;
            continue;
        }
        if (text == "-h" || text == "--help") {
            options.help = true;
            continue;
        }
        if (text == "--stats") {
            options.stats = true;
            continue;
        }
        if (text == "--keys") {
            options.keys = true;
            continue;
        }
        if (text == "--window") {
            if (!windowAvailable()) throw UsageError{"--window is not available in this build"};
            options.window = true;
            continue;
        }
        // --name VALUE or --name=VALUE.
        std::string name = text;
        std::optional<hostsim::Argument> value;
        if (auto equals = text.find('='); equals != std::string::npos) {
            name = text.substr(0, equals);
            std::string valueText = text.substr(equals + 1);
            value = hostsim::Argument{
                std::filesystem::path(argument.path.native().substr(argument.path.native().find('=') + 1)), valueText};
        }
        if (name == "--stats") throw UsageError{"--stats takes no value"};
        if (name != "--data-folder" && name != "--rate" && name != "--settings-png" && name != "--call-timeout") {
            throw UsageError{"unknown option " + name};
        }
        if (!value) {
            if (i + 1 == arguments.size()) throw UsageError{name + " needs a value"};
            value = arguments[++i];
        }
        if (name == "--data-folder") {
            if (value->text.empty()) throw UsageError{"--data-folder needs a folder"};
            options.dataFolder = value->path;
        } else if (name == "--rate") {
            options.rate = hostsim::parseRate(value->text);
            if (!options.rate)
                throw UsageError{"--rate takes ticks per second from 1 to 10000, not \"" + value->text + "\""};
        } else if (name == "--call-timeout") {
            const char* text = value->text.c_str();
            char* end = nullptr;
            const double seconds = std::strtod(text, &end);
            // Below a millisecond no call could ever return in time: a hang
            // reported of every call is no answer.
            if (value->text.empty() || end != text + value->text.size() || !std::isfinite(seconds) ||
                (seconds != 0 && seconds < shortestCallTimeout) || seconds < 0 || seconds > longestCallTimeout) {
                throw UsageError{"--call-timeout takes 0 (wait for ever) or seconds from 0.001 to 86400, not \"" +
                                 value->text + "\""};
            }
            options.callTimeout = seconds;
        } else {
            if (value->text.empty()) throw UsageError{"--settings-png needs a file"};
            if (!picturesAvailable()) throw UsageError{"--settings-png is not available in this build"};
            options.settingsPicture = value->path;
        }
    }
    if (options.help || options.keys) return options;
    if (options.window && options.settingsPicture) throw UsageError{"--settings-png does not go with --window"};
    if (options.window && options.stats) throw UsageError{"--stats does not go with --window"};
    // In the window the person plays; a script is optional.
    const std::size_t needed = options.window ? 1 : 2;
    if (positional.size() < needed)
        throw UsageError{positional.empty() ? (options.window ? "missing MODULE" : "missing MODULE and SCRIPT")
                                            : "missing SCRIPT"};
    if (positional.size() > 2) throw UsageError{"unexpected argument " + positional[2]->text};
    options.module = *positional[0];
    if (positional.size() == 2) options.script = *positional[1];
    return options;
}

// Whether a file's first bytes are those of a module: ELF (Linux) or PE (Windows).
bool looksLikeModule(std::string_view bytes) { return bytes.starts_with("\177ELF") || bytes.starts_with("MZ"); }

bool fileLooksLikeModule(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char start[4] = {};
    in.read(start, sizeof start);
    return looksLikeModule(std::string_view(start, static_cast<std::size_t>(in.gcount())));
}

// The script's text, from a file or from standard input.
std::optional<std::string> readScript(const hostsim::Argument& script, std::string& problem) {
    if (script.text == "-") return hostsim::readStandardInput(problem);
    std::error_code error;
    if (std::filesystem::is_directory(script.path, error)) {
        problem = "it is a folder";
        return std::nullopt;
    }
    errno = 0;
    std::ifstream in(script.path, std::ios::binary);
    if (!in) {
        problem = errno != 0 ? std::generic_category().message(errno) : "cannot open it";
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int playOrOpenWindow(const Options& options);

int run(int argc, char** argv) {
    Options options;
    try {
        auto arguments = hostsim::commandLineArguments(argc, argv);
        hostsim::takeSessionProcessArgument(arguments);
        options = parseOptions(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "zandrel-host: %s\n%s\n", escaped(error.message).c_str(), usageLine);
        return hostsim::exitUsage;
    }
    if (options.help) {
        printHelp();
        return hostsim::exitSuccess;
    }
    if (options.keys) {
        for (std::string_view name : pluginsdk::HostWorld::keyNames())
            std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
        return hostsim::exitSuccess;
    }
    // The session runs in a process of its own, watched from this one: from
    // here on, whatever a plugin call does ends in one line that names it.
    return hostsim::superviseSession(options.callTimeout, [&options](hostsim::CallRecord* record) {
        // The supervisor keeps the time; without one, the session's process does.
        hostsim::watchModuleCalls(record != nullptr ? 0 : options.callTimeout, record);
        return playOrOpenWindow(options);
    });
}

int playOrOpenWindow(const Options& options) {
    hostsim::Script script;
    const std::string scriptName = options.script ? options.script->text : "";
    if (options.script) {
        std::string problem;
        auto text = readScript(*options.script, problem);
        if (!text) {
            std::fprintf(stderr, "zandrel-host: cannot read the script %s: %s\n", escaped(scriptName).c_str(),
                         escaped(problem).c_str());
            return hostsim::exitUsage;
        }
        // A module where the script belongs: the two were most likely given
        // the wrong way round, which a script error full of the module's
        // bytes would only hide.
        if (looksLikeModule(*text)) {
            if (options.script->text == "-" || fileLooksLikeModule(options.module.path)) {
                std::fprintf(stderr, "zandrel-host: cannot read the script %s: it is a module, not a session script\n",
                             escaped(scriptName).c_str());
            } else {
                std::fprintf(stderr,
                             "zandrel-host: MODULE and SCRIPT look swapped: %s is a module; give it first "
                             "(zandrel-host MODULE SCRIPT)\n",
                             escaped(scriptName).c_str());
            }
            return hostsim::exitUsage;
        }
        // A recording that `play` names lies beside the script, as the script's
        // author sees them; for standard input, in the working directory.
        const std::filesystem::path scriptFolder = scriptName == "-" ? "" : options.script->path.parent_path();
        hostsim::ScriptRules rules{[](std::string_view key) { return pluginsdk::HostWorld::isKnownKey(key); },
                                   [&scriptFolder](std::string_view file) {
                                       return hostsim::readPlayedRecording(scriptFolder /
                                                                           std::filesystem::path(std::string(file)));
                                   },
                                   pluginsdk::HostWorld::keyNames()};
        try {
            script = hostsim::parseScript(*text, rules);
        } catch (const hostsim::ScriptError& error) {
            // The message shows the script's bytes escaped already; the name, as given, may need it too.
            std::fprintf(
                stderr, "%s\n",
                hostsim::escapeControlCharacters(hostsim::scriptMessage(scriptName, error.line(), error.what()))
                    .c_str());
            return hostsim::exitUsage;
        }
    }

    hostsim::SessionSetup setup;
    // dlopen looks for a bare file name on the library path, not here.
    setup.module = std::filesystem::absolute(options.module.path);
    setup.scriptName = scriptName;
    setup.rate = options.rate.value_or(script.rate.value_or(defaultRate));
    setup.settingsPicture = options.settingsPicture;
    setup.progress = hostsim::stderrIsTerminal();
    setup.stats = options.stats;
    hostsim::ignoreBrokenPipe();
    hostsim::ignoreFileSizeLimitSignal();

    auto dataFolder = options.dataFolder ? options.dataFolder : hostsim::defaultDataFolder();
    if (!dataFolder) {
        std::fprintf(stderr, "zandrel-host: no data folder: set HOME (or XDG_DATA_HOME), or give --data-folder\n%s\n",
                     usageLine);
        return hostsim::exitUsage;
    }
    std::error_code error;
    // The plugin shows the paths it writes: keep them whole and plain.
    setup.dataFolder = std::filesystem::absolute(*dataFolder, error).lexically_normal();
    if (!error) std::filesystem::create_directories(setup.dataFolder, error);
    if (error) {
        std::fprintf(stderr, "zandrel-host: cannot create the data folder %s: %s\n",
                     escaped(hostsim::displayPath(*dataFolder)).c_str(), escaped(error.message()).c_str());
        return hostsim::exitFailure;
    }
#if defined(KINETRACE_HOST_WINDOW)
    if (options.window) {
        hostsim::LiveSetup live;
        live.module = setup.module;
        live.dataFolder = setup.dataFolder;
        live.rate = setup.rate;
        live.script = options.script ? &script : nullptr;
        live.scriptName = scriptName;
        return hostsim::runWindow(live);
    }
#endif
    return hostsim::playSession(script, setup);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // A plugin's callback that throws, or the system failing us: say so
        // plainly rather than abort with a core dump.
        std::fprintf(stderr, "zandrel-host: %s\n", escaped(error.what()).c_str());
        return hostsim::exitFailure;
    }
}
