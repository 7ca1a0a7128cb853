"""The viewer page, opened in Debian's headless Chromium as a user would open it:
written alone (--viewer-page) and given logs through its file input, or
written with recordings inside (-o page.html). Both are the same page."""

import math
import re

import matplotlib.image
import numpy as np
import pytest
from chromium import Browser
from conftest import HEADER, STAMPED, log_bytes, realistic_rows, row, run

from kinetrace_view import controller, log, model, video
from kinetrace_view.summary import shown

READY = "['ready', 'error'].includes(document.body.dataset.state)"


@pytest.fixture(scope="module")
def browser():
    with Browser() as chromium:
        yield chromium


def _write(folder, logs, names=None):
    paths = []
    names = names or [STAMPED] + [f"other{k}.csv" for k in range(1, len(logs))]
    for k, rows in enumerate(logs):
        path = folder / str(k) / names[k] if len(set(names)) < len(names) else folder / names[k]
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(rows if isinstance(rows, bytes) else log_bytes(rows))
        paths.append(path)
    return paths


def _text(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').textContent")


@pytest.fixture
def open_page(browser, tmp_path):
    """Write a page with the logs (lists of rows) inside and open it; the console must stay silent."""
    def make(*logs, fragment="", names=None, options=()):
        out = tmp_path / "page.html"
        result = run(*_write(tmp_path, logs, names), "-o", out, *options)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
        browser.console.clear()
        browser.open(out.as_uri() + fragment)
        browser.wait(READY)
        assert browser.evaluate("document.body.dataset.state") == "ready", _text(browser, "error")
        return out
    yield make
    assert browser.console == []


@pytest.fixture
def open_viewer(browser, viewer, tmp_path):
    """Open the viewer page alone, hand it logs (rows or bytes) through its file input, wait for its verdict."""
    def give(*logs, names=None, fragment="", reopen=True):
        browser.console.clear()
        if reopen:
            browser.open(viewer.as_uri() + fragment)
        paths = _write(tmp_path, logs, names)
        browser.evaluate("document.body.dataset.state = 'handed'")
        browser.set_files(paths)
        browser.wait(READY)
        return paths
    yield give
    assert browser.console == []


def _graphs(browser, expression):
    return browser.evaluate(f"kinetraceView.graphs().map(g => {expression})")


def _chart_box(browser, index):
    return browser.evaluate(f"(() => {{ const r = document.querySelectorAll('.chart')[{index}]"
                            ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()")


def _address_follows(browser):
    """Wait until the page's address names the stretch on show, and the cursor's time when there is one."""
    browser.wait("(() => { const p = new URLSearchParams(location.hash.slice(1));"
                 " const r = kinetraceView.graphs()[0].xAxisRange(), six = (x) => Number(x.toFixed(6));"
                 " const at = document.getElementById('readout').textContent.split(' s')[0];"
                 " return Number(p.get('from')) === six(r[0]) && Number(p.get('to')) === six(r[1])"
                 " && (at === '' ? !p.has('at') : Number(p.get('at')) === Number(at)); })()")


def _frames(browser):
    browser.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")


def _pixels(browser, path, box=None):
    browser.screenshot(path)
    pixels = (matplotlib.image.imread(path)[..., :3] * 255).round()
    if box:
        left, top, width, height = (int(v) for v in box)
        pixels = pixels[top:top + height, left:left + width]
    return pixels


def _share(pixels, colour):
    rgb = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    return np.all(np.abs(pixels - rgb) < 30, axis=-1).mean()


def test_the_pages_are_one_file_that_needs_nothing_else(viewer, write_log, tmp_path):
    out = tmp_path / "page.html"
    assert run(write_log(realistic_rows()), "-o", out).returncode == 0
    for page in (viewer, out):
        text = page.read_text()
        assert not re.search(r"<(script|img|link|iframe)[^>]*\b(src|href)=", text)
        assert "Dygraph" in text and "KinetraceReader" in text and "kinetraceView" in text
        # Its colours are the settings it was written with.
        assert all(colour in text for colour in model.AXIS_COLOURS)
    assert viewer.stat().st_size < out.stat().st_size < viewer.stat().st_size + 20_000


def test_a_log_opened_in_the_viewer_shows_what_kinetrace_view_says(open_viewer, browser, write_log):
    [path] = open_viewer(realistic_rows())
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "error") == ""
    assert _text(browser, "summary").startswith(f"{STAMPED}: 395 rows, 3.983317 s long")
    assert _text(browser, "figures") == run(path, "--summary").stdout
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6

    # Two at once: a line each, and the summaries side by side.
    paths = open_viewer(realistic_rows(), realistic_rows(seconds=6, rate=60, hole=(3, 4)),
                        names=[STAMPED, "drive.csv"])
    lines = browser.evaluate("[...document.getElementById('summary').children].map(e => e.textContent)")
    assert [line.split(":")[0] for line in lines] == [STAMPED, "drive.csv"]
    assert "395 rows" in lines[0] and "299 rows" in lines[1]
    assert _text(browser, "figures") == run(*paths, "--summary").stdout


BAD_LOGS = [
    # bytes, file name, the rows shown before the bad line (None: the header is bad, nothing is shown)
    (log_bytes([row(0), row(0, steer="1.")]), "drive.csv", 1),
    (b"", "empty.csv", None),
    (b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40, "picture.csv", None),
    (log_bytes([row(0, boost=7)]), "<!--<script>.csv", 0),
    (log_bytes([row(0)]) + b"0;1", "a\tb.csv", 1),
    (log_bytes([row(0), row(100), "1" * 400]), "long.csv", 2),
]


@pytest.mark.parametrize("data, name, rows", BAD_LOGS, ids=[name for _, name, _ in BAD_LOGS])
def test_a_bad_log_gives_kinetrace_views_line_and_shows_what_it_holds(open_viewer, browser, tmp_path, data, name,
                                                                       rows):
    [path] = open_viewer(data, names=[name])
    assert browser.evaluate("document.body.dataset.state") == "error"
    said = run(path).stderr      # PATH:LINE: message, or PATH: message
    assert said.count("\n") == 1 and said.startswith(shown(path) + ":")
    assert _text(browser, "error") == shown(name) + said[len(shown(path)):-1]
    if rows is None:
        assert _graphs(browser, "1") == []
        assert _text(browser, "title") == browser.evaluate("document.title") == "Kinetrace viewer"
    else:
        assert _graphs(browser, "1") == [1] * 6
        assert _text(browser, "title") == browser.evaluate("document.title") == shown(name)
        assert _text(browser, "summary").startswith(f"{shown(name)}: {rows} rows" if rows else f"{shown(name)}: no rows")

    open_viewer(realistic_rows(), names=["good.csv"], reopen=False)
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "error") == ""
    assert _text(browser, "summary").startswith("good.csv: 395 rows")
    assert _text(browser, "title") == "good.csv"


