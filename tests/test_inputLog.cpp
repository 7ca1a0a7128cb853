// The input log's text: rows against C's printf as the oracle, and the file
// writer's bytes and failures on real files.
#include "TestHost.h"

#include "inputLog.h"
#include "logFile.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#if !defined(_WIN32)
#  include <csignal>
#  include <sys/resource.h>
#endif

using testhost::readFile;
using testhost::TempFolder;

namespace {

std::string printfText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

std::string ourText(float value) {
    char text[64];
    return std::string(text, formatInputFloat(text, value));
}

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace

TEST(InputLogFloat, MatchesPrintfOnTheCasesThatMatter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {1.0f, "1.000000"},        {-1.0f, "-1.000000"},     {0.25f, "0.250000"},
        {0.1f, "0.100000"},        {-0.318421f, "-0.318421"}, {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},      {-1e-9f, "-0.000000"},    {-4e-7f, "-0.000000"},
        {nan, "nan"},              {-nan, "-nan"},           {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ourText(c.value), c.expected);
        // Not every C library prints a NaN's sign ("-nan" on glibc, "nan" on
        // Windows); the log spells it the same everywhere.
        if (!std::isnan(c.value)) {
            EXPECT_EQ(ourText(c.value), printfText(c.value)) << c.expected;
        }
    }
    // Edges of the exact fast path and of the float range.
    const float edges[] = {5e-7f, 4.9999997e-7f, 5.0000004e-7f, 0.9999995f, 0.0000015f,
                           16777215.0f, 16777216.0f, -16777217.0f, 1e20f, FLT_MAX, -FLT_MAX,
                           FLT_MIN, -FLT_MIN, std::numeric_limits<float>::denorm_min(), 1234.5678f,
                           8388607.5f, 0.0000025f, 0.0000035f};
    for (float value : edges) EXPECT_EQ(ourText(value), printfText(value)) << value;
}

TEST(InputLogFloat, MatchesPrintfOnRandomFloatsOverTheWholeRange) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_real_distribution<float> stick(-1.0f, 1.0f);
    int mismatches = 0;
    for (int i = 0; i < 300'000 && mismatches < 10; ++i) {
        for (float value : {fromBits(anyBits(random)), stick(random)}) {
            if (std::isnan(value)) continue; // NaN payloads print alike; covered above
            if (ourText(value) != printfText(value)) {
                ++mismatches;
                ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint32_t>(value) << ": ours "
                              << ourText(value) << ", printf " << printfText(value);
            }
        }
    }
}

TEST(InputLogRow, ColumnsInTheHeadersOrder) {
    ControllerInput inputs;
    inputs.throttle = 1.0f;
    inputs.steer = -0.318421f;
    inputs.flags = ControllerInput::jumpBit;
    char row[maxInputLogRowLength];
    EXPECT_EQ(std::string(row, formatInputLogRow(row, 12'500'000, inputs)),
              "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;-0.318421;1.000000;0.000000\n");

    // Every column distinct, flag bits above 2 set: they never reach the text.
    inputs = {0.5f, 0.25f, -0.5f, 0.75f, -0.25f, 0.125f, -0.125f,
              0xFFFFFFF8u | ControllerInput::handbrakeBit | ControllerInput::boostBit};
    EXPECT_EQ(std::string(row, formatInputLogRow(row, -5000, inputs)),
              "-5000;0;1;0.125000;-0.125000;1;-0.500000;-0.250000;0.250000;0.500000;0.750000\n");
    EXPECT_EQ(inputLogHeader.size() + 2, 82u); // on disk, with its CR LF
}

TEST(InputLogRow, TheLongestRowFits) {
    ControllerInput inputs{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, 7};
    std::string recording;
    appendInputLogRow(recording, std::numeric_limits<ClockTicks>::min(), inputs);
    EXPECT_EQ(recording.size(), maxInputLogRowLength);
    EXPECT_EQ(recording.substr(0, 21), "-9223372036854775808;");
}

