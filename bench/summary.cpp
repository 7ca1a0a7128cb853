// summary.cpp: see summary.h. The targets live here, beside the figures.
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Takes the values by copy so sorting leaves the caller's vector alone, and gives nullopt for
// none. An odd count takes the middle value: {3,1,2} sorts to {1,2,3} and gives 2. An even count
// averages the two middle values: {4,1,3,2} sorts to {1,2,3,4}, middle is 2, giving (2+3)/2 = 2.5.
std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// printf-style formatting into a 256-char buffer. snprintf cuts off longer text and always ends it
// with a null, so the string returned holds at most 255 characters.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// A count per tick: "0", "1", "0.000023"; never rounded to zero when it is not.
std::string perTick(double value) {
    // Nonzero values smaller than 0.0001 would print as "0.000000" with six decimals, so they keep
    // two significant digits through %g instead.
    if (value != 0 && std::abs(value) < 0.0001) return format("%.2g", value);
    // Trailing zeros are stripped, then a bare trailing dot: 1.0 gives "1.000000", then "1.", then
    // "1". 0.5 gives "0.5". Zero gives "0.000000", then "0.", then "0". A negative zero would come
    // out as "-0", which is mapped to "0".
    std::string text = format("%.6f", value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// A duration in the unit that suits it: "148 ns", "3.0 us", "0.50 ms", "1.2 s".
std::string duration(double nanoseconds) {
    // Picks the unit by magnitude: 148 gives "148 ns", 3000 gives "3.0 us", 500000 gives "0.50
    // ms", and 1.5e9 gives "1.50 s".
    if (nanoseconds < 1e3) return format("%.0f ns", nanoseconds);
    if (nanoseconds < 1e6) return format("%.1f us", nanoseconds / 1e3);
    if (nanoseconds < 1e9) return format("%.2f ms", nanoseconds / 1e6);
    return format("%.2f s", nanoseconds / 1e9);
}

// One line of the printed table. `measured` is set to "not run" at each use and is filled only
// when every figure it needs is present. `met` decides the Result column.
struct Row {
    std::string figure;
    std::string measured;
    std::string target;
    std::optional<bool> met; // empty: not measured in this run
    // What the machine alone did to a figure of this kind in the same run.
    std::string noise = "none: counted, not timed";
    // Said instead of "missed" when the machine's noise alone missed too.
    bool noiseMissedToo = false;
    // Said after "missed", when set: how the miss compares with the noise.
    std::string missedHow = "";
};

// The chance that, of `own` + `fixed` ticks over a target, `own` or more fall
// on the recording's side, were each as likely to fall on either: the fixed
// ticks are as many as the recording's and timed between them, so a pause of
// the machine's own has even odds of landing in either.
double chanceOfAtLeast(double own, double fixed) {
    // Tail of a binomial distribution with p = 1/2: the sum, for k from own to n, of C(n,k) / 2^n.
    // It is computed in logs through lgamma, so large tick counts do not overflow factorials. For
    // own=3 and fixed=1, n=4 and the sum is 4/16 + 1/16 = 0.3125. With own=0 the sum covers every
    // k and gives 1. The min keeps rounding from reporting more than certainty.
    const double n = own + fixed;
    double chance = 0;
    for (double k = own; k <= n; ++k) {
        chance += std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1) - n * std::log(2.0));
    }
    return std::min(chance, 1.0);
}

// How a miss of `own` ticks over 1 ms compares with the fixed ticks' `fixed`:
// within chance (one time in twenty or more) it is the machine's.
std::pair<bool, std::string> missCompared(double own, double fixed) {
    // The flag is true when the miss is within chance. With fixed=0, own=4 gives 1/16 = 6.25%,
    // which counts as the machine's. own=5 gives 1/32 ≈ 3.1%, which does not. The text quotes both
    // counts and the percentage.
    double chance = chanceOfAtLeast(own, fixed);
    std::string counts = format("%.0f tick%s over 1 ms against the fixed work's %.0f, as uneven or more %.0f%% of "
                                "the time by chance alone",
                                own, own == 1 ? "" : "s", fixed, chance * 100);
    return {chance >= 0.05, counts};
}

