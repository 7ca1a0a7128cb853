// The host window in this process, on the private X display the test runner
// starts (tests/support/xvfb.py): the real module loaded and ticking, and a
// game controller that is SDL's virtual joystick, so that its sticks and
// triggers reach the recorded axes through SDL's own game-controller layer.
// Also the window's pure parts: the keyboard and controller tables, the key
// names, the list of recordings and their plots.
#include "TestHost.h"

#include "page/SettingsGui.h"
#include "window/FrameEvents.h"
#include "window/HostWindow.h"
#include "window/LiveHost.h"
#include "window/Recordings.h"
#include "window/WindowControls.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <future>
#include <sstream>
#include <string_view>
#include <thread>

using namespace testhost;
using hostsim::LiveHost;

namespace {

// Rows of a log: each row's fields, header dropped.
std::vector<std::vector<std::string>> readRows(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(file));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1) {
            fields.push_back(line.substr(start, end - start));
        }
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// Column of each axis in a log row.
enum Column {
    time = 0,
    jump = 1,
    boost = 2,
    dodgeForward = 3,
    dodgeStrafe = 4,
    handbrake = 5,
    pitch = 6,
    roll = 7,
    steer = 8,
    throttle = 9,
    yaw = 10
};

// Ends the run, failing, when a test has not finished within its time: a
// window or a tick thread stuck on a lock must fail the test rather than hang
// the suite.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit)
        : watcher_([this, limit] {
              std::unique_lock lock(mutex_);
              if (over_.wait_for(lock, limit, [this] { return done_; })) return;
              const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
              std::fprintf(stderr, "%s.%s did not finish within %lld s: the host is stuck (a deadlock?)\n",
                           test ? test->test_suite_name() : "?", test ? test->name() : "?",
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              std::_Exit(EXIT_FAILURE);
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        over_.notify_all();
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool done_ = false;
    std::thread watcher_; // last: starts once the rest is ready
};

// A window and a live host in this process, on the display the runner made.
class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(const std::filesystem::path& module = shippedModule) {
        hostsim::LiveSetup setup;
        setup.module = module;
        setup.dataFolder = dataFolder.path();
        setup.rate = 120.0;
        host = std::make_unique<LiveHost>(setup, reporter);
        window = std::make_unique<hostsim::HostWindow>(*host);
        EXPECT_TRUE(host->load());
        host->start();
    }
    ~WindowTest() override {
        host->finish();
        while (!host->finished()) window->frame();
        host->wait();
        window.reset();
        host.reset();
    }

    // Frames for `seconds` of real time, as the window's loop would draw them.
    void run(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) window->frame();
    }
    // Frames until `done` holds; false once the window has drawn 300 frames
    // and the host has fired 600 ticks (five seconds of each, on a machine
    // that keeps up) without it. Counted in the window's frames and the
    // host's ticks, not on the wall clock: on a busy machine both come
    // slower, and what they were to do is no less due.
    bool runUntil(const std::function<bool()>& done) {
        const std::int64_t firstTick = host->status().fired;
        for (int frames = 0; !done(); ++frames) {
            if (frames >= 300 && host->status().fired - firstTick >= 600) return false;
            window->frame();
        }
        return true;
    }
    // Frames until the host has fired `ticks` more ticks.
    void runTicks(std::int64_t ticks) {
        const std::int64_t until = host->status().fired + ticks;
        while (host->status().fired < until) window->frame();
    }
    void tapKey(const char* name) {
        host->keyDown(name);
        host->keyUp(name);
        run(0.1);
    }
    // The texts the last frame drew, read back from its glyphs.
    std::vector<std::string> drawnTexts() const {
        std::vector<std::string> texts;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
            for (auto& text : hostsim::drawnTexts(*data->CmdLists[i])) texts.push_back(std::move(text));
        }
        return texts;
    }
    // Those that begin with `start`.
    std::vector<std::string> shown(const std::string& start) const {
        std::vector<std::string> found;
        for (auto& text : drawnTexts()) {
            if (text.rfind(start, 0) == 0) found.push_back(text);
        }
        return found;
    }
    bool shows(const std::string& text) const {
        auto texts = drawnTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Real X events, through xdotool on the test's display, while the window
    // draws its frames (and so reads them).
    void whileFraming(const std::string& xdotoolArguments) {
        auto done = std::async(std::launch::async, [xdotoolArguments] {
            return std::system(("xdotool " + xdotoolArguments + " >/dev/null").c_str());
        });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) window->frame();
        ASSERT_EQ(done.get(), 0) << "xdotool " << xdotoolArguments;
        run(0.1);
    }
    // The window takes the keyboard, as a person's click would give it.
    void focus() { whileFraming("windowfocus --sync " + windowId()); }
    // A click at (x, y) in the window, as a person's.
    void click(int x, int y) {
        whileFraming("mousemove --window " + windowId() + " " + std::to_string(x) + " " + std::to_string(y) +
                     " click 1");
    }
    std::string windowId() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window->sdlWindow(), &info)) return "none";
        return std::to_string(info.info.x11.window);
    }
    std::vector<std::filesystem::path> logFiles() const {
        std::vector<std::filesystem::path> files;
        const auto folder = dataFolder.path() / inputLogFolderName;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    }

    // First: watches the whole test, set-up and tear-down included. Only a
    // hang ends it: a busy machine may take minutes over a test.
    Deadline deadline{std::chrono::seconds(600)};
    TempFolder dataFolder;
    hostsim::Reporter reporter{false};
    std::unique_ptr<LiveHost> host;
    std::unique_ptr<hostsim::HostWindow> window;
};

