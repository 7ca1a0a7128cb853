// Reading an input log back: the rows of what the writer wrote, the exact
// message for each kind of damage, the same verdict and words as
// kinetrace-view's reader on a table of damaged logs and a seeded random
// corpus, and the viewer's gap rule.
#include "TestHost.h"

#include "inputLog.h"
#include "logReading.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

using testhost::TempFolder;

namespace {

const std::string header = std::string(inputLogHeader) + "\r\n";
// A good row: throttle 1, nothing else.
const std::string row = "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;1.000000;0.000000";

std::string textOf(const std::vector<std::pair<ClockTicks, ControllerInput>>& rows) {
    RecordingText text;
    text.begin();
    for (const auto& [time, inputs] : rows) text.appendRow(time, inputs);
    std::string whole;
    for (auto piece : text.pieces()) whole += piece;
    return whole;
}

// What the C++ reader says of a text: its fault as the viewer prints it
// (LOG named "LOG"), or "ok" and the row count.
std::string verdict(const InputLogReading& reading) {
    if (reading.fault) return inputLogFaultText("LOG", *reading.fault);
    return "ok " + std::to_string(reading.rows.size());
}

struct DamageCase {
    const char* name;
    std::string text;
    std::string expected; // verdict()
};

// Every kind of damage the reader names, and the forms it accepts.
const std::vector<DamageCase>& damageCases() {
    static const std::vector<DamageCase> cases = {
        {"header only", header, "ok 0"},
        {"header without its line end", std::string(inputLogHeader), "ok 0"},
        {"LF line ends", std::string(inputLogHeader) + "\n" + row + "\n", "ok 1"},
        {"last row without its line end", header + row, "ok 1"},
        {"last row ending in CR alone", header + row + "\r", "ok 1"},
        {"nan, inf, signs, zeros and digits past the sixth",
         header + "-0;1;1;-nan;inf;1;-inf;nan;-0.000000;00012.5;0.1234567890123", "ok 1"},
        {"equal times", header + row + "\r\n" + row + "\r\n", "ok 2"},
        {"empty file", "", "LOG:1: empty file: expected the header line"},
        {"another header", "time;jump\r\n",
         "LOG:1: not a Kinetrace log: header is 'time;jump', expected '" + std::string(inputLogHeader) + "'"},
        {"a long header, shortened", std::string(inputLogHeader) + ";more\r\n",
         "LOG:1: not a Kinetrace log: header is 'time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;rol...', "
         "expected '" +
             std::string(inputLogHeader) + "'"},
        {"a header with quotes", "it's \"x\"\r\n",
         "LOG:1: not a Kinetrace log: header is 'it\\'s \"x\"', expected '" + std::string(inputLogHeader) + "'"},
        {"a header with control bytes", "a\tb\x01\x7f\r\r\n",
         "LOG:1: not a Kinetrace log: header is 'a\\tb\\x01\\x7f\\r', expected '" + std::string(inputLogHeader) + "'"},
        {"non-ASCII in the header", "ti\xc3\xa9\r\n", "LOG:1: non-ASCII byte 0xc3 at column 3"},
        {"non-ASCII in a row", header + "0;0;0;0.0\xff", "LOG:2: non-ASCII byte 0xff at column 10"},
        {"ten fields", header + "0;0;0;0;0;0;0;0;0;0\r\n", "LOG:2: expected 11 fields separated by ';', got 10"},
        {"a blank line", header + row + "\r\n\r\n" + row + "\r\n", "LOG:3: expected 11 fields separated by ';', got 1"},
        {"a flag of 2", header + "0;2;0;0;0;0;0;0;0;0;0", "LOG:2: field 2 (jump): expected 0 or 1, got '2'"},
        {"a time with a fraction", header + "1.5;0;0;0;0;0;0;0;0;0;0",
         "LOG:2: field 1 (time): expected a decimal integer, got '1.5'"},
        {"a float ending in its point", header + "0;0;0;1.;0;0;0;0;0;0;0",
         "LOG:2: field 4 (dodgeForward): expected a decimal number, nan or inf, got '1.'"},
        {"a float starting with its point", header + "0;0;0;0;.5;0;0;0;0;0;0",
         "LOG:2: field 5 (dodgeStrage): expected a decimal number, nan or inf, got '.5'"},
        {"a plus sign", header + "0;0;0;0;0;0;+1;0;0;0;0",
         "LOG:2: field 7 (pitch): expected a decimal number, nan or inf, got '+1'"},
        {"an exponent", header + "0;0;0;0;0;0;0;1e5;0;0;0",
         "LOG:2: field 8 (roll): expected a decimal number, nan or inf, got '1e5'"},
        {"NaN in capitals", header + "0;0;0;0;0;0;0;0;NaN;0;0",
         "LOG:2: field 9 (steer): expected a decimal number, nan or inf, got 'NaN'"},
        {"a CR inside a row", header + "0;0;0;0;0;0;0;0;0;0\r;0\r\n",
         "LOG:2: field 10 (throttle): expected a decimal number, nan or inf, got '0\\r'"},
        {"a long field, shortened", header + "0;0;0;0;0;0;0;0;0;0;" + std::string(70, 'x'),
         "LOG:2: field 11 (yaw): expected a decimal number, nan or inf, got '" + std::string(60, 'x') + "...'"},
        {"a time past 64 bits", header + "9223372036854775808;0;0;0;0;0;0;0;0;0;0",
         "LOG:2: field 1 (time): 9223372036854775808 does not fit in 64 bits"},
        {"a time of 80 digits", header + std::string(80, '9') + ";0;0;0;0;0;0;0;0;0;0",
         "LOG:2: field 1 (time): " + std::string(60, '9') + "... (80 characters) does not fit in 64 bits"},
        {"a time of many leading zeros", header + std::string(5000, '0') + "7;0;0;0;0;0;0;0;0;0;0", "ok 1"},
        {"a negative time", header + "-0005;0;0;0;0;0;0;0;0;0;0",
         "LOG:2: field 1 (time): -5 is below 0, the recording's start"},
        {"the lowest time", header + "-9223372036854775808;0;0;0;0;0;0;0;0;0;0",
         "LOG:2: field 1 (time): -9223372036854775808 is below 0, the recording's start"},
        {"a time that goes back", header + "20;0;0;0;0;0;0;0;0;0;0\r\n19;0;0;0;0;0;0;0;0;0;0\r\n",
         "LOG:3: field 1 (time): 19 is below 20, the previous row's time"},
        {"a float past 64 bits", header + "0;0;0;0;0;0;0;0;0;0;" + std::string(400, '9'),
         "LOG:2: field 11 (yaw): " + std::string(60, '9') + "... (400 characters) does not fit in a 64-bit float"},
        {"a bad shape is named before a float past 64 bits",
         header + "0;0;0;-1" + std::string(309, '0') + ";0;0;0;0;0;0;1e400",
         "LOG:2: field 11 (yaw): expected a decimal number, nan or inf, got '1e400'"},
        {"the first of two floats past 64 bits",
         header + "0;0;0;-1" + std::string(309, '0') + ";0;0;0;0;0;0;" + std::string(400, '9'),
         "LOG:2: field 4 (dodgeForward): -1" + std::string(58, '0') +
             "... (311 characters) does not fit in a 64-bit "
             "float"},
        {"a float past 32 bits but not 64", header + "0;0;0;0;0;0;0;0;0;0;1" + std::string(45, '0'), "ok 1"},
        {"a float too small for 64 bits", header + "0;0;0;0;0;0;0;0;0;0;0." + std::string(400, '0') + "1", "ok 1"},
    };
    return cases;
}

#if !defined(_WIN32)
// The random corpus is compared with the viewer, which runs where Python does.

// A damaged copy of a good log: a few bytes replaced, put in or taken out,
// from the characters that make or break a field; in the rows but for one
// copy in eight, so that the header does not take most of the damage.
std::string damaged(std::mt19937_64& random, const std::string& good) {
    static const std::string alphabet = "0123456789-.;;\r\n\n nafix+e\x80\"'";
    std::string text = good;
    const std::size_t from = random() % 8 == 0 ? 0 : header.size();
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = text.size() <= from ? text.size() : from + random() % (text.size() - from);
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 4) {
        case 0: text.insert(at, 1, c); break;
        case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
        case 2:
            if (at < text.size()) text[at] = c;
            break;
        default:
            text.insert(at, std::string(1 + random() % 320, std::isdigit(static_cast<unsigned char>(c)) ? c : '9'));
            break;
        }
    }
    return text;
}

