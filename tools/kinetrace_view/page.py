"""The viewer page: one self-contained HTML file that opens offline, from disk.

It carries Debian's dygraphs (the chart library), reader.js (reading logs, in
a worker), controller.js (the controller drawing, with controller.py's SHAPES
in the settings) and page.js inlined, with the settings of model.py. Written on its
own (write_viewer) it opens the logs a person gives it; written with
recordings (write_page) it holds each log's bytes as they are in the file,
deflated and base64-encoded, and reads them with the same reader, so the two
pages can never show a log differently."""

import base64
import html
import json
import zlib
from pathlib import Path

from . import controller
from .model import page_settings
from .output import replace_atomically
from .summary import shown, title_for

DYGRAPHS = Path("/usr/share/javascript/dygraphs")
HERE = Path(__file__).resolve().parent

# Deflate's fastest level: the rows of an hour shrink about as much as at the
# default level (steps and resting axes repeat), in a fraction of the time.
DEFLATE_LEVEL = 1


def _inline(path, strip_maps=False):
    """A script or style sheet as it can sit inside the page's own element."""
    text = path.read_text(encoding="utf-8")
    if strip_maps:   # the chart library's source map is not shipped
        text = "\n".join(line for line in text.splitlines()
                         if not line.startswith(("//# sourceMappingURL", "/*# sourceMappingURL")))
    lowered = text.lower()
    if "</script" in lowered or "</style" in lowered or "<!--" in lowered:
        raise ValueError(f"{path} cannot be inlined as it stands")
    return text


def _json_for_script(value):
    # Inside <script>, "</script" would end the element and "<!--" would change how
    # the rest is read; names can hold either, so no "<" (or ">" and "&") is left as such.
    return json.dumps(value).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


# A log this large is kept as two parts, deflated apart, cut at the start of
# the first line after its middle: the page inflates the two at once, in two
# workers, which takes half the time of inflating one.
PARTS_FROM = 1 << 22


def _parts(content):
    middle = len(content) // 2
    cut = content.find(b"\n", middle) + 1
    whole = memoryview(content)      # parts without copies
    return [whole] if len(content) < PARTS_FROM or cut <= 0 else [whole[:cut], whole[cut:]]


def viewer_html(logs=(), window=None, title="Kinetrace viewer"):
    """The page's text. logs: (name as shown, bytes of the file) pairs to open at
    once; window: (from, to) seconds to open them on."""
    parts = [_parts(content) for _, content in logs]
    settings = dict(page_settings(), controller=controller.SHAPES,
                    recordings=[dict({"name": name, "id": f"log-{k}"}, **({"parts": len(parts[k])} if len(parts[k]) > 1
                                                                        else {}))
                                for k, (name, _) in enumerate(logs)],
                    window=list(window) if window else None)
    data = "".join(f'<script type="text/plain" id="log-{k}{"" if len(pieces) == 1 else f"-{p}"}">'
                   f'{base64.b64encode(zlib.compress(piece, DEFLATE_LEVEL)).decode("ascii")}</script>\n'
                   for k, pieces in enumerate(parts) for p, piece in enumerate(pieces))
    return TEMPLATE.format(
        title=html.escape(title),
        css=_inline(DYGRAPHS / "dygraph.min.css", strip_maps=True),
        dygraphs=_inline(DYGRAPHS / "dygraph.min.js", strip_maps=True),
        reader=_inline(HERE / "reader.js"),
        controller_js=_inline(HERE / "controller.js"),
        page_js=_inline(HERE / "page.js"),
        settings=_json_for_script(settings),
        data=data,
    )


def write_viewer(path):
    """The page alone, to open logs with."""
    replace_atomically(path, lambda out: out.write(viewer_html().encode("utf-8")))


def write_page(recs, path, window=None):
    """The page with the recordings' files inside, opening on window (from, to) seconds."""
    logs = [(shown(Path(rec.name).name), Path(rec.name).read_bytes()) for rec in recs]
    title = title_for(recs[0].name) if len(recs) == 1 else " vs ".join(name for name, _ in logs)
    text = viewer_html(logs, window, title)
    del logs
    replace_atomically(path, lambda out: out.write(text.encode("utf-8")))


TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>{css}</style>
<style>
/* The scrollbar's room is kept from the start: charts built before the page
   grows taller than the window are as wide as those built after. */
