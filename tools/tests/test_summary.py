"""The summary table, the gap rule and the time arithmetic behind them."""

import math
from pathlib import Path

import numpy as np
import pytest
from conftest import STAMPED, log_bytes, realistic_rows, row, run, summary_fields
from reader_node import summaries_in_node

from kinetrace_view import log, rules, summary

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
CASES = Path(__file__).resolve().parents[2] / "tests" / "format-cases"


@pytest.mark.parametrize("times, gaps", [
    ([], []),
    ([0], []),
    ([0, 10_000_000], [False]),                      # two rows: nothing to compare the step with
    ([0, 1, 2, 3, 10, 11], [False, False, False, True, False]),             # x 10^6 ticks
    ([0, 1, 2, 5], [False, False, False]),           # exactly 3x the median is not a gap
    ([0, 1, 2, 5.000001], [False, False, True]),
    ([0, 0.041667, 0.083333, 0.283333, 0.325], [False] * 4),   # a hitch of 20 ms at 240 Hz
    ([0, 0.041667, 0.083333, 1.083333, 1.125], [False] * 4),   # 100 ms is not a gap either
    ([0, 0.041667, 0.083333, 1.083334, 1.125], [False, False, True, False]),
    ([0, 0, 0, 2], [False, False, True]),             # a zero median: a step past 100 ms is a gap
])
def test_gap_rule(times, gaps):
    ticks = np.array([round(t * 1_000_000) for t in times], dtype=np.int64)
    assert rules.Timeline(ticks).gaps.tolist() == gaps


@pytest.mark.parametrize("times, gaps", [
    ([0, 1, 2, 3, INT64_MAX], [False, False, False, True]),
    ([INT64_MIN, INT64_MIN + 1, INT64_MIN + 2, INT64_MAX], [False, False, True]),
    ([INT64_MAX, 0, INT64_MIN, 0], [False, False, False]),   # back, back (never gaps), then 2^63 = M2 / 2
])
def test_gap_rule_at_the_limits_of_64_bits(times, gaps):
    assert rules.Timeline(np.array(times, dtype=np.int64)).gaps.tolist() == gaps


@pytest.mark.parametrize("name, title", [
    (STAMPED, STAMPED + " \u2014 ended 2025-12-15 08:00:00.012 UTC"),
    ("-10000.csv", "-10000.csv \u2014 ended 1969-12-31 23:59:59.999 UTC"),
    ("drive.csv", "drive.csv"),
    ("99999999999999999999.csv", "99999999999999999999.csv"),
    ("9223372036854775807.csv", "9223372036854775807.csv"),  # fits 64 bits, beyond year 9999
    ("9" * 5000 + ".csv", "9" * 5000 + ".csv"),
])
def test_title(name, title):
    assert summary.title_for("some/dir/" + name) == title


@pytest.mark.parametrize("ticks, halves, text", [
    (None, False, "-"),
    (0, False, "0.000000 s"),
    (15_000_000, False, "1.500000 s"),
    (-5, False, "0.000000 s"),               # half a microsecond below zero rounds to even, unsigned
    (-6, False, "-0.000001 s"),
    (25, True, "0.000001 s"),                # 12.5 ticks = 1.25 us
    (2**64 - 1, False, "1844674407370.955162 s"),
    (2**64 - 1, True, "922337203685.477581 s"),
])
def test_seconds_are_printed_exactly(ticks, halves, text):
    assert summary.seconds_text(ticks, halves) == text


def test_summary_figures(write_log):
    path = write_log([
        row(0, jump=1, steer=-0.318421, throttle=1.0, pitch="nan"),
        row(5_000_000, boost=1, steer=0.5, throttle=1.0, pitch="inf"),
        row(10_000_000, jump=1, steer=0.0, throttle=0.25, pitch="-nan"),
        row(40_000_000, steer=0.138421, throttle=0.25, pitch="-inf"),   # after a gap: 3 s > 3 x 0.5 s
    ])
    result = run(path)   # no option: the summary is the default
    assert (result.returncode, result.stderr) == (0, "")
    fields = summary_fields(result.stdout)
    assert fields["ended"] == ["2025-12-15", "08:00:00.012", "UTC"]
    assert fields["rows"] == ["4"]
    assert fields["duration"] == ["4.000000", "s"]
    assert fields["median"] == ["step", "0.500000", "s"]
    assert fields["gaps"] == ["1"]
    # Every row weighs one median step here: 0.5 s each, the one before the gap and the last included.
    assert fields["time with rows"] == ["2.000000", "s"]
    assert fields["time without rows"] == ["2.500000", "s"]
    assert fields["clock set back"] == ["0"]
    assert fields["steer"] == ["-0.318421", "0.500000", "0.080000", "0"]
    assert fields["throttle"] == ["0.250000", "1.000000", "0.625000", "0"]
    assert fields["pitch"] == ["-", "-", "-", "4"]
    assert fields["roll"] == ["0.000000", "0.000000", "0.000000", "0"]
    assert fields["jump"] == ["50.0%", "2"]
    assert fields["boost"] == ["25.0%", "1"]
    assert fields["handBrake"] == ["0.0%", "0"]


