// Reading an input log back: the rows of what the writer wrote, the exact
// message for each kind of damage, the same verdict and words as
// kinetrace-view's reader on a table of damaged logs and a seeded random
// corpus, and placement at the extremes of 64-bit times. (The shared table of
// cases, tests/format-cases/, is read by test_formatCases.)
#include "TestHost.h"

#include "inputLog.h"
#include "logReading.h"
#include "logTimeline.h"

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
// The longest row the writer can write: the lowest time, every flag, every
// float at a float's lowest value.
const std::string longestRow = [] {
    ControllerInput inputs;
    for (const auto& axis : inputAxes) inputs.*axis.member = -std::numeric_limits<float>::max();
    inputs.flags = recordedFlagBits;
    char text[maxInputLogRowLength];
    std::string line(text, formatInputLogRow(text, std::numeric_limits<ClockTicks>::min(), inputs));
    return line.substr(0, line.size() - inputLogLineEnd.size());
}();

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
        {"a time of many leading zeros", header + std::string(300, '0') + "7;0;0;0;0;0;0;0;0;0;0", "ok 1"},
        {"a negative time", header + "-0005;0;0;0;0;0;0;0;0;0;0", "ok 1"},
        {"the lowest time", header + "-9223372036854775808;0;0;0;0;0;0;0;0;0;0", "ok 1"},
        {"a time that goes back", header + "20;0;0;0;0;0;0;0;0;0;0\r\n19;0;0;0;0;0;0;0;0;0;0\r\n", "ok 2"},
        {"the longest row", header + longestRow + "\r\n", "ok 1"},
        {"a line a byte longer", header + row + "\r\n0" + longestRow + "\r\n" + row,
         "LOG:3: line longer than any row can be (more than 362 bytes)"},
        {"a line too long, ending in CR alone", header + longestRow + "0\r",
         "LOG:2: line longer than any row can be (more than 362 bytes)"},
        {"a long line is named before its fields", header + std::string(5000, '0') + "7;x",
         "LOG:2: line longer than any row can be (more than 362 bytes)"},
        {"a float past 64 bits", header + "0;0;0;0;0;0;0;0;0;0;" + std::string(320, '9'),
         "LOG:2: field 11 (yaw): " + std::string(60, '9') + "... (320 characters) does not fit in a 64-bit float"},
        {"a bad shape is named before a float past 64 bits",
         header + "0;0;0;-1" + std::string(309, '0') + ";0;0;0;0;0;0;1e400",
         "LOG:2: field 11 (yaw): expected a decimal number, nan or inf, got '1e400'"},
        {"a float past 64 bits, not the last field", header + "0;0;0;-1" + std::string(309, '0') + ";0;0;0;0;0;0;1",
         "LOG:2: field 4 (dodgeForward): -1" + std::string(58, '0') +
             "... (311 characters) does not fit in a 64-bit float"},
        {"a float past 32 bits but not 64", header + "0;0;0;0;0;0;0;0;0;0;1" + std::string(45, '0'), "ok 1"},
        {"a float too small for 64 bits", header + "0;0;0;0;0;0;0;0;0;0;0." + std::string(320, '0') + "1", "ok 1"},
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

