"""Two attempts aligned: the second of two recordings shifted on the time axis by
keys or by dragging its strip; the shift in the address and the line of values."""

import pytest
from chromium import Browser
from conftest import log_bytes, row, run

# The same jump, 1 s into the first attempt and 1.5 s into the second; rows every 0.1 s.
FIRST = [row(k * 1_000_000, jump=int(10 <= k < 13), steer=0.5) for k in range(30)]
SECOND = [row(k * 1_000_000, jump=int(15 <= k < 18), steer=-0.5) for k in range(30)]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("align")
    viewer = folder / "kinetrace-viewer.html"
    assert run("--viewer-page", viewer).returncode == 0
    logs = [folder / "first.csv", folder / "second.csv"]
    for path, rows in zip(logs, (FIRST, SECOND)):
        path.write_bytes(log_bytes(rows))
    return viewer, logs


def _open(browser, files, fragment=""):
    viewer, logs = files
    browser.open(viewer.as_uri() + fragment)
    browser.set_files(logs)
    browser.wait("document.body.dataset.state === 'ready' && document.body.dataset.shift !== undefined")


def _jumps(browser, at):
    """Whether each controller shows jump held at `at` seconds (data-inputs: jump is the first value)."""
    browser.evaluate(f"kinetraceView.pointAt({at})")
    return browser.evaluate("[...document.querySelectorAll('.pad canvas')].map(c => c.dataset.inputs.split(';')[0])")


def _address(browser, name, value):
    """Whether the address comes to hold name=value (it follows the page a few times a second)."""
    browser.wait(f"new URLSearchParams(location.hash.slice(1)).get('{name}') === '{value}'")
    return True


def _key(browser, key):
    browser.call("Input.dispatchKeyEvent", session=True, type="keyDown", key=key, text=key)
    browser.call("Input.dispatchKeyEvent", session=True, type="keyUp", key=key)


def test_keys_shift_the_second_attempt_onto_the_first(files):
    with Browser() as browser:
        _open(browser, files)
        assert _jumps(browser, 1.05) == ["1", "0"]
        assert not browser.evaluate("document.getElementById('shift-strip').hidden")
        for key in "[[[[[":              # five steps of 0.1 s earlier
            _key(browser, key)
        assert browser.evaluate("document.body.dataset.shift") == "-0.5"
        assert _jumps(browser, 1.05) == ["1", "1"]
        assert _jumps(browser, 1.35) == ["0", "0"]
        assert _address(browser, "shift", "-0.5")
        assert "second.csv (shifted \u22120.500 s): row 18 at 1.100000 s" in \
            browser.evaluate("kinetraceView.pointAt(1.1), document.getElementById('readout').textContent")
        for key in "}]":                 # a second and a step later
            _key(browser, key)
        assert browser.evaluate("document.body.dataset.shift") == "0.6"
        assert browser.console == []


def test_dragging_the_strip_shifts_by_what_the_pointer_moved(files):
    with Browser() as browser:
        _open(browser, files)
        box = browser.evaluate("(() => { const r = document.getElementById('shift-bar').getBoundingClientRect();"
                               " return [r.left, r.top, r.width, r.height]; })()")
        [lo, hi], width = browser.evaluate("[kinetraceView.view(), kinetraceView.graphs()[0].getArea().w]")
        start = (box[0] + box[2] / 2, box[1] + box[3] / 2)
        browser.drag(start, (start[0] - 100, start[1]))
        shifted = float(browser.evaluate("document.body.dataset.shift"))
        assert shifted == pytest.approx(-100 * (hi - lo) / width, abs=1e-6)
        assert _address(browser, "shift", browser.evaluate("document.body.dataset.shift"))
        assert browser.console == []


def test_a_shift_in_the_address_is_applied(files):
    with Browser() as browser:
        _open(browser, files, "#from=0.5&to=2&at=1.05&shift=-0.5")
        browser.wait("document.body.dataset.shift === '-0.5'")
        assert _jumps(browser, 1.05) == ["1", "1"]
        assert browser.evaluate("kinetraceView.view()") == [0.5, 2]
        assert browser.console == []
