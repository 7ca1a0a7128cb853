"""Pictures (PNG, SVG) of one recording, or of two overlaid, drawn with matplotlib.

Every line goes through decimate.min_max first, so the picture of an hour costs
about as much as the picture of a minute. Everything is drawn on the placed
time axis (model.Shape, from rules.py): a clock set back is a marked break, and
each flag's strip shows, per pixel column, the fraction of its time the flag
was held."""

from pathlib import Path

import numpy as np

from . import decimate
from .log import FLAG_COLUMNS
from .model import (AXIS_COLOURS, AXIS_STYLES, CLOCK_BACK, CLOCK_BACK_COLOUR, FLAG_COLOURS, GAP_ALPHA, GAP_COLOUR,
                    LABELS, NO_ROW, PANELS, RECORDING_COLOURS, Shape, time_range)
from .output import replace_atomically
from .summary import title_for

FIGURE_SIZE, DPI = (10, 8), 100
# The figure's width in pixels: each line keeps at most two points per column.
COLUMNS = FIGURE_SIZE[0] * DPI

LINE_STYLES = {"solid": "-", "dashed": "--", "dotted": ":"}


def _isolated(y):
    """Finite points with no finite neighbour: a line alone would not show them."""
    finite = np.isfinite(y)
    padded = np.concatenate(([False], finite, [False]))
    return finite & ~padded[:-2] & ~padded[2:]


def _visible(shape, lo, hi):
    """A shape's rows inside [lo, hi] plus a neighbour each side."""
    return slice(*decimate.window(shape.seconds, lo, hi))


def thinner(shape, lo, hi):
    """The Thinner of a shape's rows inside [lo, hi] (with a row beyond each edge)."""
    rows = _visible(shape, lo, hi)
    return decimate.Thinner(shape.seconds[rows], shape.breaks[rows], lo, hi, COLUMNS), rows


def line(shape, column, lo, hi, thin=None):
    thin, rows = thin or thinner(shape, lo, hi)
    y = shape.rec.values[column][rows]
    return thin.line(np.where(np.isfinite(y), y, np.nan))


def flag_spans(shape, column, lo, hi):
    """(starts, ends) where a flag is held, in seconds, over [lo, hi] and a row beyond."""
    rows = _visible(shape, lo, hi)
    return decimate.flag_spans(shape.seconds[rows], shape.until[rows], shape.rec.flags[column][rows])


def flag_fractions(shape, column, lo, hi):
    """(edges, fractions): per pixel column, the fraction of its time the flag was held."""
    return decimate.held_fractions(*flag_spans(shape, column, lo, hi), lo, hi, COLUMNS)


def gap_spans(shape, lo, hi):
    keep = (shape.gap_ends >= lo) & (shape.gap_starts <= hi)
    return decimate.merge_spans(shape.gap_starts[keep], shape.gap_ends[keep], (hi - lo) / COLUMNS / 2)


def clock_back_marks(shape, lo, hi):
    """Where the clock was set back inside [lo, hi], one mark per pixel column at most."""
    marks = shape.clock_back[(shape.clock_back >= lo) & (shape.clock_back <= hi)]
    if len(marks) < 2:
        return marks
    keep = np.ones(len(marks), dtype=bool)
    keep[1:] = np.floor((marks[1:] - lo) / (hi - lo) * COLUMNS) != np.floor((marks[:-1] - lo) / (hi - lo) * COLUMNS)
    return marks[keep]


def draw(recs, path, start=None, stop=None):
    """Draw one recording, or several overlaid on one time axis, into path."""
    fig = figure(recs, start, stop)
    kind = Path(path).suffix.lower()[1:]
    # No date in the metadata, so the same log always gives the same file.
    replace_atomically(path, lambda out: fig.savefig(out, format=kind,
                                                     metadata={"Date": None} if kind == "svg" else None))


