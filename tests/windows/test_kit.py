"""The player's kit end to end: unpack the zip that scripts/package made, record a session with the
zip's Kinetrace.dll loaded by zandrel-host.exe under Wine, then open the zip's kinetrace-viewer.html
from disk in headless Chromium and in Firefox ESR, hand it the recorded file through its file input,
and check what the page says of it. Run by scripts/test-windows with KINETRACE_KIT (the zip) and
KINETRACE_HOST (the host's command line under Wine)."""

import os
import shlex
import subprocess
import zipfile

import chromium
import firefox
import pytest

KIT = os.environ["KINETRACE_KIT"]
HOST = shlex.split(os.environ["KINETRACE_HOST"])

SESSION = """
    at 0.6 tap F9
    at 0.7 input throttle=1 steer=-0.5
    at 0.9 input jump=1
    at 1.0 input throttle=0 steer=0 jump=0
    at 1.3 tap F9
"""


@pytest.fixture(scope="module")
def kit_and_recording(tmp_path_factory):
    """The kit unpacked, and a session recorded with its DLL: (the kit's folder, the recording)."""
    tmp_path = tmp_path_factory.mktemp("kit")
    kit = tmp_path / "kit"
    with zipfile.ZipFile(KIT) as archive:
        assert sorted(archive.namelist()) == ["Kinetrace.dll", "README.txt", "kinetrace-viewer.html"]
        archive.extractall(kit)

    script = tmp_path / "session.session"
    script.write_text(SESSION)
    data = tmp_path / "data"
    result = subprocess.run([*HOST, "--data-folder", str(data), str(kit / "Kinetrace.dll"), str(script)],
                            capture_output=True, timeout=180, check=False)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    [recording] = sorted((data / "inputLogs").glob("*.csv"))
    return kit, recording


@pytest.mark.parametrize("browser", [chromium.Browser, firefox.Browser], ids=["chromium", "firefox"])
def test_a_recording_made_with_the_kits_dll_opens_in_the_kits_page(kit_and_recording, browser):
    kit, recording = kit_and_recording
    rows = recording.read_bytes().count(b"\r\n") - 1
    assert rows > 2

    with browser() as browser:
        browser.open((kit / "kinetrace-viewer.html").as_uri(), until="document.readyState === 'complete'")
        browser.set_files([recording])
        browser.wait("['ready', 'error'].includes(document.body.dataset.state)")
        assert browser.evaluate("document.body.dataset.state") == "ready", \
            browser.evaluate("document.getElementById('error') && document.getElementById('error').textContent")
        summary = browser.evaluate("document.getElementById('summary').innerText").strip().splitlines()
        assert len(summary) == 1 and summary[0].startswith(recording.name), summary
        assert f"{rows} rows" in summary[0], summary
        assert browser.console == []
