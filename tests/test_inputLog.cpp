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

} // namespace

TEST(InputLogFloat, MatchesPrintfOnTheCasesThatMatter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {1.0f, "1.000000"},
        {-1.0f, "-1.000000"},
        {0.25f, "0.250000"},
        {0.1f, "0.100000"},
        {-0.318421f, "-0.318421"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {-1e-9f, "-0.000000"},
        {-4e-7f, "-0.000000"},
        {nan, "nan"},
        {-nan, "-nan"},
        {inf, "inf"},
        {-inf, "-inf"},
        // Exactly half a millionth over: ties go to the even digit, as in printf.
        {0.0078125f, "0.007812"},
        {0.0234375f, "0.023438"},
        {-0.0078125f, "-0.007812"},
        {1.0078125f, "1.007812"},
        {12345.0078125f, "12345.007812"},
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
    const float edges[] = {5e-7f,         4.9999997e-7f,
                           5.0000004e-7f, 0.9999995f,
                           0.0000015f,    16777215.0f,
                           16777216.0f,   -16777217.0f,
                           1e20f,         FLT_MAX,
                           -FLT_MAX,      FLT_MIN,
                           -FLT_MIN,      std::numeric_limits<float>::denorm_min(),
                           1234.5678f,    8388607.5f,
                           0.0000025f,    0.0000035f};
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
              "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;-0.318421;1.000000;0.000000\r\n");

    // Every column distinct, flag bits above 2 set: they never reach the text.
    inputs = {0.5f,   0.25f,  -0.5f,   0.75f,
              -0.25f, 0.125f, -0.125f, 0xFFFFFFF8u | ControllerInput::handbrakeBit | ControllerInput::boostBit};
    EXPECT_EQ(std::string(row, formatInputLogRow(row, -5000, inputs)),
              "-5000;0;1;0.125000;-0.125000;1;-0.500000;-0.250000;0.250000;0.500000;0.750000\r\n");
    EXPECT_EQ(inputLogHeader.size() + inputLogLineEnd.size(), 82u); // with its CR LF
}

