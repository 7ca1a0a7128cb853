"""The one home, in Python, of what a log's rows mean once they are read:
where each row is placed on the time axis, which steps are gaps or clock-back
breaks, which row is in force at a moment, the end time read from a file's
name, and the figures of a recording, weighed by time. docs/format.md states
the rules; tests/format-cases/ holds what every language must give, and
test_format_cases.py holds this module to it. Reading a file is log.py's.

Times are exact integers in ticks (100 ns). A recording's own times are
int64, but its placed times and the sums below can need more than 64 bits
when the times go back near both limits. Real recordings are nowhere near:
while every quantity fits with room to spare the work is done on int64
arrays (fast, for an hour of 10^6 rows); otherwise on arrays of Python
integers (exact, slow, and only ever for such odd files).
"""

import datetime
import math
import re
from pathlib import PurePath

import numpy as np

from .log import FLAG_COLUMNS, FLOAT_COLUMNS, INT64_MAX, INT64_MIN, forked_work, result_of

# A step is a gap when it is longer than GAP_FACTOR median steps and than
# GAP_MIN_TICKS (100 ms): a game that hitches for a few frames still wrote a
# row on every tick it had; only a stretch no hitch explains means the inputs
# were at rest (or no tick came).
GAP_FACTOR = 3
GAP_MIN_TICKS = 1_000_000

# What Timeline.at gives where no row index does.
NONE, BEFORE, AFTER = -1, -2, -3

# int64 arithmetic is used while every placed time and every sum of weights
# stays below this: sums of a few such values cannot overflow.
_SAFE = INT64_MAX // 16


def _twice_median(steps):
    """Twice the median of the steps, an exact integer (the sum of the two middle ones), or None."""
    n = len(steps)
    if n == 0:
        return None
    lower, upper = (n - 1) // 2, n // 2
    if steps.dtype == object:
        ordered = sorted(steps)
        return ordered[lower] + ordered[upper]
    middle = np.partition(steps, [lower, upper])
    return int(middle[lower]) + int(middle[upper])


class Timeline:
    """A recording's rows on the time axis.

    times: the rows' own times (int64 ticks, any order).
    placed: each row's place on the axis (non-decreasing); int64, or Python ints.
    twice_median: M2, twice the median forward step, or None without one.
    hold: how long a row stays in force before a gap or after the last row, in
      ticks (M2 / 2, a float; 0 without a median).
    back: bool per step (row i to i + 1): the clock was set back there.
    gaps: bool per step: a stretch without rows follows row i.
    """

    def __init__(self, times):
        times = np.asarray(times)
        self.times = times
        n = len(times)
        self.n = n
        if n == 0:
            self.placed = np.zeros(0, dtype=np.int64)
            self.twice_median = None
            self.hold = 0.0
            self.back = self.gaps = np.zeros(0, dtype=bool)
            self.exact = False
            self._m2, self._steps = 0, np.zeros(0, dtype=np.int64)
            return
        lo, hi = int(times.min()), int(times.max())
        self.back = times[1:] < times[:-1]
        backs = int(self.back.sum())
        # Each run between back steps climbs at most hi - lo, each back step adds
        # at most one median step (also at most hi - lo): a bound on every placed time.
        bound = abs(int(times[0])) + (2 * backs + 1) * (hi - lo)
        self.exact = bound > _SAFE
        if self.exact:
            steps = np.diff(times.astype(object))
        else:
            steps = np.diff(times)
        forward = steps[~self.back]
        self.twice_median = _twice_median(forward)
        m2 = 0 if self.twice_median is None else self.twice_median
        s = m2 // 2
        placed_steps = steps.copy()
        placed_steps[self.back] = s
        start = int(times[0])
        if self.exact:
            self.placed = np.array([start] + list(np.cumsum(placed_steps)), dtype=object)
            self.placed[1:] += start
        else:
            self.placed = np.concatenate(([start], start + np.cumsum(placed_steps)))
        self.hold = m2 / 2
        self._m2 = m2
        self._steps = placed_steps
        if self.twice_median is None:
            self.gaps = np.zeros(n - 1, dtype=bool)
        else:
            self.gaps = (np.asarray(placed_steps * 2 > GAP_FACTOR * m2, dtype=bool)
                         & np.asarray(placed_steps > GAP_MIN_TICKS, dtype=bool) & ~self.back)

    def __len__(self):
        return self.n

    def seconds(self):
        """Placed times in seconds, as floats (for drawing)."""
        return np.asarray(self.placed, dtype=np.float64) / 1e7

    def duration(self):
        """Placed span from the first row to the last, in ticks, or None without rows."""
        return int(self.placed[-1]) - int(self.placed[0]) if self.n else None

    def at(self, moments):
        """The row in force at each moment (placed ticks): its index, or NONE, BEFORE or AFTER.
        Integer moments are judged exactly; float ones (a video's frames) to a float's precision."""
        moments = np.asarray(moments)
        out = np.full(moments.shape, NONE if self.n == 0 else BEFORE, dtype=np.int64)
        if self.n == 0:
            return out
        placed = self.placed
        wide = moments.dtype == object or (moments.dtype.kind in "iu" and len(moments.ravel())
                                           and max(abs(int(moments.min())), abs(int(moments.max()))) > _SAFE)
        if self.exact or wide:
            placed = placed.astype(object)
            moments = moments.astype(object)
        index = np.searchsorted(placed, moments, side="right") - 1
        seen = index >= 0
        i = index[seen]
        ends = np.append(self.gaps, True)[i]
        past = moments[seen] - placed[i]
        over = ends & (past * 2 > self._m2)
        out[seen] = np.where(over, np.where(i == self.n - 1, AFTER, NONE), i)
        return out

    def weights(self):
        """Per row, the time it is in force in half ticks (integers, as the placed times)."""
        if self.n == 0:
            return np.zeros(0, dtype=np.int64)
        w = np.empty(self.n, dtype=object if self.exact else np.int64)
        w[:-1] = self._steps * 2
        w[:-1][self.gaps] = self._m2
        w[-1] = self._m2
        return w

    def in_force_until(self):
        """Per row, the placed time (ticks, a float) until which it is in force: the
        next row's, or one hold later before a gap and for the last row."""
        return np.asarray(self.placed, dtype=np.float64) + np.asarray(self.weights(), dtype=np.float64) / 2

    def gap_starts(self):
        """Indices i of the rows a gap follows."""
        return np.flatnonzero(self.gaps)


