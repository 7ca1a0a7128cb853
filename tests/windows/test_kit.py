"""The player's kit end to end: unpack the zip that scripts/package made, record a session with the
zip's Kinetrace.dll loaded by zandrel-host.exe under Wine, then open the zip's kinetrace-viewer.html
from disk in headless Chromium, hand it the recorded file through its file input, and check what the
page says of it. Run by scripts/test-windows with KINETRACE_KIT (the zip) and KINETRACE_HOST (the
host's command line under Wine)."""

import os
import shlex
import subprocess
import time
import zipfile

from chromium import Browser

KIT = os.environ["KINETRACE_KIT"]
HOST = shlex.split(os.environ["KINETRACE_HOST"])

SESSION = """
    at 0.6 tap F9
    at 0.7 input throttle=1 steer=-0.5
    at 0.9 input jump=1
    at 1.0 input throttle=0 steer=0 jump=0
    at 1.3 tap F9
"""


def wait_for(browser, expression, timeout=60):
    deadline = time.monotonic() + timeout
    while not browser.evaluate(expression):
        assert time.monotonic() < deadline, f"{expression} never held"
        time.sleep(0.05)


def test_a_recording_made_with_the_kits_dll_opens_in_the_kits_page(tmp_path):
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
    rows = recording.read_bytes().count(b"\r\n") - 1
    assert rows > 2

    with Browser() as browser:
        browser.open((kit / "kinetrace-viewer.html").as_uri(), until="document.readyState === 'complete'")
        document = browser.call("DOM.getDocument", session=True)["root"]["nodeId"]
        picker = browser.call("DOM.querySelector", session=True, nodeId=document,
                              selector="input[type=file]")["nodeId"]
        browser.call("DOM.setFileInputFiles", session=True, nodeId=picker, files=[str(recording)])
        wait_for(browser, "['ready', 'error'].includes(document.body.dataset.state)")
        assert browser.evaluate("document.body.dataset.state") == "ready", \
            browser.evaluate("document.getElementById('error') && document.getElementById('error').textContent")
        summary = browser.evaluate("document.getElementById('summary').innerText").strip().splitlines()
        assert len(summary) == 1 and summary[0].startswith(recording.name), summary
        assert f"{rows} rows" in summary[0], summary