html {{ scrollbar-gutter: stable; }}
body {{ font: 13px sans-serif; margin: 12px 16px; color: #222; }}
h1 {{ font-size: 15px; font-weight: normal; margin: 6px 0; }}
.help {{ color: #666; margin: 4px 0 8px; }}
#open-row {{ display: flex; gap: 12px; align-items: baseline; flex-wrap: wrap; }}
#progress {{ color: #444; }}
#error {{ color: #a00; white-space: pre-wrap; font-family: monospace; }}
#error:empty, #progress:empty {{ display: none; }}
#summary {{ font-family: monospace; margin: 4px 0; }}
.panel {{ position: relative; margin: 2px 0; }}
.chart {{ width: 100%; }}
.legend {{ margin: 0 0 0 60px; min-height: 16px; }}
.legend span {{ margin-right: 14px; white-space: nowrap; }}
.swatch {{ display: inline-block; width: 22px; height: 0; border-top: 2px solid; vertical-align: middle;
          margin-right: 4px; }}
.box {{ display: inline-block; width: 12px; height: 10px; vertical-align: middle; margin-right: 4px; }}
.cursor {{ position: absolute; top: 0; bottom: 0; width: 0; border-left: 1px solid #555; pointer-events: none;
          display: none; }}
#readout {{ font-family: monospace; white-space: pre-wrap; overflow-wrap: anywhere; margin-top: 8px;
           min-height: 3.5em; max-width: 100%; }}
#figures {{ margin: 4px 0 0; }}
/* The controller sits beside the charts and stays in sight while they scroll;
   on a narrow window it goes above them. */
#view {{ display: flex; gap: 16px; align-items: flex-start; }}
#plots {{ flex: 1 1 0; min-width: 0; }}
#player {{ flex: 0 0 clamp(260px, 32vw, 480px); position: sticky; top: 8px; }}
#player[hidden] {{ display: none; }}
#controls {{ display: flex; gap: 6px; align-items: center; flex-wrap: wrap; margin: 0 0 6px; }}
#controls button {{ font: inherit; padding: 2px 8px; }}
#play {{ min-width: 5.5em; }}
#speeds button {{ padding: 2px 5px; }}
#speeds button[aria-pressed="true"] {{ background: #333; color: #fff; border-color: #333; }}
#clock {{ font-family: monospace; margin-left: auto; }}
#pads {{ display: grid; grid-template-columns: repeat(auto-fit, minmax(270px, 1fr)); gap: 8px; }}
.pad canvas {{ display: block; width: 100%; height: auto; aspect-ratio: 8 / 5; background: #f1f2f4;
              border-radius: 8px; }}
.pad .legend {{ margin: 0 0 2px; }}
/* Two controllers side by side where the window has room for both, else one above the other. */
@media (min-width: 1500px) {{ #player.two {{ flex-basis: clamp(560px, 40vw, 960px); }} }}
@media (max-width: 900px) {{
  #view {{ flex-direction: column; align-items: stretch; }}
  #player, #player.two {{ position: static; order: -1; flex-basis: auto; }}
  #pads {{ grid-template-columns: repeat(auto-fit, minmax(200px, 1fr)); max-width: 880px; }}
  .pad {{ max-width: 440px; }}
}}
</style>
</head>
<body>
<div id="open-row">
<input type="file" id="open" multiple accept=".csv,text/csv">
<span class="help">Open one recording (&lt;N&gt;.csv), or two to compare, or drop them on the page.</span>
<span id="progress"></span>
</div>
<div id="error"></div>
<h1 id="title">{title}</h1>
<div id="summary"></div>
<div class="help">Drag to zoom on time (all panels follow), shift-drag to pan, double-click to see everything.
The line under the charts gives every value at the cursor; the address follows the view.</div>
<div id="view">
<div id="plots">
<div id="legend" class="legend"></div>
<div id="charts"></div>
</div>
<div id="player" hidden>
<div id="controls">
<button type="button" id="play" title="Play or pause (Space)">▶ Play</button>
<span id="speeds" role="group" aria-label="speed"><button type="button" data-speed="0.25">0.25×</button><button
type="button" data-speed="0.5">0.5×</button><button type="button" data-speed="1">1×</button><button
type="button" data-speed="2">2×</button></span>
<button type="button" id="back" title="One row back (←)">←</button>
<button type="button" id="forward" title="One row forward (→)">→</button>
<span id="clock"></span>
</div>
<div id="pads"></div>
<div class="help">A click on a chart puts the cursor; Space plays and pauses, ← → step a row.</div>
</div>
</div>
<div id="readout"></div>
<details id="figures-box" open hidden><summary>Summary table (as kinetrace-view --summary prints it)</summary>
<pre id="figures"></pre></details>
<script>{dygraphs}</script>
<script type="application/json" id="settings">{settings}</script>
{data}<script id="reader">{reader}</script>
<script>{controller_js}</script>
<script>{page_js}</script>
</body>
</html>
"""