# exact_sum works on this many values at a time, so that its dozen scratch
# arrays stay in the processor's caches: over twice as fast as 2^18 at a time.
_SUM_CHUNK = 1 << 14
# frexp's exponents of finite doubles lie in -1073..1024; shifted by this they index an array.
_EXPONENT_BIAS = 1100


def exact_sum(values):
    """The sum of float64 values, exactly rounded (what math.fsum gives, and as
    fast as numpy): each double is split into its exponent and two halves of its
    53-bit significand, the halves are summed per exponent as integers (exact),
    and the one exact total is rounded once. A total beyond a double's range is
    an infinity of its sign; with infinities among the values the sum is theirs
    (nan for both signs), with a nan, nan."""
    values = np.asarray(values, dtype=np.float64)
    finite = np.isfinite(values)
    if not finite.all():
        odd = values[~finite]
        if np.isnan(odd).any() or ((odd > 0).any() and (odd < 0).any()):
            return math.nan
        return math.inf if odd[0] > 0 else -math.inf
    size = 2 * _EXPONENT_BIAS
    high, low = np.zeros(size, dtype=np.int64), np.zeros(size, dtype=np.int64)
    for start in range(0, len(values), _SUM_CHUNK):
        significand, exponent = np.frexp(values[start:start + _SUM_CHUNK])
        whole = (significand * 2.0**53).astype(np.int64)       # exact: 53 bits, with the sign
        upper = whole >> 26
        index = exponent + _EXPONENT_BIAS
        # Sums of fewer than 2^26 halves of 27 bits stay below 2^53: a double's bincount is exact.
        high += np.bincount(index, weights=upper, minlength=size).astype(np.int64)
        low += np.bincount(index, weights=whole - (upper << 26), minlength=size).astype(np.int64)
    used = np.flatnonzero(high | low)
    if len(used) == 0:
        return 0.0
    first = int(used[0])
    total = sum(((int(high[k]) << 26) + int(low[k])) << (int(k) - first) for k in used)
    scale = first - _EXPONENT_BIAS - 53          # total x 2^scale is the exact sum
    try:
        return float(total << scale) if scale >= 0 else total / (1 << -scale)   # both rounded once
    except OverflowError:
        return math.inf if total > 0 else -math.inf


