"""Pictures: thinning per pixel column, gaps, flags, stretches, two recordings."""

import xml.etree.ElementTree as ET

import matplotlib.colors
import matplotlib.image
import numpy as np
import pytest
from conftest import EXAMPLE_ROW, STAMPED, realistic_rows, row, run, summary_fields

from kinetrace_view import cli, decimate, log, picture, rules


def _groups(x, y, breaks, lo, hi, columns):
    """Brute force: the (run, column) groups of finite rows, as lists of values."""
    groups, run, current, key = [], 0, [], None
    for i in range(len(x)):
        if not np.isfinite(y[i]):
            run += 1
            continue
        k = (run, columns - 1 if x[i] == hi else int(np.floor((x[i] - lo) / ((hi - lo) / columns))))
        if k != key and current:
            groups.append(current)
            current = []
        key = k
        current.append(y[i])
        if breaks[i]:
            run += 1
    if current:
        groups.append(current)
    return groups


@pytest.mark.parametrize("seed", range(6))
def test_thinning_keeps_each_columns_extremes_and_nothing_more(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 4000))
    x = np.cumsum(rng.uniform(0, 1, n))
    y = rng.normal(size=n)
    y[rng.random(n) < 0.01] = np.nan
    breaks = rng.random(n) < 0.005
    columns = int(rng.integers(1, 300))
    lo, hi = float(x[0]), float(x[-1])
    out_x, out_y = decimate.min_max(x, y, breaks, lo, hi, columns)

    groups = _groups(x, y, breaks, lo, hi, columns)
    pieces = np.split(out_y, np.flatnonzero(np.isnan(out_y)))
    points = [p[~np.isnan(p)] for p in pieces]
    kept = np.concatenate(points) if points else np.zeros(0)
    extremes = [[min(g), max(g)] if min(g) != max(g) else [g[0]] for g in groups]
    assert sorted(kept.tolist()) == sorted(v for e in extremes for v in e)
    # The x of every point is a row's time, in order within each run.
    assert set(out_x[~np.isnan(out_x)].tolist()) <= set(x.tolist())
    runs = np.split(out_x, np.flatnonzero(np.isnan(out_x)))
    assert all(np.all(np.diff(r[~np.isnan(r)]) >= 0) for r in runs)


def test_a_one_row_spike_survives_a_million_flat_rows():
    x = np.arange(1_000_000) / 240.0
    y = np.zeros(len(x))
    y[654_321] = 1.0
    out_x, out_y = decimate.min_max(x, y, np.zeros(len(x), dtype=bool), x[0], x[-1], 1000)
    assert len(out_x) <= 2 * 1000
    assert out_y.max() == 1.0 and out_x[out_y.argmax()] == x[654_321]


def test_few_rows_are_kept_as_they_are_with_breaks_at_gaps():
    # Rows 0.0, 0.1, 0.2 s, then a gap, then 1.0, 1.1 s.
    times = np.array([0, 1, 2, 10, 11]) * 1_000_000
    gaps = np.append(rules.Timeline(times).gaps, False)
    x, y = decimate.min_max(times / 1e7, np.arange(5.0), gaps, 0.0, 1.1, 1000)
    assert np.isnan(y).tolist() == [False, False, False, True, False, False]
    assert y[~np.isnan(y)].tolist() == [0, 1, 2, 3, 4]


def test_flags_hold_until_the_next_row_or_one_step_before_a_gap():
    times = np.array([0, 1, 2, 10, 11]) * 1_000_000
    until = rules.Timeline(times).in_force_until() / 1e7
    assert until.tolist() == pytest.approx([0.1, 0.2, 0.3, 1.1, 1.2])
    starts, ends = decimate.flag_spans(times / 1e7, until, np.array([0, 1, 1, 1, 0], dtype=bool))
    assert np.allclose(starts, [0.1, 1.0]) and np.allclose(ends, [0.3, 1.1])
    starts, ends = decimate.flag_spans(times / 1e7, until, np.array([1, 0, 0, 0, 1], dtype=bool))
    assert np.allclose(starts, [0.0, 1.1]) and np.allclose(ends, [0.1, 1.2])   # the last row holds a step