// A good log of a few rows with times that step forward unevenly.
std::string goodLog(std::mt19937_64& random) {
    std::vector<std::pair<ClockTicks, ControllerInput>> rows;
    ClockTicks time = static_cast<ClockTicks>(random() % 1000);
    for (int i = 0, count = 1 + static_cast<int>(random() % 5); i < count; ++i) {
        ControllerInput inputs;
        inputs.throttle = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 1000.0f;
        inputs.flags = static_cast<std::uint32_t>(random() % 8);
        rows.emplace_back(time, inputs);
        time += static_cast<ClockTicks>(random() % 200'000);
    }
    return textOf(rows);
}
#endif

} // namespace

TEST(LogReading, ReadsBackWhatTheWriterWrote) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::pair<ClockTicks, ControllerInput>> written = {
        {0, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0}},
        {83'333, {1.0f, -0.318421f, 0.1f, -1.0f, 0.5f, 1e-7f, -0.0f, ControllerInput::jumpBit}},
        {166'667, {123456.78f, 3.4e38f, -3.4e38f, nan, -inf, 7.0f, 0.007812f, 0xFFFF'FFF8u | 7u}},
        {std::numeric_limits<ClockTicks>::max(), {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, ControllerInput::boostBit}},
    };
    const std::string text = textOf(written);
    const InputLogReading reading = readInputLog(text);
    ASSERT_TRUE(reading.ok()) << inputLogFaultText("written", *reading.fault);
    ASSERT_EQ(reading.rows.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& [time, inputs] = written[i];
        EXPECT_EQ(reading.rows[i].time, time);
        EXPECT_EQ(reading.rows[i].inputs.flags, inputs.flags & recordedFlagBits) << "row " << i;
        // Read and written again, every field's text is the same.
        char again[maxInputLogRowLength], before[maxInputLogRowLength];
        EXPECT_EQ(std::string(again, formatInputLogRow(again, time, reading.rows[i].inputs)),
                  std::string(before, formatInputLogRow(before, time, inputs)));
    }
    EXPECT_EQ(reading.rows[1].inputs.steer, -0.318421f);
    EXPECT_TRUE(std::signbit(reading.rows[1].inputs.dodgeStrafe));
}

