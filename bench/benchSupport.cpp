// benchSupport.cpp: see benchSupport.h.
#include "benchSupport.h"

#include "inputLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace bench {

std::vector<Sample> makeSamples(std::size_t count) {
    // A fixed seed gives the same samples on every run.
    std::mt19937 random(20251215);
    std::uniform_real_distribution<float> anywhere(-1.0f, 1.0f);
    std::uniform_real_distribution<float> chance(0.0f, 1.0f);
    // Draws one axis: a roll below atRest gives 0, the next 0.15 gives a stop, and the rest a
    // uniform value. With atRest 0.3, for example, 30% of values are 0, 15% are -1 or 1, and 55%
    // lie anywhere in [-1, 1].
    auto axis = [&](float atRest) {
        float roll = chance(random);
        if (roll < atRest) return 0.0f;
        if (roll < atRest + 0.15f) return chance(random) < 0.5f ? -1.0f : 1.0f;
        return anywhere(random);
    };
    std::vector<Sample> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        ControllerInput& in = samples[i].inputs;
        in.throttle = axis(0.3f);
        in.steer = axis(0.3f);
        in.pitch = axis(0.4f);
        in.yaw = axis(0.4f);
        in.roll = axis(0.5f);
        // Dodges are short: mostly nothing.
        in.dodgeForward = axis(0.8f);
        in.dodgeStrafe = axis(0.8f);
        // The flags are the low 8 bits of the generator's next output.
        in.flags = static_cast<std::uint32_t>(random()) & 0xffu;
        // A sample that matches the controller at rest gets full throttle, so every sample differs
        // from the reference.
        if (sameRecordedInputs(in, ControllerInput{})) in.throttle = 1.0f;
        // Integer division: sample i is stamped at i times a whole 240th of a second.
        samples[i].elapsed = static_cast<ClockTicks>(i) * (clockTicksPerSecond / 240);
    }
    return samples;
}

void makeRecording(std::size_t rows, RecordingText& text) {
    std::vector<Sample> samples = makeSamples(rows);
    text.begin();
    for (const Sample& sample : samples) text.appendRow(sample.elapsed, sample.inputs);
}

std::string joined(const RecordingText& text) {
    std::string whole;
    whole.reserve(text.size());
    // The reserve above covers every piece, so these appends never reallocate.
    for (std::string_view piece : text.pieces()) whole += piece;
    return whole;
}

// Xorshift steps: each round needs the one before it, so the rounds cannot overlap. A seed of 0
// stays 0.
std::uint64_t fixedWork(std::uint64_t seed, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
    }
    return seed;
}

int writePlainly(const std::filesystem::path& path, std::string_view bytes) {
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return errno;
    while (!bytes.empty()) {
        // write() may take fewer bytes than asked; the remove_prefix below resumes after them.
        ssize_t written = ::write(file, bytes.data(), std::min<std::size_t>(bytes.size(), 1024 * 1024));
        if (written < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(file);
            return error;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ::close(file) == 0 ? 0 : errno;
}

TempFolder::TempFolder() {
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so the loop tries the next
    // attempt number.
    for (int attempt = 0;; ++attempt) {
        path_ = base / ("kinetrace-bench-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempFolder::~TempFolder() {
    // The error_code form keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace bench
