// ControllerInput.h: the host's record of one player's controls, as the game
// keeps it. Returned by value by PlayerControllerWrapper::GetLastInputs: a
// plain copy, which the plugin may keep and use at any time, also outside the
// host's calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct ControllerInput {
    float throttle = 0.0f;
    float steer = 0.0f;
    float pitch = 0.0f;
    float yaw = 0.0f;
    float roll = 0.0f;
    float dodgeForward = 0.0f;
    float dodgeStrafe = 0.0f;
    // Flag word. Bits 0-2 are the ones plugins may rely on; the game sets
    // others for its own purposes, and they carry no meaning here.
    std::uint32_t flags = 0;

    static constexpr std::uint32_t handbrakeBit = 1u << 0;
    static constexpr std::uint32_t jumpBit = 1u << 1;
    static constexpr std::uint32_t boostBit = 1u << 2;

    bool handbrake() const { return (flags & handbrakeBit) != 0; }
    bool jump() const { return (flags & jumpBit) != 0; }
    bool boost() const { return (flags & boostBit) != 0; }
};

static_assert(sizeof(ControllerInput) == 32);
static_assert(offsetof(ControllerInput, throttle) == 0);
static_assert(offsetof(ControllerInput, steer) == 4);
static_assert(offsetof(ControllerInput, pitch) == 8);
static_assert(offsetof(ControllerInput, yaw) == 12);
static_assert(offsetof(ControllerInput, roll) == 16);
static_assert(offsetof(ControllerInput, dodgeForward) == 20);
static_assert(offsetof(ControllerInput, dodgeStrafe) == 24);
static_assert(offsetof(ControllerInput, flags) == 28);