TEST(LogReading, NamesTheFirstFaultAsTheViewerDoes) {
    for (const auto& c : damageCases()) {
        EXPECT_EQ(verdict(readInputLog(c.text)), c.expected) << c.name;
    }
    EXPECT_EQ(readInputLog(header + "0;0;0;0;0;0;0;0;0;0;0\r\nx").rows.size(), 0u) << "no rows with a fault";
}

TEST(LogReading, FilesThatCannotBeRead) {
    TempFolder folder;
    EXPECT_EQ(inputLogFaultText("F", *readInputLogFile(folder.path()).fault), "F: is a folder, not a log file");
    EXPECT_EQ(inputLogFaultText("F", *readInputLogFile(folder.path() / "missing.csv").fault),
              "F: cannot read: No such file or directory");
    std::ofstream(folder.path() / "log.csv", std::ios::binary) << header << row << "\r\n";
    EXPECT_EQ(verdict(readInputLogFile(folder.path() / "log.csv")), "ok 1");
#if !defined(_WIN32)
    // A file that never ends is turned away by its first line.
    std::string nuls;
    for (int i = 0; i < 60; ++i) nuls += "\\x00";
    EXPECT_EQ(inputLogFaultText("F", *readInputLogFile("/dev/zero").fault),
              "F:1: not a Kinetrace log: header is '" + nuls + "...', expected '" + std::string(inputLogHeader) + "'");
#endif
}

