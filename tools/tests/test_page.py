"""The interactive page, opened in Debian's headless Chromium as a user would open it."""

import base64
import json
import re
import zlib

import matplotlib.image
import numpy as np
import pytest
from chromium import Browser
from conftest import STAMPED, realistic_rows, row, run

from kinetrace_view import log, page


@pytest.fixture(scope="module")
def browser():
    with Browser() as chromium:
        yield chromium


@pytest.fixture
def open_page(browser, tmp_path):
    """Write a page for the logs (lists of rows) and open it; the console must stay silent."""
    def make(*logs, fragment="", names=None):
        paths = []
        for k, rows in enumerate(logs):
            path = tmp_path / (names[k] if names else (STAMPED if k == 0 else f"other{k}.csv"))
            path.write_bytes("".join(line + "\r\n" for line in [log.HEADER, *rows]).encode())
            paths.append(path)
        out = tmp_path / "page.html"
        result = run(*paths, "-o", out)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
        browser.console.clear()
        browser.open(out.as_uri() + fragment)
        assert browser.evaluate("document.body.dataset.state") == "ready", browser.evaluate(
            "document.getElementById('status').textContent")
        return out
    yield make
    assert browser.console == []


def _graphs(browser, expression):
    return browser.evaluate(f"kinetraceView.graphs().map(g => {expression})")