def test_a_file_cut_short_shows_its_rows_under_the_error(open_viewer, browser):
    rows = realistic_rows()[:181]
    open_viewer(log_bytes(rows) + b"1234;0;1;0.00", names=[STAMPED])
    assert browser.evaluate("document.body.dataset.state") == "error"
    assert _text(browser, "error") == f"{STAMPED}:183: expected 11 fields separated by ';', got 4"
    assert _text(browser, "summary").startswith(f"{STAMPED}: 181 rows")
    assert browser.evaluate("document.title").startswith(STAMPED)
    # The error stands above what is shown.
    assert browser.evaluate("document.getElementById('error').compareDocumentPosition("
                            "document.getElementById('charts')) & Node.DOCUMENT_POSITION_FOLLOWING")
    browser.evaluate("kinetraceView.pointAt(1)")
    assert _pads(browser)[0][0] == "row"


@pytest.mark.parametrize("bad_at", [None, 0.3, 0.7])
def test_a_large_log_is_read_by_two_workers_as_one_reading(open_viewer, browser, tmp_path, bad_at):
    """Over 4 MB two workers read a log, each a half; the rows, the figures and
    a bad line's number (in either half) are those that kinetrace-view gives."""
    rows = [row(41667 * i, steer=(i % 200) / 100 - 1, jump=(i // 300) % 2) for i in range(80_000)]
    data = log_bytes(rows)
    if bad_at is not None:
        cut = data.index(b"\n", int(len(data) * bad_at)) + 1
        data = data[:cut] + b"12;0;0;oops\r\n" + data[cut:]
    [path] = open_viewer(data, names=[STAMPED])
    # A bad line in the first half is the answer: the second half is not waited for.
    assert browser.evaluate("document.body.dataset.readers") == ("1" if bad_at == 0.3 else "2")
    said = run(path)
    assert browser.evaluate("document.body.dataset.state") == ("ready" if bad_at is None else "error")
    assert _text(browser, "error") == (STAMPED + said.stderr[len(shown(path)):-1] if bad_at else "")
    # The summary table as kinetrace-view prints it, of every row read.
    assert _text(browser, "figures") == said.stdout


def test_the_figures_of_a_long_log_made_by_two_workers_are_kinetrace_views(open_viewer, browser):
    """Past 100,000 rows the two workers share the figures and the charts'
    columns between them: every column's figures, with a value that is not
    finite here and there, gaps and a clock set back, as kinetrace-view says."""
    times = [41667 * i + (3_000_000 if i > 60_000 else 0) - (900_000 if i > 90_000 else 0) for i in range(130_000)]
    rows = [row(t, jump=(i // 300) % 2, boost=int(i % 7 == 0), hand=int(i % 1000 < 3),
                dodge_f=(i % 11) / 10, dodge_s=-(i % 13) / 10, pitch="nan" if i == 5 else (i % 17) / 20,
                roll=(i % 19) / 20 - 0.5, steer=(i % 200) / 100 - 1, throttle="inf" if i == 99_999 else i % 2,
                yaw=(i % 23) / 30)
            for i, t in enumerate(times)]
    [path] = open_viewer(rows, names=[STAMPED])
    assert browser.evaluate("document.body.dataset.state") == "ready", _text(browser, "error")
    assert _text(browser, "figures") == run(path, "--summary").stdout
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6
    # The columns the second worker handed back are drawn: pitch's point at row 40,000.
    browser.evaluate(f"kinetraceView.show({times[40_000] / 1e7 - 0.001}, {times[40_000] / 1e7 + 0.001})")
    points = browser.evaluate("(() => { const g = kinetraceView.graphs()[1]; return Array.from("
                              "{length: g.numRows()}, (_, i) => [g.getValue(i, 0), g.getValue(i, 1)]); })()")
    assert [times[40_000] / 1e7, (40_000 % 17) / 20] in [[pytest.approx(x, abs=1e-9), y] for x, y in points]


def test_a_log_larger_than_a_tab_can_hold_is_refused_at_once_in_one_line(browser, viewer, tmp_path):
    path = tmp_path / STAMPED
    with open(path, "wb") as out:
        out.write(log_bytes([row(0)]))
        out.truncate(1_200_000_000)      # made without writing it
    browser.open(viewer.as_uri())
    browser.console.clear()
    browser.set_files([path])
    browser.wait(READY)
    assert browser.evaluate("document.body.dataset.state") == "error"
    assert _text(browser, "error") == (f"{STAMPED}: too large for this page: 1200.0 MB to read, and a browser tab "
                                       "holds 1000.0 MB of logs (about 11 hours at 240 Hz)")
    assert browser.console == []


@pytest.mark.parametrize("megabytes", [300, 600])
def test_a_line_of_hundreds_of_megabytes_is_one_error_line(browser, viewer, tmp_path, megabytes):
    path = tmp_path / "huge.csv"
    with open(path, "wb") as out:
        out.write(log_bytes([row(0)]))
        out.truncate(out.tell() + megabytes * 1_000_000)    # a line of NUL bytes, made without writing them
    browser.open(viewer.as_uri())
    browser.console.clear()
    browser.evaluate("document.body.dataset.state = 'handed'")
    browser.set_files([path])
    browser.wait(READY, timeout=120)
    assert browser.evaluate("document.body.dataset.state") == "error"
    assert _text(browser, "error") == "huge.csv:3: line longer than any row can be (more than 362 bytes)"
    assert _text(browser, "summary").startswith("huge.csv: 1 rows")
    assert browser.console == []


def test_three_logs_are_a_table_of_recordings(open_viewer, browser):
    open_viewer([row(0)], [row(0)], [row(0)])
    browser.wait("document.body.dataset.folder === 'done'")
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "error") == ""
    assert browser.evaluate("document.querySelectorAll('#folder-table tbody tr').length") == 3


def test_a_name_is_shown_as_text(open_page, browser):
    name = "<!--<script>.csv"
    open_page(realistic_rows(), names=[name])
    assert browser.evaluate("document.title") == name
    assert _text(browser, "summary").startswith(f"{name}: 395 rows")
    # The page's own scripts, and no other.
    assert browser.evaluate("document.querySelectorAll('script').length") == 11


def test_the_page_draws_every_panel_and_strip_in_its_colours(open_page, browser, tmp_path):
    open_page(realistic_rows())
    assert browser.evaluate("document.querySelectorAll('.chart canvas').length") >= 6
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6
    pixels = _pixels(browser, tmp_path / "page.png")
    assert _share(pixels, model.AXIS_COLOURS[0]) > 1e-4     # throttle
    assert _share(pixels, model.AXIS_COLOURS[1]) > 1e-4     # steer
    assert _share(pixels, model.GAP_COLOUR) > 1e-3          # the gap's shading
    assert _share(pixels, model.FLAG_COLOURS["boost"]) > 1e-4
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 50
    legend = browser.evaluate("document.querySelector('.panel .legend').textContent")
    assert model.NO_ROW in legend


def test_zoom_and_pan_move_every_panel_the_values_and_the_address_together(open_page, browser):
    open_page(realistic_rows())
    full = _graphs(browser, "g.xAxisRange()")
    assert all(r == full[0] for r in full)

    left, top, width, height = _chart_box(browser, 0)
    browser.drag((left + 0.3 * width, top + height / 2), (left + 0.6 * width, top + height / 2))
    _frames(browser)
    zoomed = _graphs(browser, "g.xAxisRange()")
    assert all(r == zoomed[0] for r in zoomed)
    assert zoomed[0][1] - zoomed[0][0] < 0.5 * (full[0][1] - full[0][0])
    _address_follows(browser)

    # Shift-drag in a flag strip pans every chart by the same amount; the values
    # under the mouse, which rests where the drag ended, follow without a move.
    left, top, width, height = _chart_box(browser, 5)
    x = round(left + 0.5 * width)       # the browser hands pages whole pixels
    browser.drag((x + 0.1 * width, top + height / 3), (x, top + height / 3), modifiers=8)
    _frames(browser)
    panned = _graphs(browser, "g.xAxisRange()")
    assert all(r == panned[0] for r in panned)
    assert panned[0][0] > zoomed[0][0]
    assert panned[0][1] - panned[0][0] == pytest.approx(zoomed[0][1] - zoomed[0][0])
    at = browser.evaluate(f"kinetraceView.graphs()[5].toDataXCoord({x - left})")
    assert _text(browser, "readout").startswith(f"{at:.6f} s\n")
    _address_follows(browser)

    for kind, buttons in (("mousePressed", 1), ("mouseReleased", 0)):
        browser.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=top + height / 3, button="left",
                     buttons=buttons, clickCount=2)
    assert _graphs(browser, "g.xAxisRange()") == full
    at = browser.evaluate(f"kinetraceView.graphs()[5].toDataXCoord({x - left})")
    assert _text(browser, "readout").startswith(f"{at:.6f} s\n")
    _address_follows(browser)


def test_the_overview_is_thinned_and_a_close_view_has_every_row(open_page, browser):
    rows = [row(i * 41_667, steer=((i * 7919) % 1000) / 1000.0, throttle=0.5) for i in range(60_000)]
    open_page(rows)
    width = _chart_box(browser, 0)[2]
    assert browser.evaluate("kinetraceView.graphs()[0].numRows()") <= 2 * 2 * width + 4

    browser.evaluate("kinetraceView.show(100, 100.5)")
    column = "(s) => { const g = kinetraceView.graphs()[0]; return Array.from({length: g.numRows()}, (_, i) => g.getValue(i, s)); }"
    times = np.arange(60_000) * 41_667 / 1e7
    inside = np.flatnonzero((times >= 100) & (times <= 100.5))
    expected = times[inside[0] - 1: inside[-1] + 2]      # and one row beyond each edge
    assert browser.evaluate(f"({column})(0)") == pytest.approx(expected.tolist(), abs=1e-9)
    assert browser.evaluate(f"({column})(2)") == pytest.approx(
        [((i * 7919) % 1000) / 1000.0 for i in range(inside[0] - 1, inside[-1] + 2)], abs=1e-7)


def test_a_thinned_line_breaks_at_every_gap_wider_than_a_pixel(open_page, browser):
    # 240 Hz with a stretch of 0.2 s without rows every 100 rows, and one of 30 s.
    times, t = [], 0
    for i in range(60_000):
        times.append(t)
        t += 41_667 + (2_000_000 if i % 100 == 99 else 0) + (300_000_000 if i == 30_000 else 0)
    open_page([row(t, steer=((i * 7919) % 1000) / 1000.0, throttle=0.5) for i, t in enumerate(times)])
    seconds = np.array(times) / 1e7
    gaps = [(seconds[i], seconds[i + 1]) for i in range(len(times) - 1) if i % 100 == 99 or i == 30_000]
    width = _chart_box(browser, 0)[2]
    points = "(() => { const g = kinetraceView.graphs()[0]; return Array.from({length: g.numRows()}, (_, i) => " \
             "[g.getValue(i, 0), g.getValue(i, 1), g.getValue(i, 2)]); })()"

    def breaks(lo, hi):
        """Per gap within [lo, hi]: whether each line has a break inside it and no point."""
        shown = browser.evaluate(points)
        found = []
        for a, b in gaps:
            if lo <= a and b <= hi:
                inside = [p for p in shown if a < p[0] < b]
                found.append(bool(inside) and all(math.isnan(v) for p in inside for v in p[1:] if v is not None))
        return found

    # The whole: the short stretches lie within a pixel column (their shading shows
    # them), the long one breaks both lines; at most two points a column and line.
    lo, hi = seconds[0], seconds[-1]
    assert browser.evaluate("kinetraceView.graphs()[0].numRows()") <= 2 * 3 * width + 4
    long_gap = gaps.index((seconds[30_000], seconds[30_001]))
    assert breaks(lo, hi)[long_gap]
    # Closer, where 0.2 s is several pixels wide but the rows are still thinned: every one breaks them.
    browser.evaluate("kinetraceView.show(100, 140)")
    assert browser.evaluate("kinetraceView.graphs()[0].numRows()") < 40 * 240
    found = breaks(100, 140)
    assert len(found) > 10 and all(found)


def test_a_one_row_spike_survives_two_hundred_thousand_flat_rows(open_page, browser, tmp_path):
    spike = 123_457
    open_page([row(i * 41_667, throttle=1.0 if i == spike else 0.0, steer=0.25) for i in range(200_000)])
    width = _chart_box(browser, 0)[2]
    points = browser.evaluate("(() => { const g = kinetraceView.graphs()[0]; return Array.from("
                              "{length: g.numRows()}, (_, i) => [g.getValue(i, 0), g.getValue(i, 1)]); })()")
    assert len(points) <= 2 * 2 * width + 4
    top = [x for x, y in points if y == 1.0]
    assert top == [pytest.approx(spike * 41_667 / 1e7, abs=1e-9)]
    # And it is drawn: throttle's colour above the zero line, in the first panel.
    left, top_edge, width, height = _chart_box(browser, 0)
    upper = _pixels(browser, tmp_path / "spike.png", (left, top_edge, width, height * 0.4))
    assert (np.all(np.abs(upper - [0x1f, 0x77, 0xb4]) < 40, axis=-1)).sum() > 3


def test_the_values_under_the_cursor(open_page, browser):
    rows = [row(0, throttle=0.25), row(1_000_000, jump=1, steer=-0.318421, throttle=1.0, pitch="nan"),
            row(2_000_000, boost=1, yaw=0.5), row(3_000_000), row(20_000_000, hand=1, roll=-1.0)]
    # Rows at 0, 0.1, 0.2 and 0.3 s, then a gap up to 2 s.
    open_page(rows, fragment="#at=0.15")
    assert _text(browser, "readout").replace("\u00a0", " ").splitlines() == [
        "0.150000 s",
        "row 3 at 0.100000 s: throttle 1.000000  steer -0.318421  pitch nan  yaw 0.000000  roll 0.000000  "
        "dodge forward 0.000000  dodge strafe 0.000000  jump 1  boost 0  handbrake 0",
    ]
    for at, text in ((1.0, model.NO_ROW), (-1, "before the first row"), (2.05, "row 6 at 2.000000 s"),
                     (25, "after the last row")):
        browser.evaluate(f"kinetraceView.pointAt({at})")
        assert _text(browser, "readout").splitlines()[1].startswith(text), at

    # A real mouse over a panel shows the line on every chart and fills the readout,
    # which wraps within the page.
    left, top, width, height = _chart_box(browser, 1)
    x = round(left + width * 0.05)      # the browser hands pages whole pixels
    browser.mouse("mouseMoved", x, top + height / 2)
    at = browser.evaluate(f"kinetraceView.graphs()[1].toDataXCoord({x - left})")
    assert _text(browser, "readout").startswith(f"{at:.6f} s\n")
    assert browser.evaluate("[...document.querySelectorAll('.cursor')].every(c => c.style.display === 'block')")
    assert browser.evaluate("(() => { const r = document.getElementById('readout');"
                            " return r.scrollWidth <= r.clientWidth && r.clientWidth <= document.body.clientWidth; })()")
    assert browser.evaluate("document.getElementById('readout').getClientRects()[0].height") > 40


@pytest.mark.parametrize("rows", [
    [],
    [row(0, jump=1)],
    [row(0, steer="nan", throttle="inf"), row(5000, steer="-inf", jump=1), row(10000, steer=0.5)],
    [row(t, boost=1) for t in (0, 100, 100, 100)],      # rows at one moment
], ids=["empty", "one-row", "non-finite", "one-moment"])
def test_awkward_recordings_open_quietly(open_page, browser, rows):
    open_page(rows, fragment="#at=0")
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6
    assert _text(browser, "readout").startswith("0.000000 s")


def test_two_recordings_on_one_page(open_page, browser, tmp_path):
    open_page(realistic_rows(), realistic_rows(seconds=6, rate=60, hole=(3, 4)), fragment="#at=1",
              names=[STAMPED, "drive.csv"])
    legend = _text(browser, "legend")
    assert STAMPED in legend and "drive.csv" in legend and "no row in drive.csv" in legend
    labels = browser.evaluate("kinetraceView.graphs()[0].getLabels()")
    assert labels == ["time", f"throttle ({STAMPED})", f"steer ({STAMPED})", "throttle (drive.csv)",
                      "steer (drive.csv)"]
    readout = _text(browser, "readout").splitlines()
    assert readout[1].startswith(f"{STAMPED}: row ") and readout[2].startswith("drive.csv: row ")
    # One time axis: the longer recording sets the end.
    assert _graphs(browser, "g.xAxisRange()[1]")[0] == pytest.approx((6 * 60 - 1) * round(1e7 / 60) / 1e7)
    # Each recording is drawn in its colour, and shades its gaps in its band.
    pixels = _pixels(browser, tmp_path / "two.png", _chart_box(browser, 0))
    for colour in model.RECORDING_COLOURS:
        assert _share(pixels, colour) > 2e-4, colour


def test_a_page_opens_on_its_stretch_and_a_double_click_shows_everything(open_page, browser):
    open_page(realistic_rows(), options=("--from", "1", "--to", "2"))
    assert _graphs(browser, "g.xAxisRange()") == [[1, 2]] * 6
    left, top, width, height = _chart_box(browser, 2)
    for kind, buttons in (("mousePressed", 1), ("mouseReleased", 0)):
        browser.call("Input.dispatchMouseEvent", session=True, type=kind, x=left + width / 2, y=top + height / 2,
                     button="left", buttons=buttons, clickCount=2)
    whole = _graphs(browser, "g.xAxisRange()")
    assert whole[0][0] < 0.01 and whole[0][1] > 3.9 and all(r == whole[0] for r in whole)
    _address_follows(browser)


def test_the_same_file_twice_keeps_its_two_series_apart(open_viewer, browser):
    rows = realistic_rows()
    open_viewer(rows, rows, names=["drive.csv", "drive.csv"])
    labels = browser.evaluate("kinetraceView.graphs()[0].getLabels()")
    assert len(set(labels)) == len(labels) == 5
    assert labels[1].endswith("drive.csv (1))") and labels[3].endswith("drive.csv (2))")


def test_a_header_alone_is_an_empty_recording(open_viewer, browser):
    open_viewer((HEADER + "\r\n").encode(), names=["drive.csv"])
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "summary") == "drive.csv: no rows, nothing to show"
    assert _pads(browser) == [("empty", "")]
    assert browser.evaluate("document.querySelector('.pad canvas').getAttribute('aria-label')") \
        == SHAPES["captions"]["empty"]


def test_logs_dropped_on_the_page_are_opened(browser, viewer, tmp_path):
    paths = _write(tmp_path, [realistic_rows(), [row(0), row(5_000_000)]], names=[STAMPED, "drive.csv"])
    browser.open(viewer.as_uri())
    data = {"items": [], "files": [str(p) for p in paths], "dragOperationsMask": 1}
    for kind in ("dragEnter", "dragOver", "drop"):
        browser.call("Input.dispatchDragEvent", session=True, type=kind, x=400, y=300, data=data)
    browser.wait(READY)
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert browser.evaluate("[...document.getElementById('summary').children].map(e => e.textContent.split(':')[0])") \
        == [STAMPED, "drive.csv"]


# ---- the controller beside the charts -------------------------------------------

# Rows at 0, 0.1, 0.2 and 0.3 s (a median step of 0.1 s), a gap, and the last at 2 s.
PLAYED = [row(0), row(1_000_000, jump=1, steer=1.0, pitch=1.0, throttle=1.0),
          row(2_000_000, boost=1, steer=-1.0, yaw=0.5), row(3_000_000), row(20_000_000, hand=1, roll=-1.0)]
SHAPES = controller.SHAPES
COLOURS = SHAPES["colours"]

# A pixel of controller k's canvas at a place of the drawing (its design units), as RGBA.
PIXEL = ("((k, x, y) => { const c = document.querySelectorAll('.pad canvas')[k], [w, h] = %s;"
         " const s = Math.min(c.width / w, c.height / h);"
         " return [...c.getContext('2d').getImageData(Math.round((c.width - w * s) / 2 + x * s),"
         " Math.round((c.height - h * s) / 2 + y * s), 1, 1).data]; })" % SHAPES["size"])


def _pads(browser):
    """What each controller shows: (its state, the row as the line of values numbers it)."""
    return [tuple(p) for p in browser.evaluate(
        "[...document.querySelectorAll('.pad canvas')].map(c => [c.dataset.state, c.dataset.row])")]


def _inputs(browser):
    """What each controller draws: its data-inputs."""
    return browser.evaluate("[...document.querySelectorAll('.pad canvas')].map(c => c.dataset.inputs)")


def _expected_pads(paths, at):
    """The same, by video.py's rule for the row in force, which the page must share."""
    out = []
    for path in paths:
        rec = log.open_log(path)
        [i] = video.state_indices(rec, np.array([at * 1e7])).tolist()
        out.append(("row", str(i + 2)) if i >= 0 else
                   ({video.NO_ROW: "no-row", video.BEFORE: "before", video.AFTER: "after"}[i], ""))
    return out


def _near(pixel, colour, tolerance=40):
    return all(abs(pixel[c] - int(colour[1 + 2 * c:3 + 2 * c], 16)) < tolerance for c in range(3))


def _cursor(browser):
    return browser.evaluate("kinetraceView.cursor()")


@pytest.mark.parametrize("at, state, line, knob, lit", [
    # at, what the controller shows, its row, the left knob (steer, pitch) or None, buttons lit
    (-0.5, "before", "", None, ()),
    (0.05, "row", "2", (0, 0), ()),
    (0.15, "row", "3", (1, 1), ("jump",)),
    (0.25, "row", "4", (-1, 0), ("boost",)),
    (1.0, "no-row", "", None, ()),           # no inputs: the file does not hold the reference snapshot
    (2.05, "row", "6", (0, 0), ("handBrake",)),
    (2.5, "after", "", None, ()),
])
def test_the_controller_shows_the_row_in_force_at_the_cursor(open_viewer, browser, at, state, line, knob, lit):
    paths = open_viewer(PLAYED, fragment=f"#at={at}")
    browser.wait(f"document.getElementById('readout').textContent.startsWith('{at:.6f} s')")
    assert _pads(browser) == [(state, line)] == _expected_pads(paths, at)
    stick, dim = SHAPES["parts"]["leftStick"], state != "row"
    (cx, cy), travel = stick["centre"], stick["travel"]
    centre = browser.evaluate(f"{PIXEL}(0, {cx}, {cy})")
    if knob is None:
        assert not _near(centre, COLOURS["knob"])
    else:
        pixel = browser.evaluate(f"{PIXEL}(0, {cx + knob[0] * travel}, {cy - knob[1] * travel})")
        # Dimmed, the knob is seen through: light, but not opaque.
        assert (pixel[3] < 255 and min(pixel[:3]) > 100) if dim else (_near(pixel, COLOURS["knob"]) and pixel[3] == 255)
        if knob != (0, 0):      # and it left the middle of its well
            assert _near(browser.evaluate(f"{PIXEL}(0, {cx - knob[0] * 8}, {cy + knob[1] * 8 + 8})"),
                         COLOURS["well"])
    for name, button in SHAPES["parts"]["buttons"].items():
        pixel = browser.evaluate(f"{PIXEL}(0, {button['centre'][0]}, {button['centre'][1]})")
        assert _near(pixel, COLOURS[name] if name in lit else COLOURS["well"]), name
    assert browser.evaluate("document.querySelector('.pad canvas').getAttribute('aria-label')") == (
        f"row {line}" if state == "row" else SHAPES["captions"]["noRow" if state == "no-row" else state])
    # What it draws, as the file writes it: the row's own fields after the time, or nothing.
    fields = log_bytes(PLAYED).decode().splitlines()[int(line) - 1].split(";")[1:] if line else []
    assert _inputs(browser) == [";".join(fields)]


def test_the_arrow_keys_step_a_row_and_space_plays(open_viewer, browser):
    open_viewer(PLAYED)
    assert _pads(browser) == [("none", "")]
    for start, key, to in (
            (None, "ArrowRight", 0.0),          # no cursor: the first row on show
            (0.0, "ArrowRight", 0.1),
            (0.15, "ArrowRight", 0.2),
            (0.15, "ArrowLeft", 0.0),           # from inside a row, to the row before it
            (1.0, "ArrowLeft", 0.3),            # from a stretch without a row, to the row before it
            (1.0, "ArrowRight", 2.0),
            (0.0, "ArrowLeft", 0.0),            # nothing before the first row
            (2.5, "ArrowRight", 2.5)):          # nor after the last
        browser.evaluate(f"kinetraceView.pointAt({'null' if start is None else start})")
        browser.key(key)
        assert _cursor(browser) == pytest.approx(to), (start, key)
        assert _text(browser, "readout").startswith(f"{to:.6f} s\n")
    _address_follows(browser)

    # A click on a chart puts the cursor there; it stays when the mouse leaves, and the keys start from it.
    left, top, width, height = _chart_box(browser, 0)
    x, y = round(left + browser.evaluate("kinetraceView.graphs()[0].toDomXCoord(1)")), round(top + height / 2)
    browser.mouse("mouseMoved", x, y)
    browser.mouse("mousePressed", x, y, button="left")
    browser.mouse("mouseReleased", x, y, button="left")
    at = browser.evaluate(f"kinetraceView.graphs()[0].toDataXCoord({x - left})")
    browser.mouse("mouseMoved", x, top - 30)
    assert _cursor(browser) == at and _pads(browser) == [("no-row", "")]
    browser.key("ArrowLeft")
    assert _cursor(browser) == pytest.approx(0.3)

    # Space plays and pauses, and the page (taller than the window) does not scroll.
    browser.evaluate("kinetraceView.setSpeed(0.25); kinetraceView.pointAt(0)")     # 8 s to play
    assert browser.evaluate("document.documentElement.scrollHeight > innerHeight")
    browser.key(" ")
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "true"
    browser.key(" ")
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "false"
    assert browser.evaluate("scrollY") == 0

    # In a text field the keys are the field's.
    browser.evaluate("(() => { const i = document.createElement('input'); document.body.prepend(i); i.focus(); })()")
    at = _cursor(browser)
    for key in ("ArrowRight", " "):
        browser.key(key)
    assert _cursor(browser) == at
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "false"


def _button(browser, selector):
    box = browser.evaluate(f"(() => {{ const r = document.querySelector('{selector}').getBoundingClientRect();"
                           " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    browser.mouse("mouseMoved", *box)
    browser.mouse("mousePressed", *box, button="left")
    browser.mouse("mouseReleased", *box, button="left")


def test_play_sweeps_the_cursor_at_the_chosen_speed_and_stops_at_the_end(open_viewer, browser):
    open_viewer(realistic_rows(seconds=30))      # long enough that playing does not end before the pause
    _button(browser, '#speeds [data-speed="2"]')
    assert browser.evaluate("[...document.querySelectorAll('#speeds button')]"
                            ".map(b => b.getAttribute('aria-pressed'))") == ["false", "false", "false", "true"]
    browser.evaluate("kinetraceView.pointAt(0.5)")
    row = _pads(browser)
    _button(browser, "#play")
    browser.wait("kinetraceView.cursor() > 0.7")
    _button(browser, "#play")
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "false"
    at = _cursor(browser)
    assert at > 0.7 and _pads(browser) != row
    assert _text(browser, "readout").startswith(f"{at:.6f} s\n")
    _address_follows(browser)
    _frames(browser)
    assert _cursor(browser) == at      # paused indeed

    # With the page's frames in the test's hands: the cursor moves by the time
    # between frames times the speed, and stops at the end of the stretch on show.
    browser.evaluate("(() => { let next = 0; const due = new Map();"
                     " window.requestAnimationFrame = (f) => { due.set(++next, f); return next; };"
                     " window.cancelAnimationFrame = (id) => due.delete(id);"
                     " window.frameAt = (t) => { const fs = [...due.values()]; due.clear(); fs.forEach(f => f(t)); };"
                     " })()")
    for speed in (0.25, 0.5, 1, 2):
        moved = browser.evaluate(f"(() => {{ kinetraceView.setSpeed({speed}); kinetraceView.pointAt(1);"
                                 " kinetraceView.play(); frameAt(1000); frameAt(1100); frameAt(1150);"
                                 " kinetraceView.pause(); return kinetraceView.cursor() - 1; })()")
        assert moved == pytest.approx(0.15 * speed), speed
    assert browser.evaluate("(() => { kinetraceView.setSpeed(1); kinetraceView.show(1, 1.2);"
                            " kinetraceView.pointAt(1.1); kinetraceView.play(); frameAt(0); frameAt(200);"
                            " return [kinetraceView.cursor(), document.getElementById('player').dataset.playing];"
                            " })()") == [1.2, "false"]
    # Played to the end, Play starts again from the start of the stretch.
    assert browser.evaluate("(() => { kinetraceView.play(); const at = kinetraceView.cursor(); kinetraceView.pause();"
                            " return at; })()") == 1


def test_two_recordings_have_two_controllers(open_viewer, browser):
    paths = open_viewer(realistic_rows(), realistic_rows(seconds=6, rate=60, hole=(3, 4)),
                        names=[STAMPED, "drive.csv"])
    assert browser.evaluate("[...document.querySelectorAll('.pad .legend')].map(e => e.textContent)") \
        == [STAMPED, "drive.csv"]
    for at in (1.0, 3.5, 5.0):      # both in a row; the second in its gap; the first after its end
        browser.evaluate(f"kinetraceView.pointAt({at})")
        assert _pads(browser) == _expected_pads(paths, at)
    assert [state for state, _ in _pads(browser)] == ["after", "row"]

    def boxes():
        return browser.evaluate("['player', 'plots'].map(id => document.getElementById(id))"
                                ".concat([...document.querySelectorAll('.pad canvas')])"
                                ".map(e => e.getBoundingClientRect())"
                                ".map(r => [r.left, r.top, r.right, r.bottom])")

    # Beside the charts, one above the other; on a narrow window above the charts, side by side.
    player, plots, first, second = boxes()
    assert player[0] >= plots[2] and second[1] >= first[3]
    browser.call("Emulation.setDeviceMetricsOverride", session=True, width=800, height=900, deviceScaleFactor=1,
                 mobile=False)
    try:
        browser.wait("innerWidth === 800")
        player, plots, first, second = boxes()
        assert player[3] <= plots[1] and second[1] == first[1] and second[0] >= first[2]
        assert _pads(browser) == _expected_pads(paths, 5.0)
    finally:
        browser.call("Emulation.clearDeviceMetricsOverride", session=True)


@pytest.fixture(scope="module")
def desktop():
    """A browser whose scrollbars take room, as on a desktop."""
    with Browser(2000, 1400, scrollbars=True) as chromium:
        yield chromium


@pytest.mark.parametrize("size", [(1400, 1000), (1920, 1080)])
def test_every_charts_plot_area_starts_and_ends_at_the_same_x(desktop, viewer, tmp_path, size):
    desktop.call("Emulation.setDeviceMetricsOverride", session=True, width=size[0], height=size[1],
                 deviceScaleFactor=1, mobile=False)
    desktop.open(viewer.as_uri())
    # The page grows taller than the window while its charts are being built.
    assert desktop.evaluate("document.documentElement.scrollHeight <= innerHeight")
    desktop.set_files(_write(tmp_path, [realistic_rows()]))
    desktop.wait(READY)
    assert desktop.evaluate("document.documentElement.scrollHeight > innerHeight")
    _frames(desktop)
    areas = desktop.evaluate("kinetraceView.graphs().map(g => { const a = g.getArea(),"
                             " left = g.graphDiv.getBoundingClientRect().left; return [left + a.x, left + a.x + a.w]; })")
    assert len(areas) == 6 and all(area == areas[0] for area in areas), areas
    assert desktop.console == []


# ---- times as the file has them -------------------------------------------------

# Rows 0.01 s apart; then the clock is set back by 5.03 s (to -5 s) and three rows
# follow with the throttle full: on the axis they follow one median step later.
CLOCK_BACK = [row(t) for t in (0, 100_000, 200_000, 300_000)] + [
    row(-50_000_000 + t, throttle=1.0, jump=1) for t in (0, 100_000, 200_000)]


def test_a_clock_set_back_is_placed_marked_and_told(open_viewer, browser, tmp_path):
    open_viewer(CLOCK_BACK, names=["back.csv"])
    assert browser.evaluate("document.body.dataset.state") == "ready"
    summary = _text(browser, "summary")
    assert "clock set back 1 time (by 5.030000 s at most)" in summary and "back" in summary
    assert _graphs(browser, "g.xAxisRange()") == [[0, 0.06]] * 6

    # The line of values gives a row's place and its own time from the file.
    browser.evaluate("kinetraceView.pointAt(0.045)")
    assert _text(browser, "readout").splitlines()[1].startswith("row 6 at 0.040000 s (its own time -5.0000000 s): ")
    assert _pads(browser) == [("row", "6")]
    assert _inputs(browser) == [";".join(CLOCK_BACK[4].split(";")[1:])]
    browser.evaluate("kinetraceView.pointAt(0.025)")
    assert _text(browser, "readout").splitlines()[1].startswith("row 4 at 0.020000 s: ")

    # The break is marked on the charts, and named in the legend.
    assert "clock set back" in browser.evaluate("document.querySelector('.panel .legend').textContent")
    browser.evaluate("kinetraceView.pointAt(null)")
    assert _share(_pixels(browser, tmp_path / "back.png", _chart_box(browser, 0)), "#c0392b") > 3e-4


def test_an_overviews_flag_strip_shows_how_much_of_its_time_the_flag_was_held(open_page, browser):
    # Jump held on every fourth row of 60,000: every pixel column has a press,
    # and a quarter of its time held.
    open_page([row(i * 41_667, jump=int(i % 4 == 0)) for i in range(60_000)])
    heights = browser.evaluate("(() => { const g = kinetraceView.graphs()[3];"
                               " return Array.from({length: g.numRows()}, (_, i) => g.getValue(i, 1)); })()")
    inner = heights[1:-2]
    assert inner and all(abs(h - 0.25) < 0.02 for h in inner), heights[:10]
    # Close up, every row: held or not.
    browser.evaluate("kinetraceView.show(100, 100.2)")
    heights = browser.evaluate("(() => { const g = kinetraceView.graphs()[3];"
                               " return Array.from({length: g.numRows()}, (_, i) => g.getValue(i, 1)); })()")
    assert set(heights) == {0, 1}


def test_a_hitch_of_a_few_frames_is_not_a_stretch_without_rows(open_viewer, browser):
    # 240 Hz, with a 20 ms hitch after row 100 and a 150 ms stall after row 200.
    times = [i * 41_667 for i in range(101)]
    times += [times[-1] + 200_000 + i * 41_667 for i in range(100)]
    times += [times[-1] + 1_500_000 + i * 41_667 for i in range(100)]
    open_viewer([row(t, throttle=1.0) for t in times], names=["hitch.csv"])
    assert ", 1 gaps, " in _text(browser, "summary")
    for at, state in ((times[100] + 150_000, "row"), (times[200] + 1_000_000, "no-row")):
        browser.evaluate(f"kinetraceView.pointAt({at / 1e7})")
        assert _pads(browser)[0][0] == state, at