TEST(InputLogRow, TheLongestRowFits) {
    ControllerInput inputs{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, 7};
    char row[maxInputLogRowLength];
    std::string text(row, formatInputLogRow(row, std::numeric_limits<ClockTicks>::min(), inputs));
    EXPECT_EQ(text.size(), maxInputLogRowLength);
    EXPECT_EQ(text.substr(0, 21), "-9223372036854775808;");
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

TEST(InputLogFile, PiecesAreWrittenAsTheyAreAsOneText) {
    TempFolder folder;
    // The recording text is the file's bytes already: nothing is converted,
    // not a lone LF, not a lone CR, not a NUL.
    std::string text;
    std::mt19937 random(7);
    while (text.size() < 2'500'000) {
        text.append(random() % 300, static_cast<char>('a' + random() % 26));
        const std::string_view ends[] = {"\r\n", "\n", "\r", std::string_view("\0", 1)};
        text += ends[random() % 4];
    }
    // Where the text is cut: whole, into single bytes, with empty pieces
    // between, between CR and LF, and into pieces of a recording's blocks.
    struct Split {
        const char* what;
        std::vector<std::size_t> lengths; // cycled through until the text is used up
    };
    const Split splits[] = {
        {"whole", {text.size()}},
        {"single bytes", {1}},
        {"empty pieces between", {0, 5, 0, 0, 127}},
        {"uneven", {1000, 3, 70'001}},
        {"blocks", {RecordingText::blockSize}},
    };
    for (const Split& split : splits) {
        std::vector<std::string_view> pieces;
        std::size_t at = 0;
        // Single bytes only for the first 300,000: a write per byte is slow.
        const std::size_t end = split.lengths[0] == 1 ? 300'000 : text.size();
        for (std::size_t i = 0; at < end; ++i) {
            std::size_t length = std::min(split.lengths[i % split.lengths.size()], end - at);
            pieces.emplace_back(text.data() + at, length);
            at += length;
        }
        auto path = folder.path() / "pieces.csv";
        ASSERT_EQ(writeInputLogFile(path, pieces), "") << split.what;
        EXPECT_EQ(readFile(path), text.substr(0, end)) << split.what;
    }
    for (const std::string& recording : {std::string(), std::string("\r\n\r\n")}) {
        ASSERT_EQ(writeInputLogFile(folder.path() / "small.csv", recording), "");
        EXPECT_EQ(readFile(folder.path() / "small.csv"), recording);
    }
    ASSERT_EQ(writeInputLogFile(folder.path() / "none.csv", std::span<const std::string_view>()), "");
    EXPECT_EQ(readFile(folder.path() / "none.csv"), "");
    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3);
}

TEST(InputLogFile, AnExistingFileIsReplacedAndAMissingFolderMadeAgain) {
    TempFolder folder;
    auto path = folder.path() / "inputLogs" / "1.csv";
    ASSERT_EQ(writeInputLogFile(path, "first\r\nsecond\r\n"), ""); // folder missing: made again
    ASSERT_EQ(writeInputLogFile(path, "new\r\n"), "");
    EXPECT_EQ(readFile(path), "new\r\n");
}

TEST(InputLogFile, FailuresGiveTheReasonAndLeaveNothingBehind) {
    TempFolder folder;
    // The folder replaced by a file.
    std::ofstream(folder.path() / "inputLogs") << "x";
    std::string reason = writeInputLogFile(folder.path() / "inputLogs" / "1.csv", "a\r\n");
    EXPECT_FALSE(reason.empty());

    // A folder already has the file's name: the rename fails, the temporary goes.
    std::filesystem::create_directories(folder.path() / "logs" / "2.csv" / "inside");
    reason = writeInputLogFile(folder.path() / "logs" / "2.csv", "a\r\n");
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

        EXPECT_EQ(writeInputLogFile(path, "a\r\nb\r\n"),
                  "the temporary file " + temporary.string() + " already exists");
        EXPECT_FALSE(std::filesystem::exists(path));
        // Whatever held the name holds it still, and nothing was written through it.
        auto status = std::filesystem::symlink_status(temporary);
        switch (c.kind) {
        case Kind::file: EXPECT_EQ(readFile(temporary), "left by a crash"); break;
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
    while (recording.size() < 100'000)
        recording += "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;0.0;1.0;0.0\r\n";
    std::string reason = writeInputLogFile(path, recording);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(reason, "File too large");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "neither the file nor its temporary is left";
}
#endif

namespace {

std::string joined(const RecordingText& text) {
    std::string whole;
    for (std::string_view piece : text.pieces()) whole += piece;
    return whole;
}

} // namespace

TEST(RecordingText, BeginsWithTheHeaderLine) {
    RecordingText text;
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(text.pieces().empty());
    text.begin();
    EXPECT_EQ(joined(text), std::string(inputLogHeader) + "\r\n");
    text.appendRow(7, ControllerInput{});
    text.begin(); // a new recording's text replaces the old
    EXPECT_EQ(joined(text), std::string(inputLogHeader) + "\r\n");
}

TEST(RecordingText, RowsRunAcrossBlocksUnchanged) {
    RecordingText text;
    text.begin();
    std::string expected = std::string(inputLogHeader) + "\r\n";
    std::mt19937 random(11);
    std::uniform_real_distribution<float> stick(-1.0f, 1.0f);
    // Enough rows for three blocks, some of them the longest row there is,
    // so that rows of every length meet the ends of blocks.
    ClockTicks elapsed = 0;
    while (expected.size() < 2 * RecordingText::blockSize + 200'000) {
        ControllerInput inputs{stick(random), stick(random), stick(random), stick(random),
                               stick(random), stick(random), stick(random), static_cast<std::uint32_t>(random())};
        if (random() % 50 == 0) inputs.pitch = -FLT_MAX;
        elapsed += static_cast<ClockTicks>(random() % 100'000);
        text.appendRow(elapsed, inputs);
        char row[maxInputLogRowLength];
        expected.append(row, formatInputLogRow(row, elapsed, inputs));
    }
    EXPECT_EQ(text.size(), expected.size());
    std::vector<std::string_view> pieces = text.pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), RecordingText::blockSize);
    EXPECT_EQ(pieces[1].size(), RecordingText::blockSize);
    EXPECT_EQ(joined(text), expected);
    EXPECT_LE(text.reservedBytes(), text.size() + RecordingText::blockSize);

    TempFolder folder;
    ASSERT_EQ(writeInputLogFile(folder.path() / "rows.csv", pieces), "");
    EXPECT_EQ(readFile(folder.path() / "rows.csv"), expected);
}

namespace {

// Idle ticks' calls that give back one spare block: a piece of at most
// givenBackPerTick bytes each, of a block's whole pages.
constexpr std::size_t piecesPerBlock =
    (RecordingText::blockSize + RecordingText::givenBackPerTick - 1) / RecordingText::givenBackPerTick;

// Calls of giveBackPiece until it has nothing left to give back; checks that
// none gives back more than one block.
std::size_t giveBackAll(RecordingText& text) {
    std::size_t calls = 0;
    for (std::size_t before = text.reservedBytes(); text.giveBackPiece(); before = text.reservedBytes()) {
        ++calls;
        EXPECT_LE(before - text.reservedBytes(), RecordingText::blockSize);
    }
    return calls;
}

// Text that is not zero anywhere, so that a page handed back and not
// written again would show as zeros.
std::string patterned(std::size_t size, char first) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
}

} // namespace

TEST(RecordingText, ClearedBlocksServeAgainAndGoBackInPieces) {
    RecordingText text;
    EXPECT_FALSE(text.giveBackPiece()); // nothing was ever held
    text.begin();
    std::string filler(1000, 'x');
    while (text.size() < 5 * RecordingText::blockSize) text.append(filler);
    EXPECT_EQ(text.reservedBytes(), 6 * RecordingText::blockSize); // the header ran over into a sixth
    EXPECT_FALSE(text.giveBackPiece()); // all of them hold text

    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(text.pieces().empty());
    // A new text before they went back uses them again.
    text.begin();
    text.append(std::string(RecordingText::blockSize, 'y'));
    EXPECT_EQ(text.reservedBytes(), 6 * RecordingText::blockSize);
    // The two that hold the text stay, and the one it enters next.
    EXPECT_EQ(giveBackAll(text), 3 * piecesPerBlock);
    EXPECT_EQ(text.reservedBytes(), 3 * RecordingText::blockSize);
    EXPECT_EQ(joined(text), std::string(inputLogHeader) + "\r\n" + std::string(RecordingText::blockSize, 'y'));

    text.clear();
    EXPECT_EQ(giveBackAll(text), 2 * piecesPerBlock);
    EXPECT_EQ(text.reservedBytes(), RecordingText::blockSize); // one is kept
    text.begin();
    text.append("a\r\n");
    EXPECT_EQ(joined(text), std::string(inputLogHeader) + "\r\na\r\n");
    EXPECT_EQ(text.reservedBytes(), RecordingText::blockSize);
}

TEST(RecordingText, TheNextBlockIsReadyBeforeTheTextEntersIt) {
    RecordingText text;
    // Idle: the first block, a page per tick.
    std::size_t calls = 0;
    while (!text.nextBlockReady() && calls < 1000) {
        text.prepareAhead();
        ++calls;
    }
    const std::size_t pagesPerCall = RecordingText::touchesPerTick;
    EXPECT_GE(calls, RecordingText::blockSize / RecordingText::touchStride / pagesPerCall);
    EXPECT_LE(calls, RecordingText::blockSize / RecordingText::touchStride / pagesPerCall + 2);
    EXPECT_EQ(text.reservedBytes(), RecordingText::blockSize);

    text.begin(); // in the block prepared
    EXPECT_EQ(text.reservedBytes(), RecordingText::blockSize);
    std::string expected = std::string(inputLogHeader) + "\r\n";
    auto add = [&](std::size_t size) {
        std::string more = patterned(size, 'a');
        text.append(more);
        expected += more;
    };
    // Not while the last block is under half full: the memory held stays
    // within the text and a block and a half.
    add(RecordingText::blockSize / 2 - expected.size() - 1);
    for (int i = 0; i < 100; ++i) text.prepareAhead();
    EXPECT_FALSE(text.nextBlockReady());
    EXPECT_EQ(text.reservedBytes(), RecordingText::blockSize);

    add(2);
    text.prepareAhead();
    EXPECT_EQ(text.reservedBytes(), 2 * RecordingText::blockSize);
    EXPECT_FALSE(text.nextBlockReady()); // a page per tick
    for (std::size_t i = 1; i < calls; ++i) text.prepareAhead();
    EXPECT_TRUE(text.nextBlockReady());

    // Into the next block without another allocation.
    add(RecordingText::blockSize / 2 + 1000);
    EXPECT_EQ(text.reservedBytes(), 2 * RecordingText::blockSize);
    EXPECT_FALSE(text.nextBlockReady()); // the one after it: not yet half full
    EXPECT_EQ(joined(text), expected);
}

TEST(RecordingText, BlocksHalfGivenBackServeTheNextRecordingWhole) {
    RecordingText text;
    text.begin();
    text.append(patterned(4 * RecordingText::blockSize, 'A'));
    text.clear();
    // Giving back stopped twice by a new recording: halfway through the last
    // block, then (a recording later) one piece short of its end.
    for (std::size_t i = 0; i < piecesPerBlock / 2; ++i) EXPECT_TRUE(text.giveBackPiece());
    text.begin();
    text.clear();
    for (std::size_t i = 0; i + 1 < piecesPerBlock; ++i) EXPECT_TRUE(text.giveBackPiece());
    EXPECT_EQ(text.reservedBytes(), 5 * RecordingText::blockSize);

    // A recording over all of them, with the plugin's calls between rows.
    text.begin();
    std::string expected = std::string(inputLogHeader) + "\r\n";
    while (expected.size() < 5 * RecordingText::blockSize + 1000) {
        std::string row = patterned(97, static_cast<char>('a' + expected.size() % 7));
        text.append(row);
        expected += row;
        text.prepareAhead();
    }
    EXPECT_EQ(joined(text), expected);
    EXPECT_LE(text.reservedBytes(), 7 * RecordingText::blockSize);
}
