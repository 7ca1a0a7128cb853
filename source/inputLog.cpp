// inputLog.cpp: building rows of the input log.
//
// Floats are formatted by an exact integer path for the values a controller
// produces (|v| < 2^24) and by std::to_chars for everything else; both give
// the correctly rounded six-decimal text, exactly as glibc's printf does.
#include "inputLog.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t scale = 1'000'000; // six decimals

// Writes `value` with at least `minDigits` digits, zero-padded on the left.
char* writeUnsigned(char* out, std::uint64_t value, int minDigits) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < minDigits) digits[count++] = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}

// |value| < 2^24 and finite: value = mantissa * 2^exponent with a 24-bit
// mantissa and exponent <= 0, so value * 10^6 = mantissa * 10^6 / 2^-exponent
// is an exact fraction whose numerator fits in 64 bits. Rounding it to an
// integer, ties to even, is what printf does under the default rounding mode.
char* formatSmallFloat(char* out, float value) {
    if (std::signbit(value)) *out++ = '-';
    float magnitude = std::fabs(value);
    int exponent = 0;
    float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));
    int shift = 24 - exponent; // magnitude = mantissa / 2^shift
    std::uint64_t scaled = mantissa * scale;
    std::uint64_t rounded;
    if (magnitude == 0.0f) {
        rounded = 0;
    } else if (shift <= 0) {
        rounded = scaled << -shift;
    } else if (shift >= 64) {
        rounded = 0; // below 2^-40: far less than half of 10^-6
    } else {
        rounded = scaled >> shift;
        std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (rounded & 1) != 0)) ++rounded;
    }
    out = writeUnsigned(out, rounded / scale, 1);
    *out++ = '.';
    return writeUnsigned(out, rounded % scale, 6);
}

char* formatFlag(char* out, bool set) {
    *out++ = set ? '1' : '0';
    return out;
}

} // namespace

char* formatInputFloat(char* out, float value) {
    if (std::isfinite(value) && std::fabs(value) < 16777216.0f) return formatSmallFloat(out, value);
    if (std::isnan(value)) {
        // to_chars and printf agree on "nan"/"-nan", but spell it out so the
        // sign of a NaN is handled the same way on every platform.
        const char* text = std::signbit(value) ? "-nan" : "nan";
        std::size_t length = std::strlen(text);
        std::memcpy(out, text, length);
        return out + length;
    }
    // Large values and infinities: 47 characters always suffice.
    return std::to_chars(out, out + 47, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
}

char* formatInputLogRow(char* out, ClockTicks elapsed, const ControllerInput& inputs) {
    out = std::to_chars(out, out + 20, elapsed).ptr;
    *out++ = ';';
    out = formatFlag(out, inputs.jump());
    *out++ = ';';
    out = formatFlag(out, inputs.boost());
    *out++ = ';';
    out = formatInputFloat(out, inputs.dodgeForward);
    *out++ = ';';
    out = formatInputFloat(out, inputs.dodgeStrafe);
    *out++ = ';';
    out = formatFlag(out, inputs.handbrake());
    *out++ = ';';
    out = formatInputFloat(out, inputs.pitch);
    *out++ = ';';
    out = formatInputFloat(out, inputs.roll);
    *out++ = ';';
    out = formatInputFloat(out, inputs.steer);
    *out++ = ';';
    out = formatInputFloat(out, inputs.throttle);
    *out++ = ';';
    out = formatInputFloat(out, inputs.yaw);
    *out++ = '\n';
    return out;
}

void appendInputLogRow(std::string& recording, ClockTicks elapsed, const ControllerInput& inputs) {
    char row[maxInputLogRowLength];
    char* end = formatInputLogRow(row, elapsed, inputs);
    recording.append(row, static_cast<std::size_t>(end - row));
}

bool sameRecordedInputs(const ControllerInput& a, const ControllerInput& b) {
    constexpr std::uint32_t recordedFlags =
        ControllerInput::handbrakeBit | ControllerInput::jumpBit | ControllerInput::boostBit;
    return a.throttle == b.throttle && a.steer == b.steer && a.pitch == b.pitch &&
           a.yaw == b.yaw && a.roll == b.roll && a.dodgeForward == b.dodgeForward &&
           a.dodgeStrafe == b.dodgeStrafe && (a.flags & recordedFlags) == (b.flags & recordedFlags);
}

std::string inputLogFileName(ClockTicks systemTime) {
    char name[32];
    char* end = std::to_chars(name, name + 20, systemTime).ptr;
    std::memcpy(end, ".csv", 4);
    return std::string(name, static_cast<std::size_t>(end + 4 - name));
}
