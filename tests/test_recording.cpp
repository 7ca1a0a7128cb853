// Recording end to end through the loaded module: the toggle, the rows, the
// file and its console lines. The module is the test build with a clock the
// tests move by hand, so times are exact and nothing sleeps.
#include "TestHost.h"

#include <cmath>
#include <limits>
#include <regex>

using namespace testhost;

namespace {

const std::string header = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n";
const std::string headerLine = header.substr(0, header.size() - 2);
const std::string restRow = ";0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000\r\n";

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace

class Recording : public HostTest {
protected:
    void SetUp() override {
        plugin = load();
        clock = std::make_unique<FakeClock>(*plugin);
        ASSERT_TRUE(clock->valid());
        clock->advanceSeconds(1); // past the debounce that loading arms
    }
    void setInputs(void (*change)(ControllerInput&)) {
        ControllerInput inputs = world.inputs();
        change(inputs);
        world.setInputs(inputs);
    }
    // Stops the running recording and returns its file's bytes.
    std::string stop() {
        clock->advanceSeconds(0.5);
        tap();
        auto files = logFiles();
        return files.empty() ? std::string() : readFile(files.back());
    }

    std::unique_ptr<hostsim::LoadedPlugin> plugin;
    std::unique_ptr<FakeClock> clock;
};

TEST_F(Recording, AWholeRecordingInTheFileAndOnTheConsole) {
    tap(); // start; this tick is sampled already and becomes the snapshot
    clock->advance(1'000);
    tick(); // at rest: no row
    setInputs([](ControllerInput& i) {
        i.throttle = 1.0f;
        i.steer = -0.318421f;
        i.flags = ControllerInput::jumpBit;
    });
    clock->advance(12'499'000);
    tick();
    setInputs([](ControllerInput& i) { i = ControllerInput{}; });
    tick(); // back at the snapshot: no row

    ClockTicks stopTime = clock->system() + 5'000'000;
    std::string file = stop();
    EXPECT_EQ(file, header + "0" + restRow +
                        "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;-0.318421;1.000000;0.000000\r\n");
    auto expectedPath = logFolder() / (std::to_string(stopTime) + ".csv");
    EXPECT_EQ(logFiles(), std::vector<std::filesystem::path>{expectedPath});
    EXPECT_EQ(console(), (std::vector<std::string>{"Starting input logging.", "Stopping input logging.",
                                                   "Path: " + expectedPath.string()}));
}

TEST_F(Recording, AnEmptyRecordingIsTheHeaderAlone) {
    tap();
    // The starting tick takes the snapshot, which has its row; the stopping
    // tick is not sampled.
    std::string first = stop();
    EXPECT_EQ(first, header + "0" + restRow);

    // The snapshot outlives recordings: a second one at rest gets no row.
    clock->advanceSeconds(0.5);
    clock->shiftSystem(1);
    tap();
    tick(3);
    std::string second = stop();
    EXPECT_EQ(second, header);
    EXPECT_EQ(second.size(), 82u);
}

TEST_F(Recording, TheDebounceCountsFromTheLastAcceptedToggle) {
    tap(); // start
    clock->advanceSeconds(0.4);
    tap(); // ignored: the recording goes on
    EXPECT_EQ(console().size(), 1u);
    clock->advance(1'000'000); // exactly 0.5 s after the start
    tap();
    ASSERT_EQ(console().size(), 3u);
    EXPECT_EQ(console()[1], "Stopping input logging.");
}

TEST_F(Recording, HoldingTheKeyAlternatesEveryHalfSecond) {
    const ClockTicks start = clock->system();
    world.pressKey("F9");
    std::vector<int> toggleTicks;
    for (int i = 0; i < 120; ++i) { // 1.2 s at 100 ticks per second
        std::size_t before = console().size();
        tick();
        if (console().size() != before) toggleTicks.push_back(i);
        clock->advance(100'000);
    }
    // Exactly half a second apart: a longer hold-back would miss ticks 50 and 100.
    EXPECT_EQ(toggleTicks, (std::vector<int>{0, 50, 100}));
    const auto file = logFolder() / (std::to_string(start + 5'000'000) + ".csv");
    EXPECT_EQ(console(), (std::vector<std::string>{"Starting input logging.", "Stopping input logging.",
                                                   "Path: " + file.string(), "Starting input logging."}));
    EXPECT_EQ(logFiles(), std::vector<std::filesystem::path>{file});
}

TEST_F(Recording, AReplayNeitherPollsTheKeyNorRecords) {
    tap();
    setInputs([](ControllerInput& i) { i.flags |= ControllerInput::boostBit; });
    world.setInReplay(true);
    clock->advanceSeconds(1);
    tap(); // not polled: the recording cannot be stopped
    tick(5);
    EXPECT_EQ(console().size(), 1u);
    world.setInReplay(false);
    tick(); // one row, its time jumped by the replay
    auto lines = splitLines(stop());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         headerLine,
                         "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000",
                         "10000000;0;1;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000",
                     }));
}

