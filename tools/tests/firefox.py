"""Debian's Firefox ESR, headless, driven over WebDriver BiDi (Firefox's own remote agent).

The same calls as chromium.py's Browser where the page's tests need them: open a page,
evaluate, wait for a condition, hand files to the real file input, move the mouse and
press keys as a user would, a screenshot, and every console message and uncaught
exception. The protocol is JSON over a websocket on the loopback; the small client
for it is here, on the standard library alone. No network: a fresh profile in a temp
folder whose settings keep Firefox's own services quiet, and when the browser is
closed no process of it is left.
"""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

FIREFOX = shutil.which("firefox-esr") or "/usr/bin/firefox-esr"

# On top of what the remote agent sets for automation itself: nothing that would reach
# out, update, ask or restore on its own.
PREFERENCES = {
    "app.update.disabledForTesting": True,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.newtabpage.enabled": False,
    "browser.search.update": False,
    "browser.region.network.url": "",
    "browser.sessionstore.resume_from_crash": False,
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "",
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.blocklist.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    # The address Firefox's own tests give it: with the variable below, its remote settings ask no one.
    "services.settings.server": "data:,#remote-settings-dummy/v1",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    "media.gmp-manager.url": "",
}

# WebDriver's codes for the keys that are not text.
KEYS = {" ": " ", "ArrowLeft": "\ue012", "ArrowRight": "\ue014", "ArrowUp": "\ue013", "ArrowDown": "\ue015",
        "Shift": "\ue008", "Control": "\ue009", "Alt": "\ue00a", "Meta": "\ue03d", "Escape": "\ue00c",
        "Enter": "\ue007"}
# Chromium's modifier bits (Alt 1, Control 2, Meta 4, Shift 8), so that a test's drag says the same to both.
MODIFIERS = ((1, "Alt"), (2, "Control"), (4, "Meta"), (8, "Shift"))
BUTTONS = {"left": 0, "middle": 1, "right": 2}


