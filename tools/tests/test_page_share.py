""""Save a page to share": the viewer page writes one .html file with the
recordings on show and the view inside, made in the browser; opened in a fresh
browser it shows the same recordings at the same moment."""

import re
import time

import pytest

from chromium import Browser
from conftest import STAMPED, realistic_rows, row, log_bytes, run


def _save(browser, folder):
    """Press the page's button and wait for the file it writes."""
    folder.mkdir(exist_ok=True)
    browser.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=str(folder))
    browser.wait("!document.getElementById('share').disabled")
    browser.evaluate("document.getElementById('share').click()")
    browser.wait("document.body.dataset.shared")
    name = browser.evaluate("document.body.dataset.shared")
    deadline = time.monotonic() + 30
    while not (folder / name).exists() or any(folder.glob("*.crdownload")):
        assert time.monotonic() < deadline, f"{name} was never written"
        time.sleep(0.05)
    return folder / name


def _state(browser):
    """What a person sees: the state, the summary, the stretch, the cursor, the clip's offset, the second
    recording's shift and the controllers."""
    return browser.evaluate("""[document.body.dataset.state, document.getElementById('summary').textContent,
        document.getElementById('figures').textContent, kinetraceView.view().map(x => x.toFixed(6)),
        kinetraceView.cursor(), document.body.dataset.offset, document.body.dataset.shift || null,
        [...document.querySelectorAll('.pad canvas')].map(c => c.dataset.inputs)]""")


def _opened(browser, page, shift=None):
    browser.open(page.as_uri())
    browser.wait("document.body.dataset.state === 'ready' && kinetraceView.cursor() !== null"
                 + (f" && document.body.dataset.shift === '{shift}'" if shift else ""))


def test_a_saved_page_opens_elsewhere_at_the_same_moment(tmp_path):
    viewer = tmp_path / "kinetrace-viewer.html"
    assert run("--viewer-page", viewer).returncode == 0
    logs = [tmp_path / STAMPED, tmp_path / "drive.csv"]
    logs[0].write_bytes(log_bytes(realistic_rows()))
    logs[1].write_bytes(log_bytes([row(0), row(5_000_000, jump=1, steer=0.5), row(10_000_000, steer=-0.25)]))
    with Browser() as browser:
        browser.open(viewer.as_uri() + "#from=0.5&to=1.5&at=0.95&offset=-0.25&shift=0.125")
        browser.set_files(logs)
        browser.wait("document.body.dataset.state === 'ready' && document.body.dataset.shift === '0.125'")
        shown = _state(browser)
        saved = _save(browser, tmp_path / "downloads")
        assert browser.console == []
    assert saved.name == f"{STAMPED[:-4]} vs drive.html"
    text = saved.read_text()
    # One file that needs nothing else, the recordings inside as -o page.html has them.
    assert not re.search(r"<(script|img|link|iframe)[^>]*\b(src|href)=", text)
    assert len(re.findall(r'<script type="text/plain" id="log-[0-9]+">', text)) == 2
    assert shown[0] == "ready" and shown[4] == 0.95 and shown[5:7] == ["-0.25", "0.125"]

    # Opened in another browser (its own profile: nothing of the first one's), and saved again from there.
    with Browser() as browser:
        _opened(browser, saved, shift="0.125")
        assert _state(browser) == shown
        again = _save(browser, tmp_path / "again")
        _opened(browser, again, shift="0.125")
        assert _state(browser) == shown
        assert browser.console == []


@pytest.mark.parametrize("large", [False, True], ids=["small", "in-two-parts"])
def test_the_saved_page_of_a_written_page_keeps_its_recording(tmp_path, large):
    log = tmp_path / STAMPED
    # Over 4 MB a written page keeps a log as two deflated parts: saved again, it keeps both.
    log.write_bytes(log_bytes([row(41667 * i, steer=(i % 300) / 300) for i in range(80_000)] if large
                              else realistic_rows()))
    page = tmp_path / "page.html"
    assert run(log, "-o", page, "--from", "1", "--to", "3").returncode == 0
    with Browser() as browser:
        browser.open(page.as_uri() + "#from=1&to=3&at=2.5")
        browser.wait("document.body.dataset.state === 'ready' && kinetraceView.cursor() === 2.5")
        shown = _state(browser)
        saved = _save(browser, tmp_path / "downloads")
        assert ('id="log-0-1"' in saved.read_text()) == large
        _opened(browser, saved)
        assert _state(browser) == shown
        assert browser.console == []
