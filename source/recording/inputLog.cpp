// inputLog.cpp: building rows of the input log, and the recording text.
//
// Floats are formatted by an exact fixed-point path for the values a
// controller produces (|v| < 2^24) and by std::to_chars for everything else;
// both give the correctly rounded six-decimal text, exactly as glibc's printf
// does. The fast path's exactness over its whole range is checked by
// scripts/check-float-text (all 2.5 billion of them against snprintf).
#include "inputLog.h"

#include "platform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// "00" "01" ... "99": two digits per lookup halves the divisions.
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* writePair(char* out, std::uint64_t twoDigits) {
    std::memcpy(out, &digitPairs[static_cast<std::size_t>(2 * twoDigits)], 2);
    return out + 2;
}

constexpr std::array<std::uint64_t, 20> powersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// The number of decimal digits, without a division: 1233 / 4096 is just over
// log10(2), so `estimate` is the digit count less one, or the count itself.
int decimalDigits(std::uint64_t value) {
    int estimate = (64 - std::countl_zero(value | 1)) * 1233 >> 12;
    return estimate - (value < powersOfTen[static_cast<std::size_t>(estimate)] ? 1 : 0) + 1;
}

// Writes `value` in decimal, without leading zeros: straight into place from
// its last digit back, with no copy of variable length (a call of its own).
char* writeUnsigned(char* out, std::uint64_t value) {
    if (value < 10) {
        // A controller's usual whole part: 0 or 1.
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    char* end = out + decimalDigits(value);
    char* at = end;
    while (value >= 100) {
        at -= 2;
        writePair(at, value % 100);
        value /= 100;
    }
    if (value >= 10) {
        writePair(at - 2, value);
    } else {
        at[-1] = static_cast<char>('0' + value);
    }
    return end;
}

char* writeSigned(char* out, std::int64_t value) {
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude; // also right for the most negative value
    }
    return writeUnsigned(out, magnitude);
}

// |value| < 2^24 and finite. The float has at most 24 significant bits and
// 10^6 = 2^6 * 15625 adds 14 more, so value * 10^6 is exact in a double (53
// bits): it is the decimal text's exact value in millionths. Adding 2^52 and
// taking it away again rounds it to an integer (the sum has no fraction bits
// left, as the product is below 2^44) the way the processor rounds, to nearest
// with ties to even by default: what printf does with an exact decimal value.
char* formatSmallFloat(char* out, float value) {
    // Without a branch: sticks sit on either side of zero at random.
    *out = '-';
    out += std::signbit(value) ? 1 : 0;
    double millionths = std::fabs(static_cast<double>(value)) * 1e6;
    double rounded = (millionths + 0x1p52) - 0x1p52;
    auto units = static_cast<std::uint64_t>(rounded);
    std::uint64_t whole = units / 1'000'000;
    std::uint64_t fraction = units % 1'000'000;
    out = writeUnsigned(out, whole);
    *out++ = '.';
    out = writePair(out, fraction / 10'000);
    out = writePair(out, fraction / 100 % 100);
    return writePair(out, fraction % 100);
}

char* formatFlag(char* out, bool set) {
    *out++ = set ? '1' : '0';
    return out;
}

} // namespace

