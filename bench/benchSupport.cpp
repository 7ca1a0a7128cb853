// benchSupport.cpp: see benchSupport.h.
#include "benchSupport.h"

#include "inputLog.h"

#include <random>
#include <system_error>
#include <unistd.h>

namespace bench {

std::vector<Sample> makeSamples(std::size_t count) {
    std::mt19937 random(20251215);
    std::uniform_real_distribution<float> anywhere(-1.0f, 1.0f);
    std::uniform_real_distribution<float> chance(0.0f, 1.0f);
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
        in.flags = static_cast<std::uint32_t>(random()) & 0xffu;
        if (sameRecordedInputs(in, ControllerInput{})) in.throttle = 1.0f;
        samples[i].elapsed = static_cast<ClockTicks>(i) * (clockTicksPerSecond / 240);
    }
    return samples;
}

std::string makeRecording(std::size_t rows) {
    std::vector<Sample> samples = makeSamples(rows);
    std::string recording(inputLogHeader);
    recording.push_back('\n');
    for (const Sample& sample : samples) appendInputLogRow(recording, sample.elapsed, sample.inputs);
    return recording;
}

std::string withCrLf(std::string_view recording) {
    std::string text;
    text.reserve(recording.size() + recording.size() / 32);
    for (char c : recording) {
        if (c == '\n') text.push_back('\r');
        text.push_back(c);
    }
    return text;
}

TempFolder::TempFolder() {
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        path_ = base / ("kinetrace-bench-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace bench