// A virtual game controller: SDL lays out a virtual joystick of the game
// controller type in its own axis and button order.
class VirtualPad {
public:
    VirtualPad() {
        index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
        joystick_ = index_ >= 0 ? SDL_JoystickOpen(index_) : nullptr;
    }
    ~VirtualPad() {
        if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    }
    bool valid() const { return joystick_ != nullptr && SDL_IsGameController(index_); }
    void axis(SDL_GameControllerAxis which, int value) {
        SDL_JoystickSetVirtualAxis(joystick_, which, static_cast<Sint16>(value));
    }
    void button(SDL_GameControllerButton which, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, which, down ? 1 : 0);
    }

private:
    int index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

constexpr int axisMax = 32767;
constexpr int axisMin = -32768;

TEST_F(WindowTest, AVirtualControllersSticksTriggersAndButtonsAreRecorded) {
    VirtualPad pad;
    ASSERT_TRUE(pad.valid()) << SDL_GetError();
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, axisMin);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, axisMin);
    // The window opens the controller when SDL announces it.
    run(0.6); // also past the plugin's half second after loading
    ASSERT_EQ(host->status().inputs.throttle, 0.0f) << "a released trigger is no throttle";

    tapKey("F9");
    // Full throttle, stick right, then reverse, stick up, right stick left, boost.
    struct Phase {
        std::vector<std::pair<SDL_GameControllerAxis, int>> axes;
        std::vector<std::pair<SDL_GameControllerButton, bool>> buttons;
        std::array<std::pair<Column, const char*>, 3> expected;
    };
    const Phase phases[] = {
        {{{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, axisMax}, {SDL_CONTROLLER_AXIS_LEFTX, axisMax}},
         {},
         {{{throttle, "1.000000"}, {steer, "1.000000"}, {dodgeStrafe, "1.000000"}}}},
        {{{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, axisMin},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, axisMax},
          {SDL_CONTROLLER_AXIS_LEFTX, 0},
          {SDL_CONTROLLER_AXIS_LEFTY, axisMin}},
         {},
         {{{throttle, "-1.000000"}, {pitch, "1.000000"}, {dodgeForward, "1.000000"}}}},
        {{{SDL_CONTROLLER_AXIS_TRIGGERLEFT, axisMin},
          {SDL_CONTROLLER_AXIS_LEFTY, 0},
          {SDL_CONTROLLER_AXIS_RIGHTX, axisMin}},
         {{SDL_CONTROLLER_BUTTON_B, true}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true}},
         {{{yaw, "-1.000000"}, {boost, "1"}, {roll, "1.000000"}}}},
    };
    for (const Phase& phase : phases) {
        for (auto [which, value] : phase.axes) pad.axis(which, value);
        for (auto [which, down] : phase.buttons) pad.button(which, down);
        run(0.25);
    }
    run(0.3);
    tapKey("F9");
    ASSERT_TRUE(runUntil(
        [&] { return !host->consoleLines(0).empty() && host->consoleLines(0).back().rfind("Path: ", 0) == 0; }));

    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    auto rows = readRows(files[0]);
    ASSERT_GT(rows.size(), 3u);
    for (const Phase& phase : phases) {
        bool seen = false;
        for (const auto& row : rows) {
            bool all = true;
            for (auto [column, text] : phase.expected) all = all && row[column] == text;
            seen = seen || all;
        }
        EXPECT_TRUE(seen) << "no row with " << phase.expected[0].second << " in column " << phase.expected[0].first;
    }
}