TEST(InputLogCompare, RecordedFieldsOnly) {
    const ControllerInput rest{};
    auto with = [](auto change) {
        ControllerInput inputs{};
        change(inputs);
        return inputs;
    };
    struct Case {
        const char* what;
        ControllerInput sample;
        bool same;
    };
    const Case cases[] = {
        {"identical", rest, true},
        {"negative zero steer", with([](auto& i) { i.steer = -0.0f; }), true},
        {"flag bit 3 and up", with([](auto& i) { i.flags = 0xFFFFFFF8u; }), true},
        {"smallest step", with([](auto& i) { i.yaw = std::nextafter(0.0f, 1.0f); }), false},
        {"NaN", with([](auto& i) { i.roll = std::numeric_limits<float>::quiet_NaN(); }), false},
        {"handbrake", with([](auto& i) { i.flags = ControllerInput::handbrakeBit; }), false},
        {"boost", with([](auto& i) { i.flags = ControllerInput::boostBit; }), false},
        {"dodge strafe", with([](auto& i) { i.dodgeStrafe = 1.0f; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameRecordedInputs(c.sample, rest), c.same) << c.what;
    ControllerInput nan = with([](auto& i) { i.pitch = std::numeric_limits<float>::quiet_NaN(); });
    EXPECT_FALSE(sameRecordedInputs(nan, nan)); // a NaN never equals even itself
}

TEST(InputLogFile, NameIsTheClockValue) {
    EXPECT_EQ(inputLogFileName(17'657'856'000'123'456), "17657856000123456.csv");
    EXPECT_EQ(inputLogFileName(-42), "-42.csv");
}

TEST(InputLogFile, EveryLineEndBecomesCrLfAcrossChunkBoundaries) {
    TempFolder folder;
    // Lines of many lengths, from empty to longer than a row, so that line
    // ends fall on and around every position of the writer's blocks and of
    // its chunks (half a MiB), with several chunks in all.
    std::string text;
    std::mt19937 random(7);
    while (text.size() < 1'800'000) {
        text.append(random() % 300, 'x');
        text += '\n';
    }
    text += "last line without an end";
    std::string shortLines;
    for (int i = 0; i < 200'000; ++i) shortLines += std::string(i % 5, 'y') + '\n';
    for (const std::string& recording : {std::string(), std::string("\n\n"), text, shortLines}) {
        auto path = folder.path() / "log.csv";
        ASSERT_EQ(writeInputLogFile(path, recording), "");
        EXPECT_EQ(readFile(path), crlf(recording));
    }
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(InputLogFile, AnExistingFileIsReplacedAndAMissingFolderMadeAgain) {
    TempFolder folder;
    auto path = folder.path() / "inputLogs" / "1.csv";
    ASSERT_EQ(writeInputLogFile(path, "first\nsecond\n"), ""); // folder missing: made again
    ASSERT_EQ(writeInputLogFile(path, "new\n"), "");
    EXPECT_EQ(readFile(path), "new\r\n");
}

TEST(InputLogFile, FailuresGiveTheReasonAndLeaveNothingBehind) {
    TempFolder folder;
    // The folder replaced by a file.
    std::ofstream(folder.path() / "inputLogs") << "x";
    std::string reason = writeInputLogFile(folder.path() / "inputLogs" / "1.csv", "a\n");
    EXPECT_FALSE(reason.empty());

    // A folder already has the file's name: the rename fails, the temporary goes.
    std::filesystem::create_directories(folder.path() / "logs" / "2.csv" / "inside");
    reason = writeInputLogFile(folder.path() / "logs" / "2.csv", "a\n");
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "logs" / "2.csv.part"));
}

TEST(InputLogFile, ATakenTemporaryNameFailsTheSaveAndIsLeftAlone) {
    enum class Kind { file, linkToFile, danglingLink, linkToFolder };
    struct Case {
        const char* name;
        Kind kind;
    };
    std::vector<Case> cases = {{"a file", Kind::file}};
#if !defined(_WIN32)
    // Making links on Windows takes a privilege a test cannot count on.
    cases.insert(cases.end(), {{"a link to a file", Kind::linkToFile},
                               {"a dangling link", Kind::danglingLink},
                               {"a link to a folder", Kind::linkToFolder}});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto logs = folder.path() / "inputLogs";
        std::filesystem::create_directory(logs);
        auto path = logs / "1.csv";
        auto temporary = logs / "1.csv.part";
        auto target = folder.path() / "target";
        switch (c.kind) {
        case Kind::file: std::ofstream(temporary) << "left by a crash"; break;
        case Kind::linkToFile:
            std::ofstream(target) << "precious";
            std::filesystem::create_symlink(target, temporary);
            break;
        case Kind::danglingLink: std::filesystem::create_symlink(target, temporary); break;
        case Kind::linkToFolder:
            std::filesystem::create_directory(target);
            std::filesystem::create_directory_symlink(target, temporary);
            break;
        }

        EXPECT_EQ(writeInputLogFile(path, "a\nb\n"), "the temporary file " + temporary.string() + " already exists");
        EXPECT_FALSE(std::filesystem::exists(path));
        // Whatever held the name holds it still, and nothing was written through it.
        auto status = std::filesystem::symlink_status(temporary);
        switch (c.kind) {
        case Kind::file:
            EXPECT_EQ(readFile(temporary), "left by a crash");
            break;
        case Kind::linkToFile:
            EXPECT_TRUE(std::filesystem::is_symlink(status));
            EXPECT_EQ(readFile(target), "precious");
            break;
        case Kind::danglingLink:
            EXPECT_TRUE(std::filesystem::is_symlink(status));
            EXPECT_FALSE(std::filesystem::exists(target));
            break;
        case Kind::linkToFolder:
            EXPECT_TRUE(std::filesystem::is_symlink(status));
            EXPECT_TRUE(std::filesystem::is_empty(target));
            break;
        }
    }
}

#if !defined(_WIN32)
TEST(InputLogFile, TheFileSizeLimitFailsTheSaveWithTheSystemsReason) {
    // As a host that ignores SIGXFSZ sees it: the write fails with EFBIG.
    TempFolder folder;
    auto path = folder.path() / "1.csv";
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string recording;
    while (recording.size() < 100'000) recording += "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;0.0;1.0;0.0\n";
    std::string reason = writeInputLogFile(path, recording);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(reason, "File too large");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "neither the file nor its temporary is left";
}
#endif
