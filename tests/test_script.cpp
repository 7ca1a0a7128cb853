// Session scripts as the host program reads and schedules them: the text a
// person or an editor writes, the commands it becomes, and the tick each one
// is applied before; and how a recording played back falls on ticks.
#include "TestHost.h"

#include "process/EscapedText.h"
#include "process/Reporter.h"
#include "session/Playback.h"
#include "session/SessionHost.h"
#include "session/Script.h"
#include "session/TickSchedule.h"

#include "inputLog.h"

#include "pluginsdk/HostWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using hostsim::CommandSchedule;
using hostsim::ScriptCommand;

namespace {

using Kind = ScriptCommand::Kind;

struct Expected {
    Kind kind;
    int line;
    std::string word; // the key (press, release, tap), else the setting's name
    std::string text; // set's value, type's text
    std::int64_t tick;
};

struct Case {
    const char* name;
    std::string text;
    double rate; // the rate the session plays at
    std::optional<double> scriptRate;
    std::vector<Expected> commands;
    std::int64_t endTick;
};

const hostsim::ScriptRules rules{[](std::string_view key) { return pluginsdk::HostWorld::isKnownKey(key); },
                                 [](std::string_view) { return InputLogReading{}; }, pluginsdk::HostWorld::keyNames()};

TEST(Script, ParsesAndSchedulesWhatWasWritten) {
    const Case cases[] = {
        {"a tenth of a second at 120 Hz is tick 12, not 13",
         "at 0.1 tap F9\n",
         120.0,
         std::nullopt,
         {{Kind::tap, 1, "F9", "", 12}},
         13},
        {"times between ticks go to the next one",
         "at 0.1 press F9\nat 0.105 release F9\n",
         20.0,
         std::nullopt,
         {{Kind::press, 1, "F9", "", 2}, {Kind::release, 2, "F9", "", 3}},
         4},
        {"a byte order mark before the first line",
         "\xEF\xBB\xBFrate 60\nat 1 end\n",
         60.0,
         60.0,
         {{Kind::end, 2, "", "", 60}},
         60},
        {"CR LF lines",
         "rate 50\r\n\r\nat 0.5 press F9\r\nat 1 set kinetrace_savekey F8\r\n",
         50.0,
         50.0,
         {{Kind::press, 3, "F9", "", 25}, {Kind::set, 4, "kinetrace_savekey", "F8", 50}},
         51},
        {"set with an empty value",
         "at 0 set kinetrace_savekey\nat 0 set kinetrace_savekey   \t\n",
         120.0,
         std::nullopt,
         {{Kind::set, 1, "kinetrace_savekey", "", 0}, {Kind::set, 2, "kinetrace_savekey", "", 0}},
         1},
        {"type's text loses the blanks around it and a comment, keeps those inside",
         "at 0 type   F 8 \t# the key\r\nat 2 type\n",
         10.0,
         std::nullopt,
         {{Kind::type, 1, "", "F 8", 0}, {Kind::type, 2, "", "", 20}},
         21},
        {"comments and blank lines count as lines",
         "# a session\n\n  # indented\nat 1 end # done",
         120.0,
         std::nullopt,
         {{Kind::end, 4, "", "", 120}},
         120},
        {"no commands: no ticks", "rate 30\n", 30.0, 30.0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::Script script = hostsim::parseScript(c.text, rules);
        EXPECT_EQ(script.rate, c.scriptRate);
        ASSERT_EQ(script.commands.size(), c.commands.size());
        CommandSchedule schedule(script.commands, c.rate);
        EXPECT_EQ(schedule.endTick(), c.endTick);
        // Each command comes up at its tick, not one tick earlier.
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            const Expected& expected = c.commands[i];
            const ScriptCommand& command = script.commands[i];
            EXPECT_EQ(command.kind, expected.kind) << "command " << i;
            EXPECT_EQ(command.line, expected.line) << "command " << i;
            EXPECT_EQ(expected.kind == Kind::set ? command.name : command.key, expected.word) << "command " << i;
            EXPECT_EQ(command.text, expected.text) << "command " << i;
            if (expected.tick > 0) {
                EXPECT_EQ(schedule.nextDue(expected.tick - 1), nullptr) << "command " << i;
            }
            EXPECT_EQ(schedule.nextDue(expected.tick), &command) << "command " << i;
        }
        EXPECT_EQ(schedule.nextDue(c.endTick + 1000), nullptr);
    }
}

TEST(Script, MessagesNameTheScriptAndLine) {
    EXPECT_EQ(hostsim::scriptMessage("drive.session", 7, "unknown key \"F13\""),
              "drive.session:7: unknown key \"F13\"");
    try {
        hostsim::parseScript("at 0 tap F9\r\nat 1 tap F13\r\n", rules);
        FAIL() << "an unknown key was accepted";
    } catch (const hostsim::ScriptError& error) {
        EXPECT_EQ(hostsim::scriptMessage("-", error.line(), error.what()), "-:2: unknown key \"F13\"");
    }
}

TEST(Script, EveryBadLineIsRejectedWithItsLineAndAnExactMessage) {
    struct Bad {
        std::string text;
        int line;
        std::string message; // as the host shows it: control bytes escaped
    };
    const std::vector<Bad> cases = {
        {"# a comment\n\nat 1 jump", 3, "unknown command \"jump\""},
        // A NUL does not end the message, an ESC drives no terminal.
        {std::string("at 1 tap F\0"
                     "9",
                     12),
         1, "unknown key \"F\\x009\" (did you mean F9?)"},
        {"at 1 \x1b[31mred", 1, "unknown command \"\\x1B[31mred\""},
        {"wait 1", 1, "unknown directive \"wait\": a line is \"rate HZ\" or \"at SECONDS COMMAND\""},
        {"at 1.x tap F9", 1, "bad number \"1.x\" for the time (seconds, e.g. 1.25)"},
        {"at -1 tap F9", 1, "bad number \"-1\" for the time (seconds, e.g. 1.25)"},
        {"at 1 input throttle=fast", 1, "bad number \"fast\" for throttle"},
        {"at 1 input flags=0x1FFFFFFFF", 1, "bad number \"0x1FFFFFFFF\" for flags (a 32-bit word, decimal or 0x hex)"},
        {"rate 0", 1, "bad number \"0\" for rate (ticks per second, 1 to 10000)"},
        {"at 2 tap F9\nat 1 tap F9", 2, "time goes back: 1 comes after 2 on line 1"},
        {"at 1 input nitro=1", 1, "unknown input name \"nitro\""},
        {"at 1 input throttle=1 jump=2", 1, "jump must be 0 or 1, not \"2\""},
        {"at 1 input boost=yes", 1, "boost must be 0 or 1, not \"yes\""},
        {"at 1 press F13", 1, "unknown key \"F13\""},
        {"at 1 tap", 1, "tap needs a key name"},
        {"at 1 replay maybe", 1, "replay takes on or off, not \"maybe\""},
        {"at 1 tap F9\nrate 60", 2, "rate must come before the first at line"},
        {"at 1 unload\nat 2 unload", 2, "unload: the module is not loaded at this point"},
        {"at 1 load", 1, "load: the module is already loaded at this point"},
        {"at 1 unload\nat 2 type F8", 2, "type needs the module loaded: it was unloaded before"},
        {"at 1 end\nat 2 tap F9", 2, "the session already ends on line 1"},
        {"at 1 release F9 F10", 1, "unexpected \"F10\" after release"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hostsim::escapeControlCharacters(c.text));
        try {
            hostsim::parseScript(c.text, rules);
            ADD_FAILURE() << "accepted";
        } catch (const hostsim::ScriptError& error) {
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(hostsim::escapeControlCharacters(error.what()), c.message);
        }
    }
}

TEST(Script, AnUnknownKeyNamesTheNearestKnownOnes) {
    struct Case {
        const char* key;
        const char* suggestion; // "" for none
    };
    const Case cases[] = {
        {"Space", " (did you mean SpaceBar?)"}, // the start of one name
        {"spacebar", " (did you mean SpaceBar?)"}, // letter case never counts
        {"f9", " (did you mean F9?)"},
        {"Page", " (did you mean PageUp or PageDown?)"}, // the start of two, in the list's order
        {"Righ", " (did you mean Right?)"}, // the start of five: the nearest instead
        {"Enterr", " (did you mean Enter?)"}, // a letter too many
        {"Escpae", " (did you mean Escape?)"}, // two letters swapped
        {"BakSpace", " (did you mean BackSpace?)"}, // a letter dropped
        {"Zer0", " (did you mean Zero?)"}, // a letter changed
        {"Ok", " (did you mean K or O?)"}, // one edit in two letters
        {"F13", ""}, // one edit from five names: no clue
        {"PgUp", ""}, // two edits in four letters is too far
        {"LeftCtrl", ""}, // three edits in eight letters is too far
        {"Bogus", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        try {
            hostsim::parseScript(std::string("at 1 tap ") + c.key, rules);
            ADD_FAILURE() << "an unknown key was accepted";
        } catch (const hostsim::ScriptError& error) {
            EXPECT_EQ(error.what(), "unknown key \"" + std::string(c.key) + "\"" + c.suggestion);
        }
    }
}

TEST(Script, TheKeyNamesAreEveryKeyTheHostKnowsOnce) {
    const auto& names = pluginsdk::HostWorld::keyNames();
    EXPECT_EQ(names.size(), 12u + 26 + 10 + 24);
    std::vector<int> indices;
    for (std::string_view name : names) indices.push_back(pluginsdk::HostWorld::keyIndex(name));
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end()) << "a name twice";
    EXPECT_GT(indices.front(), 0) << "every one known";
}

} // namespace