@pytest.mark.parametrize("starts, ends, closer, joined", [
    ([], [], 1.0, []),
    ([0, 5, 5.5, 10], [1, 5.2, 6, 11], 1.0, [(0, 1), (5, 6), (10, 11)]),
    ([0, 0.5, 3], [2, 1, 4], 0.5, [(0, 2), (3, 4)]),     # a span inside another
])
def test_spans_closer_than_a_pixel_are_joined(starts, ends, closer, joined):
    s, e = decimate.merge_spans(np.array(starts, float), np.array(ends, float), closer)
    assert list(zip(s.tolist(), e.tolist())) == joined


def _long_recording(write_log, rows=200_000, spike=None):
    lines = [row(i * 41_667, throttle=1.0 if i == spike else 0.0, steer=0.25) for i in range(rows)]
    return write_log(lines, name="drive.csv")


def test_the_picture_of_a_long_recording_is_thinned_and_still_shows_a_spike(write_log):
    rec = log.open_log(_long_recording(write_log, spike=123_457))
    fig = picture.figure([rec])
    throttle = fig.axes[0].lines[1]            # after the zero line
    assert throttle.get_label() != "" and len(throttle.get_xdata()) <= 2 * picture.COLUMNS + 2
    assert np.nanmax(throttle.get_ydata()) == 1.0


@pytest.mark.parametrize("spike, blue_pixels", [(None, 0), (123_457, 4)], ids=["flat", "spike"])
def test_a_spike_shows_in_the_png(write_log, tmp_path, spike, blue_pixels):
    """Throttle is drawn in the first axis colour; the spike is its only row above zero."""
    out = tmp_path / "drive.png"
    assert cli.main([str(_long_recording(write_log, spike=spike)), "-o", str(out)]) == 0
    pixels = matplotlib.image.imread(out)[..., :3]
    blue = np.all(np.abs(pixels - np.array([0x1f, 0x77, 0xb4]) / 255) < 0.12, axis=-1)
    upper = blue[20:100, :700]      # the first panel's upper part, left of the legends
    assert upper.sum() >= blue_pixels and (upper.sum() == 0) == (blue_pixels == 0)


def test_from_and_to_picture_a_stretch(write_log):
    rec = log.open_log(write_log(realistic_rows()))
    fig = picture.figure([rec], 1.0, 2.5)
    assert fig.axes[-1].get_xlim() == (1.0, 2.5)
    steer = fig.axes[0].lines[3]            # after the zero line, throttle's line and its lone points
    x = steer.get_xdata()
    inside = x[(x >= 1.0) & (x <= 2.5)]
    # Every row in the stretch is drawn (few enough), one row beyond each edge, and a break in the gap.
    seconds = rec.timeline.seconds()
    expected = seconds[(seconds >= 1.0) & (seconds <= 2.5)]
    assert inside.tolist() == expected.tolist()
    assert x[~np.isnan(x)].min() < 1.0 and x[~np.isnan(x)].max() > 2.5
    assert np.isnan(x).sum() == 1


def test_png_picture_is_drawn(write_log, tmp_path):
    out = tmp_path / "out.png"
    result = run(write_log(realistic_rows()), "-o", out)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    pixels = matplotlib.image.imread(out)[..., :3]
    assert pixels.shape == (800, 1000, 3)
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 100
    assert (pixels < 0.95).any(axis=-1).mean() > 0.05


@pytest.mark.parametrize("rows", [
    [],
    [EXAMPLE_ROW],
    [row(0, steer="nan", throttle="inf"), row(5000, steer="-inf", throttle="-nan", jump=1), row(10000, steer=0.5)],
    [row(t) for t in (0, 1, 2**63 - 1)],
    [row(t, boost=1) for t in (0, 100, 100, 100)],      # rows at one moment
], ids=["empty", "one-row", "non-finite", "int64-limits", "one-moment"])
def test_svg_picture_of_awkward_logs(write_log, tmp_path, rows):
    out = tmp_path / "out.svg"
    assert cli.main([str(write_log(rows)), "-o", str(out)]) == 0
    root = ET.parse(out).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    assert len(root.findall(".//{http://www.w3.org/2000/svg}path")) > 20


def test_picture_and_summary_together(write_log, tmp_path, capsys):
    out = tmp_path / "out.png"
    assert cli.main([str(write_log([EXAMPLE_ROW])), "-o", str(out), "--summary"]) == 0
    assert out.stat().st_size > 0
    assert summary_fields(capsys.readouterr().out)["rows"] == ["1"]


