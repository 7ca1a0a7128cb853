"""A clip with the inputs over it: a video made by ffmpeg here (a frame counter
at 60 fps, WebM/VP9) opened beside a recording on the viewer page; the
controller over it shows the row in force at the video's time plus the offset."""

import subprocess

import pytest
from chromium import Browser
from conftest import log_bytes, row, run

# A row every 0.25 s from 0 to 3 s, each with its own steer and throttle; jump on every other one.
ROWS = [row(k * 2_500_000, jump=k % 2, steer=round(k / 12, 6), throttle=round(1 - k / 12, 6)) for k in range(13)]


def _inputs_at(x):
    """The controller's data-inputs for the row in force at x seconds: the row's fields after its time."""
    if x < 0 or x > 3.25:          # before the first row, or after the last and its hold of one step
        return ""
    k = min(int(x / 0.25 + 1e-9), 12)
    return ROWS[k].split(";", 1)[1]


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """Four seconds at 60 fps, the frame's number written on it."""
    out = tmp_path_factory.mktemp("clip") / "counter.webm"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "color=c=0x203040:s=320x180:r=60:d=4,drawtext=text='%{n}':fontsize=90:fontcolor=white"
                    ":x=(w-tw)/2:y=(h-th)/2",
                    "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", str(out)],
                   check=True, timeout=120)
    return out


@pytest.fixture(scope="module")
def page(tmp_path_factory, clip):
    """The viewer with the recording and the clip opened through their file inputs."""
    folder = tmp_path_factory.mktemp("page")
    viewer = folder / "kinetrace-viewer.html"
    assert run("--viewer-page", viewer).returncode == 0
    log = folder / "17657856000123456.csv"
    log.write_bytes(log_bytes(ROWS))
    with Browser(width=1366, height=768) as browser:
        browser.open(viewer.as_uri())
        browser.set_files([log])
        browser.wait("document.body.dataset.state === 'ready'")
        browser.set_files([clip], selector="#open-clip")
        browser.wait("document.body.dataset.clip === 'ready'")
        yield browser


def _seek(browser, seconds):
    browser.evaluate(f"document.querySelector('video').currentTime = {seconds}")
    browser.wait("!document.querySelector('video').seeking"
                 f" && document.querySelector('video').currentTime === {seconds}"
                 " && Math.abs(Number(document.body.dataset.clipAt) - (document.querySelector('video').currentTime"
                 " + Number(document.body.dataset.offset))) < 1e-9")


def _shown(browser):
    """The offset, and the data-inputs of the controller over the clip."""
    return browser.evaluate("[Number(document.body.dataset.offset),"
                            " document.querySelector('#clip-overlay canvas').dataset.inputs]")


def _key(browser, key):
    browser.call("Input.dispatchKeyEvent", session=True, type="keyDown", key=key, text=key)
    browser.call("Input.dispatchKeyEvent", session=True, type="keyUp", key=key)


def test_the_controller_over_the_clip_is_the_row_at_video_time_plus_offset(page):
    browser = page
    # The page's first video is the clip, and the controller sits over a corner of it.
    assert browser.evaluate("document.querySelector('video').id") == "clip-video"
    inside = browser.evaluate("(() => { const v = document.querySelector('video').getBoundingClientRect(),"
                              " c = document.querySelector('#clip-overlay canvas').getBoundingClientRect();"
                              " return c.width > 50 && c.left >= v.left && c.right <= v.right + 0.5"
                              " && c.top >= v.top && c.bottom <= v.bottom + 0.5; })()")
    assert inside
    for seconds in (0.0, 0.3, 1.1, 2.9, 3.9):
        _seek(browser, seconds)
        assert _shown(browser) == [0, _inputs_at(seconds)], seconds

    # A second and a frame (1/60 s until the clip has played) later, by keys; then a second earlier.
    for key in (">", "."):
        _key(browser, key)
    _seek(browser, 1.1)
    assert _shown(browser) == [1.016667, _inputs_at(1.1 + 1.016667)]
    _key(browser, "<")
    _seek(browser, 0.2)
    assert _shown(browser) == [0.016667, _inputs_at(0.2 + 0.016667)]
    browser.wait("new URLSearchParams(location.hash.slice(1)).get('offset') === '0.016667'")


def test_sync_here_makes_the_videos_moment_the_row_at_the_cursor(page):
    browser = page
    _seek(browser, 0.5)
    # The jump seen at 0.5 s in the clip is the recording's row at 2.25 s: the cursor goes there, then "sync here".
    browser.evaluate("kinetraceView.pointAt(2.3)")
    assert browser.evaluate("document.querySelector('#clip-overlay canvas').dataset.inputs") == _inputs_at(2.3)
    browser.evaluate("document.getElementById('clip-sync').click()")
    assert _shown(browser) == [1.8, _inputs_at(2.3)]
    for seconds in (0.0, 1.0, 1.6):
        _seek(browser, seconds)
        assert _shown(browser) == [1.8, _inputs_at(seconds + 1.8)]
    # The arrows step a row and the video comes along, keeping the offset.
    _seek(browser, 0.6)
    browser.key("ArrowRight")
    browser.wait("Math.abs(document.querySelector('video').currentTime - 0.7) < 1e-6"
                 " && !document.querySelector('video').seeking")
    assert _shown(browser) == [1.8, _inputs_at(2.5)]
    assert browser.console == []


def test_the_offset_in_the_address_is_the_clips(clip, tmp_path):
    log = tmp_path / "drive.csv"
    log.write_bytes(log_bytes(ROWS))
    viewer = tmp_path / "kinetrace-viewer.html"
    assert run("--viewer-page", viewer).returncode == 0
    with Browser(width=1366, height=768) as browser:
        browser.open(viewer.as_uri() + "#offset=-0.5&at=1")
        browser.set_files([log])
        browser.wait("document.body.dataset.state === 'ready'")
        browser.set_files([clip], selector="#open-clip")
        browser.wait("document.body.dataset.clip === 'ready'")
        _seek(browser, 2.0)
        assert _shown(browser) == [-0.5, _inputs_at(1.5)]
        assert browser.console == []


def test_a_clip_dropped_with_its_recording_opens_both(clip, tmp_path):
    log = tmp_path / "drive.csv"
    log.write_bytes(log_bytes(ROWS))
    viewer = tmp_path / "kinetrace-viewer.html"
    assert run("--viewer-page", viewer).returncode == 0
    with Browser(width=1366, height=768) as browser:
        browser.open(viewer.as_uri())
        # The first screen says what can be opened, and each choice is the bar's own file input.
        assert not browser.evaluate("document.getElementById('welcome').hidden")
        assert browser.evaluate("[...document.querySelectorAll('#welcome [data-opens]')].map(b =>"
                                " [b.textContent, document.getElementById(b.dataset.opens).accept])") == [
            ["One or two recordings", ".csv,text/csv"], ["A folder of recordings", ""],
            ["A clip, with a recording", "video/*,.webm,.mp4,.mkv"]]
        assert browser.evaluate("document.querySelector('input[type=file]').id") == "open"
        data = {"items": [], "files": [str(log), str(clip)], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            browser.call("Input.dispatchDragEvent", session=True, type=kind, x=400, y=300, data=data)
        browser.wait("document.body.dataset.state === 'ready' && document.body.dataset.clip === 'ready'")
        assert browser.evaluate("document.getElementById('welcome').hidden")
        _seek(browser, 1.6)
        assert _shown(browser) == [0, _inputs_at(1.6)]
        assert browser.console == []
