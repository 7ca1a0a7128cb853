"""Debian's Chromium, headless, driven over the DevTools protocol on a pipe.

Enough of the protocol to open a page, wait for something in it, read values,
move and drag the mouse and press keys as a user would, take a screenshot, and collect every
console message and uncaught exception. Used by the viewer's tests and by
scripts/bench-view; it needs no network and no package beyond chromium.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"

# The address bar's drop-down is a page of the browser's own, which it loads
# in a renderer of its own a moment after starting: nothing a headless page
# ever shows, and it took a core for 0.4 to 0.9 s of processor time just when
# a test or scripts/bench-view hands the page its first file.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup",
         "--remote-debugging-pipe", "--hide-scrollbars"]


def _pipe_to_3_and_4(reading, writing):
    # Through fresh copies first: either end may itself be 3 or 4.
    reading, writing = os.dup(reading), os.dup(writing)
    os.dup2(reading, 3)
    os.dup2(writing, 4)


class Browser:
    def __init__(self, width=1200, height=1000, timeout=60, scrollbars=False):
        """scrollbars: draw them and let them take their room, as a desktop browser does."""
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="kinetrace-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The protocol's pipe is file descriptors 3 (to the browser) and 4 (from it).
        self.process = subprocess.Popen(
            [CHROMIUM, *(f for f in FLAGS if not (scrollbars and f == "--hide-scrollbars")),
             f"--user-data-dir={self.profile}", f"--window-size={width},{height}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(3, 4), preexec_fn=lambda: _pipe_to_3_and_4(to_browser_r, from_browser_w))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next_id = 0
        self.console = []      # (kind, text) of every console call and uncaught exception
        target = next(t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=target["targetId"], flatten=True)["sessionId"]
        self.call("Runtime.enable", session=True)
        self.call("Page.enable", session=True)

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- the protocol -----------------------------------------------------------

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("Chromium did not answer in time")
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed the pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def _note(self, message):
        method, params = message.get("method"), message.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            self.console.append((params.get("type"), text))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.console.append(("exception", details.get("exception", {}).get("description", details.get("text"))))

    def call(self, method, session=False, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._receive(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self._note(reply)

    # -- what a test does ---------------------------------------------------------

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url, until="document.body && document.body.dataset.state", timeout=None):
        """Navigate and wait until the expression is truthy; return the seconds that took."""
        if url != "about:blank" and self.evaluate("location.href.split('#')[0]") == url.split("#")[0]:
            self.open("about:blank", until="true")     # a new fragment alone would not load the page again
        # Marks the page being left, so that its own answer to `until` is never taken for the new one's.
        self.evaluate("window.leftBehind = true")
        start = time.monotonic()
        self.call("Page.navigate", session=True, url=url)
        deadline = start + (timeout or self.timeout)
        while not self.evaluate(f"!window.leftBehind && Boolean({until})"):
            if time.monotonic() > deadline:
                raise TimeoutError(f"{url}: {until} never held")
            time.sleep(0.02)
        return time.monotonic() - start

    def wait(self, until, timeout=None):
        """Wait until the expression is truthy; return the seconds that took."""
        start = time.monotonic()
        while not self.evaluate(f"Boolean({until})"):
            if time.monotonic() - start > (timeout or self.timeout):
                raise TimeoutError(f"{until} never held")
            time.sleep(0.01)
        return time.monotonic() - start

    def set_files(self, paths, selector="input[type=file]"):
        """Hand files to a file input, as a person choosing them does (its change event fires)."""
        # The input as the page's own script sees it: a node id from DOM.getDocument can
        # name the document of before a navigation that has just finished.
        found = self.call("Runtime.evaluate", session=True,
                          expression=f"document.querySelector({json.dumps(selector)})")
        self.call("DOM.setFileInputFiles", session=True, files=[str(p) for p in paths],
                  objectId=found["result"]["objectId"])

    def renderer_peak_mib(self):
        """The largest peak resident memory (VmHWM) among this browser's renderer processes."""
        return max((peak for _, peak, _ in self._renderers()), default=0)

    def renderer_seconds(self):
        """Processor time (user and system) used so far by this browser's renderer processes."""
        return sum(seconds for _, _, seconds in self._renderers())

    def _renderers(self):
        """(pid, peak resident MiB, processor seconds) of each renderer process under this browser."""
        children, found = {}, []
        for status in Path("/proc").glob("[0-9]*/status"):
            try:
                fields = dict(line.split(":", 1) for line in status.read_text().splitlines() if ":" in line)
            except OSError:
                continue
            children.setdefault(int(fields["PPid"]), []).append((int(fields["Pid"]), fields.get("VmHWM", "0 kB")))
        todo = [self.process.pid]
        while todo:
            for pid, hwm in children.get(todo.pop(), []):
                todo.append(pid)
                try:
                    renderer = b"--type=renderer" in Path(f"/proc/{pid}/cmdline").read_bytes()
                    ticks = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[11:13]
                except OSError:
                    continue
                if renderer:
                    found.append((pid, int(hwm.split()[0]) / 1024, sum(map(int, ticks)) / os.sysconf("SC_CLK_TCK")))
        return found

    def mouse(self, kind, x, y, button="none", modifiers=0):
        self.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y, button=button,
                  buttons=1 if button == "left" and kind != "mouseReleased" else 0, clickCount=1,
                  modifiers=modifiers)

    def drag(self, start, end, steps=8, modifiers=0):
        self.mouse("mouseMoved", *start, modifiers=modifiers)
        self.mouse("mousePressed", *start, button="left", modifiers=modifiers)
        for k in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * k / steps
            y = start[1] + (end[1] - start[1]) * k / steps
            self.mouse("mouseMoved", x, y, button="left", modifiers=modifiers)
        self.mouse("mouseReleased", *end, button="left", modifiers=modifiers)

    KEYS = {" ": ("Space", 32), "ArrowLeft": ("ArrowLeft", 37), "ArrowRight": ("ArrowRight", 39)}

    def key(self, key):
        """Press and release a key (one of KEYS) where the focus is, as a person does."""
        code, number = self.KEYS[key]
        text = {"text": key} if len(key) == 1 else {}
        self.call("Input.dispatchKeyEvent", session=True, type="keyDown", key=key, code=code,
                  windowsVirtualKeyCode=number, **text)
        self.call("Input.dispatchKeyEvent", session=True, type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=number)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
