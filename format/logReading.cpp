// logReading.cpp: see logReading.h.
//
// Every check and every message follows docs/format.md and the viewer's
// line-by-line reader (log.py), in the same order, so that both name the
// same first fault; tests/test_logReading.cpp feeds both the same damaged
// logs and compares, and tests/test_formatCases.cpp holds it to the shared
// table of cases. Where the viewer quotes a piece of the file
// it uses Python's repr(), which pythonRepr() below reproduces for the ASCII
// text it is ever given.
#include "logReading.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t quoteLimit = 60;

char hexDigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

// Python's repr() of a str holding only ASCII.
std::string pythonRepr(std::string_view text) {
    const bool single = text.find('\'') != std::string_view::npos;
    const bool twice = text.find('"') != std::string_view::npos;
    const char quote = single && !twice ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hexDigit(byte >> 4);
            out += hexDigit(byte);
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

// A piece of the file in a message: quoted, its first 60 characters at most.
std::string shortened(std::string_view text) {
    if (text.size() <= quoteLimit) return pythonRepr(text);
    return pythonRepr(std::string(text.substr(0, quoteLimit)) + "...");
}

// A number too long to show whole: its first 60 characters and its length.
std::string digitsShown(std::string_view text) {
    if (text.size() <= quoteLimit) return std::string(text);
    return std::string(text.substr(0, quoteLimit)) + "... (" + std::to_string(text.size()) + " characters)";
}

struct Fault {
    InputLogFault fault;
};

[[noreturn]] void fail(std::size_t line, std::string message) { throw Fault{{line, std::move(message)}}; }

void requireAscii(std::string_view line, std::size_t number) {
    auto bad = std::find_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (bad == line.end()) return;
    const auto byte = static_cast<unsigned char>(*bad);
    std::string hex = {hexDigit(byte >> 4), hexDigit(byte)};
    fail(number, "non-ASCII byte 0x" + hex + " at column " + std::to_string(bad - line.begin() + 1));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

enum class Kind { time, flag, number };

// What each column holds, from the tables in inputLog.h: looked up once, not
// for every field of every row.
struct Column {
    Kind kind = Kind::number;
    std::uint32_t bit = 0; // a flag's
    float ControllerInput::*member = nullptr; // a number's
};

constexpr std::array<Column, inputLogColumns.size()> columns = [] {
    std::array<Column, inputLogColumns.size()> table{};
    table[0].kind = Kind::time;
    for (std::size_t i = 1; i < table.size(); ++i) {
        for (const auto& flag : inputFlags) {
            if (flag.column == inputLogColumns[i]) table[i] = {Kind::flag, flag.bit, nullptr};
        }
        for (const auto& axis : inputAxes) {
            if (axis.column == inputLogColumns[i]) table[i] = {Kind::number, 0, axis.member};
        }
    }
    return table;
}();

// The field's shape: -?[0-9]+ for the time, [01] for a flag, and for a number
// -?([0-9]+(\.[0-9]+)?|nan|inf): no "+", no exponent, no "1." nor ".5".
bool hasShape(std::string_view text, Kind kind) {
    if (kind == Kind::flag) return text == "0" || text == "1";
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (kind == Kind::time) return allDigits(text);
    if (text == "nan" || text == "inf") return true;
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return allDigits(text);
    return allDigits(text.substr(0, point)) && allDigits(text.substr(point + 1));
}

const char* expectedShape(Kind kind) {
    switch (kind) {
    case Kind::time: return "a decimal integer";
    case Kind::flag: return "0 or 1";
    case Kind::number: break;
    }
    return "a decimal number, nan or inf";
}

std::string fieldName(std::size_t column) {
    return "field " + std::to_string(column + 1) + " (" + std::string(inputLogColumns[column]) + ")";
}

ClockTicks parseTime(std::string_view text, std::size_t number) {
    const bool negative = text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    std::uint64_t magnitude = 0; // all zeros: 0
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    const bool fits =
        digits.empty() || (digits.size() <= 19 &&
                           std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec == std::errc());
    if (!fits || magnitude > limit) {
        fail(number, fieldName(0) + ": " + digitsShown(text) + " does not fit in 64 bits");
    }
    return negative ? static_cast<ClockTicks>(0 - magnitude) : static_cast<ClockTicks>(magnitude);
}

// A number field, whose shape is checked: as a float for the controls, after
// checking that it fits a 64-bit float, as the viewer requires.
float parseNumber(std::string_view text, std::size_t column, std::size_t number) {
    const bool negative = text.front() == '-';
    const std::string_view magnitude = negative ? text.substr(1) : text;
    float value = 0.0f;
    if (magnitude == "nan") {
        value = std::numeric_limits<float>::quiet_NaN();
    } else if (magnitude == "inf") {
        value = std::numeric_limits<float>::infinity();
    } else {
        const char* begin = magnitude.data();
        const char* end = begin + magnitude.size();
        // Out of range with a whole part other than 0 is too large; with
        // only a fraction, too small, which reads as 0 as it does in Python.
        const std::size_t firstDigit = magnitude.find_first_not_of('0');
        const std::size_t point = std::min(magnitude.find('.'), magnitude.size());
        const bool atLeastOne = firstDigit < point;
        // A 64-bit float's largest value has 309 digits before the point:
        // only a number as long can be too large for one (checking every
        // number took a quarter of the reading).
        double wide = 0.0;
        if (atLeastOne && point - firstDigit >= 309 &&
            std::from_chars(begin, end, wide).ec == std::errc::result_out_of_range) {
            fail(number, fieldName(column) + ": " + digitsShown(text) + " does not fit in a 64-bit float");
        }
        if (std::from_chars(begin, end, value).ec == std::errc::result_out_of_range) {
            value = atLeastOne ? std::numeric_limits<float>::infinity() : 0.0f;
        }
    }
    return negative ? -value : value;
}

InputLogRow parseRow(std::string_view line, std::size_t number) {
    requireAscii(line, number);
    std::array<std::string_view, inputLogColumns.size()> fields;
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t end = line.find(';', start);
        if (count < fields.size()) fields[count] = line.substr(start, end - start);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    ++count;
    if (count != fields.size()) {
        fail(number,
             "expected " + std::to_string(fields.size()) + " fields separated by ';', got " + std::to_string(count));
    }
    for (std::size_t column = 0; column < fields.size(); ++column) {
        const Kind kind = columns[column].kind;
        if (!hasShape(fields[column], kind)) {
            fail(number,
                 fieldName(column) + ": expected " + expectedShape(kind) + ", got " + shortened(fields[column]));
        }
    }

    InputLogRow row;
    row.time = parseTime(fields[0], number);
    for (std::size_t column = 1; column < fields.size(); ++column) {
        const Column& what = columns[column];
        if (what.kind == Kind::flag && fields[column] == "1") row.inputs.flags |= what.bit;
        if (what.kind == Kind::number) row.inputs.*what.member = parseNumber(fields[column], column, number);
    }
    return row;
}

// Only a header's length and a line end (CR LF, and one byte more to tell a
// longer line) are looked at, as the viewer does: its message quotes no more.
constexpr std::size_t headerLimit = inputLogHeader.size() + 3;

// Checks line 1 and takes it off the text; the text must hold at least its
// first headerLimit bytes, or all of it when shorter.
void readHeader(std::string_view& text) {
    if (text.empty()) fail(1, "empty file: expected the header line");
    const std::size_t lineEnd = text.find('\n');
    const std::size_t taken = std::min(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1, headerLimit);
    std::string_view line = text.substr(0, taken);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    requireAscii(line, 1);
    if (line != inputLogHeader) {
        fail(1, "not a Kinetrace log: header is " + shortened(line) + ", expected " + pythonRepr(inputLogHeader));
    }
    text.remove_prefix(taken);
}

} // namespace

std::string inputLogFaultText(std::string_view logName, const InputLogFault& fault) {
    // Appended piece by piece: GCC 12 at -O3 warns (falsely) of overlapping
    // copies in `"literal" + std::to_string(...)`.
    std::string text(logName);
    if (fault.line != 0) {
        text += ':';
        text += std::to_string(fault.line);
    }
    text += ": ";
    text += fault.message;
    return text;
}

bool InputLogReader::feed(std::string_view bytes) {
    if (reading_.fault) return false;
    try {
        if (!headerRead_) {
            // The header waits for its line end, or for as much of it as is
            // ever looked at.
            const std::size_t wanted = headerLimit - pending_.size();
            const std::size_t lineEnd = bytes.find('\n');
            const std::size_t taken = std::min(lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1, wanted);
            pending_.append(bytes.substr(0, taken));
            bytes.remove_prefix(taken);
            if (pending_.empty() || (pending_.back() != '\n' && pending_.size() < headerLimit)) return true;
            std::string_view header = pending_;
            readHeader(header);
            pending_.clear();
            headerRead_ = true;
        }
        while (!bytes.empty()) {
            const std::size_t lineEnd = bytes.find('\n');
            if (lineEnd == std::string_view::npos) {
                pending_.append(bytes);
                // Too long whatever comes next: said now, the rest unread.
                if (pending_.size() > longestInputLogRow + 1) tooLong();
                return true;
            }
            if (pending_.empty()) {
                readRow(bytes.substr(0, lineEnd));
            } else {
                pending_.append(bytes.substr(0, std::min(lineEnd, longestInputLogRow + 2)));
                readRow(pending_);
                pending_.clear();
            }
            bytes.remove_prefix(lineEnd + 1);
        }
    } catch (const Fault& fault) {
        reading_.fault = fault.fault;
        pending_.clear();
        return false;
    }
    return true;
}

void InputLogReader::tooLong() const {
    fail(line_, "line longer than any row can be (more than " + std::to_string(longestInputLogRow) + " bytes)");
}

void InputLogReader::readRow(std::string_view line) {
    // Only the CR of a line end is dropped; any other is a bad field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > longestInputLogRow) tooLong();
    reading_.rows.push_back(parseRow(line, line_));
    ++line_;
}

InputLogReading InputLogReader::finish() {
    if (!reading_.fault) {
        try {
            if (!headerRead_) {
                std::string_view header = pending_;
                readHeader(header);
            } else if (!pending_.empty()) {
                readRow(pending_);
            }
        } catch (const Fault& fault) {
            reading_.fault = fault.fault;
        }
    }
    pending_.clear();
    headerRead_ = false;
    line_ = 2;
    return std::exchange(reading_, {});
}

InputLogReading readInputLog(std::string_view text) {
    InputLogReader reader;
    // One row a line: reserved at once, so that a long log is not copied
    // over and over as its rows grow.
    reader.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    reader.feed(text);
    return reader.finish();
}

InputLogReading readInputLogFile(const std::filesystem::path& file) {
    InputLogReading reading;
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        reading.fault = InputLogFault{0, "is a folder, not a log file"};
        return reading;
    }
    auto cannotRead = [&reading](int number) {
        reading.fault = InputLogFault{0, std::string("cannot read: ") + std::strerror(number)};
        return reading;
    };
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
#if defined(_WIN32)
        _wfopen(file.c_str(), L"rb"),
#else
        std::fopen(file.c_str(), "rb"),
#endif
        &std::fclose);
    if (!stream) return cannotRead(errno != 0 ? errno : EIO);
    // Piece by piece: a file that is not a log (a picture, a device that
    // never ends), or a line longer than any row, is turned away before the
    // rest of it is read.
    InputLogReader reader;
    std::vector<char> buffer(64 * 1024);
    while (std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stream.get())) {
        if (!reader.feed(std::string_view(buffer.data(), count))) return reader.finish();
    }
    if (std::ferror(stream.get())) return cannotRead(errno != 0 ? errno : EIO);
    return reader.finish();
}