TEST_F(Recording, RowsFollowTheSnapshot) {
    tap(); // snapshot: all zero
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        const char* what;
        ControllerInput inputs;
        bool row;
    };
    auto only = [](auto change) {
        ControllerInput inputs{};
        change(inputs);
        return inputs;
    };
    const Step steps[] = {
        {"negative zero steer", only([](auto& i) { i.steer = -0.0f; }), false},
        {"high flag bits", only([](auto& i) { i.flags = 0x00FFFFF8u; }), false},
        {"smallest step", only([](auto& i) { i.pitch = std::nextafter(0.0f, 1.0f); }), true},
        {"NaN", only([nan](auto& i) { i.yaw = nan; }), true},
        {"NaN again", only([nan](auto& i) { i.yaw = nan; }), true},
        {"held throttle", only([](auto& i) { i.throttle = 0.5f; }), true},
        {"held throttle", only([](auto& i) { i.throttle = 0.5f; }), true},
        {"negative zero steer with handbrake", only([](auto& i) {
             i.steer = -0.0f;
             i.flags = ControllerInput::handbrakeBit | 0x80u;
         }),
         true},
    };
    for (const auto& step : steps) {
        world.setInputs(step.inputs);
        tick();
    }
    auto lines = splitLines(stop());
    std::vector<std::string> expected = {
        headerLine,
        "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000",
        "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000", // 1.4e-45 prints as 0
        "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;nan",
        "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;nan",
        "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.500000;0.000000",
        "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.500000;0.000000",
        "0;0;0;0.000000;0.000000;1;0.000000;0.000000;-0.000000;0.000000;0.000000",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(Recording, ASecondRecordingThatStartsAwayFromTheSnapshotStartsWithARow) {
    tap(); // the snapshot, at rest
    stop();
    setInputs([](ControllerInput& i) { i.throttle = 1.0f; });
    clock->advanceSeconds(0.5);
    tap();
    EXPECT_EQ(stop(), header + "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;1.000000;0.000000\r\n");
}

TEST_F(Recording, TheFirstSampleIsTheSnapshotForGood) {
    setInputs([](ControllerInput& i) { i.throttle = 1.0f; });
    tap(); // snapshot with the throttle held: a row anyway
    tick(); // still held: no row
    setInputs([](ControllerInput& i) { i.throttle = 0.0f; });
    tick(); // at rest now differs from the snapshot
    EXPECT_EQ(splitLines(stop()), (std::vector<std::string>{
                                      headerLine,
                                      "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;1.000000;0.000000",
                                      "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000",
                                  }));
}

TEST_F(Recording, KeyNamesThatNameNoKeyToggleNothing) {
    for (const std::string& name :
         {std::string(""), std::string("NoSuchKey"), std::string(5000, 'K'), std::string("F9 ")}) {
        world.setSettingValue("kinetrace_savekey", name);
        world.pressKey("F9");
        tick(3);
        world.releaseKey("F9");
    }
    EXPECT_TRUE(console().empty());
    world.setSettingValue("kinetrace_savekey", "F9");
    tap();
    EXPECT_EQ(console().size(), 1u);
}

TEST_F(Recording, ChangingTheKeyDuringARecordingKeepsItRunning) {
    tap();
    world.setSettingValue("kinetrace_savekey", "F8");
    clock->advanceSeconds(1);
    tap("F9");
    EXPECT_EQ(console().size(), 1u);
    tap("F8");
    EXPECT_EQ(console().size(), 3u);
    EXPECT_EQ(logFiles().size(), 1u);
}

// Saving, when the folder or the clock misbehave.

TEST_F(Recording, TheFolderIsMadeAgainIfItWasRemoved) {
    tap();
    std::filesystem::remove_all(logFolder());
    std::string file = stop();
    EXPECT_EQ(logFiles().size(), 1u);
    EXPECT_EQ(file, header + "0" + restRow);
}

TEST_F(Recording, AFailedSaveIsReportedAndTheRecorderGoesOn) {
    tap();
    std::filesystem::remove_all(logFolder());
    std::ofstream(logFolder()) << "in the way";
    clock->advanceSeconds(0.5);
    tap();
    ASSERT_EQ(console().size(), 4u);
    // The path the stop announced: in the log folder, named by the clock.
    ASSERT_EQ(console()[2].rfind("Path: ", 0), 0u) << console()[2];
    const std::filesystem::path path = console()[2].substr(6);
    EXPECT_EQ(path.parent_path(), logFolder());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[0-9]{17}\\.csv"))) << path;
    EXPECT_EQ(console()[3], "Could not save the input log to " + path.string() + ": inputLogs is not a folder");

    // Back to idle: the next recording starts afresh and saves.
    std::filesystem::remove(logFolder());
    clock->advanceSeconds(0.5);
    tap();
    EXPECT_EQ(console()[4], "Starting input logging.");
    // The header alone: the failed text is gone, and the snapshot (taken by
    // the failed recording) still holds, so inputs at rest add no row.
    EXPECT_EQ(stop(), header);
}

TEST_F(Recording, ALinkAtTheTemporaryNameIsNeverFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "making links on Windows takes a privilege a test cannot count on";
#else
    tap();
    const ClockTicks stopTime = clock->system() + 5'000'000;
    const auto path = logFolder() / (std::to_string(stopTime) + ".csv");
    const auto target = dataFolder.path() / "precious.txt";
    std::ofstream(target) << "not a log";
    std::filesystem::create_symlink(target, path.string() + ".part");
    stop();
    ASSERT_EQ(console().size(), 4u);
    EXPECT_EQ(console()[2], "Path: " + path.string());
    EXPECT_EQ(console()[3], "Could not save the input log to " + path.string() + ": the temporary file " +
                                path.string() + ".part already exists");
    EXPECT_EQ(readFile(target), "not a log");
    EXPECT_TRUE(std::filesystem::is_symlink(path.string() + ".part")); // left as it was found
    EXPECT_FALSE(std::filesystem::exists(path));
#endif
}

TEST_F(Recording, ASetBackClockChangesNeitherRowTimesNorTheKey) {
    tap();
    clock->shiftSystem(-36'000'000'000); // an hour back
    setInputs([](ControllerInput& i) { i.roll = 1.0f; });
    clock->advance(20'000);
    tick();
    ClockTicks stopTime = clock->system() + 5'000'000;
    auto lines = splitLines(stop());
    ASSERT_EQ(console().size(), 3u); // the key still works
    EXPECT_EQ(lines, (std::vector<std::string>{
                         headerLine,
                         "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000",
                         "20000;0;0;0.000000;0.000000;0;0.000000;1.000000;0.000000;0.000000;0.000000",
                     }));
    // The file is still named by the (set back) system clock.
    EXPECT_EQ(logFiles().at(0).filename(), std::to_string(stopTime) + ".csv");
}

TEST_F(Recording, AFileOfTheSameNameIsReplaced) {
    tap();
    stop();
    clock->shiftSystem(-10'000'000); // the next stop comes at the same system time
    clock->advanceSeconds(0.5);
    tap();
    setInputs([](ControllerInput& i) { i.throttle = 1.0f; });
    tick();
    std::string second = stop();
    EXPECT_EQ(logFiles().size(), 1u);
    EXPECT_EQ(splitLines(second).size(), 2u);
}

TEST_F(Recording, UnloadingSavesARunningRecording) {
    tap();
    setInputs([](ControllerInput& i) { i.throttle = 1.0f; });
    tick();
    plugin->unload();
    ASSERT_EQ(console().size(), 3u);
    EXPECT_EQ(console()[1], "Stopping input logging.");
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(console()[2], "Path: " + files[0].string());
    EXPECT_EQ(splitLines(readFile(files[0])).size(), 3u);
}

TEST_F(Recording, UnloadingWhileIdleWritesNothing) {
    plugin->unload();
    EXPECT_TRUE(console().empty());
    EXPECT_TRUE(logFiles().empty());
}

class RecordingInAnOddFolder : public HostTest {};

TEST_F(RecordingInAnOddFolder, ThePathIsShownVerbatim) {
    // World over a data folder whose name would trip a format string.
    TempFolder parent;
    auto odd = parent.path() / "data {0} %s %n 100% {}";
    std::filesystem::create_directory(odd);
    pluginsdk::HostWorld oddWorld(odd);
    hostsim::LoadedPlugin plugin(fakeClockModule, oddWorld);
    FakeClock clock(plugin);
    clock.advanceSeconds(1);
    auto tapKey = [&] {
        oddWorld.pressKey("F9");
        oddWorld.fireEvent(tickEvent);
        oddWorld.releaseKey("F9");
    };
    tapKey();
    clock.advanceSeconds(1);
    ClockTicks stopTime = clock.system();
    tapKey();
    auto path = odd / inputLogFolderName / (std::to_string(stopTime) + ".csv");
    ASSERT_EQ(oddWorld.console().size(), 3u);
    EXPECT_EQ(oddWorld.console()[2], "Path: " + path.string());
    EXPECT_TRUE(std::filesystem::exists(path));
}
