"""The summary table of one recording, or of two side by side."""

import datetime
import decimal
import re
from pathlib import Path

import numpy as np

from .log import (FLAG_COLUMNS, FLOAT_COLUMNS, INT64_MAX, INT64_MIN, TICKS_PER_SECOND, duration_ticks,
                  gap_after, twice_median_ticks)


def end_time_text(name):
    """'YYYY-MM-DD HH:MM:SS.mmm UTC' from a '<N>.csv' name, or None if it is not one."""
    stem = Path(name).stem
    if not re.fullmatch(r"-?[0-9]{1,20}", stem):
        return None
    ticks = int(stem)
    if not INT64_MIN <= ticks <= INT64_MAX:
        return None
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    try:
        # Floor division keeps pre-1970 instants on the right side of the second.
        end = epoch + datetime.timedelta(microseconds=ticks // 10)
    except OverflowError:
        return None
    return end.strftime("%Y-%m-%d %H:%M:%S.") + f"{end.microsecond // 1000:03d} UTC"


def shown(name):
    """A file's name or path as a person is shown it: control characters as
    escapes (\\t, \\n, \\r, \\xHH), and so are bytes that are not UTF-8 (Python
    keeps them as lone surrogates), so a name can neither break a line or a
    terminal nor fail to print. The page's reader.js shows names the same way."""
    out = []
    for ch in str(name):
        code = ord(ch)
        if ch in "\t\n\r":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[ch])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02X}")
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02X}")
        else:
            out.append(ch)
    return "".join(out)


def title_for(name):
    base = shown(Path(name).name)
    end = end_time_text(base)
    return base if end is None else f"{base} \u2014 ended {end}"


_EXACT = decimal.Context(prec=60, rounding=decimal.ROUND_HALF_EVEN)


def seconds_text(ticks, halves=False):
    """Ticks (or half ticks) as seconds with six decimals, computed exactly."""
    if ticks is None:
        return "-"
    value = _EXACT.divide(decimal.Decimal(ticks), TICKS_PER_SECOND * (2 if halves else 1))
    return f"{_EXACT.quantize(value, decimal.Decimal('0.000001')) + 0:f} s"


def _number_text(value):
    # Adding 0.0 turns -0.0 into 0.0, which would otherwise print as "-0.000000".
    return f"{value + 0.0:.6f}"


def _facts(rec):
    """The summary of one recording as (key, value) pairs, then the axis and flag rows."""
    n = len(rec)
    end = end_time_text(rec.name)
    facts = [
        ("recording", shown(Path(rec.name).name)),
        ("ended", end if end is not None else "-"),
        ("rows", str(n)),
        ("duration", seconds_text(duration_ticks(rec.times))),
        ("median step", seconds_text(twice_median_ticks(rec.times), halves=True)),
        ("gaps", str(int(gap_after(rec.times).sum())) if n else "-"),
    ]
    axes = []
    for column in FLOAT_COLUMNS:
        data = rec.values[column]
        finite = data[np.isfinite(data)]
        if len(finite):
            stats = [_number_text(f(finite)) for f in (np.min, np.max, np.mean)]
        else:
            stats = ["-"] * 3
        axes.append((column, *stats, str(len(data) - len(finite))))
    flags = [(column, f"{100.0 * rec.flags[column].mean():.1f}%" if n else "-") for column in FLAG_COLUMNS]
    return facts, axes, flags


def _table(rows, left=1):
    """Rows of cells as text; the first `left` columns are left-aligned, the rest right-aligned."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [cell.ljust(w) if i < left else cell.rjust(w) for i, (cell, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(cells).rstrip())
    return lines


def summary_text(*recs):
    """The summary of one recording, or of several with one column each, side by side."""
    parts = [_facts(rec) for rec in recs]
    single = len(recs) == 1

    facts = [[key] + [p[0][i][1] for p in parts] for i, (key, _) in enumerate(parts[0][0])]
    if single and facts[1][1] == "-":
        del facts[1]   # a file not named by its end time has no "ended" line
    out = _table(facts, left=len(facts[0]))
    out.append("")

    stats = ("min", "max", "mean", "non-finite")
    blank = ("",) * (len(stats) - 1)
    table = [] if single else [("", *(cell for p in parts for cell in (p[0][0][1], *blank)))]
    table.append(("column", *stats * len(parts)))
    table += [(column, *(cell for p in parts for cell in p[1][i][1:])) for i, column in enumerate(FLOAT_COLUMNS)]
    table.append(("flag", *("set", *blank) * len(parts)))
    table += [(column, *(cell for p in parts for cell in (p[2][i][1], *blank)))
              for i, column in enumerate(FLAG_COLUMNS)]
    out += _table(table)
    return "\n".join(out) + "\n"
