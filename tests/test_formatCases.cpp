// The shared table of format cases (tests/format-cases/, docs/format.md):
// every fixture read, placed and asked for its row in force here as the
// Python tools and the page do, and every end-time name. The figures are
// the viewers' and are not checked here.
#include "logName.h"
#include "logReading.h"
#include "logTimeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

// Folder of paired fixtures, each NAME.csv beside a NAME.json of what reading and placing it must
// give, fixed at build time.
const std::filesystem::path casesFolder = KINETRACE_FORMAT_CASES_DIR;

// nlohmann's parse throws on malformed JSON, so a broken case file stops the test with an
// exception rather than a failed expectation.
json readJson(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return json::parse(in);
}

// Keeps names whose tail equals `ending`, so "a.csv" matches ".csv" and "csv" does not; sorting
// gives the cases a fixed order.
std::vector<std::filesystem::path> filesEndingIn(const std::string& ending) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(casesFolder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Exact, whatever the width: a placed time and the table's integer compared
// as decimal text.
std::string decimal(PlacedTicks value) {
    // Without this the loop below would not run and would return an empty string.
    if (value == 0) return "0";
    const bool negative = value < 0;
    std::string digits;
    // Each remainder takes the sign of `value`, so digits are negated one at a time and the lowest
    // value is never negated whole; -12 gives digits 2 then 1, so "-12".
    for (; value != 0; value /= 10) {
        const auto digit = static_cast<int>(value % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
    }
    return negative ? "-" + digits : digits;
}

std::vector<std::size_t> indicesOf(const std::vector<bool>& flags) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) indices.push_back(i);
    }
    return indices;
}

// Spelled as the case files spell it: a row number, or one of the words.
json rowInForceJson(const RowInForce& force) {
    switch (force.kind) {
    case RowInForce::Kind::row: return force.row;
    case RowInForce::Kind::none: return "none";
    case RowInForce::Kind::before: return "before";
    case RowInForce::Kind::after: return "after";
    }
    // Reached only for a kind outside the four named.
    return nullptr;
}

// An exact integer of the table: a JSON number, or beyond 53 bits a string
// of its decimal digits, as decimal text.
std::string integerText(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Reads an optional minus and then digits: "-42" builds 4, then 42, and returns -42.
PlacedTicks integerOf(const json& value) {
    const std::string text = integerText(value);
    const bool negative = !text.empty() && text.front() == '-';
    PlacedTicks magnitude = 0;
    for (char c : std::string_view(text).substr(negative ? 1 : 0)) magnitude = magnitude * 10 + (c - '0');
    return negative ? -magnitude : magnitude;
}

} // namespace

// A case file states only what it checks; each key it lacks is skipped.
TEST(FormatCases, EveryFixtureGivesWhatItsCaseSays) {
    std::size_t checked = 0;
    // Every fixture NAME.csv with its NAME.json.
    for (const auto& fixture : filesEndingIn(".csv")) {
        const auto caseFile = std::filesystem::path(fixture).replace_extension(".json");
        const std::string name = caseFile.stem().string();
        SCOPED_TRACE(name);
        const json expected = readJson(caseFile);
        const InputLogReading reading = readInputLogFile(fixture);

        if (expected.contains("error")) {
            // The fault is named by bare file name, so the text does not depend on where the
            // folder is; no fault is compared as null.
            const json error =
                reading.fault ? json(inputLogFaultText(fixture.filename().string(), *reading.fault)) : json(nullptr);
            EXPECT_EQ(error, expected["error"]);
        }
        if (expected.contains("rows")) {
            EXPECT_EQ(reading.rows.size(), expected["rows"].get<std::size_t>());
        }

        // Placement runs even after a fault, on whichever rows were read before it.
        const InputLogTimeline timeline = placeInputLog(reading.rows);
        if (expected.contains("placed")) {
            std::vector<std::string> placed, wanted;
            // Both sides are compared as decimal text, so times stored as strings beyond 53 bits
            // still compare exactly.
            for (PlacedTicks p : timeline.placed) placed.push_back(decimal(p));
            for (const json& p : expected["placed"]) wanted.push_back(integerText(p));
            EXPECT_EQ(placed, wanted);
        }
        if (expected.contains("twiceMedian")) {
            const json& wanted = expected["twiceMedian"];
            // No median prints as "null", which is also what integerText gives for a JSON null.
            EXPECT_EQ(timeline.twiceMedian ? decimal(*timeline.twiceMedian) : "null", integerText(wanted));
        }
        if (expected.contains("gaps")) {
            // The case lists gaps as indices of the rows followed by a gap, not as flags.
            EXPECT_EQ(indicesOf(timeline.gapAfter), expected["gaps"].get<std::vector<std::size_t>>());
        }
        if (expected.contains("clockBack")) {
            EXPECT_EQ(indicesOf(timeline.backAfter), expected["clockBack"].get<std::vector<std::size_t>>());
        }
        if (expected.contains("at")) {
            for (const json& moment : expected["at"]) {
                // Each entry pairs a moment with the row in force then; the moment is added to the
                // failure message.
                EXPECT_EQ(rowInForceJson(timeline.rowAt(integerOf(moment[0]))), moment[1]) << "at " << moment[0];
            }
        }
        ++checked;
    }
    // An empty or wrong folder would otherwise pass with nothing checked.
    EXPECT_GT(checked, 0u) << "no cases in " << casesFolder;
}

TEST(FormatCases, EndTimesFromNames) {
    // Pairs of a file name and its end time, or null where the name gives none.
    const json names = readJson(casesFolder / "names.json");
    EXPECT_FALSE(names.empty());
    for (const json& entry : names) {
        const std::string name = entry[0].get<std::string>();
        const auto ended = inputLogEndTime(name);
        EXPECT_EQ(ended ? json(*ended) : json(nullptr), entry[1]) << name;
    }
}
