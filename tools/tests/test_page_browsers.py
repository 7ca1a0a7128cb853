"""The viewer page's main paths in both browsers a person is likely to open it in: Debian's
headless Chromium and Firefox ESR, each through its real file input, its real mouse and keys.
test_page.py goes deeper in Chromium; here each path is walked once in each browser, and
compared with what kinetrace-view itself says."""

import pytest
import chromium
import firefox
from conftest import STAMPED, log_bytes, realistic_rows, row, run
from test_page import (COLOURS, PIXEL, PLAYED, READY, SHAPES, _address_follows, _chart_box, _expected_pads, _frames,
                       _graphs, _near, _pads, _pixels, _share, _text, _write)

from kinetrace_view import model
from kinetrace_view.summary import shown

# Long enough that the legend above the charts takes more than one line beside the controllers.
LONG_NAME = "a-drive-with-a-rather-long-name-for-the-legend.csv"


class Chromium(chromium.Browser):
    """Chromium's Browser with the two calls these tests make that it has no word for."""

    def click(self, x, y, count=1):
        for kind, buttons in (("mousePressed", 1), ("mouseReleased", 0)):
            self.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y, button="left",
                      buttons=buttons, clickCount=count)

    def viewport(self, width=None, height=None):
        if width is None:
            self.call("Emulation.clearDeviceMetricsOverride", session=True)
        else:
            self.call("Emulation.setDeviceMetricsOverride", session=True, width=width, height=height,
                      deviceScaleFactor=1, mobile=False)


BROWSERS = {"chromium": Chromium, "firefox": firefox.Browser}


@pytest.fixture(scope="module", params=sorted(BROWSERS))
def browser(request):
    with BROWSERS[request.param]() as opened:
        yield opened


@pytest.fixture
def quiet(browser):
    """The console stays silent throughout the test: no message, no uncaught exception."""
    browser.console.clear()
    yield
    assert browser.console == []


@pytest.fixture
def give(browser, viewer, tmp_path, quiet):
    """Open the viewer page alone, hand it logs (rows or bytes) through its file input, wait for its verdict."""
    def hand(*logs, names=None, fragment="", reopen=True):
        if reopen:
            browser.open(viewer.as_uri() + fragment)
        paths = _write(tmp_path, logs, names)
        browser.evaluate("document.body.dataset.state = 'handed'")
        browser.set_files(paths)
        browser.wait(READY)
        return paths
    return hand


def _legends_fit(browser):
    return browser.evaluate("[...document.querySelectorAll('.legend')].every(l => l.scrollWidth <= l.clientWidth)")


def test_one_recording_then_two_through_the_file_input(give, browser, tmp_path):
    [path] = give(realistic_rows())
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "error") == ""
    assert _text(browser, "summary").startswith(f"{STAMPED}: 395 rows, 3.983317 s long")
    assert _text(browser, "figures") == run(path, "--summary").stdout
    assert _graphs(browser, "g.numRows() > 0") == [True] * 6
    # Drawn, in the page's colours: the charts' canvases hold what a person sees.
    pixels = _pixels(browser, tmp_path / "one.png")
    assert _share(pixels, model.AXIS_COLOURS[0]) > 1e-4     # throttle
    assert _share(pixels, model.GAP_COLOUR) > 1e-3          # the gap's shading
    assert _share(pixels, model.FLAG_COLOURS["boost"]) > 1e-4

    # Two at once, chosen again in the same page: a line each, the summaries side by side,
    # every legend within its width, two controllers.
    paths = give(realistic_rows(), realistic_rows(seconds=6, rate=60, hole=(3, 4)), names=[STAMPED, LONG_NAME],
                 reopen=False)
    assert browser.evaluate("document.body.dataset.state") == "ready"
    lines = browser.evaluate("[...document.getElementById('summary').children].map(e => e.textContent)")
    assert [line.split(":")[0] for line in lines] == [STAMPED, LONG_NAME]
    assert "395 rows" in lines[0] and "299 rows" in lines[1]
    assert _text(browser, "figures") == run(*paths, "--summary").stdout
    assert browser.evaluate("[...document.querySelectorAll('.pad .legend')].map(e => e.textContent)") \
        == [STAMPED, LONG_NAME]
    assert _legends_fit(browser)
    pixels = _pixels(browser, tmp_path / "two.png", _chart_box(browser, 0))
    for colour in model.RECORDING_COLOURS:
        assert _share(pixels, colour) > 2e-4, colour

    # On a narrow window the controllers go above the charts, side by side.
    browser.viewport(800, 900)
    try:
        browser.wait("innerWidth === 800")
        player, plots, first, second = browser.evaluate(
            "['player', 'plots'].map(id => document.getElementById(id))"
            ".concat([...document.querySelectorAll('.pad canvas')])"
            ".map(e => e.getBoundingClientRect()).map(r => [r.left, r.top, r.right, r.bottom])")
        assert player[3] <= plots[1] and second[1] == first[1] and second[0] >= first[2]
        assert _legends_fit(browser)
    finally:
        browser.viewport()