#if !defined(_WIN32)
// The table above and a seeded corpus of damaged logs, read by both readers:
// the same verdict, word for word, on every file.
TEST(LogReading, SameVerdictAsTheViewer) {
    TempFolder folder;
    std::vector<std::string> texts;
    for (const auto& c : damageCases()) texts.push_back(c.text);
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 400; ++i) {
        const std::string good = goodLog(random);
        texts.push_back(i % 8 == 0 ? good : damaged(random, good));
    }
    std::vector<std::string> ours;
    std::string list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto file = folder.path() / (std::to_string(i) + ".csv");
        std::ofstream(file, std::ios::binary) << texts[i];
        list += " " + file.string();
        const InputLogReading reading = readInputLog(texts[i]);
        ours.push_back(reading.fault ? inputLogFaultText(file.string(), *reading.fault)
                                     : "ok " + std::to_string(reading.rows.size()) + " " +
                                           (reading.rows.empty() ? "-" : std::to_string(reading.rows.back().time)));
    }
    const std::string script = "import sys\n"
                               "sys.path.insert(0, sys.argv[1])\n"
                               "from kinetrace_view.log import LogError, open_log\n"
                               "for name in sys.argv[2:]:\n"
                               "    try:\n"
                               "        r = open_log(name)\n"
                               "        print('ok', len(r), int(r.times[-1]) if len(r) else '-')\n"
                               "    except LogError as err:\n"
                               "        where = name if err.line is None else f'{name}:{err.line}'\n"
                               "        print(f'{where}: {err.message}')\n";
    std::ofstream(folder.path() / "read.py") << script;
    const std::string command =
        "/usr/bin/python3 " + (folder.path() / "read.py").string() + " " KINETRACE_TOOLS_DIR + list;
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::istringstream lines(output);
    std::string theirs;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, theirs)) << "the viewer stopped before file " << i;
        EXPECT_EQ(ours[i], theirs) << "file " << i;
    }
}
#endif

TEST(LogReading, GapsAreStepsOverThreeMedians) {
    struct Case {
        std::vector<ClockTicks> times;
        std::vector<bool> gaps;
        std::optional<double> median;
    };
    constexpr ClockTicks big = std::numeric_limits<ClockTicks>::max();
    const Case cases[] = {
        {{}, {}, std::nullopt},
        {{5}, {}, std::nullopt},
        {{0, 10}, {false}, 10.0},
        {{0, 1, 1000}, {false, false}, 500.0}, // three rows can show no gap
        {{0, 10, 20, 51}, {false, false, true}, 10.0},
        {{0, 10, 20, 50}, {false, false, false}, 10.0}, // exactly three medians is no gap
        {{0, 10, 20, 30, 61, 71}, {false, false, false, true, false}, 10.0},
        {{0, 1, 3, 10, 12}, {false, false, true, false}, 2.0}, // even count: between the middle two
        {{7, 7, 7, 7, 9}, {false, false, false, false}, 0.0}, // a median of 0 shows no gap
        {{0, 1, 2, big}, {false, false, true}, 1.0}, // no overflow
    };
    for (const auto& c : cases) {
        std::vector<InputLogRow> rows;
        for (ClockTicks time : c.times) rows.push_back({time, {}});
        EXPECT_EQ(inputLogGaps(rows), c.gaps) << ::testing::PrintToString(c.times);
        EXPECT_EQ(medianInputLogStep(rows), c.median) << ::testing::PrintToString(c.times);
    }
}