// A good log of a few rows with times that step unevenly, now and then back
// (a clock set back) and below 0.
std::string goodLog(std::mt19937_64& random) {
    std::vector<std::pair<ClockTicks, ControllerInput>> rows;
    ClockTicks time = static_cast<ClockTicks>(random() % 2000) - 1000;
    for (int i = 0, count = 1 + static_cast<int>(random() % 5); i < count; ++i) {
        ControllerInput inputs;
        inputs.throttle = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 1000.0f;
        inputs.flags = static_cast<std::uint32_t>(random() % 8);
        rows.emplace_back(time, inputs);
        time += static_cast<ClockTicks>(random() % 250'000) - 50'000;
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
    EXPECT_EQ(longestRow.size(), longestInputLogRow);
    const InputLogReading cut = readInputLog(header + row + "\r\n" + row + "\r\nx");
    EXPECT_EQ(cut.rows.size(), 2u) << "the rows before the fault are kept";
    EXPECT_EQ(verdict(cut), "LOG:4: expected 11 fields separated by ';', got 1");
}

// A line longer than any row is turned away once that much of it has come:
// a reader given a line that never ends stops by itself.
TEST(LogReading, ALongLineEndsTheReadingWithoutItsRest) {
    InputLogReader reader;
    EXPECT_TRUE(reader.feed(header + row + "\r\n"));
    EXPECT_TRUE(reader.feed(std::string(longestInputLogRow, '9')));
    EXPECT_TRUE(reader.feed("\r")); // still a line end to come
    EXPECT_FALSE(reader.feed("9"));
    const InputLogReading reading = reader.finish();
    EXPECT_EQ(verdict(reading), "LOG:3: line longer than any row can be (more than 362 bytes)");
    EXPECT_EQ(reading.rows.size(), 1u);
    // The same bytes in any pieces read alike.
    const std::string text = header + row + "\n" + row + "\r\n" + longestRow;
    for (std::size_t piece : {1u, 2u, 7u, 100u}) {
        for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(std::string_view(text).substr(at, piece));
        EXPECT_EQ(verdict(reader.finish()), "ok 3") << "pieces of " << piece;
    }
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
        // Appended piece by piece: GCC 12 at -O2 and above warns (falsely) of
        // overlapping copies in `"literal" + std::string`.
        list += ' ';
        list += file.string();
        const InputLogReading reading = readInputLog(texts[i]);
        std::string said = "ok ";
        said += std::to_string(reading.rows.size());
        said += ' ';
        said += reading.rows.empty() ? "-" : std::to_string(reading.rows.back().time);
        // With a fault, the rows kept before it as well.
        ours.push_back(reading.fault ? inputLogFaultText(file.string(), *reading.fault) + " (" + said + ")" : said);
    }
    const std::string script =
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from kinetrace_view.log import LogError, open_log\n"
        "for name in sys.argv[2:]:\n"
        "    try:\n"
        "        r = open_log(name)\n"
        "        print('ok', len(r), int(r.times[-1]) if len(r) else '-')\n"
        "    except LogError as err:\n"
        "        where = name if err.line is None else f'{name}:{err.line}'\n"
        "        r = err.recording\n"
        "        kept = f'ok {len(r)} {int(r.times[-1])}' if r is not None and len(r) else 'ok 0 -'\n"
        "        print(f'{where}: {err.message} ({kept})')\n";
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

// Times at the ends of 64 bits: placed exactly, however far apart or often
// the clock goes back. (Ordinary cases are in the shared table.)
TEST(LogTimeline, TimesAtTheEndsOf64Bits) {
    constexpr ClockTicks low = std::numeric_limits<ClockTicks>::min();
    constexpr ClockTicks high = std::numeric_limits<ClockTicks>::max();
    std::vector<InputLogRow> rows;
    for (ClockTicks time : {low, high, low, high, low, high}) rows.push_back({time, {}});
    const InputLogTimeline timeline = placeInputLog(rows);
    const PlacedTicks step = PlacedTicks{high} - low; // 2^64 - 1, every forward step
    ASSERT_TRUE(timeline.twiceMedian);
    EXPECT_TRUE(*timeline.twiceMedian == 2 * step);
    // Forward a whole step, back one median step (the same), five times.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(timeline.placed[i] == low + step * i) << i;
    EXPECT_EQ(timeline.backAfter, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(timeline.gapAfter, std::vector<bool>(5, false));
    EXPECT_EQ(timeline.rowAt(timeline.placed[5] + step), RowInForce::at(5));
    EXPECT_EQ(timeline.rowAt(timeline.placed[5] + step + 1).kind, RowInForce::Kind::after);
    EXPECT_EQ(timeline.rowAt(PlacedTicks{low} - 1).kind, RowInForce::Kind::before);
}