@pytest.mark.parametrize("data, name", [
    (log_bytes([row(0), row(0, steer="1.")]), "drive.csv"),
    (log_bytes([row(0, boost=7)]), "<!--<script>.csv"),
    (b"", "empty.csv"),
    (b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40, "picture.csv"),
], ids=["number", "flag", "empty", "picture"])
def test_a_bad_file_gives_kinetrace_views_line_and_another_opens_after_it(give, browser, data, name):
    [path] = give(data, names=[name])
    assert browser.evaluate("document.body.dataset.state") == "error"
    said = run(path).stderr      # PATH:LINE: message, or PATH: message
    assert said.count("\n") == 1 and said.startswith(shown(path) + ":")
    assert _text(browser, "error") == shown(name) + said[len(shown(path)):-1]

    give(realistic_rows(), names=["good.csv"], reopen=False)
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert _text(browser, "error") == ""
    assert _text(browser, "summary").startswith("good.csv: 395 rows")


def test_the_controller_shows_the_row_in_force_at_a_few_moments(give, browser):
    # The address names the first moment; the rest are pointed at on the same page.
    paths = give(PLAYED, fragment="#at=0.15")
    browser.wait("document.getElementById('readout').textContent.startsWith('0.150000 s')")
    for at in (0.15, -0.5, 0.05, 0.25, 1.0, 2.05, 2.5):
        if at != 0.15:
            browser.evaluate(f"kinetraceView.pointAt({at})")
        assert _pads(browser) == _expected_pads(paths, at), at
        assert _text(browser, "readout").startswith(f"{at:.6f} s\n"), at
    # Drawn as well as said: at 0.15 s the left knob is at (steer 1, pitch 1) and jump is lit.
    browser.evaluate("kinetraceView.pointAt(0.15)")
    stick = SHAPES["parts"]["leftStick"]
    (cx, cy), travel = stick["centre"], stick["travel"]
    assert _near(browser.evaluate(f"{PIXEL}(0, {cx + travel}, {cy - travel})"), COLOURS["knob"])
    for name, button in SHAPES["parts"]["buttons"].items():
        pixel = browser.evaluate(f"{PIXEL}(0, {button['centre'][0]}, {button['centre'][1]})")
        assert _near(pixel, COLOURS[name] if name == "jump" else COLOURS["well"]), name


