"""The viewer page, opened in Debian's headless Chromium as a user would open it:
written alone (--viewer-page) and given logs through its file input, or
written with recordings inside (-o page.html). Both are the same page."""

import re

import matplotlib.image
import numpy as np
import pytest
from chromium import Browser
from conftest import HEADER, STAMPED, log_bytes, realistic_rows, row, run

from kinetrace_view import model
from kinetrace_view.summary import shown

READY = "['ready', 'error'].includes(document.body.dataset.state)"


@pytest.fixture(scope="module")
def browser():
    with Browser() as chromium:
        yield chromium


@pytest.fixture(scope="module")
def viewer(tmp_path_factory):
    out = tmp_path_factory.mktemp("viewer") / "kinetrace-viewer.html"
    result = run("--viewer-page", out)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    return out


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
    # bytes, file name
    (log_bytes([row(0), row(0, steer="1.")]), "drive.csv"),
    (log_bytes([row(300), row(100)]), STAMPED),
    (log_bytes([row(-5)]), "neg.csv"),
    (b"", "empty.csv"),
    (b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40, "picture.csv"),
    (log_bytes([row(0, boost=7)]), "<!--<script>.csv"),
    (log_bytes([row(0)]) + b"0;1", "a\tb.csv"),
]


@pytest.mark.parametrize("data, name", BAD_LOGS)
def test_a_bad_log_gives_kinetrace_views_line_and_the_page_stays_usable(open_viewer, browser, tmp_path, data,
                                                                         name):
    [path] = open_viewer(data, names=[name])
    assert browser.evaluate("document.body.dataset.state") == "error"
    said = run(path).stderr      # PATH:LINE: message, or PATH: message
    assert said.count("\n") == 1 and said.startswith(shown(path) + ":")
    assert _text(browser, "error") == shown(name) + said[len(shown(path)):-1]
    assert _graphs(browser, "1") == []

    open_viewer(realistic_rows(), names=["good.csv"], reopen=False)
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "error") == ""
    assert _text(browser, "summary").startswith("good.csv: 395 rows")


def test_three_logs_are_one_too_many(open_viewer, browser):
    open_viewer([row(0)], [row(0)], [row(0)])
    assert browser.evaluate("document.body.dataset.state") == "error"
    assert _text(browser, "error") == "expected one log, or two to compare, got 3"


def test_a_name_is_shown_as_text(open_page, browser):
    name = "<!--<script>.csv"
    open_page(realistic_rows(), names=[name])
    assert browser.evaluate("document.title") == name
    assert _text(browser, "summary").startswith(f"{name}: 395 rows")
    assert browser.evaluate("document.querySelectorAll('script').length") == 5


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
    assert _text(browser, "summary") == "drive.csv: 0 rows"
