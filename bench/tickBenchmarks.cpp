// tickBenchmarks.cpp: what one viewport tick costs the host with Kinetrace
// loaded, through the real module loaded by the loader into a simulated world:
// an idle tick, a recording tick without a row and one that adds a row, beside
// the host's own cost of firing the event at an empty hook of the same
// signature. Also the recording's memory per row (held bytes against the
// row's length in the saved file).
#include "allocationCounter.h"
#include "benchSupport.h"
#include "inputLog.h"
#include "loader/ModuleCall.h"
#include "moduleSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>

namespace {

using bench::ModuleSession;
using bench::tickEvent;

constexpr benchmark::IterationCount ticksPerRun = 2'000'000;
constexpr benchmark::IterationCount rowsPerRecording = 1'000'000;

// The inputs the row benchmark cycles through; a power of two long.
const std::vector<bench::Sample>& tickSamples() {
    static const std::vector<bench::Sample> samples = bench::makeSamples(4096);
    return samples;
}

// Ticks with the inputs in turn; records heap blocks per tick. The timed loop
// is all the host does per tick: set the controls, fire the event through the
// boundary of every plugin call (as zandrel-host does; `bare`: without it).
void runTicks(benchmark::State& state, pluginsdk::HostWorld& world, std::span<const ControllerInput> inputs,
              bool bare = false) {
    const std::size_t mask = inputs.size() - 1;
    auto fire = [&] {
        if (bare) {
            world.fireEvent(tickEvent);
        } else if (std::string failure = hostsim::callIntoModule("a tick", [&] { world.fireEvent(tickEvent); });
                   !failure.empty()) {
            state.SkipWithError(failure.c_str());
        }
    };
    // Anything the first ticks set up once is not a per-tick cost.
    for (std::size_t i = 0; i < 1000; ++i) {
        world.setInputs(inputs[i & mask]);
        fire();
    }
    std::size_t next = 0;
    std::int64_t allocationsBefore = allocationCounter::allocations();
    for (auto _ : state) {
        world.setInputs(inputs[next]);
        next = (next + 1) & mask;
        fire();
    }
    std::int64_t allocations = allocationCounter::allocations() - allocationsBefore;
    state.counters["allocsPerTick"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

std::vector<ControllerInput> sampleInputs() {
    std::vector<ControllerInput> inputs;
    std::ranges::transform(tickSamples(), std::back_inserter(inputs),
                           [](const bench::Sample& sample) { return sample.inputs; });
    return inputs;
}

// The host's part of every tick: the event reaches a hook that does nothing.
// Its callable takes the event name by value, so each fire copies the name.
void hostFireEmptyHook(benchmark::State& state) {
    bench::TempFolder folder;
    pluginsdk::HostWorld world(folder.path());
    world.hookEvent(1, tickEvent, [](std::string) {});
    runTicks(state, world, sampleInputs());
}

// The same without the boundary of plugin calls: the difference is what the
// host's bookkeeping of the call in progress costs per tick.
void hostFireEmptyHookBare(benchmark::State& state) {
    bench::TempFolder folder;
    pluginsdk::HostWorld world(folder.path());
    world.hookEvent(1, tickEvent, [](std::string) {});
    runTicks(state, world, sampleInputs(), true);
}

void idleTick(benchmark::State& state) {
    ModuleSession session;
    runTicks(state, session.world, sampleInputs());
}

void recordingTickWithoutRow(benchmark::State& state) {
    ModuleSession session;
    // The starting tick's inputs are the reference every later tick is
    // compared with: a controller at rest stays equal to them.
    const ControllerInput atRest{};
    session.world.setInputs(atRest);
    session.toggle();
    runTicks(state, session.world, std::span(&atRest, 1));
}

void recordingTickWithRow(benchmark::State& state) {
    ModuleSession session;
    session.world.setInputs(ControllerInput{});
    session.toggle();
    std::vector<ControllerInput> inputs = sampleInputs();
    std::int64_t heldBefore = allocationCounter::heldBytes();
    std::size_t next = 0;
    std::int64_t allocationsBefore = allocationCounter::allocations();
    for (auto _ : state) {
        session.world.setInputs(inputs[next]);
        next = (next + 1) & (inputs.size() - 1);
        session.tick();
    }
    std::int64_t allocations = allocationCounter::allocations() - allocationsBefore;
    std::int64_t held = allocationCounter::heldBytes() - heldBefore;
    const auto rows = static_cast<double>(state.iterations());
    state.counters["allocsPerTick"] = static_cast<double>(allocations) / rows;
    state.counters["heldBytesPerRow"] = static_cast<double>(held) / rows;

    // The saved file holds the text exactly: its length less the header line
    // and the starting tick's row is what these rows took.
    session.toggle();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(session.logFolder())) files.push_back(entry.path());
    if (files.size() != 1) {
        state.SkipWithError("the recording was not saved as one file");
        return;
    }
    std::ifstream in(files.front(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto lines = static_cast<std::size_t>(std::ranges::count(text, '\n'));
    std::size_t startRow = text.find('\n', text.find('\n') + 1) + 1;
    if (lines != static_cast<std::size_t>(state.iterations()) + 2) {
        state.SkipWithError("the saved recording does not have a row per tick");
        return;
    }
    state.counters["rowLength"] = static_cast<double>(text.size() - startRow) / rows;
}

BENCHMARK(hostFireEmptyHook)->Name("tick/host_fire_empty_hook")->Iterations(ticksPerRun)->Repetitions(3);
BENCHMARK(hostFireEmptyHookBare)->Name("tick/host_fire_empty_hook_bare")->Iterations(ticksPerRun)->Repetitions(3);
BENCHMARK(idleTick)->Name("tick/idle")->Iterations(ticksPerRun)->Repetitions(3);
BENCHMARK(recordingTickWithoutRow)->Name("tick/recording_no_row")->Iterations(ticksPerRun)->Repetitions(3);
BENCHMARK(recordingTickWithRow)->Name("tick/recording_row")->Iterations(rowsPerRecording)->Repetitions(3);

} // namespace
