// Session scripts as the host program reads and schedules them: the text a
// person or an editor writes, the commands it becomes, and the tick each one
// is applied before.
#include "process/EscapedText.h"
#include "session/Script.h"
#include "session/TickSchedule.h"

#include "pluginsdk/HostWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
                                 pluginsdk::HostWorld::keyNames()};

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(hostsim::escapeControlCharacters(c.text), c.shown);
    }
}