char* formatInputFloat(char* out, float value) {
    if (std::fabs(value) < 16777216.0f) return formatSmallFloat(out, value); // false for NaN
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

// Field by field in inputLogColumns' order, written out: a loop over the
// column table would cost the recording tick an indirection per field.
char* formatInputLogRow(char* out, ClockTicks elapsed, const ControllerInput& inputs) {
    out = writeSigned(out, elapsed);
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
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

bool sameRecordedInputs(const ControllerInput& a, const ControllerInput& b) {
    return a.throttle == b.throttle && a.steer == b.steer && a.pitch == b.pitch && a.yaw == b.yaw && a.roll == b.roll &&
           a.dodgeForward == b.dodgeForward && a.dodgeStrafe == b.dodgeStrafe &&
           (a.flags & recordedFlagBits) == (b.flags & recordedFlagBits);
}

std::string inputLogFileName(ClockTicks systemTime) {
    char name[32];
    char* end = writeSigned(name, systemTime);
    std::memcpy(end, ".csv", 4);
    return std::string(name, static_cast<std::size_t>(end + 4 - name));
}

// ---------------------------------------------------------------------------
// RecordingText
// ---------------------------------------------------------------------------

void RecordingText::begin() {
    clear();
    append(inputLogHeader);
    append(inputLogLineEnd);
}

void RecordingText::appendRow(ClockTicks elapsed, const ControllerInput& inputs) {
    // Straight into the block when the longest row fits, which is all but
    // the last few rows of each block.
    if (inUse_ != 0 && blockSize - lastUsed_ >= maxInputLogRowLength) {
        char* block = blocks_[inUse_ - 1].get();
        lastUsed_ = static_cast<std::size_t>(formatInputLogRow(block + lastUsed_, elapsed, inputs) - block);
        return;
    }
    char row[maxInputLogRowLength];
    append(std::string_view(row, static_cast<std::size_t>(formatInputLogRow(row, elapsed, inputs) - row)));
}

void RecordingText::append(std::string_view text) {
    while (!text.empty()) {
        if (inUse_ == 0 || lastUsed_ == blockSize) {
            if (inUse_ == blocks_.size()) {
                // Not prepared ahead (the text grew faster than the ticks,
                // or no tick came between): left uninitialised all the same,
                // as zeroing would touch all of its memory at once.
                blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
            }
            ++inUse_;
            lastUsed_ = 0;
            touched_ = 0;
        }
        std::size_t count = std::min(blockSize - lastUsed_, text.size());
        std::memcpy(blocks_[inUse_ - 1].get() + lastUsed_, text.data(), count);
        lastUsed_ += count;
        text.remove_prefix(count);
    }
}

void RecordingText::clear() {
    inUse_ = 0;
    lastUsed_ = 0;
    touched_ = 0;
    givenBack_ = 0;
}

namespace {

// One touch at every stride from the block's start, and one at its last
// byte, which may lie on a page of its own.
constexpr std::size_t touchesPerBlock = RecordingText::blockSize / RecordingText::touchStride + 2;

} // namespace

void RecordingText::prepareAhead() {
    // The next block is worth holding while the text is empty (the next
    // recording's first) or once the last block is half full: the memory
    // held stays within the text and a block and a half.
    if (inUse_ != 0 && lastUsed_ < blockSize / 2) return;
    if (touched_ == touchesPerBlock) return;
    if (blocks_.size() == inUse_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        touched_ = 0;
    }
    // A write, not a read: a read of an untouched page maps the system's
    // shared zero page, and the first write would fault all the same.
    // Volatile, as nothing reads these bytes before the rows overwrite them.
    volatile char* block = blocks_[inUse_].get();
    for (std::size_t end = std::min(touched_ + touchesPerTick, touchesPerBlock); touched_ < end; ++touched_) {
        block[std::min(touched_ * touchStride, blockSize - 1)] = 0;
    }
}

bool RecordingText::nextBlockReady() const { return blocks_.size() > inUse_ && touched_ == touchesPerBlock; }

bool RecordingText::giveBackPiece() {
    if (blocks_.size() <= inUse_ + 1) return false;
    // Only whole pages: the allocator keeps its own records just outside the
    // block, on the pages at either end.
    const std::size_t page = systemPageSize();
    auto start = reinterpret_cast<std::uintptr_t>(blocks_.back().get());
    std::uintptr_t firstPage = (start + page - 1) / page * page;
    std::uintptr_t endPage = (start + blockSize) / page * page;
    std::size_t whole = endPage > firstPage ? endPage - firstPage : 0;
    std::size_t piece = std::min(givenBackPerTick / page * page, whole - givenBack_);
    if (piece != 0) discardPages(reinterpret_cast<char*>(firstPage + givenBack_), piece);
    givenBack_ += piece;
    if (givenBack_ == whole) {
        // Its pages are gone already: freeing it costs the system little.
        blocks_.pop_back();
        givenBack_ = 0;
        // The list itself, once its last spare block is gone.
        if (blocks_.size() == 1) blocks_.shrink_to_fit();
    }
    return true;
}

std::size_t RecordingText::size() const { return inUse_ == 0 ? 0 : (inUse_ - 1) * blockSize + lastUsed_; }

std::vector<std::string_view> RecordingText::pieces() const {
    std::vector<std::string_view> result;
    if (inUse_ == 0) return result;
    result.reserve(inUse_);
    for (std::size_t i = 0; i + 1 < inUse_; ++i) result.emplace_back(blocks_[i].get(), blockSize);
    result.emplace_back(blocks_[inUse_ - 1].get(), lastUsed_);
    return result;
}