def figure(recs, start=None, stop=None):
    """The matplotlib figure of one recording, or of several overlaid on one time axis."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.collections import PolyCollection
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    shapes = [Shape(rec) for rec in recs]
    single = len(shapes) == 1
    lo, hi = time_range(shapes, start, stop)

    fig = Figure(figsize=FIGURE_SIZE, dpi=DPI, layout="constrained")
    axes = fig.subplots(len(PANELS) + len(FLAG_COLUMNS), 1, sharex=True,
                        height_ratios=[3] * len(PANELS) + [0.6] * len(FLAG_COLUMNS))
    title = " vs ".join(title_for(rec.name) if single else Path(rec.name).name for rec in recs)
    if start is not None or stop is not None:
        title += f" ({lo:g} s to {hi:g} s)"
    fig.suptitle(title)

    # Shading tells a gap (inputs at reference) apart from a hole left by nan. With
    # two recordings each has its own band: the first the upper half, the second the lower.
    bands = [(1 - (k + 1) / len(shapes), 1 - k / len(shapes)) for k in range(len(shapes))]
    shading = [GAP_COLOUR] if single else [matplotlib.colors.to_rgba(c, GAP_ALPHA) for c in RECORDING_COLOURS]
    gap_boxes = []
    for shape, (bottom, top) in zip(shapes, bands):
        s, e = gap_spans(shape, lo, hi)
        gap_boxes.append([[(a, bottom), (a, top), (b, top), (b, bottom)] for a, b in zip(s, e)])
    backs = [clock_back_marks(s, lo, hi) for s in shapes]
    for ax in axes:
        for marks in backs:
            if len(marks):
                # One collection for all of them: an hour can hold thousands.
                ax.vlines(marks, 0, 1, transform=ax.get_xaxis_transform(), colors=CLOCK_BACK_COLOUR,
                          linestyles=(0, (4, 2)), linewidth=0.9, zorder=3)
        for boxes, colour in zip(gap_boxes, shading):
            if boxes:
                ax.add_collection(PolyCollection(boxes, transform=ax.get_xaxis_transform(),
                                                 facecolor=colour, edgecolor="none", zorder=0), autolim=False)
        ax.grid(True, axis="x", color="0.9", linewidth=0.6)

    thinners = [thinner(shape, lo, hi) for shape in shapes]
    cycle = iter(AXIS_COLOURS)
    for ax, columns in zip(axes, PANELS):
        ax.axhline(0, color="0.6", linewidth=0.6, zorder=1)
        low, high = -1.05, 1.05
        handles = []
        for style, column in zip((LINE_STYLES[s] for s in AXIS_STYLES), columns):
            colour = next(cycle)
            for k, shape in enumerate(shapes):
                if not single:
                    colour = RECORDING_COLOURS[k]
                x, y = line(shape, column, lo, hi, thinners[k])
                ax.plot(x, y, color=colour, linewidth=1.2 if single else 1.0,
                        linestyle="-" if single else style)
                lone = _isolated(y)
                ax.plot(x[lone], y[lone], linestyle="none", marker=".", color=colour)
                inside = y[(x >= lo) & (x <= hi)]
                if np.isfinite(inside).any():
                    low, high = min(low, np.nanmin(inside) - 0.05), max(high, np.nanmax(inside) + 0.05)
            handles.append(Line2D([], [], color=colour if single else "0.2",
                                  linestyle="-" if single else style, label=LABELS[column]))
        ax.set_ylim(low, high)
        if ax is axes[0]:
            # The first panel's legend also names what the colours and the shading stand for.
            if single:
                if gap_boxes[0]:
                    handles.append(Patch(facecolor=shading[0], label=NO_ROW))
                if len(backs[0]):
                    handles.append(Line2D([], [], color=CLOCK_BACK_COLOUR, linestyle=(0, (4, 2)), label=CLOCK_BACK))
            else:
                names = [Path(rec.name).name for rec in recs]
                handles = ([Patch(facecolor=c, label=n) for c, n in zip(RECORDING_COLOURS, names)]
                           + [Patch(facecolor=c, label=f"no row in {n}")
                              for c, n, boxes in zip(shading, names, gap_boxes) if boxes]
                           + [Line2D([], [], color=CLOCK_BACK_COLOUR, linestyle=(0, (4, 2)), label=f"{CLOCK_BACK} in {n}")
                              for n, marks in zip(names, backs) if len(marks)]
                           + handles)
        ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1), fontsize="small")

    for ax, column in zip(axes[len(PANELS):], FLAG_COLUMNS):
        for k, (shape, (bottom, top)) in enumerate(zip(shapes, bands)):
            colour = FLAG_COLOURS[column] if single else RECORDING_COLOURS[k]
            edges, held = flag_fractions(shape, column, lo, hi)
            ax.stairs(bottom + held * (top - bottom), edges, baseline=bottom, fill=True, color=colour,
                      linewidth=0, zorder=2, label=f"{LABELS[column]} held")
        ax.set_ylim(0, 1)
        ax.set_yticks([])
        ax.set_ylabel(LABELS[column], rotation=0, ha="right", va="center")
        if single:
            ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize="small")

    if not any(len(rec) for rec in recs):
        axes[0].text(0.5, 0.5, "empty recording: no rows", transform=axes[0].transAxes,
                     ha="center", va="center", color="0.4")
    axes[-1].set_xlim(lo, hi)
    axes[-1].set_xlabel("time since start (s)")
    return fig