def test_a_click_the_arrow_keys_and_play(give, browser):
    give(PLAYED)
    # A click on a chart puts the cursor there, and the arrows step from it, a row at a time.
    left, top, width, height = _chart_box(browser, 0)
    x, y = round(left + browser.evaluate("kinetraceView.graphs()[0].toDomXCoord(1)")), round(top + height / 2)
    browser.mouse("mouseMoved", x, y)
    browser.mouse("mousePressed", x, y, button="left")
    browser.mouse("mouseReleased", x, y, button="left")
    browser.mouse("mouseMoved", x, top - 30)
    at = browser.evaluate(f"kinetraceView.graphs()[0].toDataXCoord({x - left})")
    assert browser.evaluate("kinetraceView.cursor()") == at and _pads(browser) == [("no-row", "")]
    for key, to in (("ArrowLeft", 0.3), ("ArrowLeft", 0.2), ("ArrowRight", 0.3), ("ArrowRight", 2.0)):
        browser.key(key)
        assert browser.evaluate("kinetraceView.cursor()") == pytest.approx(to), key
        assert _text(browser, "readout").startswith(f"{to:.6f} s\n")
    _address_follows(browser)

    # Space plays and pauses, and the page (taller than the window) does not scroll.
    browser.evaluate("kinetraceView.setSpeed(0.25); kinetraceView.pointAt(0)")     # 8 s to play
    assert browser.evaluate("document.documentElement.scrollHeight > innerHeight")
    browser.key(" ")
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "true"
    browser.key(" ")
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "false"
    assert browser.evaluate("scrollY") == 0

    # The buttons, clicked: a speed, then Play, which moves the cursor until Play again pauses it
    # (at a quarter of the recording's speed, the end is 8 s away: it is paused long before).
    def press(selector):
        centre = browser.evaluate(f"(() => {{ const r = document.querySelector('{selector}')"
                                  ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        browser.click(*centre)

    browser.evaluate("kinetraceView.setSpeed(1)")
    press('#speeds [data-speed="0.25"]')
    assert browser.evaluate("[...document.querySelectorAll('#speeds button')]"
                            ".map(b => b.getAttribute('aria-pressed'))") == ["true", "false", "false", "false"]
    browser.evaluate("kinetraceView.pointAt(0.05)")
    press("#play")
    browser.wait("kinetraceView.cursor() > 0.1")
    press("#play")
    assert browser.evaluate("document.getElementById('player').dataset.playing") == "false"
    at = browser.evaluate("kinetraceView.cursor()")
    _frames(browser)
    assert browser.evaluate("kinetraceView.cursor()") == at      # paused indeed
    assert _text(browser, "readout").startswith(f"{at:.6f} s\n")


def test_the_address_opens_a_stretch_and_follows_the_view(quiet, browser, tmp_path):
    # The page written with the recording inside (read from the page itself), opened on a stretch and a moment.
    out = tmp_path / "page.html"
    result = run(*_write(tmp_path, [realistic_rows()]), "-o", out)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    browser.open(out.as_uri() + "#from=1&to=2&at=1.5")
    browser.wait(READY)
    assert browser.evaluate("document.body.dataset.state") == "ready", _text(browser, "error")
    assert _text(browser, "summary").startswith(f"{STAMPED}: 395 rows")
    assert _graphs(browser, "g.xAxisRange()") == [[1, 2]] * 6
    assert _text(browser, "readout").startswith("1.500000 s\n")

    # A drag zooms every panel and the address names the new stretch; a double-click shows everything.
    left, top, width, height = _chart_box(browser, 0)
    browser.drag((left + 0.3 * width, top + height / 2), (left + 0.6 * width, top + height / 2))
    _frames(browser)
    zoomed = _graphs(browser, "g.xAxisRange()")
    assert all(r == zoomed[0] for r in zoomed) and 1 < zoomed[0][0] < zoomed[0][1] < 2
    _address_follows(browser)
    # Shift-drag in a flag strip pans every chart by the same amount.
    left, top, width, height = _chart_box(browser, 5)
    x = round(left + 0.5 * width)
    browser.drag((x + 0.1 * width, top + height / 3), (x, top + height / 3), modifiers=8)
    _frames(browser)
    panned = _graphs(browser, "g.xAxisRange()")
    assert all(r == panned[0] for r in panned) and panned[0][0] > zoomed[0][0]
    assert panned[0][1] - panned[0][0] == pytest.approx(zoomed[0][1] - zoomed[0][0])
    _address_follows(browser)
    left, top, width, height = _chart_box(browser, 2)
    browser.click(round(left + width / 2), round(top + height / 2), count=2)
    whole = _graphs(browser, "g.xAxisRange()")
    assert whole[0][0] < 0.01 and whole[0][1] > 3.9 and all(r == whole[0] for r in whole)
    _address_follows(browser)

    # An address typed in (its fragment changed) moves the page there.
    browser.evaluate("location.hash = '#from=0.5&to=3&at=2.5'")
    browser.wait("document.getElementById('readout').textContent.startsWith('2.500000 s')")
    assert _graphs(browser, "g.xAxisRange()") == [[0.5, 3]] * 6
