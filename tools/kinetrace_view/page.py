"""The viewer page: one self-contained HTML file that opens offline, from disk.

It carries Debian's dygraphs (the chart library), reader.js (reading logs, in
a worker), controller.js (the controller drawing, with controller.py's SHAPES
in the settings) and page.js inlined, with the settings of model.py, and the
features around them: face.js (the first screen), folder.js (a folder as a
table), clip.js (a video with the controller over it), align.js (shifting the
second of two recordings) and share.js (the page saving itself with the
recordings inside, as write_page does). Written on its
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
        face_js=_inline(HERE / "face.js"),
        folder_js=_inline(HERE / "folder.js"),
        clip_js=_inline(HERE / "clip.js"),
        align_js=_inline(HERE / "align.js"),
        share_js=_inline(HERE / "share.js"),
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
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>{css}</style>
<style>
/* The scrollbar's room is kept from the start: charts built before the page
   grows taller than the window are as wide as those built after. */
html {{ scrollbar-gutter: stable; }}
body {{ font: 14px/1.4 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; margin: 0; color: #1d2228;
        background: #fafbfc; }}
main {{ padding: 2px 18px 24px; }}
button, .button {{ font: inherit; padding: 4px 12px; border: 1px solid #b9c0c8; border-radius: 6px;
                   background: #fff; color: #1d2228; cursor: pointer; }}
button:hover, .button:hover {{ border-color: #5b6673; }}
button:disabled {{ opacity: 0.5; cursor: default; }}
.button input[type=file] {{ position: absolute; width: 1px; height: 1px; opacity: 0; overflow: hidden; }}
.button {{ position: relative; display: inline-block; }}
.button:focus-within {{ outline: 2px solid #4a7fd1; }}
/* The bar at the top: what can be opened, what is being read. */
#open-row {{ display: flex; gap: 8px; align-items: center; flex-wrap: wrap; padding: 5px 18px;
             background: #fff; border-bottom: 1px solid #dde1e6; position: sticky; top: 0; z-index: 5; }}
#brand {{ font-weight: 600; margin-right: 8px; }}
#open-row .spacer {{ flex: 1 1 auto; }}
#open-row .button, #open-row button {{ padding: 3px 10px; }}
#progress {{ color: #44505c; }}
#error {{ color: #a00; background: #fff1f0; border: 1px solid #f1c4c0; border-radius: 6px; padding: 6px 10px;
          white-space: pre-wrap; font-family: ui-monospace, "DejaVu Sans Mono", monospace; margin: 8px 0; }}
#error:empty, #progress:empty {{ display: none; }}
h1 {{ font-size: 17px; font-weight: 600; margin: 6px 0 2px; }}
h1:empty {{ display: none; }}
/* The first screen: what to do. */
#welcome {{ max-width: 880px; margin: 28px auto; text-align: center; }}
#welcome[hidden] {{ display: none; }}
#welcome h2 {{ font-size: 24px; font-weight: 600; margin: 0 0 8px; }}
#welcome p {{ color: #44505c; margin: 6px 0; }}
#drop {{ border: 2px dashed #9aa6b2; border-radius: 14px; padding: 30px 20px; margin: 18px 0; background: #fff; }}
body.dragging #drop {{ border-color: #2f6fd6; background: #eef4ff; }}
#drop .choices {{ display: flex; gap: 12px; justify-content: center; flex-wrap: wrap; margin: 14px 0 4px; }}
#drop .choices .button {{ padding: 10px 18px; font-size: 15px; }}
#drop .where {{ font-size: 13px; color: #5b6673; }}
code, kbd {{ font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 12px; }}
kbd {{ border: 1px solid #b9c0c8; border-bottom-width: 2px; border-radius: 4px; padding: 0 4px; background: #fff; }}
/* The keys, in one place. */
#keys {{ position: relative; }}
#keys summary {{ list-style: none; cursor: pointer; }}
#keys summary::-webkit-details-marker {{ display: none; }}
#keys table {{ position: absolute; right: 0; top: 34px; background: #fff; border: 1px solid #dde1e6;
               border-radius: 8px; padding: 8px 12px; box-shadow: 0 4px 16px #0002; border-spacing: 8px 3px;
               white-space: nowrap; z-index: 10; }}
#welcome table.keys {{ margin: 10px auto; text-align: left; border-spacing: 10px 3px; }}
/* The summary: one line per recording, its figures at a glance. */
#summary {{ display: flex; flex-direction: column; gap: 2px; margin: 2px 0 4px; color: #33404d; }}
#summary > div {{ white-space: normal; }}
.panel {{ position: relative; margin: 2px 0; }}
.chart {{ width: 100%; }}
.legend {{ margin: 0 0 0 60px; min-height: 16px; font-size: 12.5px; }}
.legend span {{ margin-right: 14px; white-space: nowrap; }}
/* Each item a box of its own: Firefox breaks no line between two items that keep their words together. */
.legend > span {{ display: inline-block; }}
.swatch {{ display: inline-block; width: 22px; height: 0; border-top: 2px solid; vertical-align: middle;
          margin-right: 4px; }}
.box {{ display: inline-block; width: 12px; height: 10px; vertical-align: middle; margin-right: 4px; }}
.cursor {{ position: absolute; top: 0; bottom: 0; width: 0; border-left: 1px solid #555; pointer-events: none;
          display: none; }}
#readout {{ font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 12.5px; white-space: pre-wrap;
           overflow-wrap: anywhere; margin-top: 8px; min-height: 3.5em; max-width: 100%; }}
#figures {{ margin: 4px 0 0; }}
#figures-box summary {{ cursor: pointer; color: #44505c; }}
/* The controller sits beside the charts and stays in sight while they scroll;
   on a narrow window it goes above them. */
#view {{ display: flex; gap: 16px; align-items: flex-start; }}
#plots {{ flex: 1 1 0; min-width: 0; }}
#player {{ flex: 0 0 clamp(260px, 32vw, 480px); position: sticky; top: 56px; }}
#player[hidden] {{ display: none; }}
#controls {{ display: flex; gap: 6px; align-items: center; flex-wrap: wrap; margin: 0 0 6px; }}
#controls button {{ padding: 2px 8px; }}
#play {{ min-width: 5.5em; }}
#speeds button {{ padding: 2px 5px; }}
#speeds button[aria-pressed="true"] {{ background: #333; color: #fff; border-color: #333; }}
#clock {{ font-family: ui-monospace, "DejaVu Sans Mono", monospace; margin-left: auto; }}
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
/* A folder at a glance. */
#folder[hidden] {{ display: none; }}
#folder {{ margin: 8px 0 14px; }}
#folder-bar {{ display: flex; gap: 10px; align-items: center; flex-wrap: wrap; margin: 4px 0 6px; }}
#folder-bar input[type=search] {{ font: inherit; padding: 3px 8px; border: 1px solid #b9c0c8; border-radius: 6px;
                                  width: 16em; }}
#folder-progress {{ color: #44505c; }}
#folder-wrap {{ max-height: 60vh; overflow: auto; border: 1px solid #dde1e6; border-radius: 8px; background: #fff; }}
#folder-table {{ border-collapse: collapse; width: 100%; font-size: 13px; font-variant-numeric: tabular-nums; }}
#folder-table th {{ position: sticky; top: 0; background: #f3f5f7; text-align: right; padding: 5px 8px;
                    cursor: pointer; border-bottom: 1px solid #dde1e6; user-select: none; vertical-align: bottom;
                    font-weight: 600; line-height: 1.2; }}
#folder-table th[aria-sort="ascending"]::after {{ content: " \\25b4"; }}
#folder-table th[aria-sort="descending"]::after {{ content: " \\25be"; }}
#folder-table td {{ text-align: right; padding: 3px 8px; white-space: nowrap; border-bottom: 1px solid #eef0f2; }}
#folder-table th.text, #folder-table td.text {{ text-align: left; }}
#folder-table tbody tr {{ cursor: pointer; }}
#folder-table tbody tr:hover {{ background: #eef4ff; }}
#folder-table tbody tr.open {{ background: #e2ecfb; }}
#folder-table tr.bad td {{ color: #a00; cursor: default; }}
#folder-table td.error {{ text-align: left; white-space: normal; font-family: ui-monospace, monospace; }}
/* A clip with the controller over it. */
#clip[hidden] {{ display: none; }}
#clip {{ margin: 0 0 8px; }}
/* The clip takes the controller's column, made wider for it. */
#player.with-clip {{ flex-basis: clamp(420px, 45vw, 1000px); }}
#clip-stage {{ position: relative; width: 100%; background: #000; border-radius: 6px; overflow: hidden; }}
#clip-stage video {{ display: block; width: 100%; max-height: 70vh; }}
#clip-overlay {{ position: absolute; pointer-events: none; }}
#clip-overlay canvas {{ display: block; width: 100%; height: auto; aspect-ratio: 8 / 5;
                        background: rgba(241, 242, 244, 0.55); border-radius: 8px; }}
#clip-bar {{ display: flex; gap: 8px; align-items: center; flex-wrap: wrap; margin: 6px 0 0; }}
#clip-bar select, #clip-bar input {{ font: inherit; }}
#clip-offset {{ font-family: ui-monospace, "DejaVu Sans Mono", monospace; }}
/* Two attempts aligned: the second recording's strip, dragged to shift it. */
#shift-strip[hidden] {{ display: none; }}
#shift-strip {{ position: relative; height: 22px; margin: 2px 0 6px 60px; background: #f1f2f4; border-radius: 4px;
                cursor: ew-resize; user-select: none; touch-action: none; }}
#shift-bar {{ position: absolute; top: 3px; bottom: 3px; border-radius: 3px; opacity: 0.75; }}
#shift-label {{ position: absolute; left: 6px; top: 2px; font-size: 12px; pointer-events: none; }}
</style>
</head>
<body>
<div id="open-row">
<span id="brand">Kinetrace</span>
<label class="button" title="One recording (a number.csv file), two to compare, or many for a table">Open
recordings<input
type="file" id="open" multiple accept=".csv,text/csv"></label>
<label class="button" title="A whole folder of recordings, as a table">Open a folder<input type="file" id="open-folder"
webkitdirectory multiple></label>
<label class="button" id="clip-button" title="A video of the same moments, to play with the inputs over it">Add a
clip<input type="file" id="open-clip" accept="video/*,.webm,.mp4,.mkv"></label>
<button type="button" id="share" disabled title="One .html file with the recordings and this view inside">Save a
page to share</button>
<span id="progress"></span>
<span class="spacer"></span>
<details id="keys"><summary class="button">Keys</summary>
<table class="keys"><tbody>
<tr><td><kbd>Space</kbd></td><td>play or pause (the clip too)</td></tr>
<tr><td><kbd>&larr;</kbd> <kbd>&rarr;</kbd></td><td>the row before, the row after</td></tr>
<tr><td>click a chart</td><td>put the cursor there</td></tr>
<tr><td>drag, <kbd>Shift</kbd>+drag</td><td>zoom on time, pan</td></tr>
<tr><td>double-click</td><td>see everything</td></tr>
<tr><td><kbd>,</kbd> <kbd>.</kbd></td><td>clip: inputs a frame earlier, later</td></tr>
<tr><td><kbd>&lt;</kbd> <kbd>&gt;</kbd></td><td>clip: inputs a second earlier, later</td></tr>
<tr><td><kbd>[</kbd> <kbd>]</kbd></td><td>second recording: a step earlier, later</td></tr>
<tr><td><kbd>{{</kbd> <kbd>}}</kbd></td><td>second recording: a second earlier, later</td></tr>
</tbody></table></details>
</div>
<main>
<div id="error"></div>
<section id="welcome">
<h2>See your inputs</h2>
<p>Kinetrace recordings are the <code>&lt;number&gt;.csv</code> files in
<code>%APPDATA%\\zandrel\\zandrel\\data\\inputLogs</code>. Everything is read here, on your machine.</p>
<div id="drop">
<p><strong>Drop recordings, a folder or a clip here</strong>, or choose:</p>
<div class="choices">
<button type="button" class="button" data-opens="open">One or two recordings</button>
<button type="button" class="button" data-opens="open-folder">A folder of recordings</button>
<button type="button" class="button" data-opens="open-clip">A clip, with a recording</button>
</div>
<p class="where">One recording shows every input over time and a controller at the cursor; two are compared on
one time axis; a folder gives a table of all its recordings to sort, filter and open; a clip (a video of the same
moments) plays with your controller drawn over it.</p>
</div>
<p>Then: click a chart to put the cursor, <kbd>Space</kbd> plays, <kbd>&larr;</kbd> <kbd>&rarr;</kbd> step a row.
Every key is under <strong>Keys</strong>, top right.</p>
</section>
<section id="folder" hidden>
<div id="folder-bar">
<strong id="folder-name"></strong>
<input type="search" id="folder-filter" placeholder="Filter by date, e.g. 2026-12-15" aria-label="filter by date">
<button type="button" id="folder-compare" disabled title="Tick two recordings to compare them">Compare</button>
<span id="folder-progress"></span>
</div>
<div id="folder-wrap"><table id="folder-table"><thead></thead><tbody></tbody></table></div>
</section>
<h1 id="title"></h1>
<div id="summary"></div>
<div id="view">
<div id="plots">
<div id="shift-strip" hidden title="Drag to shift the second recording in time ([ ] by a step, {{ }} by a second)">
<div id="shift-bar"></div><span id="shift-label"></span></div>
<div id="legend" class="legend"></div>
<div id="charts"></div>
</div>
<div id="player" hidden>
<section id="clip" hidden>
<div id="clip-stage"><video id="clip-video" playsinline controls preload="auto"></video><div id="clip-overlay"></div></div>
<div id="clip-bar">
<button type="button" id="clip-sync" title="The moment in the video is the row at the cursor">Sync here</button>
<span>inputs at video time <span id="clip-offset"></span></span>
<button type="button" id="clip-earlier" title="Inputs a frame earlier (,)">&minus; frame</button>
<button type="button" id="clip-later" title="Inputs a frame later (.)">+ frame</button>
<label>controller <select id="clip-corner">
<option value="tr">top right</option><option value="tl">top left</option>
<option value="br">bottom right</option><option value="bl">bottom left</option></select></label>
<label>size <input type="range" id="clip-size" min="15" max="60" value="30"></label>
<button type="button" id="clip-close">Close the clip</button>
</div>
</section>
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
</div>
</div>
<div id="readout"></div>
<details id="figures-box" open hidden><summary>Summary table (as kinetrace-view --summary prints it)</summary>
<pre id="figures"></pre></details>
</main>
<script id="share-js">{share_js}</script>
<script>{dygraphs}</script>
<script type="application/json" id="settings">{settings}</script>
{data}<script id="reader">{reader}</script>
<script>{controller_js}</script>
<script>{page_js}</script>
<script>{face_js}</script>
<script>{folder_js}</script>
<script>{clip_js}</script>
<script>{align_js}</script>
</body>
</html>
"""