// Used to turn seconds into nanoseconds and bytes into MiB for the table; 1 MiB is 1,048,576
// bytes.
constexpr double nanosecondsPerSecond = 1e9;
constexpr double mebibyte = 1024.0 * 1024.0;

} // namespace

// The console gets its usual output first. Then only successful iteration runs are kept, so
// aggregate rows such as mean or median do not count twice. Any error still marks the whole run as
// failed. Runs are grouped under the benchmark's function name, so repetitions of one benchmark
// collect under the same key that the lookups below use.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) anyFailed_ = true;
        if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
        runs_[run.run_name.function_name].push_back(run);
    }
}

// The median over the stored runs of each run's accumulated time divided by its iterations. With
// three repetitions, the middle of the three per-iteration times is returned. An unknown name
// gives nullopt.
std::optional<double> SummaryReporter::secondsPerIteration(const std::string& name) const {
    auto found = runs_.find(name);
    if (found == runs_.end()) return std::nullopt;
    std::vector<double> values;
    for (const Run& run : found->second) {
        // Processor time, unless the benchmark times itself or asks for wall
        // time: time the process spends waiting for a core on a shared
        // machine is no cost of the plugin's.
        double seconds = run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
        values.push_back(seconds / static_cast<double>(run.iterations));
    }
    return median(std::move(values));
}

// The iteration count of the first stored run, or 0 when the benchmark never ran. The table quotes
// it as the number of rounds or pairs.
std::int64_t SummaryReporter::iterations(const std::string& name) const {
    auto found = runs_.find(name);
    return found == runs_.end() || found->second.empty() ? 0 : found->second.front().iterations;
}

// The median of one counter across the stored runs. Runs without that key are skipped. The result
// is nullopt if the benchmark is unknown or no run has the key.
std::optional<double> SummaryReporter::counter(const std::string& name, const std::string& key) const {
    auto found = runs_.find(name);
    if (found == runs_.end()) return std::nullopt;
    std::vector<double> values;
    for (const Run& run : found->second) {
        auto value = run.counters.find(key);
        if (value != run.counters.end()) values.push_back(value->second.value);
    }
    return median(std::move(values));
}