TEST(EscapedText, ControlBytesAreShownAndEverythingElseKept) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Path: /data/inputLogs/1.csv", "Path: /data/inputLogs/1.csv"},
        {std::string("F\0"
                     "9",
                     3),
         "F\\x009"},
        {"da\nta\r\tx", "da\\nta\\r\\tx"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {"\x01\x1f", "\\x01\\x1F"},
        // Backslashes (Windows paths) and bytes above ASCII (UTF-8, code pages) stay as they are.
        {"Z:\\tmp\\donn\xC3\xA9"
         "es",
         "Z:\\tmp\\donn\xC3\xA9"
         "es"},
        {"", ""},
        // C1 controls as UTF-8 (CSI among them), and the marks that turn a line around.
        {"a\xC2\x9B"
         "31mb\xC2\x80\xC2\x9F\xC2\xA0",
         "a\\u009B31mb\\u0080\\u009F\xC2\xA0"},
        {"\xE2\x80\xAEtxt.exe\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\x8D",
         "\\u202Etxt.exe\\u202A\\u2066\\u2069\\u200E\\u200F\xE2\x80\x8D"},
        // A byte that a terminal set to 8-bit controls would take for one, outside any character;
        // other bytes that are no UTF-8 (a code page's) stay.
        {"\x9B"
         "1m\xE9t\xE2\x80",
         "\\x9B1m\xE9t\xE2\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(hostsim::escapeControlCharacters(c.text), c.shown);
    }
}

