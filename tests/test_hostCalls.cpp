// What the simulated host lets a plugin do from inside the host's calls, with
// a module that does all of it (support/chattyModule.cpp) loaded by the
// loader. Logging from every call is held to in the window, whose locks it
// could trip (test_window.cpp).
#include "TestHost.h"

using namespace testhost;

namespace {

using HostCalls = HostTest;

// Lines from `from` on that say `text`.
std::size_t countLines(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = from; i < lines.size(); ++i) count += lines[i] == text ? 1 : 0;
    return count;
}

TEST_F(HostCalls, AHookAddedInsideAnEventRunsFromTheNextFireOn) {
    auto plugin = load(chattyModule);
    ASSERT_EQ(world.hookCount(tickEvent), 1u);

    // The first tick hooks eight more while it runs (the list of hooks grows
    // under it), then reads its own capture again: under AddressSanitizer, a
    // hook moved or freed meanwhile is a heap-use-after-free in the module.
    tick();
    EXPECT_EQ(console(), (std::vector<std::string>{"onLoad", "tick", "hooked 8 more"}));
    EXPECT_EQ(world.hookCount(tickEvent), 9u);

    const std::size_t before = console().size();
    tick();
    EXPECT_EQ(console()[before], "tick");
    EXPECT_EQ(countLines(console(), before, "late hook"), 8u);
    EXPECT_EQ(console().size(), before + 9);

    plugin->unload();
    EXPECT_EQ(world.hookCount(tickEvent), 0u);
    EXPECT_EQ(console().back(), "destructor");
}

} // namespace