def test_two_recordings_overlaid_in_two_colours_with_their_names(write_log):
    today = log.open_log(write_log(realistic_rows()))
    yesterday = log.open_log(write_log(realistic_rows(seconds=6, rate=60, hole=(3, 4)), name="drive.csv"))
    fig = picture.figure([today, yesterday])
    first = fig.axes[0]
    labels = [t.get_text() for t in first.get_legend().get_texts()]
    assert labels[:4] == [STAMPED, "drive.csv", f"no row in {STAMPED}", "no row in drive.csv"]
    colours = {line.get_color() for line in first.lines[1:]}
    assert colours == set(picture.RECORDING_COLOURS)
    # Both on one axis, each from its own start: the longer one sets the end.
    assert fig.axes[-1].get_xlim()[1] == pytest.approx(yesterday.timeline.seconds().max())
    assert STAMPED in fig._suptitle.get_text() and "drive.csv" in fig._suptitle.get_text()


def test_a_clock_set_back_is_a_marked_break_and_later_rows_keep_their_distances(write_log):
    # 240 Hz; after row 3 the clock goes back 5 s (below zero), then runs on.
    times = [0, 41_667, 83_333, 125_000, -50_000_000, -49_958_333, -49_916_667]
    rec = log.open_log(write_log([row(t, throttle=i / 10) for i, t in enumerate(times)]))
    fig = picture.figure([rec])
    first = fig.axes[0]
    [marks] = [c for c in first.collections if c.get_colors().tolist() == [list(matplotlib.colors.to_rgba(
        picture.CLOCK_BACK_COLOUR))]]
    assert [segment[0][0] for segment in marks.get_segments()] == [pytest.approx(166_667 / 1e7)]
    [throttle] = [line for line in first.lines if line.get_color() == picture.AXIS_COLOURS[0]
                  and line.get_linestyle() == "-"]
    x, y = throttle.get_xdata(), throttle.get_ydata()
    assert np.isnan(y).sum() == 1          # the line is not joined across the break
    assert x[~np.isnan(x)].tolist() == pytest.approx([t / 1e7 for t in (0, 41_667, 83_333, 125_000, 166_667,
                                                                        208_334, 250_000)])
    labels = [t.get_text() for t in first.get_legend().get_texts()]
    assert "clock set back" in labels


def test_an_overview_strip_shows_the_share_of_each_pixels_time_a_flag_was_held(write_log):
    # 200 s at 240 Hz (48 rows a pixel column) with jump set on one row in
    # twenty: a press in every column, but held a twentieth of the time.
    rows = [row(i * 41_667, jump=int(i % 20 == 0)) for i in range(48_000)]
    fig = picture.figure([log.open_log(write_log(rows, name="drive.csv"))])
    strip = fig.axes[len(picture.PANELS)]
    [patch] = [p for p in strip.patches if p.get_label() == "jump held"]
    held = patch.get_data().values
    assert len(held) == picture.COLUMNS
    assert (held > 0).all()
    assert held.max() < 0.07 and held.mean() == pytest.approx(0.05, rel=0.05)
    # Held for the whole of a stretch: every column in it is full.
    rows = [row(i * 41_667, boost=1) for i in range(2400)]
    fig = picture.figure([log.open_log(write_log(rows, name="held.csv"))])
    strip = fig.axes[len(picture.PANELS) + 1]
    [patch] = [p for p in strip.patches if p.get_label() == "boost held"]
    assert patch.get_data().values.min() == pytest.approx(1.0)


@pytest.mark.parametrize("starts, ends, expected", [
    ([], [], [0, 0, 0, 0]),
    ([0.5, 2.0], [1.0, 2.25], [0.5, 0, 0.25, 0]),
    ([1.0, 1.0], [1.0, 3.0], [0, 1, 1, 0]),          # a span of no time adds nothing
    ([-1.0], [5.0], [1, 1, 1, 1]),                   # beyond both edges
])
def test_held_fractions_per_pixel_column(starts, ends, expected):
    edges, held = decimate.held_fractions(starts, ends, 0.0, 4.0, 4)
    assert edges.tolist() == [0, 1, 2, 3, 4]
    assert held.tolist() == pytest.approx(expected)