namespace {

InputLogRow rowAt(ClockTicks time, float throttle, std::uint32_t flags = 0) {
    InputLogRow row;
    row.time = time;
    row.inputs.throttle = throttle;
    row.inputs.flags = flags;
    return row;
}

} // namespace

TEST(TickClock, AfterAStallTheMissedTicksAreDroppedNotFiredInABurst) {
    using Clock = hostsim::TickClock::Clock;
    using std::chrono::microseconds;
    hostsim::TickClock clock(100.0); // a tick every 10 ms
    const Clock::time_point start{};
    clock.start(start);
    struct Case {
        std::int64_t next; // the next tick not fired yet
        microseconds now; // since the start
        std::int64_t fired; // the tick to fire now
    };
    const Case cases[] = {
        {0, microseconds(0), 0}, // on time
        {3, microseconds(30'000), 3},    {3, microseconds(39'999), 3}, // late, but within its own period
        {3, microseconds(40'000), 4}, // its period is over: dropped
        {3, microseconds(171'000), 17}, // a long stall: 3 to 16 dropped, 17 fired now
        {17, microseconds(171'000), 17}, {20, microseconds(171'000), 20}, // not due yet: the caller waits for it first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clock.dueNow(c.next, start + c.now), c.fired) << c.next << " at " << c.now.count() << " us";
    }
    // At any rate, the tick fired is due by `now` and the next one is not.
    hostsim::TickClock odd(1000.0 / 0.7);
    odd.start(start);
    for (std::int64_t us = 0; us < 100'000; us += 37) {
        const auto now = start + microseconds(us);
        const std::int64_t tick = odd.dueNow(0, now);
        EXPECT_LE(odd.timeOf(tick), now) << us;
        EXPECT_GT(odd.timeOf(tick + 1), now) << us;
    }
}

TEST(TickClock, NoTickIsFiredBeforeItIsDue) {
    // A tick a fraction of a millisecond apart: a sleep that rounds its time
    // down to whole milliseconds (as on Windows) would wake before the tick
    // is due, and a plugin timing a half-second hold-back on the same clock
    // would see a key tapped at 0.5 s as tapped sooner.
    using Clock = hostsim::TickClock::Clock;
    hostsim::TickClock clock(1000.0 / 0.7);
    clock.start();
    for (std::int64_t tick = 0; tick < 30; ++tick) {
        clock.waitFor(tick);
        const auto early = clock.timeOf(tick) - Clock::now();
        EXPECT_LE(early.count(), 0) << "tick " << tick << " fired "
                                    << std::chrono::duration<double, std::micro>(early).count() << " µs early";
    }
}

TEST(Playback, EachRowFallsOnTheTickNearestItsTime) {
    struct Case {
        ClockTicks time;
        double rate;
        std::int64_t tick;
    };
    const Case cases[] = {
        {0, 120.0, 0},
        {41'666, 120.0, 0}, // just under half a tick
        {41'667, 120.0, 1}, // just over
        {83'333, 120.0, 1}, // a tick as the plugin's clock rounds it
        {500'000, 10.0, 1}, // exactly halfway: the later tick
        {15'000'000, 1.0, 2},
        {9'999'999, 10000.0, 10000},
        {36'000'000'000, 240.0, 864'000}, // an hour in
        {std::numeric_limits<ClockTicks>::max(), 10000.0, 9'223'372'036'854'776},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostsim::nearestPlaybackTick(c.time, c.rate), c.tick) << c.time << " at " << c.rate << " Hz";
    }
}

TEST(Playback, ARowOnItsTickTheBaseOnEveryOther) {
    // At 10 Hz: ticks 0, 2, 2 (the later row wins), 5.
    auto rows = std::make_shared<const std::vector<InputLogRow>>(std::vector<InputLogRow>{
        rowAt(0, 0.5f), rowAt(1'800'000, 0.25f, ControllerInput::jumpBit),
        rowAt(2'100'000, -1.0f, ControllerInput::boostBit), rowAt(5'000'000, 1.0f, ControllerInput::handbrakeBit)});
    ControllerInput base;
    base.steer = 0.75f;
    base.flags = 0x100 | ControllerInput::jumpBit; // a bit of the game's own, and jump held
    const hostsim::Playback playback(rows, 10.0, base);
    const std::optional<std::size_t> none;
    const std::optional<std::size_t> expected[] = {0, none, 2, none, none, 3, none, none};
    for (std::int64_t tick = 0; tick < 8; ++tick) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(playback.rowOn(tick), expected[tick]);
        const ControllerInput inputs = playback.inputsOn(tick);
        if (!expected[tick]) {
            EXPECT_EQ(inputs.steer, base.steer);
            EXPECT_EQ(inputs.throttle, base.throttle);
            EXPECT_EQ(inputs.flags, base.flags);
            continue;
        }
        const InputLogRow& row = (*rows)[*expected[tick]];
        EXPECT_EQ(inputs.throttle, row.inputs.throttle);
        EXPECT_EQ(inputs.steer, 0.0f) << "every axis is the row's";
        EXPECT_EQ(inputs.flags, 0x100 | row.inputs.flags) << "the three flags are the row's, the game's bits stay";
    }
    EXPECT_EQ(playback.lastTick(), 5);
    EXPECT_FALSE(playback.finishedBy(5));
    EXPECT_TRUE(playback.finishedBy(6));
    EXPECT_TRUE(hostsim::Playback(std::make_shared<const std::vector<InputLogRow>>(), 10.0, base).finishedBy(0));
}

TEST(Playback, FollowsThePlacedTimes) {
    // A first row below 0 is where playback starts; a clock set back (the
    // fourth row) is one median step (0.1 s) after the row before it.
    auto rows = std::make_shared<const std::vector<InputLogRow>>(std::vector<InputLogRow>{
        rowAt(-1'000'000, 0.1f), rowAt(0, 0.2f), rowAt(1'000'000, 0.3f), rowAt(500'000, 0.4f), rowAt(1'500'000, 0.5f)});
    const hostsim::Playback playback(rows, 10.0, {});
    for (std::int64_t tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(playback.rowOn(tick), std::optional<std::size_t>(static_cast<std::size_t>(tick)));
    }
    EXPECT_EQ(playback.lastTick(), 4);
}

TEST(ScriptPlay, ReadsEachRecordingOnceBeforeAnythingRuns) {
    const std::map<std::string, std::string> files = {
        {"a.csv", std::string(inputLogHeader) + "\r\n0;0;0;0;0;0;0;0;0;1;0\r\n5000000;0;0;0;0;0;0;0;0;1;0\r\n"},
        {"bad.csv", std::string(inputLogHeader) + "\r\n0;0;0;0;0;0;0;0;0;1;0\r\n1;0;0;0;0;0;0;0;0;1.;0\r\n"},
    };
    int reads = 0;
    const hostsim::ScriptRules playRules{rules.isKnownKey,
                                         [&](std::string_view name) {
                                             ++reads;
                                             auto file = files.find(std::string(name));
                                             if (file == files.end()) return readInputLogFile("/nonexistent/x.csv");
                                             return readInputLog(file->second);
                                         },
                                         rules.keyNames};
    struct Case {
        const char* name;
        std::string text;
        std::int64_t endTick; // at 10 Hz; -1: an error
        std::string error;
    };
    const Case cases[] = {
        {"the session lasts until the last row's tick", "at 1 play a.csv\n", 16, ""},
        {"an input ends the playback", "at 1 play a.csv\nat 1.2 input throttle=0\n", 13, ""},
        {"so does another play", "at 1 play a.csv\nat 1.1 play a.csv\n", 17, ""},
        {"end cuts it short", "at 1 play a.csv\nat 1.2 end\n", 12, ""},
        {"a file name with spaces", "at 0 play  my file.csv  # comment\n", -1,
         "my file.csv: cannot read: No such file or directory"},
        {"no file", "at 0 play\n", -1, "play needs a recording's file"},
        {"a bad line", "at 0 tap F9\nat 0 play bad.csv\n", -1,
         "bad.csv:3: field 10 (throttle): expected a decimal number, nan or inf, got '1.'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reads = 0;
        try {
            hostsim::Script script = hostsim::parseScript(c.text, playRules);
            EXPECT_EQ(CommandSchedule(script.commands, 10.0).endTick(), c.endTick);
            EXPECT_EQ(reads, 1) << "each file once";
            for (const auto& command : script.commands) {
                if (command.kind == Kind::play) {
                    EXPECT_EQ(command.recording->size(), 2u);
                }
            }
        } catch (const hostsim::ScriptError& error) {
            EXPECT_EQ(error.what(), c.error);
            EXPECT_EQ(error.line(), c.text.find("tap") != std::string::npos ? 2 : 1);
        }
    }
}

namespace {

// Plays a script through the host's session parts with the test build of the
// module, whose clock moves by exactly one tick's time per tick, and returns
// the files it wrote. A recording `play` names is looked for in `folder`. The
// ticks in `dropped` pass on the clock without a step, as a host held up past
// them drops them.
std::vector<std::filesystem::path> playOnAnExactClock(const std::string& text, double rate,
                                                      const std::filesystem::path& folder, const std::string& name,
                                                      const std::set<std::int64_t>& dropped = {}) {
    const hostsim::ScriptRules exactRules{
        rules.isKnownKey, [&folder](std::string_view file) { return readInputLogFile(folder / std::string(file)); },
        rules.keyNames};
    const hostsim::Script script = hostsim::parseScript(text, exactRules);
    std::filesystem::create_directories(folder / name);
    hostsim::Reporter reporter(false);
    hostsim::SessionHost host(testhost::fakeClockModule, folder / name, name, rate, reporter);
    EXPECT_TRUE(host.load());
    testhost::FakeClock clock(*host.plugin());
    host.playScript(script.commands);
    for (std::int64_t tick = 0;; ++tick) {
        if (!dropped.contains(tick)) {
            const auto step = host.step(tick, nullptr);
            EXPECT_FALSE(step.stopped);
            if (!step.fired) break;
        }
        // The tick's time to the nearest 100 ns, as a clock read at each tick gives it.
        auto at = [rate](std::int64_t n) { return std::llround(static_cast<double>(n) * clockTicksPerSecond / rate); };
        clock.advance(at(tick + 1) - at(tick));
    }
    host.unload();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder / name / "inputLogs"))
        files.push_back(entry.path());
    return files;
}

} // namespace

// The promise of `play`, on a clock with no jitter: a recording made from
// rest, played back from rest while the plugin records from the same tick,
// comes back byte for byte, times included.
TEST(ScriptPlay, ARecordingPlayedBackFromRestIsRecordedAgainByteForByte) {
    testhost::TempFolder folder;
    const std::string recordScript = "rate 120\n"
                                     "at 0.5 tap F9\n"
                                     "at 0.51 input throttle=1 steer=-0.318421\n"
                                     "at 0.55 input jump=1 pitch=nan\n"
                                     "at 0.56 input jump=0 pitch=-0 flags=0xC\n" // boost, and a bit of the game's
                                     "at 0.6 input throttle=0 steer=0 pitch=0 flags=0\n"
                                     "at 0.7 input yaw=1e-7 roll=-1 dodgeForward=inf dodgeStrafe=0.5 handbrake=1\n"
                                     "at 0.72 input yaw=0 roll=0 dodgeForward=0 dodgeStrafe=0 handbrake=0\n"
                                     "at 0.9 tap F9\n";
    const auto recorded = playOnAnExactClock(recordScript, 120.0, folder.path(), "made");
    ASSERT_EQ(recorded.size(), 1u);
    std::filesystem::copy_file(recorded[0], folder.path() / "made.csv");
    const auto played = playOnAnExactClock("rate 120\nat 0.5 play made.csv\nat 0.5 tap F9\nat 0.9 tap F9\n", 120.0,
                                           folder.path(), "played");
    ASSERT_EQ(played.size(), 1u);
    const std::string original = testhost::readFile(recorded[0]);
    EXPECT_GT(std::count(original.begin(), original.end(), '\n'), 10);
    EXPECT_EQ(testhost::readFile(played[0]), original);
}

// A host held up past some ticks drops them: the rows on those ticks never
// reach the plugin, and every other row is played on its own tick, its time
// unchanged (no burst of the missed ones, no schedule pushed back).
TEST(ScriptPlay, ADroppedTickDropsItsRowAndNoOther) {
    testhost::TempFolder folder;
    const std::string recordScript = "rate 120\n"
                                     "at 0.5 tap F9\n"
                                     "at 0.51 input throttle=1\n"
                                     "at 0.55 input steer=0.5\n"
                                     "at 0.6 input throttle=0 steer=0\n"
                                     "at 0.7 tap F9\n";
    const auto recorded = playOnAnExactClock(recordScript, 120.0, folder.path(), "made");
    ASSERT_EQ(recorded.size(), 1u);
    std::filesystem::copy_file(recorded[0], folder.path() / "made.csv");
    // Playback and recording begin on tick 60; 64, 65 and 67 are dropped, and
    // so is 80, where the stopping tap was due: it stops on tick 81 instead.
    const std::set<std::int64_t> dropped{64, 65, 67, 80};
    const auto played = playOnAnExactClock("rate 120\nat 0.5 play made.csv\nat 0.5 tap F9\nat 0.8 tap F9\n", 120.0,
                                           folder.path(), "played", dropped);
    ASSERT_EQ(played.size(), 1u);
    std::istringstream original(testhost::readFile(recorded[0]));
    std::string expected, line;
    std::int64_t rows = 0, droppedRows = 0;
    for (std::getline(original, line); original; std::getline(original, line)) {
        const bool header = line.rfind("time", 0) == 0;
        const std::int64_t tick = header ? -1 : 60 + hostsim::nearestPlaybackTick(std::stoll(line), 120.0);
        if (!header) ++rows;
        if (dropped.contains(tick)) {
            ++droppedRows;
            continue;
        }
        expected += line + "\n";
    }
    EXPECT_GT(rows, 10);
    EXPECT_EQ(droppedRows, 3);
    EXPECT_EQ(testhost::readFile(played[0]), expected);
}