TEST_F(WindowTest, KeysPressedAndReleasedBetweenTwoTicksStillReachOneTick) {
    run(0.6);
    // Down and up again before any tick could see it: the tick still does.
    host->keyDown("F9");
    host->keyUp("F9");
    ASSERT_TRUE(runUntil([&] { return !host->consoleLines(0).empty(); }));
    EXPECT_EQ(host->consoleLines(0), (std::vector<std::string>{"Starting input logging."}));
    // Closing (the fixture's end) unloads the plugin, which saves the recording.
    host->finish();
    while (!host->finished()) window->frame();
    EXPECT_EQ(logFiles().size(), 1u);
}

// The window with a plugin that logs from every call the host makes into it
// (support/chattyModule.cpp): the console takes the host's locks, so a call
// made while the host holds one of them would deadlock.
class ChattyWindowTest : public WindowTest {
protected:
    ChattyWindowTest() : WindowTest(chattyModule) {}
};

TEST_F(ChattyWindowTest, APluginMayLogFromEveryCallTheHostMakes) {
    // Loaded already, settingsName included; now ticks, a change callback and
    // the page drawn in the window's frames.
    host->requestSetting("chatty_word", "goodbye");
    auto logged = [&](const std::string& call) {
        for (const auto& line : host->consoleLines(0)) {
            if (line == call) return true;
        }
        return false;
    };
    for (const char* call : {"onLoad", "settingsName", "tick", "change callback", "attachGuiContext", "drawSettings"}) {
        EXPECT_TRUE(runUntil([&] { return logged(call); })) << call;
    }
    host->finish();
    while (!host->finished()) window->frame();
    host->wait();
    for (const char* call : {"onUnload", "destructor"}) EXPECT_TRUE(logged(call)) << call;
    EXPECT_FALSE(host->failed());
}

TEST_F(WindowTest, TheTopBarSaysWhileItRecordsForHowLongAndWhatDrives) {
    run(0.6);
    focus();
    EXPECT_TRUE(shows("Not recording"));
    EXPECT_TRUE(shows("nothing: the controls are at rest"));
    // Real key events: W held, F9 tapped.
    whileFraming("keydown w");
    ASSERT_TRUE(runUntil([&] { return shows("the keyboard"); }));
    whileFraming("key F9");
    ASSERT_TRUE(runUntil([&] { return shown("Recording 0:0").size() == 1; }));
    run(1.2);
    const std::string clock = shown("Recording 0:0")[0];
    EXPECT_GE(clock, "Recording 0:01.1") << "a second later";
    whileFraming("keyup w");
    ASSERT_TRUE(runUntil([&] { return shows("nothing: the controls are at rest"); }));
    whileFraming("key F9");
    ASSERT_TRUE(runUntil([&] { return shows("Not recording"); }));
    EXPECT_EQ(host->consoleLines(0).size(), 3u);
}