def test_summary_of_the_figures_computed_by_hand():
    # tests/format-cases/figures-by-hand.json has the arithmetic.
    path = CASES / "figures-by-hand.csv"
    fields = summary_fields(summary.summary_text(log.open_log(path)))
    assert fields["duration"] == ["1.300000", "s"]
    assert fields["gaps"] == ["1"]
    assert fields["time with rows"] == ["0.700000", "s"]
    assert fields["time without rows"] == ["0.700000", "s"]
    assert fields["throttle"] == ["0.000000", "1.000000", "0.571429", "0"]      # 8/14, not 3.5/6 by rows
    assert fields["steer"] == ["-0.500000", "1.000000", "0.200000", "1"]
    assert fields["jump"] == ["71.4%", "3"]                                      # 10/14 of the time
    assert fields["boost"] == ["0.0%", "0"]
    assert fields["handBrake"] == ["42.9%", "1"]


def test_the_summary_says_how_often_and_how_far_the_clock_went_back():
    fields = summary_fields(summary.summary_text(log.open_log(CASES / "clock-back.csv")))
    assert fields["clock set back"] == ["2", "times,", "at", "most", "5.012500", "s"]
    assert fields["duration"] == ["0.037500", "s"]          # placed: each break one median step


def test_summary_of_empty_recording(write_log):
    fields = summary_fields(summary.summary_text(log.parse_log(write_log([]).read_bytes())))
    assert fields["rows"] == ["0"]
    for key in ("duration", "median", "gaps", "time with rows", "time without rows", "clock set back"):
        assert fields[key][-1] == "-"
    for column in ("dodgeForward", "dodgeStrage", "pitch", "roll", "steer", "throttle", "yaw"):
        assert fields[column] == ["-", "-", "-", "0"]
    for flag in ("jump", "boost", "handBrake"):
        assert fields[flag] == ["-", "-"]


def test_summary_at_the_limits_of_64_bits_is_exact_and_quiet(write_log):
    result = run(write_log([row(0), row(1), row(INT64_MAX)], name="drive.csv"))
    assert (result.returncode, result.stderr) == (0, "")
    fields = summary_fields(result.stdout)
    assert "ended" not in fields
    assert fields["duration"] == ["922337203685.477581", "s"]
    assert fields["median"] == ["step", "461168601842.738790", "s"]   # (1 + 2^63 - 2) / 2 ticks, to even
    assert fields["gaps"] == ["0"]


def test_two_summaries_side_by_side(write_log):
    today = write_log([row(0, jump=1, throttle=1.0), row(5_000_000, throttle=0.5)])
    yesterday = write_log([row(0, steer=-1.0), row(1_000_000, steer=1.0), row(2_000_000, boost=1)],
                          name="drive.csv")
    result = run(today, yesterday, "--summary")
    assert (result.returncode, result.stderr) == (0, "")
    fields = summary_fields(result.stdout)
    assert fields["recording"] == [STAMPED, "drive.csv"]
    assert fields["ended"] == ["2025-12-15", "08:00:00.012", "UTC", "-"]
    assert fields["rows"] == ["2", "3"]
    assert fields["duration"] == ["0.500000", "s", "0.200000", "s"]
    assert fields["column"] == ["min", "max", "mean", "non-finite"] * 2
    assert fields["throttle"] == ["0.500000", "1.000000", "0.750000", "0", "0.000000", "0.000000", "0.000000", "0"]
    assert fields["steer"] == ["0.000000", "0.000000", "0.000000", "0", "-1.000000", "1.000000", "0.000000", "0"]
    assert fields["jump"] == ["50.0%", "1", "0.0%", "0"]
    assert fields["boost"] == ["0.0%", "0", "33.3%", "1"]
    # The second file's figures sit in its own column, under its name.
    lines = result.stdout.splitlines()
    names = next(line for line in lines if line.split() == [STAMPED, "drive.csv"])
    boost = next(line for line in lines if line.startswith("boost"))
    assert boost.rstrip().endswith("33.3%         1")
    assert names.index("drive.csv") + len("drive.csv") == boost.index("33.3%") + len("33.3%")


def _random_drive(rows, seed):
    rng = np.random.default_rng(seed)
    values = rng.uniform(-1, 1, (rows, 7)).astype(np.float32).astype(float).tolist()
    flags = rng.integers(0, 2, (rows, 2)).tolist()
    return [row(i * 41_667 + i % 3, *flags[i], *values[i][:2], int(i % 7 == 0), *values[i][2:]) for i in range(rows)]


