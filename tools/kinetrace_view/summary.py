"""The summary table of one recording, or of two side by side, and how names
are shown. The figures are rules.figures' (weighed by time); this module only
lays them out as text."""

import decimal
from pathlib import Path

from .log import FLAG_COLUMNS, FLOAT_COLUMNS, TICKS_PER_SECOND
from .rules import end_time_text, figures

# Shown as escapes wherever a name is printed: they could break a line or a
# terminal (C0, DEL, C1), or turn the text around it (the bidirectional
# overrides, isolates and marks).
_NAMED = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}
_BIDI = {0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}


def shown(name):
    """A file's name or path as a person is shown it: \\t, \\n and \\r, other C0
    controls and DEL as \\xHH, bytes that are not UTF-8 (Python keeps them as
    lone surrogates) as \\xHH, C1 controls and the bidirectional controls as
    \\uHHHH; so a name can neither break a line or a terminal, turn the text
    around it, nor fail to print. The page's reader.js shows names the same way."""
    out = []
    for ch in str(name):
        code = ord(ch)
        if ch in _NAMED:
            out.append(_NAMED[ch])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02X}")
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02X}")
        elif 0x80 <= code <= 0x9F or code in _BIDI:
            out.append(f"\\u{code:04X}")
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


def _share_text(share):
    return "-" if share is None else f"{100.0 * share:.1f}%"


def _facts(rec):
    """The summary of one recording: (key, value) pairs, the axis rows and the flag rows."""
    n = len(rec)
    fig = figures(rec)
    end = end_time_text(rec.name)
    back = fig["clockBackCount"]
    facts = [
        ("recording", shown(Path(rec.name).name)),
        ("ended", end if end is not None else "-"),
        ("rows", str(n)),
        ("duration", seconds_text(fig["durationTicks"])),
        ("median step", seconds_text(fig["twiceMedian"], halves=True)),
        ("gaps", str(fig["gaps"]) if n else "-"),
        ("time with rows", seconds_text(fig["timeWithRows2"] if n else None, halves=True)),
        ("time without rows", seconds_text(fig["timeWithoutRows2"] if n else None, halves=True)),
        ("clock set back", (f"{back} times, at most {seconds_text(fig['clockBackMostTicks'])}" if back
                            else "0") if n else "-"),
    ]
    axes = []
    for column in FLOAT_COLUMNS:
        c = fig["columns"][column]
        stats = [_number_text(c[k]) if c[k] is not None else "-" for k in ("min", "max", "mean")]
        axes.append((column, *stats, str(c["nonFinite"])))
    flags = [(column, _share_text(fig["flags"][column]["share"]),
              str(fig["flags"][column]["presses"]) if n else "-")
             for column in FLAG_COLUMNS]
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
    table.append(("flag", *("held", "presses", "", "") * len(parts)))
    table += [(column, *(cell for p in parts for cell in (*p[2][i][1:], "", "")))
              for i, column in enumerate(FLAG_COLUMNS)]
    out += _table(table)
    return "\n".join(out) + "\n"
