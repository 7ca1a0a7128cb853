"""Thinning a recording down to what a picture or a page can show.

An hour at 240 Hz is 10^6 rows per axis, but a picture has about a thousand
pixel columns. Each run of rows (rows between gaps and non-finite values) is
cut into pixel columns, and each column keeps its lowest and its highest row,
at their own times, so a one-row spike still reaches its height where it
happened. A line then has at most two points per column and run.
"""

import numpy as np


def window(x, lo, hi):
    """Index range [i0, i1) of sorted times x covering [lo, hi] plus one row on each
    side, so lines run on to the edges of a stretch."""
    i0 = max(int(np.searchsorted(x, lo, side="left")) - 1, 0)
    i1 = min(int(np.searchsorted(x, hi, side="right")) + 1, len(x))
    return i0, i1


class Thinner:
    """Thins the lines of one recording over one stretch; the grouping of rows
    into runs and pixel columns is shared by every line without holes.

    x: row times (sorted or not: a column is a run of consecutive rows),
    breaks: bool per row, True where a gap follows it."""

    def __init__(self, x, breaks, lo, hi, columns):
        self.x, self.breaks = x, breaks
        width = (hi - lo) / columns if hi > lo else 1.0
        self.column = np.floor((x - lo) / width)
        self.column[x == hi] = columns - 1      # the last row on the right edge belongs to the last column
        self._whole = None

    def _groups(self, keep):
        """Runs (NaN between them) and groups of the rows kept, as (runs, starts)."""
        starts_run = np.ones(len(keep), dtype=bool)
        starts_run[1:] = self.breaks[:-1] | ~keep[:-1]
        runs = np.cumsum(starts_run)[keep]
        column = self.column[keep]
        new_group = np.ones(len(runs), dtype=bool)
        new_group[1:] = (runs[1:] != runs[:-1]) | (column[1:] != column[:-1])
        return runs, np.flatnonzero(new_group)

    def line(self, y):
        """(x, y) of a line through the per-column extremes of y, with NaN wherever the
        line must not be drawn: after a row with breaks set, and around non-finite y."""
        finite = np.isfinite(y)
        if finite.all():
            if self._whole is None:
                self._whole = self._groups(finite)
            runs, starts = self._whole
            xs, ys = self.x, y
        elif finite.any():
            runs, starts = self._groups(finite)
            xs, ys = self.x[finite], y[finite]
        else:
            return np.zeros(0), np.zeros(0)

        counts = np.diff(np.append(starts, len(ys)))
        # Each column keeps its lowest and its highest row, at their own times and in their order.
        low_at = _first_where(ys == np.repeat(np.minimum.reduceat(ys, starts), counts), starts)
        high_at = _first_where(ys == np.repeat(np.maximum.reduceat(ys, starts), counts), starts)
        first, second = np.minimum(low_at, high_at), np.maximum(low_at, high_at)

        out_x = np.column_stack([xs[first], xs[second]]).ravel()
        out_y = np.column_stack([ys[first], ys[second]]).ravel()
        keep = np.ones(len(out_x), dtype=bool)
        keep[1::2] = second != first            # a flat column, or one row, is one point
        position = np.cumsum(keep) - 1          # index of each kept point after compaction
        out_x, out_y = out_x[keep], out_y[keep]
        broken = np.flatnonzero(runs[starts[1:]] != runs[starts[:-1]]) + 1
        at = position[2 * broken]
        return np.insert(out_x, at, np.nan), np.insert(out_y, at, np.nan)


def min_max(x, y, breaks, lo, hi, columns):
    """One line thinned: see Thinner.line."""
    return Thinner(x, breaks, lo, hi, columns).line(y)


def _first_where(mask, starts):
    """Per group (groups begin at starts), the index of its first True in mask; each group has one."""
    hits = np.flatnonzero(mask)
    return hits[np.searchsorted(hits, starts)]


def merge_spans(starts, ends, closer_than):
    """Join spans (sorted by start) whose separation is below closer_than."""
    if len(starts) == 0:
        return starts, ends
    joined = np.ones(len(starts), dtype=bool)
    joined[1:] = starts[1:] - np.maximum.accumulate(ends)[:-1] >= closer_than
    first = np.flatnonzero(joined)
    last_end = np.maximum.reduceat(ends, first)
    return starts[first], last_end


def flag_spans(x, until, flag):
    """(starts, ends) where a flag is held: each row that sets it from its time x
    up to until (the end of its time in force, rules.Timeline.in_force_until),
    rows in a row joined where one's time in force reaches the next."""
    flag = np.asarray(flag, dtype=bool)
    if not flag.any():
        return np.zeros(0), np.zeros(0)
    joins = flag[:-1] & flag[1:] & (until[:-1] >= x[1:])
    first, last = flag.copy(), flag.copy()
    first[1:] &= ~joins
    last[:-1] &= ~joins
    return x[first], until[last]


def held_fractions(starts, ends, lo, hi, columns):
    """(edges, fractions): the pixel columns' edges over [lo, hi], and per column
    the fraction of its time inside the spans (sorted, not overlapping), so a
    strip shows how much of each column's time a flag was held, not merely
    whether it was pressed at all."""
    edges = np.linspace(lo, hi, columns + 1)
    starts, ends = np.asarray(starts, dtype=np.float64), np.asarray(ends, dtype=np.float64)
    if len(starts) == 0:
        return edges, np.zeros(columns)
    # Held time from the first span's start up to x, a non-decreasing piecewise
    # linear function: rising through each span, flat between them.
    lengths = ends - starts
    before = np.concatenate(([0.0], np.cumsum(lengths)[:-1]))
    xs = np.column_stack([starts, ends]).ravel()
    ys = np.column_stack([before, before + lengths]).ravel()
    held = np.interp(edges, xs, ys)
    width = (hi - lo) / columns
    return edges, np.clip(np.diff(held) / width, 0.0, 1.0)