# Names and values where the page's arithmetic could most easily part from Python's:
# rounding ties, -0, huge values, times beyond 2^53, years before 1000, and
# means of more values than numpy adds in one block.
PAGE_SUMMARIES = [
    [(STAMPED, realistic_rows())],
    [("-30000000000000000.csv", [row(0, steer="0.0078125", throttle="-0.0078125", pitch="-0.000000",
                                     yaw="1" + "0" * 25 + ".5", roll="nan"),
                                 row(5, jump=1, roll="-inf"), row(10)])],
    [(".csv", [])],
    [("drive.csv", [row(7, boost=1, dodge_f="0.0000005")])],
    [("99999999999999999999.csv", [row(0), row(1), row(2**63 - 1)])],
    [("9223372036854775807.csv", [row(0, jump=int(i == 3)) for i in range(16)])],   # 6.25%, a tie
    [("17657856000123456.csv", _random_drive(20_000, 5))],
    [(STAMPED, realistic_rows()), ("drive.csv", realistic_rows(seconds=6, rate=60, hole=(3, 4)))],
    [("a.csv", []), ("a.csv", [row(3)])],
]


def test_the_pages_summary_is_kinetrace_views():
    groups = [[(name, log_bytes(rows)) for name, rows in group] for group in PAGE_SUMMARIES]
    for group, text in zip(groups, summaries_in_node(groups)):
        expected = summary.summary_text(*(log.parse_log(data, name) for name, data in group))
        assert text == expected, [name for name, _ in group]


@pytest.mark.parametrize("seed", range(4))
def test_exact_sums_are_math_fsums(seed):
    rng = np.random.default_rng(seed)
    n = 5000
    spread = [rng.standard_normal(n),
              rng.standard_normal(n) * 10.0 ** rng.integers(-320, 300, n),      # subnormals to 1e300
              np.concatenate([rng.standard_normal(n) * 1e16, rng.standard_normal(n) * 1e-3])][seed % 3]
    if seed == 3:
        spread = np.concatenate([spread, -spread[::-1]])        # cancels to exactly 0
    got = rules.exact_sum(spread)
    assert got == math.fsum(spread.tolist())
    assert rules.exact_sum(spread[:0]) == 0.0


def test_exact_sums_beyond_a_double():
    big = np.finfo(np.float64).max
    assert rules.exact_sum([big, big]) == math.inf
    assert rules.exact_sum([-big, -big, big]) == -big
    assert rules.exact_sum([math.inf, 1.0]) == math.inf
    assert math.isnan(rules.exact_sum([math.inf, -math.inf]))


def test_the_fast_and_the_exact_timeline_agree(monkeypatch):
    # int64 arithmetic for real recordings, Python integers past 64 bits: the same answers.
    rng = np.random.default_rng(7)
    for _ in range(40):
        n = int(rng.integers(1, 60))
        steps = rng.choice([0, 41_666, 41_667, 41_667, 200_000, 3_000_000, -10**9], size=n)
        times = np.cumsum(steps).astype(np.int64)
        rec = log.Recording("drive.csv", times,
                            {c: rng.choice([0.25, -1.0, 0.5, np.nan], size=n) for c in log.FLOAT_COLUMNS},
                            {c: rng.random(n) < 0.4 for c in log.FLAG_COLUMNS})
        fast = rules.Timeline(times)
        monkeypatch.setattr(rules, "_SAFE", -1)
        exact = rules.Timeline(times)
        monkeypatch.undo()
        assert exact.exact and not fast.exact
        assert [int(p) for p in exact.placed] == fast.placed.tolist()
        assert (exact.gaps.tolist(), exact.back.tolist(), exact.twice_median) == \
            (fast.gaps.tolist(), fast.back.tolist(), fast.twice_median)
        assert [int(w) for w in exact.weights()] == fast.weights().tolist()
        moments = np.arange(int(times.min()) - 5, int(fast.placed[-1]) + 100_000, 9_973, dtype=np.int64)
        assert exact.at(moments).tolist() == fast.at(moments).tolist()
        assert rules.figures(rec, exact) == rules.figures(rec, fast)


@pytest.mark.parametrize("fork", ["shared", "no-process"])
def test_figures_shared_with_a_forked_process_are_the_same(monkeypatch, fork):
    # Long recordings' float columns are shared out with a forked process (or,
    # when none is to be had, made here): the same figures, in the same order.
    rng = np.random.default_rng(11)
    n = 3_000
    times = np.cumsum(rng.choice([41_666, 41_667, 5_000_000, -10**7], size=n)).astype(np.int64)
    values = {c: rng.uniform(-1, 1, n) for c in log.FLOAT_COLUMNS}
    values["roll"][::7] = np.nan
    rec = log.Recording("drive.csv", times, values, {c: rng.random(n) < 0.3 for c in log.FLAG_COLUMNS})
    alone = rules.figures(rec)
    monkeypatch.setattr(rules, "FORK_ROWS", 1)
    if fork == "no-process":
        def no_fork():
            raise OSError(11, "Resource temporarily unavailable")
        monkeypatch.setattr(log.os, "fork", no_fork)
    shared = rules.figures(rec)
    assert shared == alone and list(shared["columns"]) == list(log.FLOAT_COLUMNS)
