"""What the pictures, the video and the page share: the panels and strips, their
labels and colours, the video's frame rate and kinds, and the shape of a
recording as drawn (placed times in seconds, where its gaps and clock-back
breaks are, how long a row holds), taken from rules.py. The page gets the
labels and colours from page_settings(), so a colour or a label changed here
changes in both."""

import math

import numpy as np

from .log import FLAG_COLUMNS, TICKS_PER_SECOND
from .rules import GAP_FACTOR, GAP_MIN_TICKS

PANELS = [("throttle", "steer"), ("pitch", "yaw", "roll"), ("dodgeForward", "dodgeStrage")]

# Readable names for pictures and pages; the summary keeps the file's own names
# so they can be matched against the CSV.
LABELS = {
    "throttle": "throttle", "steer": "steer",
    "pitch": "pitch", "yaw": "yaw", "roll": "roll",
    "dodgeForward": "dodge forward", "dodgeStrage": "dodge strafe",
    "jump": "jump", "boost": "boost", "handBrake": "handbrake",
}

# What a stretch without rows means: the plugin writes a row only when the
# inputs differ from its reference snapshot, and none when no tick came.
NO_ROW = "no row: inputs at the reference snapshot, or no tick"

# matplotlib's first colours, one per axis in the order of PANELS.
AXIS_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2")
# Fixed flag colours: the next cycle colour would be grey, too close to gap shading.
FLAG_COLOURS = {"jump": "#d62728", "boost": "#ff7f0e", "handBrake": "#2ca02c"}
# Two recordings: one colour each; the axes of a panel differ by line style.
RECORDING_COLOURS = ("#1f77b4", "#d62728")
AXIS_STYLES = ("solid", "dashed", "dotted")
GAP_COLOUR = "#e0e0e0"
# A clock set back: a marked break, drawn as a line across every panel.
CLOCK_BACK_COLOUR = "#c0392b"
CLOCK_BACK = "clock set back"
# With two recordings each shades its gaps in its own colour, this opaque.
GAP_ALPHA = 0.18


# The video's frames per second of the recording, unless --fps says otherwise,
# and the kinds of video it writes. Here rather than in video.py, which the
# command line then only imports to write a video.
FPS = 60
VIDEOS = (".webm", ".mp4")


def frames_per_second(text):
    """--fps: a number of frames per second of the recording, above 0 and at most 1000."""
    import argparse
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0 < value <= 1000:
        raise argparse.ArgumentTypeError(f"expected frames per second between 0 and 1000, got {text!r}")
    return value


def gap_colours(count):
    """The shading of each recording's gaps: grey for one, its own colour for several."""
    if count == 1:
        return [GAP_COLOUR]
    return [f"rgba({int(c[1:3], 16)},{int(c[3:5], 16)},{int(c[5:7], 16)},{GAP_ALPHA})"
            for c in RECORDING_COLOURS[:count]]


def page_settings():
    """Everything above that the page needs, as JSON-ready values."""
    return {
        "panels": [list(p) for p in PANELS],
        "flags": list(FLAG_COLUMNS),
        "labels": LABELS,
        "noRow": NO_ROW,
        "gapFactor": GAP_FACTOR,
        "gapMinTicks": GAP_MIN_TICKS,
        "clockBack": CLOCK_BACK,
        "colours": {
            "axes": list(AXIS_COLOURS),
            "flags": FLAG_COLOURS,
            "recordings": list(RECORDING_COLOURS),
            "gaps": [gap_colours(1), gap_colours(2)],
            "clockBack": CLOCK_BACK_COLOUR,
        },
        "styles": list(AXIS_STYLES),
    }


class Shape:
    """What every view of a recording needs, on the placed time axis (rules.py):
    rows' times in seconds (never decreasing), where a line must break (after a
    gap or a clock-back break), until when each row is in force, how long a row
    holds before a gap or after the last row, the stretches without rows (from where the last row stops being in
    force to the next row), and where the clock was set back."""

    def __init__(self, rec):
        self.rec = rec
        tl = self.timeline = rec.timeline
        self.seconds = tl.seconds()
        # Lines break after a gap and at a clock-back break.
        self.breaks = np.append(tl.gaps | tl.back, False) if len(rec) else np.zeros(0, dtype=bool)
        self.until = tl.in_force_until() / TICKS_PER_SECOND
        self.hold = tl.hold / TICKS_PER_SECOND
        where = np.flatnonzero(tl.gaps)
        self.gap_starts, self.gap_ends = self.seconds[where] + self.hold, self.seconds[where + 1]
        self.clock_back = self.seconds[np.flatnonzero(tl.back) + 1]

    def span(self):
        """First and last row's placed times in seconds."""
        return (float(self.seconds[0]), float(self.seconds[-1])) if len(self.rec) else (0.0, 1.0)


def time_range(shapes, start=None, stop=None):
    """The stretch to draw: the given bounds, or all the rows of every recording."""
    spans = [s.span() for s in shapes if len(s.rec)]
    lo = min((a for a, _ in spans), default=0.0)
    hi = max((b for _, b in spans), default=1.0)
    lo = lo if start is None else start
    hi = hi if stop is None else stop
    if hi <= lo:
        hi = lo + max(abs(lo) * 1e-9, 1e-3)   # one row, or a stretch of nothing: keep a visible width
    return lo, hi