def figures(rec, timeline=None):
    """A recording's figures, by time (docs/format.md, rule 6), as a dict:
    durationTicks, twiceMedian, gaps, timeWithRows2, timeWithoutRows2,
    clockBackCount, clockBackMostTicks (exact integers; half ticks end in 2),
    columns: {column: {min, max, mean, nonFinite}} (None where there is none),
    flags: {flag: {held2, presses, share}} (share: held2 / timeWithRows2 as a
    fraction, by the row weights below; None without rows)."""
    tl = timeline or rec.timeline
    n = tl.n
    w = tl.weights()
    total = sum(map(int, w)) if tl.exact else int(w.sum()) if n else 0
    # Every weight 0 (one row, or no forward step): each row weighs 1 for the
    # means and the shares; the times stay what they are, 0.
    share_w = w if total > 0 else np.ones(n, dtype=np.int64)
    share_total = total if total > 0 else n
    share_wf = np.asarray([float(x) for x in share_w] if tl.exact else share_w, dtype=np.float64)

    gaps = tl.gap_starts()
    m2 = 0 if tl.twice_median is None else tl.twice_median
    steps = tl._steps if n else np.zeros(0, dtype=np.int64)
    without = sum(2 * int(steps[i]) - m2 for i in gaps)
    times = rec.times
    most = 0
    if n > 1 and tl.back.any():
        back_at = np.flatnonzero(tl.back)
        if tl.exact:
            most = max(int(times[i]) - int(times[i + 1]) for i in back_at)
        else:    # within int64: the times span less than _SAFE
            most = int((times[back_at] - times[back_at + 1]).max())
    out = {
        "durationTicks": tl.duration(),
        "twiceMedian": tl.twice_median,
        "gaps": int(tl.gaps.sum()),
        "timeWithRows2": total,
        "timeWithoutRows2": without,
        "clockBackCount": int(tl.back.sum()),
        "clockBackMostTicks": most,
        "columns": {},
        "flags": {},
    }
    def column_figures(column):
        values = rec.values[column]
        finite = np.isfinite(values)
        count = int(np.count_nonzero(finite))
        entry = {"min": None, "max": None, "mean": None, "nonFinite": n - count}
        if count:
            if count == n:      # the usual case: no copies to make
                kept, kept_wf, weight = values, share_wf, share_total
            else:
                kept, kept_wf = values[finite], share_wf[finite]
                weight = int(sum(map(int, share_w[finite]))) if tl.exact else int(share_w[finite].sum())
            entry["min"], entry["max"] = float(kept.min()), float(kept.max())
            if weight > 0:
                # Each product a double, summed exactly rounded, then one division.
                entry["mean"] = exact_sum(kept * kept_wf) / float(weight)
        return entry

    # The float columns' figures are most of the work: with many rows, a forked
    # process makes the first few while this one makes the rest and the flags'.
    split = len(FLOAT_COLUMNS) // 2 + 1 if n >= FORK_ROWS else 0
    forked = forked_work(lambda: [column_figures(c) for c in FLOAT_COLUMNS[:split]]) if split else None
    for column in FLOAT_COLUMNS[split:]:
        out["columns"][column] = column_figures(column)
    starts = np.zeros(n, dtype=bool)
    if n:
        starts[0] = True
        starts[1:] = tl.gaps
    for column in FLAG_COLUMNS:
        flag = rec.flags[column]
        held = int(sum(map(int, w[flag]))) if tl.exact else int(w[flag].sum()) if n else 0
        shared = int(sum(map(int, share_w[flag]))) if tl.exact else int(share_w[flag].sum()) if n else 0
        pressed = flag.copy()
        if n:
            pressed[1:] &= ~flag[:-1] | tl.gaps
        out["flags"][column] = {"held2": held, "presses": int(pressed.sum()),
                                "share": shared / share_total if n else None}
    if split:
        entries = result_of(forked)
        if entries is None:     # no process was had, or it failed: this one makes them
            entries = [column_figures(c) for c in FLOAT_COLUMNS[:split]]
        out["columns"].update(zip(FLOAT_COLUMNS[:split], entries))
        out["columns"] = {c: out["columns"][c] for c in FLOAT_COLUMNS}
    return out


# From this many rows on, figures() shares the work with a forked process.
FORK_ROWS = 1 << 18


# The instants a name's end time can show: the years 0001 to 9999, in ticks since 1970.
_FIRST_DAY = datetime.date(1, 1, 1).toordinal()
_LAST_DAY = datetime.date(9999, 12, 31).toordinal()
_EPOCH_DAY = datetime.date(1970, 1, 1).toordinal()
_NAME = re.compile(r"(-?[0-9]+)\.csv")


def end_time_text(name):
    """'YYYY-MM-DD HH:MM:SS.mmm UTC' when the last part of name is '<N>.csv', N a
    signed 64-bit count of 100 ns since 1970-01-01 UTC within the years
    0001-9999 (milliseconds rounded toward the past); None otherwise."""
    last = PurePath(str(name).replace("\\", "/")).name
    match = _NAME.fullmatch(last)
    if match is None:
        return None
    digits = match.group(1).lstrip("-").lstrip("0")
    if len(digits) > 19:       # int() of a huge name would be slow, and it is out of range anyway
        return None
    ticks = int(match.group(1))
    if not INT64_MIN <= ticks <= INT64_MAX:
        return None
    milliseconds = ticks // 10_000
    seconds, milli = divmod(milliseconds, 1000)
    days, second = divmod(seconds, 86_400)
    day = _EPOCH_DAY + days
    if not _FIRST_DAY <= day <= _LAST_DAY:
        return None
    date = datetime.date.fromordinal(day)
    return (f"{date.year:04d}-{date.month:02d}-{date.day:02d} "
            f"{second // 3600:02d}:{second // 60 % 60:02d}:{second % 60:02d}.{milli:03d} UTC")
