"""The interactive page: one self-contained HTML file that opens offline.

The page carries every row of each recording, packed as typed arrays, deflated
and base64-encoded inside the file, plus Debian's dygraphs (the chart library)
and page.js inlined. The browser inflates the rows once; page.js then gives the
charts only what the visible stretch needs, at two points per pixel column,
and every row once zoomed in far enough (see decimate.py for the same rule in
the pictures)."""

import base64
import html
import json
import zlib
from pathlib import Path

import numpy as np

from .log import FLAG_COLUMNS, FLOAT_COLUMNS, TICKS_PER_SECOND
from .model import LABELS, PANELS, Shape, time_range
from .summary import title_for

DYGRAPHS = Path("/usr/share/javascript/dygraphs")
HERE = Path(__file__).resolve().parent

# Deflate's fastest level: the rows of an hour shrink about as much as at the
# default level (steps and resting axes repeat), in a third of the time.
DEFLATE_LEVEL = 1


def _inline(path):
    """A file of the chart library without its source-map comment (the map is not shipped)."""
    text = path.read_text(encoding="utf-8")
    lines = [line for line in text.splitlines() if not line.startswith(("//# sourceMappingURL", "/*# sourceMappingURL"))]
    text = "\n".join(lines)
    if "</script" in text.lower() or "</style" in text.lower():
        raise ValueError(f"{path} cannot be inlined as it stands")
    return text


def _pack(recs, shapes=None):
    """All the rows as one deflated, base64 block and the JSON that says where each array lies.

    Times travel as float64 steps in ticks, which repeat and so deflate to little;
    the page adds them up again (exactly, below 2^53 ticks, 28 years)."""
    blobs, meta, offset = [], [], 0

    def put(array):
        nonlocal offset
        data = np.ascontiguousarray(array).tobytes()
        blobs.append(data + b"\0" * (-len(data) % 8))   # typed arrays need aligned offsets
        place = {"offset": offset, "length": int(len(array))}
        offset += len(blobs[-1])
        return place

    names = [Path(rec.name).name for rec in recs]
    if len(set(names)) < len(names):
        names = [rec.name for rec in recs]   # same file name in two folders: tell them apart
    if len(set(names)) < len(names):
        names = [f"{name} ({k})" for k, name in enumerate(names, start=1)]   # the same file twice
    for rec, name, shape in zip(recs, names, shapes or [Shape(rec) for rec in recs]):
        times = rec.times
        steps = np.diff(times.astype(np.float64)) if len(times) > 1 else np.zeros(0)
        bits = np.zeros(len(rec), dtype=np.uint8)
        for bit, column in enumerate(FLAG_COLUMNS):
            bits |= rec.flags[column].astype(np.uint8) << bit
        meta.append({
            "name": name,
            "title": title_for(rec.name),
            "first": float(times[0]) / TICKS_PER_SECOND if len(times) else 0.0,
            "hold": shape.hold,
            "steps": put(steps / TICKS_PER_SECOND),
            "values": {c: put(rec.values[c].astype(np.float32)) for c in FLOAT_COLUMNS},
            "flags": put(bits),
            "gaps": put(np.flatnonzero(shape.breaks).astype(np.uint32)),
        })
    packed = base64.b64encode(zlib.compress(b"".join(blobs), DEFLATE_LEVEL)).decode("ascii")
    return packed, meta


def write_page(recs, path, start=None, stop=None):
    shapes = [Shape(rec) for rec in recs]
    lo, hi = time_range(shapes, start, stop)
    packed, meta = _pack(recs, shapes)
    settings = {
        "recordings": meta,
        "window": [lo, hi],
        "whole": list(time_range(shapes)),
        "panels": [list(p) for p in PANELS],
        "flags": list(FLAG_COLUMNS),
        "labels": LABELS,
    }
    title = " vs ".join(title_for(rec.name) if len(recs) == 1 else Path(rec.name).name for rec in recs)
    # "</" cannot appear in JSON made of these names and numbers, except through a file name.
    settings_json = json.dumps(settings).replace("</", "<\\/")
    page = TEMPLATE.format(
        title=html.escape(title),
        css=_inline(DYGRAPHS / "dygraph.min.css"),
        dygraphs=_inline(DYGRAPHS / "dygraph.min.js"),
        page_js=(HERE / "page.js").read_text(encoding="utf-8"),
        settings=settings_json,
        rows=packed,
    )
    Path(path).write_text(page, encoding="utf-8")


TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>{css}</style>
<style>
body {{ font: 13px sans-serif; margin: 12px 16px; color: #222; }}
h1 {{ font-size: 15px; font-weight: normal; margin: 0 0 6px; }}
.help {{ color: #666; margin-bottom: 8px; }}
.panel {{ position: relative; margin: 2px 0; }}
.chart {{ width: 100%; }}
.legend {{ margin: 0 0 0 60px; min-height: 16px; }}
.legend span {{ margin-right: 14px; white-space: nowrap; }}
.swatch {{ display: inline-block; width: 22px; height: 0; border-top: 2px solid; vertical-align: middle;
          margin-right: 4px; }}
.box {{ display: inline-block; width: 12px; height: 10px; vertical-align: middle; margin-right: 4px; }}
.cursor {{ position: absolute; top: 0; bottom: 0; width: 0; border-left: 1px solid #555; pointer-events: none;
          display: none; }}
#readout {{ font-family: monospace; white-space: pre; margin-top: 8px; min-height: 3.5em; }}
#status {{ color: #a00; white-space: pre-wrap; }}
</style>
</head>
<body>
<h1>{title}</h1>
<div class="help">Drag to zoom on time (all panels follow), shift-drag to pan, double-click to see everything.
The line under the charts gives every value at the cursor.</div>
<div id="legend" class="legend"></div>
<div id="charts"></div>
<div id="readout"></div>
<div id="status"></div>
<script>{dygraphs}</script>
<script type="application/json" id="settings">{settings}</script>
<script type="text/plain" id="rows">{rows}</script>
<script>{page_js}</script>
</body>
</html>
"""
