// Session.cpp: playing a session script through the loader (see Session.h).
#include "Session.h"

#include "PluginLoader.h"
#include "SessionPlatform.h"

#include "SettingsGui.h"
#if defined(KINETRACE_HOST_PICTURES)
#  include "SettingsPicture.h"
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace hostsim {

namespace {

using Clock = std::chrono::steady_clock;

// Fired once per played tick, after that tick's commands and the settings frame, so a plugin
// hooked on this name gets one call per tick.
const std::string tickEvent = "Function Engine.GameViewportClient.Tick";
// The subfolder of the data folder that run() lists before loading and again after unloading, to
// report the files the session added.
const char* const logFolderName = "inputLogs";

// The handler sets it and the tick loop reads it at the start of each tick; play() zeroes it
// before installing the handler.
volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void onInterrupt(int signal) {
    // Only the signal number is stored here: the loop notices it at its next tick and ends the
    // session with exitInterrupted.
    interruptSignal = signal;
    // A second Ctrl-C ends the program at once, as the user then expects.
    std::signal(signal, SIG_DFL);
}

// Owns both output streams, so that the progress line on a terminal is
// cleared before any other line is written over it.
class Reporter {
public:
    explicit Reporter(bool progress) : progress_(progress) {}
    // A progress line still on screen is cleared when the reporter goes, so later output starts on
    // an empty line.
    ~Reporter() { clearProgress(); }

    // One of the plugin's console lines, verbatim, on standard output.
    void console(const std::string& line) {
        // Clearing first keeps the progress line on standard error from mixing with this line on a
        // shared terminal.
        clearProgress();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // One of the host's own lines, on standard error.
    void note(const std::string& line) {
        clearProgress();
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    void progress(std::int64_t tick, std::int64_t endTick, double rate, const std::string& state) {
        if (!progress_) return;
        auto now = Clock::now();
        // A person reads a few updates a second; more only costs the session time.
        if (shownLength_ != 0 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        constexpr int barWidth = 20;
        // The share of ticks played, in twentieths: tick 50 of endTick 200 gives 5 '#' and 15 '.',
        // and with no ticks at all the bar is full.
        int filled = endTick > 0 ? static_cast<int>(barWidth * tick / endTick) : barWidth;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(barWidth, '.');
        char text[160];
        std::snprintf(text, sizeof text, "zandrel-host: [%s] %.2f / %.2f s, tick %lld%s%s", bar.c_str(),
                      static_cast<double>(tick) / rate, static_cast<double>(endTick) / rate,
                      static_cast<long long>(tick), state.empty() ? "" : ", ", state.c_str());
        std::string line = text;
        std::size_t length = line.size();
        // A line shorter than the one drawn before is padded with spaces, so the tail of the older
        // line does not stay visible after the carriage return.
        if (length < shownLength_) line.append(shownLength_ - length, ' ');
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        // The unpadded length is kept, because the padding only had to cover the earlier line.
        shownLength_ = length;
    }
    void clearProgress() {
        // With nothing drawn there is nothing to clear; after clearing, shownLength_ is 0, so the
        // next progress() draws at once instead of waiting out the 100 ms.
        if (shownLength_ == 0) return;
        // Spaces rather than an escape sequence: every console understands them.
        std::fprintf(stderr, "\r%s\r", std::string(shownLength_, ' ').c_str());
        std::fflush(stderr);
        shownLength_ = 0;
    }

private:
    bool progress_;
    std::size_t shownLength_ = 0;
    Clock::time_point lastDraw_{};
};

// Only regular files are kept, in a set sorted by path; any error, such as a missing folder, ends
// the listing quietly with what was found so far.
std::set<std::filesystem::path> logFiles(const std::filesystem::path& folder) {
    std::set<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.insert(it->path());
    }
    return files;
}

// Rows are the lines after the header.
std::size_t countRows(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    // Starts as a line end, so an empty or unopened file counts no line and yields 0 rows.
    char last = '\n';
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        auto count = static_cast<std::size_t>(in.gcount());
        lines += static_cast<std::size_t>(std::count(buffer, buffer + count, '\n'));
        last = buffer[count - 1];
    }
    // A last line without its line end still counts: a header and two rows with no final LF hold
    // two LF bytes, plus the unfinished line makes three lines, so two rows.
    if (last != '\n') ++lines;
    return lines > 0 ? lines - 1 : 0;
}

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string describe(const LoadedPlugin& plugin) {
    const auto& descriptor = plugin.descriptor();
    return std::string(descriptor.pluginName) + " " + descriptor.pluginVersion;
}

class Player {
public:
    Player(const Script& script, const SessionSetup& setup)
        : script_(script), setup_(setup), reporter_(setup.progress), world_(setup.dataFolder) {
        world_.setConsoleSink([this](const std::string& line) { reporter_.console(line); });
    }

    int run() {
        const auto logFolder = setup_.dataFolder / logFolderName;
        // Listed before loading, so any file present afterwards but not now counts as written by
        // this session; a file that already existed and was changed is not reported.
        const auto filesBefore = logFiles(logFolder);
        if (!load()) return exitFailure;
        reporter_.note("zandrel-host: loaded " + describe(*plugin_) + " from " + displayPath(setup_.module));
        if (setup_.settingsPicture && !drawPicture(*setup_.settingsPicture)) {
            unload();
            return exitFailure;
        }

        // The module is unloaded before the folder is listed again, so files the plugin writes
        // while unloading are counted too.
        int status = play();
        unload();

        std::vector<std::filesystem::path> appeared;
        for (const auto& file : logFiles(logFolder)) {
            if (!filesBefore.contains(file)) appeared.push_back(file);
        }
        if (appeared.empty()) {
            reporter_.note("zandrel-host: no new file in " + displayPath(logFolder));
        } else {
            reporter_.note("zandrel-host: " + plural(appeared.size(), "new file") + " in " + displayPath(logFolder) + ":");
            for (const auto& file : appeared) {
                std::error_code error;
                // A size that cannot be read is shown as 0 bytes and does not end the report.
                auto size = std::filesystem::file_size(file, error);
                reporter_.note("zandrel-host:   " + displayPath(file) + " (" +
                               plural(error ? 0 : static_cast<std::size_t>(size), "byte") + ", " +
                               plural(countRows(file), "row") + ")");
            }
        }
        return status;
    }

private:
    bool load() {
        try {
            // Only LoadError is caught here; on failure plugin_ keeps whatever it held before.
            plugin_ = std::make_unique<LoadedPlugin>(setup_.module, world_);
            return true;
        } catch (const LoadError& error) {
            reporter_.note(std::string("zandrel-host: cannot load the module: ") + error.what());
            return false;
        }
    }

    void unload() {
        if (!plugin_) return;
        // Taken before unloading, since the name and version come from the descriptor, which the
        // module exports.
        std::string name = describe(*plugin_);
        // The page lies in the module: forget it before the module goes.
        page_ = nullptr;
        attachedPage_ = nullptr;
        // An edit in progress ends with the page it was typed into.
        gui_.reset();
        // LoadedPlugin::unload runs onUnload and closes the module; the reset then destroys the
        // unloaded object.
        plugin_->unload();
        plugin_.reset();
        reporter_.note("zandrel-host: unloaded " + name);
    }

    bool drawPicture(const std::filesystem::path& picture) {
#if defined(KINETRACE_HOST_PICTURES)
        auto* page = plugin_->settingsWindow();
        if (page == nullptr) {
            reporter_.note("zandrel-host: the module has no settings page to draw");
            return false;
        }
        try {
            renderSettingsPicture(*page, picture);
        } catch (const std::exception& error) {
            reporter_.note(std::string("zandrel-host: cannot draw the settings page: ") + error.what());
            return false;
        }
        reporter_.note("zandrel-host: drew the settings page into " + displayPath(picture));
        return true;
#else
        (void)picture;
        reporter_.note("zandrel-host: --settings-png is not available in this build");
        return false;
#endif
    }

    std::string where(const ScriptCommand& command) const {
        // The "SCRIPT:LINE: " prefix for a note blamed on a script command.
        return setup_.scriptName + ":" + std::to_string(command.line) + ": ";
    }

    // Applies one command; false ends the session.
    bool apply(const ScriptCommand& command) {
        using Kind = ScriptCommand::Kind;
        switch (command.kind) {
        case Kind::press: world_.pressKey(command.key); break;
        case Kind::release: world_.releaseKey(command.key); break;
        // The key is held for one tick only: play() releases every tapped key at the start of the
        // next tick, before that tick's commands run.
        case Kind::tap:
            world_.pressKey(command.key);
            tapped_.push_back(command.key);
            break;
        case Kind::input: {
            // Starts from the current inputs, so an input command changes only what its
            // assignments touch.
            ControllerInput inputs = world_.inputs();
            for (const auto& assignment : command.inputs) applyInput(inputs, assignment);
            world_.setInputs(inputs);
            break;
        }
        case Kind::replay: world_.setInReplay(command.replayOn); break;
        case Kind::set:
            // A setting exists only once a plugin has registered it.
            if (world_.findSetting(command.name) == nullptr) reporter_.note(where(command) + "no setting " + command.name);
            else world_.setSettingValue(command.name, command.text);
            break;
        case Kind::type: startTyping(command); break;
        // After this, later ticks still fire the tick event, and the progress line reads "module
        // unloaded" until a load command.
        case Kind::unload: unload(); break;
        case Kind::load:
            if (!load()) {
                reporter_.note(where(command) + "the module did not load again; the session stops here");
                // False makes play() stop at this tick with exitFailure.
                return false;
            }
            reporter_.note("zandrel-host: loaded " + describe(*plugin_) + " again");
            break;
        case Kind::end: break;
        }
        return true;
    }

    void startTyping(const ScriptCommand& command) {
        // The page is looked up again on each type command, so a module loaded again is typed into
        // through its new page.
        page_ = plugin_ ? plugin_->settingsWindow() : nullptr;
        if (page_ == nullptr) {
            reporter_.note(where(command) + "the module has no settings page to type into");
            return;
        }
        // One SettingsGui serves every type command until unload() resets it.
        if (!gui_) gui_ = std::make_unique<SettingsGui>();
        gui_->typeIntoKeyField(command.text);
        typingLine_ = command.line;
    }

    // The host's frame of the settings page: drawn on every tick from the
    // first `type` on, as the page stays open once the user has opened it.
    void drawFrame() {
        if (page_ == nullptr || !gui_) return;
        // attach runs once per page: on the first frame, and again when a reload brings a
        // different page.
        if (attachedPage_ != page_) {
            gui_->attach(*page_);
            attachedPage_ = page_;
        }
        try {
            gui_->frame(*page_);
        } catch (const std::runtime_error& error) {
            reporter_.note(setup_.scriptName + ":" + std::to_string(typingLine_) + ": cannot type: " + error.what());
            // Clearing page_ stops the frames until the next type command finds the page again.
            page_ = nullptr;
        }
    }

    int play() {
        const auto& commands = script_.commands;
        std::vector<std::int64_t> due;
        // Each command's time becomes a tick at the session rate, computed once, in script order.
        for (const auto& command : commands) due.push_back(tickAt(command.time, setup_.rate));
        std::int64_t endTick = 0;
        if (!commands.empty()) {
            // An end command fixes the last tick itself; otherwise one more tick lets the last
            // command's tick still fire. With end due at tick 100, ticks 0 to 99 fire and the loop
            // stops at 100 after applying that tick's commands.
            endTick = commands.back().kind == ScriptCommand::Kind::end ? due.back() : due.back() + 1;
        }

        char timing[64];
        std::snprintf(timing, sizeof timing, " at %g Hz, %.3f s", setup_.rate,
                      static_cast<double>(endTick) / setup_.rate);
        reporter_.note("zandrel-host: playing " + (setup_.scriptName == "-" ? "standard input" : setup_.scriptName) + ": " +
                       plural(static_cast<std::size_t>(endTick), "tick") + timing);

        interruptSignal = 0;
        // The previous handlers are kept and put back after the loop, so the caller's own handling
        // returns.
        auto previousInt = std::signal(SIGINT, onInterrupt);
        auto previousTerm = std::signal(SIGTERM, onInterrupt);
        int status = exitSuccess;
        const auto start = Clock::now();
        std::size_t next = 0;
        for (std::int64_t tick = 0;; ++tick) {
            // Each tick's time is counted from the start, so late ticks never
            // push the later ones back.
            auto offset = std::chrono::duration<double>(static_cast<double>(tick) / setup_.rate);
            // Deadlines are absolute: at 120 Hz tick 3 is due 25 ms after start, however long the
            // earlier ticks took.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(offset));
            if (interruptSignal != 0) {
                reporter_.note("zandrel-host: interrupted at " + std::to_string(tick) + " of " +
                               plural(static_cast<std::size_t>(endTick), "tick"));
                status = exitInterrupted;
                break;
            }
            for (const auto& key : tapped_) world_.releaseKey(key);
            tapped_.clear();
            bool going = true;
            // Every command due by this tick runs in script order before the tick event. A false
            // from apply stops at that command, and later ones are not applied.
            for (; going && next < commands.size() && due[next] <= tick; ++next) going = apply(commands[next]);
            if (!going) {
                status = exitFailure;
                break;
            }
            // Checked after the commands, so commands due at endTick still run, but no event fires
            // for that tick.
            if (tick >= endTick) break;
            drawFrame();
            world_.fireEvent(tickEvent);
            // tick + 1 ticks are done once the event has fired, so the bar is full on the last
            // fired tick.
            reporter_.progress(tick + 1, endTick, setup_.rate,
                               !plugin_ ? "module unloaded" : world_.inReplay() ? "in replay" : "");
        }
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
        // Only after a run that ended normally: typing still unfinished when the script ends is
        // reported, and it is not reported after an interrupt or a failure.
        if (status == exitSuccess && gui_ && gui_->typing()) {
            reporter_.note(setup_.scriptName + ":" + std::to_string(typingLine_) +
                           ": the session ended before the typing was done");
        }
        return status;
    }

    // Held by reference: the script and setup must outlive the player, which playSession keeps
    // local to its call.
    const Script& script_;
    const SessionSetup& setup_;
    Reporter reporter_;
    // Built after reporter_, so the console sink set in the constructor refers to a reporter that
    // already exists.
    pluginsdk::HostWorld world_;
    // Declared after world_, so it is destroyed first, while LoadedPlugin's destructor can still
    // call into world_.
    std::unique_ptr<LoadedPlugin> plugin_;
    std::vector<std::string> tapped_;
    Zandrel::Plugin::PluginSettingsWindow* page_ = nullptr;
    Zandrel::Plugin::PluginSettingsWindow* attachedPage_ = nullptr;
    // The script line of the latest type command, used to blame typing failures.
    int typingLine_ = 0;
    // Declared last, so it is destroyed before plugin_, while the page it may be editing still
    // lies in a loaded module.
    std::unique_ptr<SettingsGui> gui_;
};

} // namespace

int playSession(const Script& script, const SessionSetup& setup) {
    Player player(script, setup);
    return player.run();
}

} // namespace hostsim