class WebSocket:
    """A client's end of a websocket (text messages only), enough for the remote agent."""

    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("Firefox closed the connection during the handshake")
            answer += chunk
        head, self._buffer = answer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"Firefox refused the websocket: {head.decode(errors='replace')}")

    def _exactly(self, count):
        while len(self._buffer) < count:
            chunk = self.sock.recv(max(1 << 16, count - len(self._buffer)))
            if not chunk:
                raise RuntimeError("Firefox closed the connection")
            self._buffer += chunk
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def _frame(self, opcode, payload):
        # A client masks every frame it sends.
        mask = os.urandom(4)
        size = len(payload)
        head = bytes([0x80 | opcode])
        if size < 126:
            head += bytes([0x80 | size])
        elif size < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack(">H", size)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", size)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        """The next whole message's text (answering pings on the way)."""
        message = b""
        while True:
            first, second = self._exactly(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._exactly(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._exactly(8))[0]
            mask = self._exactly(4) if second & 0x80 else None
            payload = self._exactly(size)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise RuntimeError("Firefox closed the websocket")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        try:
            self._frame(0x8, struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()


def _value(remote):
    """A remote value from the protocol as Python's: what Chromium's returnByValue gives."""
    kind = remote["type"]
    if kind in ("undefined", "null"):
        return None
    if kind == "number":
        value = remote["value"]
        return {"NaN": float("nan"), "-0": -0.0, "Infinity": float("inf"),
                "-Infinity": float("-inf")}.get(value, value) if isinstance(value, str) else value
    if kind in ("string", "boolean"):
        return remote["value"]
    if kind == "bigint":
        return int(remote["value"])
    if kind in ("array", "set"):
        return [_value(item) for item in remote.get("value", [])]
    if kind in ("object", "map"):
        return {key if isinstance(key, str) else str(_value(key)): _value(item)
                for key, item in remote.get("value", [])}
    if kind == "date":
        return remote["value"]
    return {}       # a node, a function, a window: Chromium's returnByValue gives an empty object too


class Browser:
    def __init__(self, width=1200, height=1000, timeout=60):
        self.timeout = timeout
        self.folder = tempfile.mkdtemp(prefix="kinetrace-firefox-")
        self.profile = Path(self.folder) / "profile"
        self.profile.mkdir()
        (self.profile / "user.js").write_text(
            "".join(f"user_pref({json.dumps(k)}, {json.dumps(v)});\n" for k, v in PREFERENCES.items()))
        self._log = open(Path(self.folder) / "firefox.log", "wb")
        # MOZ_DISABLE_NONLOCAL_CONNECTIONS: Firefox refuses any address but the machine's own.
        environment = dict(os.environ, MOZ_HEADLESS="1", MOZ_CRASHREPORTER_DISABLE="1",
                           MOZ_DISABLE_NONLOCAL_CONNECTIONS="1", HOME=self.folder, XDG_CACHE_HOME=self.folder,
                           XDG_CONFIG_HOME=self.folder)
        # Its own process group: every process of this browser, and none else, can be ended at the close.
        self.process = subprocess.Popen(
            [FIREFOX, "--headless", "--no-remote", "--profile", str(self.profile), "--remote-debugging-port=0",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log, env=environment,
            start_new_session=True)
        self.console = []      # (kind, text) of every console call and uncaught exception
        self._next_id = 0
        self._socket = None
        try:
            self._connect()
            self.call("session.new", capabilities={"alwaysMatch": {"acceptInsecureCerts": False}})
            self.context = self.call("browsingContext.getTree", maxDepth=0)["contexts"][0]["context"]
            self.call("session.subscribe", events=["log.entryAdded"])
            self.size = (width, height)
            self.viewport()
        except BaseException:
            self.close()
            raise

    def _connect(self):
        # The agent says where it listens in a file in the profile once it is up.
        where = self.profile / "WebDriverBiDiServer.json"
        deadline = time.monotonic() + self.timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"Firefox ended at its start: {self._log_text()}")
            try:
                address = json.loads(where.read_text())
                break
            except (OSError, ValueError):
                if time.monotonic() > deadline:
                    raise TimeoutError(f"Firefox's remote agent never started: {self._log_text()}")
                time.sleep(0.05)
        self._socket = WebSocket(address["ws_host"], address["ws_port"], "/session", self.timeout)

    def _log_text(self):
        self._log.flush()
        return (Path(self.folder) / "firefox.log").read_text(errors="replace")[-2000:]

    def close(self):
        if self._socket:
            try:
                self.call("browser.close")
            except Exception:
                pass
            self._socket.close()
            self._socket = None
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # Its content processes end with it; any still running after a while is ended here, by its group.
        deadline = time.monotonic() + 10
        while self._living() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self._living():
            os.killpg(self.process.pid, signal.SIGKILL)
            while self._living():
                time.sleep(0.05)
        self._log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _living(self):
        """The processes of this browser's group that still run (an ended one waiting to be reaped does not)."""
        found = []
        for stat in Path("/proc").glob("[0-9]*/stat"):
            try:
                state, _, group = stat.read_text().rsplit(")", 1)[1].split()[:3]
            except (OSError, ValueError):
                continue
            if int(group) == self.process.pid and state != "Z":
                found.append(int(stat.parent.name))
        return found

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- the protocol -----------------------------------------------------------

    def _note(self, message):
        if message.get("method") != "log.entryAdded":
            return
        entry = message["params"]
        if entry.get("type") == "console":
            text = " ".join(str(_value(a)) for a in entry.get("args", [])) or entry.get("text", "")
            self.console.append((entry.get("method"), text))
        else:       # "javascript": an uncaught exception or a script error
            self.console.append(("exception", entry.get("text")))

    def call(self, method, **params):
        self._next_id += 1
        self._socket.send(json.dumps({"id": self._next_id, "method": method, "params": params}))
        deadline = time.monotonic() + self.timeout
        while True:
            self._socket.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                reply = json.loads(self._socket.receive())
            except socket.timeout:
                raise TimeoutError(f"Firefox did not answer {method} in time") from None
            if reply.get("id") == self._next_id:
                if reply.get("type") == "error":
                    raise RuntimeError(f"{method}: {reply.get('error')}: {reply.get('message')}")
                return reply.get("result", {})
            self._note(reply)

    # -- what a test does ---------------------------------------------------------

    def _evaluate(self, expression, **options):
        result = self.call("script.evaluate", expression=expression, target={"context": self.context},
                           awaitPromise=True, resultOwnership="none", **options)
        if result["type"] == "exception":
            details = result["exceptionDetails"]
            raise RuntimeError(f"{expression}: {details.get('text')} {_value(details['exception'])}")
        return result["result"]

    def evaluate(self, expression):
        return _value(self._evaluate(expression, serializationOptions={"maxObjectDepth": None}))

    def open(self, url, until="document.body && document.body.dataset.state", timeout=None):
        """Navigate and wait until the expression is truthy; return the seconds that took."""
        if url != "about:blank" and self.evaluate("location.href.split('#')[0]") == url.split("#")[0]:
            self.open("about:blank", until="true")     # a new fragment alone would not load the page again
        start = time.monotonic()
        # Firefox answers once the new document is there (its realm too), so `until` is asked of it alone.
        self.call("browsingContext.navigate", context=self.context, url=url, wait="interactive")
        deadline = start + (timeout or self.timeout)
        while not self.evaluate(f"Boolean({until})"):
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
        node = self._evaluate(f"document.querySelector({json.dumps(selector)})",
                              serializationOptions={"maxDomDepth": 0})
        if node["type"] != "node":
            raise RuntimeError(f"no {selector} on the page")
        self.call("input.setFiles", context=self.context, element={"sharedId": node["sharedId"]},
                  files=[str(p) for p in paths])

    def actions(self, *sources):
        """One input.performActions: sources run side by side, a tick at a time."""
        self.call("input.performActions", context=self.context, actions=list(sources))

    @staticmethod
    def _held(modifiers):
        return [KEYS[name] for bit, name in MODIFIERS if modifiers & bit]

    def _pointer(self, steps, modifiers=0):
        """Pointer steps from the mouse, with the modifier keys held from before the first to after the last."""
        held = self._held(modifiers)
        keys = ([{"type": "keyDown", "value": k} for k in held] + [{"type": "pause"}] * len(steps)
                + [{"type": "keyUp", "value": k} for k in held])
        pointer = [{"type": "pause"}] * len(held) + steps
        sources = [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": pointer}]
        if held:
            sources.append({"type": "key", "id": "keyboard", "actions": keys})
        self.actions(*sources)

    @staticmethod
    def _move(x, y):
        # The protocol's pointer takes whole CSS pixels in Firefox; Chromium's tests hand whole ones too.
        return {"type": "pointerMove", "x": round(x), "y": round(y), "origin": "viewport"}

    def mouse(self, kind, x, y, button="none", modifiers=0):
        """Chromium's Input.dispatchMouseEvent kinds: mouseMoved, mousePressed, mouseReleased."""
        steps = [self._move(x, y)]
        if kind == "mousePressed":
            steps.append({"type": "pointerDown", "button": BUTTONS[button]})
        elif kind == "mouseReleased":
            steps.append({"type": "pointerUp", "button": BUTTONS[button]})
        self._pointer(steps, modifiers)

    def click(self, x, y, count=1):
        """count clicks of the left button in a row at one place (2: a double-click)."""
        self._pointer([self._move(x, y)] + [{"type": kind, "button": 0}
                                            for _ in range(count) for kind in ("pointerDown", "pointerUp")])

    def drag(self, start, end, steps=8, modifiers=0):
        moves = [self._move(start[0] + (end[0] - start[0]) * k / steps, start[1] + (end[1] - start[1]) * k / steps)
                 for k in range(1, steps + 1)]
        self._pointer([self._move(*start), {"type": "pointerDown", "button": 0}, *moves,
                       {"type": "pointerUp", "button": 0}], modifiers)

    def key(self, key):
        """Press and release a key where the focus is, as a person does."""
        value = KEYS.get(key, key)
        self.actions({"type": "key", "id": "keyboard",
                      "actions": [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]})

    def viewport(self, width=None, height=None):
        """The size of the window's page area, in CSS pixels (none given: back to the size at the start)."""
        self.call("browsingContext.setViewport", context=self.context,
                  viewport={"width": width or self.size[0], "height": height or self.size[1]})

    def screenshot(self, path):
        data = self.call("browsingContext.captureScreenshot", context=self.context)["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