def _chart_box(browser, index):
    return browser.evaluate(f"(() => {{ const r = document.querySelectorAll('.chart')[{index}]"
                            ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()")


def test_the_page_is_one_file_that_needs_nothing_else(write_log, tmp_path):
    out = tmp_path / "page.html"
    assert run(write_log(realistic_rows()), "-o", out).returncode == 0
    text = out.read_text()
    assert not re.search(r"<(script|img|link|iframe)[^>]*\b(src|href)=", text)
    assert "Dygraph" in text and "kinetraceView" in text


def test_the_rows_travel_whole(write_log):
    rec = log.open_log(write_log([row(0, jump=1, steer="nan"), *realistic_rows()]))
    packed, meta = page._pack([rec])
    raw = zlib.decompress(base64.b64decode(packed))
    [m] = json.loads(json.dumps(meta))

    def view(dtype, place):
        return np.frombuffer(raw, dtype=dtype, count=place["length"], offset=place["offset"])
    times = m["first"] * 1e7 + np.concatenate([[0], np.cumsum(view(np.float64, m["steps"]) * 1e7)])
    assert np.round(times).astype(np.int64).tolist() == rec.times.tolist()
    for column in log.FLOAT_COLUMNS:
        assert np.array_equal(view(np.float32, m["values"][column]), rec.values[column].astype(np.float32),
                              equal_nan=True)
    bits = view(np.uint8, m["flags"])
    for bit, column in enumerate(log.FLAG_COLUMNS):
        assert ((bits >> bit) & 1).astype(bool).tolist() == rec.flags[column].tolist()
    assert view(np.uint32, m["gaps"]).tolist() == np.flatnonzero(log.gap_after(rec.times)).tolist()


def test_the_page_draws_every_panel_and_strip(open_page, browser, tmp_path):
    open_page(realistic_rows())
    assert browser.evaluate("document.querySelectorAll('.chart canvas').length") >= 6
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6
    shot = tmp_path / "page.png"
    browser.screenshot(shot)
    pixels = (matplotlib.image.imread(shot)[..., :3] * 255).round()

    def share(rgb):
        return np.all(np.abs(pixels - rgb) < 30, axis=-1).mean()
    assert share([0x1f, 0x77, 0xb4]) > 1e-4     # throttle
    assert share([0xff, 0x7f, 0x0e]) > 1e-4     # steer
    assert share([0xe0, 0xe0, 0xe0]) > 1e-3     # the gap's shading
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 50


def test_zoom_and_pan_move_every_panel_together(open_page, browser):
    open_page(realistic_rows())
    full = _graphs(browser, "g.xAxisRange()")
    assert all(r == full[0] for r in full)

    left, top, width, height = _chart_box(browser, 0)
    browser.drag((left + 0.3 * width, top + height / 2), (left + 0.6 * width, top + height / 2))
    browser.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
    zoomed = _graphs(browser, "g.xAxisRange()")
    assert all(r == zoomed[0] for r in zoomed)
    assert zoomed[0][1] - zoomed[0][0] < 0.5 * (full[0][1] - full[0][0])

    # Shift-drag in a flag strip pans every chart by the same amount.
    left, top, width, height = _chart_box(browser, 5)
    browser.drag((left + 0.6 * width, top + height / 3), (left + 0.5 * width, top + height / 3), modifiers=8)
    browser.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
    panned = _graphs(browser, "g.xAxisRange()")
    assert all(r == panned[0] for r in panned)
    assert panned[0][0] > zoomed[0][0]
    assert panned[0][1] - panned[0][0] == pytest.approx(zoomed[0][1] - zoomed[0][0])

    browser.mouse("mousePressed", left + 0.5 * width, top + height / 3, button="left")
    browser.mouse("mouseReleased", left + 0.5 * width, top + height / 3, button="left")
    browser.call("Input.dispatchMouseEvent", session=True, type="mousePressed", x=left + 0.5 * width,
                 y=top + height / 3, button="left", buttons=1, clickCount=2)
    browser.call("Input.dispatchMouseEvent", session=True, type="mouseReleased", x=left + 0.5 * width,
                 y=top + height / 3, button="left", buttons=0, clickCount=2)
    assert _graphs(browser, "g.xAxisRange()") == full


def test_the_overview_is_thinned_and_a_close_view_has_every_row(open_page, browser, tmp_path):
    rows = [row(i * 41_667, steer=((i * 7919) % 1000) / 1000.0, throttle=0.5) for i in range(60_000)]
    open_page(rows)
    width = _chart_box(browser, 0)[2]
    overview = browser.evaluate("kinetraceView.graphs()[0].numRows()")
    assert overview <= 2 * 2 * width + 4            # two series, two rows a column each at most

    browser.evaluate("kinetraceView.show(100, 100.5)")
    xs = browser.evaluate("(() => { const g = kinetraceView.graphs()[0];"
                          " return Array.from({length: g.numRows()}, (_, i) => g.getValue(i, 0)); })()")
    times = np.arange(60_000) * 41_667 / 1e7
    inside = np.flatnonzero((times >= 100) & (times <= 100.5))
    expected = times[inside[0] - 1: inside[-1] + 2]      # and one row beyond each edge
    assert xs == pytest.approx(expected.tolist(), abs=1e-9)
    steer = browser.evaluate("(() => { const g = kinetraceView.graphs()[0];"
                             " return Array.from({length: g.numRows()}, (_, i) => g.getValue(i, 2)); })()")
    assert steer == pytest.approx([((i * 7919) % 1000) / 1000.0 for i in range(inside[0] - 1, inside[-1] + 2)],
                                  abs=1e-7)


def test_the_values_under_the_cursor(open_page, browser):
    rows = [row(0, throttle=0.25), row(1_000_000, jump=1, steer=-0.318421, throttle=1.0, pitch="nan"),
            row(2_000_000, boost=1, yaw=0.5), row(3_000_000), row(20_000_000, hand=1, roll=-1.0)]
    # Rows at 0, 0.1, 0.2 and 0.3 s, then a gap up to 2 s.
    open_page(rows, fragment="#at=0.15")
    readout = browser.evaluate("document.getElementById('readout').textContent")
    assert readout.splitlines() == [
        "0.150000 s",
        "row 3 at 0.100000 s: throttle 1.000000  steer -0.318421  pitch nan  yaw 0.000000  roll 0.000000  "
        "dodge forward 0.000000  dodge strafe 0.000000  jump 1  boost 0  handbrake 0",
    ]
    for at, text in ((1.0, "no row: inputs at reference"), (-1, "before the first row"),
                     (2.05, "row 6 at 2.000000 s"), (25, "after the last row")):
        browser.evaluate(f"kinetraceView.pointAt({at})")
        assert text in browser.evaluate("document.getElementById('readout').textContent"), at

    # A real mouse over a panel shows the line on every chart and fills the readout.
    left, top, width, height = _chart_box(browser, 1)
    browser.mouse("mouseMoved", left + width * 0.9, top + height / 2)
    assert browser.evaluate("document.getElementById('readout').textContent").count(" s") >= 2
    assert browser.evaluate("[...document.querySelectorAll('.cursor')].every(c => c.style.display === 'block')")


@pytest.mark.parametrize("rows", [
    [],
    [row(0, jump=1)],
    [row(0, steer="nan", throttle="inf"), row(5000, steer="-inf", jump=1), row(10000, steer=0.5)],
    [row(t, boost=1) for t in (0, 100, 100, 100)],      # rows at one moment
], ids=["empty", "one-row", "non-finite", "one-moment"])
def test_awkward_recordings_open_quietly(open_page, browser, rows):
    open_page(rows, fragment="#at=0")
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6
    assert browser.evaluate("document.getElementById('readout').textContent").startswith("0.000000 s")


def test_two_recordings_on_one_page(open_page, browser, tmp_path):
    open_page(realistic_rows(), realistic_rows(seconds=6, rate=60, hole=(3, 4)), fragment="#at=1",
              names=[STAMPED, "drive.csv"])
    legend = browser.evaluate("document.getElementById('legend').textContent")
    assert STAMPED in legend and "drive.csv" in legend and "no row in drive.csv" in legend
    labels = browser.evaluate("kinetraceView.graphs()[0].getLabels()")
    assert labels == ["time", f"throttle ({STAMPED})", f"steer ({STAMPED})", "throttle (drive.csv)",
                      "steer (drive.csv)"]
    readout = browser.evaluate("document.getElementById('readout').textContent").splitlines()
    assert readout[1].startswith(f"{STAMPED}: row ") and readout[2].startswith("drive.csv: row ")
    # One time axis: the longer recording sets the end.
    assert _graphs(browser, "g.xAxisRange()[1]")[0] == pytest.approx((6 * 60 - 1) * round(1e7 / 60) / 1e7)
    browser.screenshot(tmp_path / "two.png")


def test_a_page_opens_on_its_stretch_and_a_double_click_shows_everything(browser, write_log, tmp_path):
    out = tmp_path / "page.html"
    assert run(write_log(realistic_rows()), "-o", out, "--from", "1", "--to", "2").returncode == 0
    browser.open(out.as_uri())
    assert _graphs(browser, "g.xAxisRange()") == [[1, 2]] * 6
    left, top, width, height = _chart_box(browser, 2)
    for kind, buttons in (("mousePressed", 1), ("mouseReleased", 0)):
        browser.call("Input.dispatchMouseEvent", session=True, type=kind, x=left + width / 2, y=top + height / 2,
                     button="left", buttons=buttons, clickCount=2)
    whole = _graphs(browser, "g.xAxisRange()")
    assert whole[0][0] < 0.01 and whole[0][1] > 3.9 and all(r == whole[0] for r in whole)


def test_the_same_file_twice_keeps_its_two_series_apart(open_page, browser):
    rows = realistic_rows()
    open_page(rows, rows, names=["drive.csv", "drive.csv"])
    labels = browser.evaluate("kinetraceView.graphs()[0].getLabels()")
    assert len(set(labels)) == len(labels) == 5
    assert labels[1].endswith("drive.csv (1))") and labels[3].endswith("drive.csv (2))")
