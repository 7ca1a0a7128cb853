// What `zandrel-host --stats` says about a session's ticks: the durations as
// they are written, and the four lines from a known run of ticks.
#include "session/TickStats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using hostsim::formatDuration;
using hostsim::TickStats;
using std::chrono::nanoseconds;

TEST(TickStats, DurationsInTheUnitThatSuitsThem) {
    struct Case {
        std::int64_t nanoseconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 ns"},
        {152, "152 ns"},
        {999, "999 ns"},
        {1'000, "1.0 us"},
        {3'449, "3.4 us"},
        {999'949, "999.9 us"},
        {999'950, "1.00 ms"},
        {1'250'000, "1.25 ms"},
        {999'994'999, "999.99 ms"},
        {999'995'000, "1.00 s"},
        {2'500'000'000, "2.50 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.nanoseconds)), c.text) << c.nanoseconds;
}

TEST(TickStats, TheStoppingTicksApartFromTheRest) {
    TickStats stats(100.0);
    // Ticks 0 to 1999 take 100 ns, but for tick 1500 (the worst, 40 us) and
    // ticks 0 to 2 (1 us, 2 us, 3 us: the top of the 99.9th percentile);
    // ticks 700 and 1800 save a recording. Each is done 1 us after it was
    // due, but for tick 1234 (2.5 ms) and the saving ones (which do not count).
    // Five ticks are dropped, in two stalls.
    for (std::int64_t tick = 0; tick < 2000; ++tick) {
        std::int64_t time = tick < 3 ? (tick + 1) * 1'000 : tick == 1500 ? 40'000 : 100;
        bool saved = tick == 700 || tick == 1800;
        if (saved) time = tick == 700 ? 25'000'000 : 31'000'000;
        const std::int64_t late = saved ? 40'000'000 : tick == 1234 ? 2'500'000 : 1'000;
        stats.add(tick, nanoseconds(time), saved, nanoseconds(late));
    }
    stats.dropped(3);
    stats.dropped(2);
    EXPECT_EQ(stats.report(52 * 1024 * 1024 + 300'000),
              (std::vector<std::string>{
                  "zandrel-host: plugin time per tick: 1998 ticks, median 100 ns, 99.9th percentile 3.0 us, "
                  "max 40.0 us at 15.000 s",
                  "zandrel-host: stopping ticks: 2, max 31.00 ms",
                  "zandrel-host: dropped ticks: 5, latest tick done 2.50 ms after it was due",
                  "zandrel-host: peak memory: 52 MiB",
              }));
}

TEST(TickStats, ASessionWithoutTicks) {
    TickStats stats(120.0);
    EXPECT_EQ(stats.report(0), (std::vector<std::string>{
                                   "zandrel-host: plugin time per tick: 0 ticks, median 0 ns, 99.9th percentile "
                                   "0 ns, max 0 ns at 0.000 s",
                                   "zandrel-host: stopping ticks: 0, max 0 ns",
                                   "zandrel-host: dropped ticks: 0, latest tick done 0 ns after it was due",
                                   "zandrel-host: peak memory: 0 MiB",
                               }));
}