// Rows are built in a fixed order: numbered figures 1 to 5, then 6 for each recording length. They
// are then printed as one Markdown table under the heading and legend. A row with any input
// missing still prints, with "not run" in its Measured and Result columns.
void printSummary(std::ostream& out, const SummaryReporter& results) {
    std::vector<Row> rows;
    // The fixed-work spread becomes the noise column of the row-building and save-speed rows. Each
    // figure is a ratio to the fastest round: fastest 100 ns and median 120 ns gives "median
    // 1.20x".
    std::string workNoise = "noise not run";
    {
        const std::string noise = "noise/fixed_work";
        auto fastest = results.counter(noise, "fastestNs"), middle = results.counter(noise, "medianNs"),
             high = results.counter(noise, "p90Ns"), slowest = results.counter(noise, "slowestNs");
        if (fastest && middle && high && slowest) {
            workNoise = format("fixed work of %s, %d times: median %.2fx its fastest, 90th percentile %.2fx, "
                               "slowest %.1fx",
                               duration(*fastest).c_str(), static_cast<int>(results.iterations(noise)),
                               *middle / *fastest, *high / *fastest, *slowest / *fastest);
        }
    }
    // Every tick row subtracts the host's own allocations per fire. If the host benchmark is
    // absent, all three tick rows stay "not run".
    auto hostAllocations = results.counter("tick/host_fire_empty_hook", "allocsPerTick");
    auto hostSeconds = results.secondsPerIteration("tick/host_fire_empty_hook");

    // The plugin's share of a tick: the fire's allocations less the host's own.
    auto tickRow = [&](const char* figure, const std::string& name, double allowed, const char* target) {
        auto allocations = results.counter(name, "allocsPerTick");
        auto seconds = results.secondsPerIteration(name);
        Row row{figure, "not run", target, std::nullopt};
        if (allocations && seconds && hostAllocations && hostSeconds) {
            // Only the plugin's share is judged: 1.004 allocations per fire, less the host's 1.0,
            // leaves 0.004.
            double plugin = *allocations - *hostAllocations;
            row.measured = perTick(plugin) + " allocations per tick (" + perTick(*allocations) +
                           " per fire less the host's own " + perTick(*hostAllocations) + "); " +
                           format("%.1f ns per tick, of which the host's fire %.1f ns", *seconds * nanosecondsPerSecond,
                                  *hostSeconds * nanosecondsPerSecond);
            // Met when the plugin's allocations are within `allowed`. With an allowance of 0.0,
            // any allocation beyond the host's misses.
            row.met = plugin <= allowed;
        }
        rows.push_back(row);
    };
    tickRow("1. Idle tick (not recording)", "tick/idle", 0.0, "0 allocations");
    tickRow("2. Recording tick, no row", "tick/recording_no_row", 0.0, "0 allocations");
    // 0.01 less a tiny margin makes the <= test act as a strict < 0.01, matching the target text:
    // exactly 0.01 misses.
    tickRow("2. Recording tick adding a row (1,000,000 rows)", "tick/recording_row", 0.01 - 1e-12,
            "< 0.01 allocations");

    {
        const std::string rowsRun = "row/kinetrace_and_snprintf";
        auto ours = results.counter(rowsRun, "kinetraceFastestNsPerRow");
        auto baseline = results.counter(rowsRun, "snprintfFastestNsPerRow");
        Row row{"3. Building one row: snprintf(\"%f\") baseline / Kinetrace", "not run", ">= 12x", std::nullopt,
                workNoise};
        if (ours && baseline) {
            // The baseline's time over Kinetrace's, so larger is better. 600 ns against 40 ns per
            // row gives 15.0x, which meets ">= 12x".
            double ratio = *baseline / *ours;
            row.measured = format("%.1fx (%.0f ns against %.0f ns per row; fastest of %d rounds each)", ratio,
                                  *baseline, *ours, static_cast<int>(results.iterations(rowsRun)));
            row.met = ratio >= 12.0;
        }
        rows.push_back(row);
    }

    {
        const std::string save = "save/kinetrace_and_plain_write";
        auto ours = results.counter(save, "kinetraceFastestSeconds");
        auto plain = results.counter(save, "plainFastestSeconds");
        auto size = results.counter(save, "fileBytes");
        Row speed{"4. Saving 1,000,000 rows: Kinetrace / plain write() throughput", "not run", ">= 0.7x", std::nullopt,
                  workNoise};
        if (ours && plain && size) {
            // Plain seconds over Kinetrace's seconds for the same bytes, which equals Kinetrace's
            // throughput over plain's. 0.15 s against 0.20 s gives 0.75x, which meets ">= 0.7x".
            // Throughput is bytes / seconds / MiB.
            double ratio = *plain / *ours;
            speed.measured = format("%.2fx (%.0f against %.0f MiB/s; %.1f MiB, fastest of %d rounds each)", ratio,
                                    *size / *ours / mebibyte, *size / *plain / mebibyte, *size / mebibyte,
                                    static_cast<int>(results.iterations(save)));
            speed.met = ratio >= 0.7;
        }
        rows.push_back(speed);

        // The largest extra held during any timed save, compared with exactly 1 MiB.
        auto extra = results.counter(save, "peakExtraBytes");
        Row memory{"4. Saving: peak memory beyond the recording", "not run", "<= 1 MiB", std::nullopt};
        if (extra) {
            memory.measured = format("%.1f KiB", *extra / 1024.0);
            memory.met = *extra <= mebibyte;
        }
        rows.push_back(memory);
    }

    {
        // Bytes held per row divided by the row's length. 60 bytes held for a 40-byte row gives
        // 1.50x, within 2x.
        auto held = results.counter("tick/recording_row", "heldBytesPerRow");
        auto length = results.counter("tick/recording_row", "rowLength");
        Row row{"5. Recording text in memory per row", "not run", "<= 2x the row's length", std::nullopt};
        if (held && length) {
            double ratio = *held / *length;
            row.measured = format("%.2fx (%.1f bytes held per %.1f-byte row)", ratio, *held, *length);
            row.met = ratio <= 2.0;
        }
        rows.push_back(row);
    }

    // Both lengths produce the same six rows. The benchmark name drops the commas, so "1,000,000"
    // looks up "recording/1000000_row_ticks".
    for (const char* rowsText : {"1,000,000", "10,000,000"}) {
        std::string name = std::string("recording/") + rowsText + "_row_ticks";
        name.erase(std::remove(name.begin(), name.end(), ','), name.end());
        auto value = [&](const char* key) { return results.counter(name, key); };
        std::string prefix = std::string("6. Recording ") + rowsText + " row ticks: ";

        // Ticks over the target in the stretches that kept the processor.
        auto overTarget = [](double count) { return format("%.0f tick%s over 1 ms", count, count == 1 ? "" : "s"); };
        // Figures from fixed work timed after each tick in the same run. They fill the noise
        // column and give the tick count to compare a miss against.
        auto noiseHigh = value("noiseP999TickNs"), noiseWorst = value("noiseMaxTickNs"),
             noiseUnpreempted = value("noiseUnpreemptedMaxTickNs"),
             noiseOver = value("noiseUnpreemptedTicksOverTarget");
        std::string tickNoise = "noise not run";
        if (noiseHigh && noiseWorst && noiseUnpreempted && noiseOver) {
            tickNoise = "fixed work as long as a tick, keeping a row in fresh memory, timed after each tick: 99.9th "
                        "percentile " +
                        duration(*noiseHigh) + ", worst " + duration(*noiseUnpreempted) + ", " +
                        overTarget(*noiseOver) + " (worst " + duration(*noiseWorst) + " counting all)";
        }

        // The verdict rests only on the worst tick in stretches that kept the processor, against
        // 1e6 ns = 1 ms. The worst counting every stretch is shown but not judged.
        Row ticks{prefix + "time per tick", "not run", "worst <= 1 ms", std::nullopt, tickNoise};
        auto median = value("medianTickNs"), high = value("p999TickNs"), worst = value("maxTickNs"),
             unpreempted = value("unpreemptedMaxTickNs"), preempted = value("preemptedStretches"),
             over = value("unpreemptedTicksOverTarget");
        if (median && high && worst && unpreempted && preempted && over) {
            ticks.measured = "median " + duration(*median) + ", 99.9th percentile " + duration(*high) + ", worst " +
                             duration(*unpreempted) + ", " + overTarget(*over) + " (worst " + duration(*worst) +
                             format(" counting the %.1f%% of stretches of 1,024 ticks that lost the processor or were "
                                    "stolen from)",
                                    *preempted * 100);
            ticks.met = *unpreempted <= 1e6;
            // Compared with the noise only when some ticks went over. The outcome changes the
            // wording of a miss and never turns it into "met".
            if (noiseOver && *over > 0) {
                auto [chance, how] = missCompared(*over, *noiseOver);
                ticks.noiseMissedToo = chance;
                ticks.missedHow = how;
            }
        }
        rows.push_back(ticks);

        Row stop{prefix + "stopping tick / write() of the same bytes", "not run",
                 "median of the pairs <= 1.25x, in processor time", std::nullopt, "noise not run"};
        // The key given here is a counter prefix: "pairRatio" reads "pairRatioMedian",
        // "pairRatioLowest" and "pairRatioHighest", and all three must be present. The lambda's
        // own `name` is that key. `value` still looks up the benchmark named by the loop's `name`,
        // which it captured.
        auto spread = [&](const char* key) -> std::optional<std::string> {
            std::string name = key;
            auto middle = value((name + "Median").c_str()), lowest = value((name + "Lowest").c_str()),
                 highest = value((name + "Highest").c_str());
            if (!middle || !lowest || !highest) return std::nullopt;
            return format("median %.2fx (%.2fx to %.2fx)", *middle, *lowest, *highest);
        };
        auto pairMedian = value("pairRatioMedian"), stopSeconds = value("stopFastestSeconds"),
             writeSeconds = value("writeFastestSeconds"), stopProcessor = value("stopFastestProcessorSeconds"),
             writeProcessor = value("writeFastestProcessorSeconds"), fileBytes = value("fileBytes");
        auto pairs = spread("pairRatio"), wallPairs = spread("pairWallRatio");
        // Every figure must be present for the row to be filled. It is judged on the median pair
        // ratio alone, against 1.25. Seconds are multiplied by 1e9 because `duration` takes
        // nanoseconds.
        if (pairMedian && pairs && wallPairs && stopSeconds && writeSeconds && stopProcessor && writeProcessor &&
            fileBytes) {
            stop.measured =
                format("%d pairs, %.1f MiB. Processor time: %s; fastest %s against %s. Wall-clock: "
                       "%s; fastest %s against %s",
                       static_cast<int>(results.iterations(name)), *fileBytes / mebibyte, pairs->c_str(),
                       duration(*stopProcessor * 1e9).c_str(), duration(*writeProcessor * 1e9).c_str(),
                       wallPairs->c_str(), duration(*stopSeconds * 1e9).c_str(), duration(*writeSeconds * 1e9).c_str());
            stop.met = *pairMedian <= 1.25;
        }
        // The stop row's noise column changes from "noise not run" only when both noise spreads
        // exist. `noiseMissedToo` is never set for this row.
        auto noisePairs = spread("noiseRatio"), noiseWallPairs = spread("noiseWallRatio");
        if (noisePairs && noiseWallPairs) {
            stop.noise =
                "pairs of the same write() twice: processor time " + *noisePairs + "; wall-clock " + *noiseWallPairs;
        }
        rows.push_back(stop);

        Row held{prefix + "memory held while recording", "not run", "<= the text + 2 MiB", std::nullopt};
        auto heldBytes = value("heldWhileRecordingBytes"), textBytes = value("textBytes");
        if (heldBytes && textBytes) {
            held.measured = format("the text + %.2f MiB (%.1f MiB held for %.1f MiB of text)",
                                   (*heldBytes - *textBytes) / mebibyte, *heldBytes / mebibyte, *textBytes / mebibyte);
            // Judged on what is held beyond the text itself: 101 MiB held for 100 MiB of text is 1
            // MiB extra, within 2 MiB.
            held.met = *heldBytes - *textBytes <= 2 * mebibyte;
        }
        rows.push_back(held);

        Row release{prefix + "ticks after the stop, giving the blocks back", "not run", "worst <= 1 ms", std::nullopt,
                    "noise not run"};
        auto releaseWorst = value("unpreemptedReleaseTickMaxNs"), releaseAll = value("releaseTickMaxNs"),
             idleTicks = value("idleTicksAfterStop"), releaseOver = value("unpreemptedReleaseTicksOverTarget");
        auto releaseNoise = value("noiseReleaseUnpreemptedMaxTickNs"), releaseNoiseAll = value("noiseReleaseMaxTickNs"),
             releaseNoiseOver = value("noiseReleaseUnpreemptedTicksOverTarget");
        // Seen only in stretches that lost the processor: judged on all.
        auto judged = [](double unpreempted, double all) { return unpreempted > 0 ? unpreempted : all; };
        // `judged` falls back to the worst over all stretches when the uninterrupted worst is 0,
        // meaning no uninterrupted stretch produced one. This flag may be replaced below by the
        // chance test when release ticks went over.
        if (releaseNoise && releaseNoiseAll && releaseNoiseOver) {
            release.noise = "fixed work as long as a tick, timed after each of these ticks: worst " +
                            duration(judged(*releaseNoise, *releaseNoiseAll)) + ", " + overTarget(*releaseNoiseOver) +
                            " (worst " + duration(*releaseNoiseAll) + " counting all)";
            release.noiseMissedToo = judged(*releaseNoise, *releaseNoiseAll) > 1e6;
        }
        // All four release figures are needed. The verdict uses the same fallback as the noise,
        // against 1 ms.
        if (releaseWorst && releaseAll && idleTicks && releaseOver) {
            release.measured = format("worst %s, %s, over the %.0f idle ticks after the stop (worst %s counting all)",
                                      duration(judged(*releaseWorst, *releaseAll)).c_str(),
                                      overTarget(*releaseOver).c_str(), *idleTicks, duration(*releaseAll).c_str());
            release.met = judged(*releaseWorst, *releaseAll) <= 1e6;
            if (releaseNoiseOver && *releaseOver > 0) {
                auto [chance, how] = missCompared(*releaseOver, *releaseNoiseOver);
                release.noiseMissedToo = chance;
                release.missedHow = how;
            }
        }
        rows.push_back(release);

        Row after{prefix + "memory held after the stop", "not run", "<= 2 MiB", std::nullopt};
        // Judged on the bytes still held once the blocks are back. The figure right after the
        // stopping tick is shown only for comparison.
        auto afterBytes = value("heldAfterStopBytes"), atStopBytes = value("heldAtStopBytes");
        if (afterBytes && atStopBytes) {
            after.measured = format("%.2f MiB once the blocks have gone back, a piece per idle tick; %.1f MiB right "
                                    "after the stopping tick",
                                    *afterBytes / mebibyte, *atStopBytes / mebibyte);
            after.met = *afterBytes <= 2 * mebibyte;
        }
        rows.push_back(after);
    }

    // The legend states how each kind of figure was measured and what "missed; the machine's"
    // means, then the table header with its five columns.
    out << "\n## Summary\n\n"
        << "Tick times (1, 2): medians of 3 runs, in processor time. Long recordings (6): every tick "
           "timed on its own, wall-clock; the stopping tick and write() of the same bytes (a MiB a call) in adjacent "
           "pairs, each pair in the other order, in processor time and wall-clock. Other ratios: each side's "
           "fastest round, the two sides "
           "taking turns. The machine's noise: the same kind of measurement of fixed work, in this same run (for the "
           "ticks, a fixed tick timed right after each tick, which while recording also keeps a row a tick in "
           "fresh memory). "
           "\"missed; the machine's\": the fixed work missed the target too; for the ticks, the recording's ticks "
           "over 1 ms are no more than chance makes of two equal rates (one time in twenty or more), beside as "
           "many fixed ticks.\n\n"
        << "| Figure | Measured | Machine's noise | Target | Result |\n"
        << "| --- | --- | --- | --- | --- |\n";
    for (const Row& row : rows) {
        // An empty `met` means "not run". true means "met". false reads "missed", or "missed; the
        // machine's" when the noise missed too.
        std::string result = !row.met             ? "not run"
                             : *row.met           ? "met"
                             : row.noiseMissedToo ? "missed; the machine's"
                                                  : "missed";
        // The chance comparison is appended only to a miss that has one, so a met row never shows
        // it.
        if (row.met && !*row.met && !row.missedHow.empty()) result += " (" + row.missedHow + ")";
        out << "| " << row.figure << " | " << row.measured << " | " << row.noise << " | " << row.target << " | "
            << result << " |\n";
    }
    // The whole table is flushed out at once, after the reporter's console output.
    out.flush();
}