TEST_F(WindowTest, APlayedRecordingMovesTheControlsAndIsRecordedAgainRowForRow) {
    // A recording made from rest, every row on a tick of the window's 120 Hz,
    // in the log folder for the Recordings panel to list: a second of changes,
    // then ten seconds of the same controls held, so that the window has
    // frames to show them in however busy the machine is, and then Stop.
    const auto folder = dataFolder.path() / inputLogFolderName;
    std::filesystem::create_directories(folder);
    const auto played = folder / "played.csv";
    constexpr int lastTick = 96 + 1200;
    {
        std::ofstream out(played, std::ios::binary);
        out << "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n"
            << "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000\r\n";
        for (int tick = 24; tick < lastTick; ++tick) {
            const bool jump = tick >= 60 && tick < 70;
            out << std::int64_t{tick} * 10'000'000 / 120 << (jump ? ";1" : ";0") << (tick < 48 ? ";1" : ";0")
                << ";0.000000;-0.500000;0;0.250000;0.000000;-0.500000;1.000000;"
                << (tick >= 80 ? "-1.000000" : "0.000000") << "\r\n";
        }
    }
    const std::string listed = "played.csv: " + std::to_string(lastTick - 24 + 1) + " rows";
    run(0.6);
    focus();
    // Where a person clicks at the default size: the list's first row, then Play.
    click(520, 436);
    ASSERT_TRUE(runUntil([&] { return !shown(listed).empty(); }));
    // The values under the mouse, a third of the way into the plot.
    whileFraming("mousemove --window " + windowId() + " 800 600");
    auto valuesShown = [&] {
        for (const auto& text : shown("at ")) {
            if (text.find(": throttle +1.000  steer -0.500  pitch +0.250") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(runUntil(valuesShown));

    // F9, then Play: the plugin records the playback, from rest.
    whileFraming("key F9");
    click(486, 528);
    ASSERT_TRUE(runUntil([&] { return shows("playback of played.csv"); })) << "the source, while it plays";
    auto playing = host->status(); // (Xlib, through SDL_syswm.h, makes "Status" a macro)
    ASSERT_TRUE(runUntil([&] { return (playing = host->status()).inputs.throttle == 1.0f; }));
    EXPECT_EQ(playing.inputs.steer, -0.5f) << "the controls are the recording's";
    EXPECT_TRUE(runUntil([&] { return shows("-0.500"); })) << "the Controls panel shows them";
    // Into the held controls, by the host's count of the ticks played; then Stop.
    ASSERT_TRUE(runUntil([&] { return host->status().playedTicks > 110; }));
    click(486, 528);
    ASSERT_TRUE(runUntil([&] { return host->status().playing.empty(); }));
    EXPECT_TRUE(runUntil([&] { return shows("nothing: the controls are at rest"); }));
    whileFraming("key F9");
    ASSERT_TRUE(runUntil(
        [&] { return !host->consoleLines(0).empty() && host->consoleLines(0).back().rfind("Path: ", 0) == 0; }));

    auto files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    const auto again = readRows(files[0] == played ? files[1] : files[0]);
    const auto original = readRows(played);
    // The same rows, in order, up to the Stop, but those on ticks the host
    // dropped (a busy machine; it counts them). Their times are the plugin's
    // clock, which in the window is the real one, counted from F9, not from
    // Play: not compared here (the script host's tests compare them).
    auto values = [](const std::vector<std::string>& row) {
        return std::vector<std::string>(row.begin() + 1, row.end());
    };
    std::size_t next = 0, skipped = 0;
    for (std::size_t i = 0; i < again.size(); ++i) {
        while (next < original.size() && values(original[next]) != values(again[i])) {
            ++next;
            ++skipped;
        }
        ASSERT_LT(next, original.size()) << "row " << i << " of the new file is none of the recording's";
        ++next;
    }
    const std::int64_t dropped = host->status().dropped;
    EXPECT_LE(static_cast<std::int64_t>(skipped), dropped) << "rows missing but for dropped ticks";
    // The snapshot's row at F9, then a row for each tick of the playback from
    // its tick 24 to at least its tick 110 (the Stop came later), but for
    // the ticks dropped.
    EXPECT_GE(static_cast<std::int64_t>(again.size()) + dropped, 1 + 110 - 24 + 1)
        << "the new file goes on into the held controls";
}

// A quick tap of a control key, as xdotool's `key` makes it (down and up at
// once), is down for one tick: each of ten taps of Space is a jump in the
// recording, W held all along so that every tick writes a row.
TEST_F(WindowTest, EveryQuickTapOfAControlKeyIsDownForATick) {
    run(0.6);
    focus();
    whileFraming("key F9");
    whileFraming("keydown w");
    // Each tap after the last one has been seen (frames drawn, ticks fired).
    auto settle = [&] {
        for (int frame = 0; frame < 3; ++frame) window->frame();
        runTicks(4);
    };
    settle();
    for (int tap = 0; tap < 10; ++tap) {
        whileFraming("key space");
        settle();
    }
    whileFraming("keyup w");
    whileFraming("key F9");
    ASSERT_TRUE(runUntil(
        [&] { return !host->consoleLines(0).empty() && host->consoleLines(0).back().rfind("Path: ", 0) == 0; }));
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    int jumps = 0;
    bool down = false;
    for (const auto& row : readRows(files[0])) {
        if (row[throttle] != "1.000000") continue;
        if (row[jump] == "1" && !down) ++jumps;
        down = row[jump] == "1";
    }
    EXPECT_EQ(jumps, 10);
}

TEST(WindowControls, TheKeyboardTableDrivesEachControl) {
    struct Case {
        std::vector<SDL_Scancode> keys;
        ControllerInput expected;
    };
    auto inputs = [](float throttle, float steer, float pitch, float yaw, float roll, std::uint32_t flags) {
        ControllerInput in;
        in.throttle = throttle;
        in.steer = steer;
        in.pitch = pitch;
        in.yaw = yaw;
        in.roll = roll;
        in.dodgeForward = pitch;
        in.dodgeStrafe = steer;
        in.flags = flags;
        return in;
    };
    const Case cases[] = {
        {{}, inputs(0, 0, 0, 0, 0, 0)},
        {{SDL_SCANCODE_W}, inputs(1, 0, 0, 0, 0, 0)},
        {{SDL_SCANCODE_S}, inputs(-1, 0, 0, 0, 0, 0)},
        {{SDL_SCANCODE_W, SDL_SCANCODE_S}, inputs(0, 0, 0, 0, 0, 0)},
        {{SDL_SCANCODE_A}, inputs(0, -1, 0, 0, 0, 0)},
        {{SDL_SCANCODE_D}, inputs(0, 1, 0, 0, 0, 0)},
        {{SDL_SCANCODE_UP}, inputs(0, 0, 1, 0, 0, 0)},
        {{SDL_SCANCODE_DOWN}, inputs(0, 0, -1, 0, 0, 0)},
        {{SDL_SCANCODE_LEFT}, inputs(0, 0, 0, -1, 0, 0)},
        {{SDL_SCANCODE_RIGHT}, inputs(0, 0, 0, 1, 0, 0)},
        {{SDL_SCANCODE_Q}, inputs(0, 0, 0, 0, -1, 0)},
        {{SDL_SCANCODE_E}, inputs(0, 0, 0, 0, 1, 0)},
        {{SDL_SCANCODE_SPACE}, inputs(0, 0, 0, 0, 0, ControllerInput::jumpBit)},
        {{SDL_SCANCODE_LSHIFT}, inputs(0, 0, 0, 0, 0, ControllerInput::boostBit)},
        {{SDL_SCANCODE_LCTRL}, inputs(0, 0, 0, 0, 0, ControllerInput::handbrakeBit)},
        {{SDL_SCANCODE_W, SDL_SCANCODE_D, SDL_SCANCODE_LSHIFT}, inputs(1, 1, 0, 0, 0, ControllerInput::boostBit)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> state(SDL_NUM_SCANCODES, 0);
        for (SDL_Scancode key : c.keys) state[key] = 1;
        ControllerInput got = hostsim::keyboardControls(state.data());
        SCOPED_TRACE(testing::Message() << "keys held: " << c.keys.size() << ", first "
                                        << (c.keys.empty() ? "none" : SDL_GetScancodeName(c.keys[0])));
        EXPECT_EQ(0, std::memcmp(&got, &c.expected, sizeof got));
    }
}

// The window's help is drawn from the table the keyboard is read by.
TEST(WindowControls, TheHelpShowsTheKeysTheKeyboardIsReadBy) {
    const std::vector<std::pair<std::string, std::string>> help = {
        {"throttle", "W +1, S -1"},  {"steer", "A -1, D +1"},
        {"pitch", "Up +1, Down -1"}, {"yaw", "Left -1, Right +1"},
        {"roll", "Q -1, E +1"},      {"dodge axes", "= pitch, steer"},
        {"jump", "Space"},           {"boost", "Left Shift"},
        {"handbrake", "Left Ctrl"},
    };
    std::vector<std::pair<std::string, std::string>> drawn;
    for (const auto& binding : hostsim::keyBindings)
        drawn.emplace_back(binding.control, hostsim::keyboardHelp(binding));
    EXPECT_EQ(drawn, help);
    // Each key the help names moves its control by what it says, and nothing else.
    for (const auto& binding : hostsim::keyBindings) {
        for (const auto& [key, value] : binding.keys) {
            if (key == SDL_SCANCODE_UNKNOWN) continue;
            std::vector<std::uint8_t> state(SDL_NUM_SCANCODES, 0);
            state[key] = 1;
            ControllerInput expected;
            if (binding.axis != nullptr) expected.*binding.axis = value;
            expected.flags = binding.flag;
            expected.dodgeForward = expected.pitch;
            expected.dodgeStrafe = expected.steer;
            const ControllerInput got = hostsim::keyboardControls(state.data());
            EXPECT_EQ(0, std::memcmp(&got, &expected, sizeof got)) << SDL_GetScancodeName(key);
        }
    }
}

TEST(WindowControls, APadAtRestGivesPlainZerosAndTheFurtherInputWins) {
    hostsim::PadReading rest;
    rest.leftX = 1200; // drift inside the dead zone
    rest.rightY = -900;
    ControllerInput got = hostsim::padControls(rest);
    ControllerInput zero;
    EXPECT_EQ(0, std::memcmp(&got, &zero, sizeof got)) << "no -0 and no drift";

    ControllerInput keyboard;
    keyboard.throttle = 1;
    keyboard.flags = ControllerInput::jumpBit;
    hostsim::PadReading pad;
    pad.leftTrigger = 16384; // half reverse
    pad.leftX = -32768;
    pad.b = true;
    ControllerInput merged = hostsim::mergeControls(keyboard, hostsim::padControls(pad));
    EXPECT_EQ(merged.throttle, 1.0f);
    EXPECT_EQ(merged.steer, -1.0f);
    EXPECT_EQ(merged.flags, ControllerInput::jumpBit | ControllerInput::boostBit);
}

TEST(WindowControls, EveryKeyNameTheWindowGivesIsOneTheHostKnows) {
    int named = 0;
    for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
        const char* name = hostsim::hostKeyName(static_cast<SDL_Scancode>(code));
        if (name == nullptr) continue;
        ++named;
        EXPECT_TRUE(pluginsdk::HostWorld::isKnownKey(name)) << name;
    }
    EXPECT_EQ(named, 26 + 10 + 12 + 22); // letters, digits, F1-F12, the others (both Enter keys)
    for (std::uint8_t button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT}) {
        EXPECT_TRUE(pluginsdk::HostWorld::isKnownKey(hostsim::hostMouseButtonName(button)));
    }
    struct Case {
        SDL_Scancode code;
        const char* name;
    };
    for (auto [code, name] : {Case{SDL_SCANCODE_F9, "F9"}, Case{SDL_SCANCODE_0, "Zero"}, Case{SDL_SCANCODE_1, "One"},
                              Case{SDL_SCANCODE_SPACE, "SpaceBar"}, Case{SDL_SCANCODE_RETURN, "Enter"},
                              Case{SDL_SCANCODE_LCTRL, "LeftControl"}, Case{SDL_SCANCODE_Z, "Z"}}) {
        EXPECT_STREQ(hostsim::hostKeyName(code), name);
    }
    EXPECT_EQ(hostsim::hostKeyName(SDL_SCANCODE_F13), nullptr);
}

TEST(FrameEvents, NoKeyGoesUpInTheFrameAKeyWentDownIn) {
    // Events as letters: a capital is the key going down, a small letter it
    // going up (c is Left Ctrl), R a held key's repeat, t typed text, m a
    // mouse click; '|' ends a frame.
    auto event = [](char c) {
        SDL_Event e{};
        const SDL_Scancode codes[] = {SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_LCTRL};
        if (c == 't') {
            e.type = SDL_TEXTINPUT;
        } else if (c == 'm') {
            e.type = SDL_MOUSEBUTTONDOWN;
        } else if (c == 'R') {
            e.type = SDL_KEYDOWN;
            e.key.repeat = 1;
            e.key.keysym.scancode = SDL_SCANCODE_B;
        } else {
            e.type = std::isupper(c) ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.keysym.scancode = codes[std::string_view("abc").find(static_cast<char>(std::tolower(c)))];
        }
        return e;
    };
    auto name = [](const SDL_Event& e) {
        if (e.type == SDL_TEXTINPUT) return 't';
        if (e.type == SDL_MOUSEBUTTONDOWN) return 'm';
        if (e.key.repeat) return 'R';
        const char c = "abc"[e.key.keysym.scancode == SDL_SCANCODE_A   ? 0
                             : e.key.keysym.scancode == SDL_SCANCODE_B ? 1
                                                                       : 2];
        return e.type == SDL_KEYDOWN ? static_cast<char>(std::toupper(c)) : c;
    };
    struct Case {
        std::string events;
        std::string frames;
    };
    const Case cases[] = {
        {"Aa", "A|a"}, // a tap within one frame: down, then up
        {"CAcaBb", "CA|caB|b"}, // Ctrl+A as xdotool sends it (Ctrl up first), then BackSpace
        {"CAac", "CA|ac"},      {"AtaBtb", "At|aBt|b"}, // typed text stays with its key
        {"abAB", "abAB"}, // releases before any press, and presses together
        {"RRbmA", "RRbmA"}, // a held key's repeats are no new press
        {"mAmam", "mAm|am"},    {"", ""},
    };
    for (const Case& c : cases) {
        hostsim::FrameEvents events;
        for (char e : c.events) events.add(event(e));
        std::string frames;
        for (int frame = 0; events.waiting() > 0 && frame < 10; ++frame) {
            if (frame > 0) frames += '|';
            for (const SDL_Event& e : events.takeFrame()) frames += name(e);
        }
        EXPECT_EQ(frames, c.frames) << c.events;
    }
}

TEST(Recordings, AreListedNewestFirstWithTheirEndTimeSizeAndRows) {
    TempFolder folder;
    const std::string header = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n";
    const std::string row = "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;1.000000;0.000000\r\n";
    struct File {
        std::string name;
        int rows;
    };
    // 17672256000000000 is 2026-01-01 00:00:00 UTC in 100 ns units.
    for (const File& file : {File{"17672256000000000.csv", 2}, File{"17672256012345678.csv", 0}, File{"notes.txt", 1},
                             File{"17000000000000000.csv", 3}}) {
        std::ofstream out(folder.path() / file.name, std::ios::binary);
        out << header;
        for (int i = 0; i < file.rows; ++i) out << row;
    }
    hostsim::RecordingList list(folder.path());
    list.refresh();
    ASSERT_EQ(list.entries().size(), 3u);
    EXPECT_EQ(list.entries()[0].name, "17672256012345678.csv");
    EXPECT_EQ(list.entries()[0].ended, "2026-01-01 00:00:01.234 UTC");
    EXPECT_EQ(list.entries()[0].rows, 0u);
    EXPECT_EQ(list.entries()[1].name, "17672256000000000.csv");
    EXPECT_EQ(list.entries()[1].rows, 2u);
    EXPECT_EQ(list.entries()[1].size, header.size() + 2 * row.size());
    EXPECT_EQ(list.entries()[2].name, "17000000000000000.csv");
    EXPECT_EQ(list.entries()[2].ended, "2023-11-14 22:13:20.000 UTC");

    hostsim::RecordingList missing(folder.path() / "none");
    missing.refresh();
    EXPECT_TRUE(missing.entries().empty());
}

TEST(Recordings, AGapIsNoRowNotTheFirstRowsValues) {
    TempFolder folder;
    const auto file = folder.path() / "1.csv";
    {
        std::ofstream out(file, std::ios::binary);
        out << "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n";
        // Rows every 0.1 s with throttle 0.5, 1, 1, 1 until 0.3 s, a gap until
        // 1.0 s, rows again at 1.0 and 1.1 s (jump at 1.1 s).
        for (int tenth : {0, 1, 2, 3, 10, 11}) {
            out << tenth * 1'000'000 << (tenth == 11 ? ";1" : ";0")
                << ";0;0.000000;0.000000;0;0.000000;0.000000;0.000000;" << (tenth == 0 ? "0.500000" : "1.000000")
                << ";0.000000\r\n";
        }
    }
    const auto plot = hostsim::plotRecording(file);
    EXPECT_EQ(plot.fault, "");
    EXPECT_EQ(plot.rows->size(), 6u);
    EXPECT_DOUBLE_EQ(plot.from, 0.0);
    EXPECT_DOUBLE_EQ(plot.to, 1.1);
    // The row in force by the format's rule (logTimeline.h): a row holds one
    // median step (0.1 s) into a gap and after the last row, then none.
    struct Case {
        double t;
        std::optional<std::size_t> row;
    };
    for (auto [t, row] : {Case{-0.01, std::nullopt}, Case{0.0, 0}, Case{0.15, 1}, Case{0.35, 3}, Case{0.395, 3},
                          Case{0.41, std::nullopt}, Case{0.9, std::nullopt}, Case{1.0, 4}, Case{1.1, 5}, Case{1.19, 5},
                          Case{1.21, std::nullopt}}) {
        EXPECT_EQ(plot.rowAt(t).index(), row) << "at " << t << " s";
    }
    // Eleven columns of 0.1 s: the gap's columns show nothing, not row 0's throttle.
    const auto columns = hostsim::plotColumns(plot, 0.0, 1.1, 11);
    std::string shown;
    for (const auto& column : columns) shown += !column.any ? '-' : column.high[0] == 1.0f ? '1' : 'h';
    EXPECT_EQ(shown, "h1111-----1");
    EXPECT_EQ(columns[10].flags, ControllerInput::jumpBit);
    EXPECT_EQ(columns[9].flags, 0u);

    // A damaged file keeps the rows before its first bad line, with the fault.
    std::ofstream(folder.path() / "bad.csv", std::ios::binary)
        << "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n"
        << "5;0;0;0;0;0;0;0;0;1;0\r\n12;x\r\n";
    const auto bad = hostsim::plotRecording(folder.path() / "bad.csv");
    EXPECT_EQ(bad.rows->size(), 1u);
    EXPECT_EQ(bad.fault, "bad.csv:3: expected 11 fields separated by ';', got 2");
}

// A clock set back during the recording: the rows after it are placed one
// median step after the row before, the window shows them there, and `from`
// starts at a first row below 0.
TEST(Recordings, AClockSetBackIsPlacedNotRefused) {
    TempFolder folder;
    const auto file = folder.path() / "back.csv";
    {
        std::ofstream out(file, std::ios::binary);
        out << "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n";
        for (int time : {-2'000'000, -1'000'000, -5'000'000, -4'000'000}) {
            out << time << ";0;0;0;0;0;0;0;0;1;0\r\n";
        }
    }
    const auto plot = hostsim::plotRecording(file);
    EXPECT_EQ(plot.fault, "");
    EXPECT_DOUBLE_EQ(plot.from, -0.2);
    EXPECT_DOUBLE_EQ(plot.to, 0.1);
    EXPECT_EQ(plot.timeline.backAfter, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(plot.rowAt(0.0).index(), std::optional<std::size_t>(2));
}

TEST(WindowControls, TheSourceLabelNamesWhatDrivesTheControlsNow) {
    ControllerInput rest, throttle, jump;
    throttle.throttle = 1;
    jump.flags = ControllerInput::jumpBit;
    struct Case {
        ControllerInput keyboard, pad, script;
        bool scriptPlaying;
        std::string playing, said;
    };
    const Case cases[] = {
        {rest, rest, rest, false, "", "nothing: the controls are at rest"},
        {throttle, rest, rest, false, "", "the keyboard"},
        {rest, jump, rest, false, "", "Pad"},
        {throttle, rest, jump, false, "", "the keyboard and the script"},
        {rest, rest, throttle, false, "", "the script"},
        {throttle, rest, rest, true, "", "the script's playback"},
        {throttle, throttle, throttle, true, "1.csv", "playback of 1.csv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostsim::drivingSources(c.keyboard, c.pad, "Pad", c.script, c.scriptPlaying, c.playing), c.said);
    }
}

} // namespace
