"""End to end: `zandrel-host --window` on a private X display (Xvfb), driven with real X events
(xdotool's XTEST input, python3-xlib for the window manager's close request), the real module
loaded and ticking in real time.

The window's panels are fixed tiles that follow its size (hostsim/window/HostWindow.cpp); at the
default 1280x800 the places clicked below are where the README's picture shows them.

To refresh the README's picture: KINETRACE_WINDOW_PICTURE=docs/window.png, then run this file.
"""

import ctypes
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import HEADER, HOST, HOSTILE, MODULE, REPO, START, STOP, WINDOWS_HOST, read_log

pytestmark = pytest.mark.skipif(WINDOWS_HOST, reason="the window is Linux only; Windows keeps the script host")

sys.path.insert(0, str(REPO / "tests" / "support"))
from xvfb import HEIGHT, WIDTH, private_display  # noqa: E402

# Where things are in a 1280x800 window: the left column is 36% of the width.
LEFT = 0.36 * WIDTH
PAGE_FIELD = (LEFT + 120, 89)       # the plugin's page, first item of the Settings panel's tab
HOST_SETTING_FIELD = (LEFT + 120, 150)  # the host's own view of kinetrace_savekey
FIRST_RECORDING = (LEFT + 60, 436)  # the newest file in the Recordings table
HALF_SECOND_AFTER_LOAD = 0.7        # the plugin ignores its key for half a second after loading


@pytest.fixture(scope="module")
def display():
    with private_display() as name:
        yield name


def xdotool(display, *args):
    return subprocess.run(["xdotool", *map(str, args)], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=30, check=True).stdout


class Window:
    """One zandrel-host --window process and the X events a person would send it."""

    def __init__(self, display, tmp_path, script=None, env=None, module=MODULE, args=()):
        self.display = display
        self.data = tmp_path / "data"
        self.out = tmp_path / "stdout.txt"
        self.err = tmp_path / "stderr.txt"
        command = [*HOST, "--window", "--data-folder", str(self.data), *args, str(module)]
        if script is not None:
            path = tmp_path / "session.session"
            path.write_text(script)
            command.append(str(path))
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                            env={**os.environ, "DISPLAY": display, **(env or {})})
        self.id = None

    def wait_open(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            assert self.process.poll() is None, self.stderr
            # The window is the session's, in a process of its own below the supervisor.
            found = subprocess.run(["xdotool", "search", "--pid", str(self.session_pid())],
                                   env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True)
            if found.stdout.split() and "loaded" in self.stderr:
                self.id = found.stdout.split()[-1]
                xdotool(self.display, "windowfocus", "--sync", self.id)
                return self
            time.sleep(0.1)
        raise AssertionError("the window did not open: " + self.stderr)

    def session_pid(self):
        """The process the supervisor started for the session (the supervisor's, until it has one)."""
        for stat in Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[1]) == self.process.pid:
                return int(stat.parent.name)
        return self.process.pid

    @property
    def stderr(self):
        return self.err.read_text()

    @property
    def console(self):
        return self.out.read_text().splitlines()

    @property
    def log_files(self):
        return sorted((self.data / "inputLogs").glob("*.csv"))

    def key(self, *names):
        xdotool(self.display, "key", "--delay", 60, *names)

    def hold(self, name, seconds):
        xdotool(self.display, "keydown", name)
        time.sleep(seconds)
        xdotool(self.display, "keyup", name)

    def click(self, x, y):
        xdotool(self.display, "mousemove", "--window", self.id, round(x), round(y), "click", 1)
        time.sleep(0.15)

    def type_into(self, field, text):
        """Clicks into a text field, replaces its text by typing, and leaves it with Enter: quick taps at
        xdotool's own pace (12 ms apart), so a key often goes down and up within one of the window's frames."""
        self.click(*field)
        xdotool(self.display, "key", "ctrl+a", "BackSpace")
        xdotool(self.display, "type", text)
        xdotool(self.display, "key", "Return")
        time.sleep(0.2)

    def wait_console(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.console) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.console

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", self.id, str(path)], check=True, timeout=30)

    def close(self):
        """The close button, as a window manager reports it: WM_DELETE_WINDOW."""
        from Xlib import X, display as xdisplay, protocol
        connection = xdisplay.Display(self.display)
        try:
            window = connection.create_resource_object("window", int(self.id))
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                           data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                              event_mask=X.NoEventMask)
            connection.sync()  # a flush alone may still be in flight when the connection closes
        finally:
            connection.close()
        return self.wait()

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def window(display, tmp_path):
    started = []

    def start(script=None, env=None, **options):
        started.append(Window(display, tmp_path, script, env, **options))
        return started[-1]

    yield start
    for each in started:
        each.stop()


def test_f9_then_w_held_for_a_second_then_f9_records_full_throttle(window, tmp_path):
    win = window().wait_open()
    time.sleep(HALF_SECOND_AFTER_LOAD)
    win.key("F9")
    time.sleep(0.2)
    win.hold("w", 1.0)
    time.sleep(0.2)
    win.key("F9")
    [start, stop, path] = win.wait_console(3)
    assert (start, stop) == (START, STOP)
    [file] = win.log_files
    assert path == f"Path: {file}"
    header, rows = read_log(file)
    assert header == HEADER
    # The first row is the reference, before W; every later row is W held: throttle 1, nothing else.
    assert rows[0][9] == "0.000000"
    assert len(rows) > 60, "a second at 120 ticks per second"
    assert {row[9] for row in rows[1:]} == {"1.000000"}
    at_rest = ["0", "0", "0.000000", "0.000000", "0", "0.000000", "0.000000", "0.000000"]
    assert all(row[1:9] == at_rest and row[10] == "0.000000" for row in rows)

    # The recording in the list, plotted; the picture of it all.
    time.sleep(0.6)
    win.click(*FIRST_RECORDING)
    time.sleep(0.3)
    picture = tmp_path / "window.png"
    win.screenshot(picture)
    size = subprocess.run(["identify", "-format", "%w %h %k", str(picture)], capture_output=True, text=True,
                          check=True).stdout.split()
    assert size[:2] == [str(WIDTH), str(HEIGHT)]
    assert int(size[2]) > 50, "many colours: the panels are drawn"
    if os.environ.get("KINETRACE_WINDOW_PICTURE"):
        shutil.copyfile(picture, REPO / os.environ["KINETRACE_WINDOW_PICTURE"])

    assert win.close() == 0, win.stderr
    assert "window closed" in win.stderr
    assert win.log_files == [file]


@pytest.mark.parametrize("field, new_key", [(PAGE_FIELD, "F8"), (HOST_SETTING_FIELD, "F6")],
                         ids=["the plugin's page", "the host's setting"])
def test_a_key_name_typed_into_a_settings_field_becomes_the_toggle(window, field, new_key):
    win = window().wait_open()
    win.type_into(field, new_key)
    time.sleep(HALF_SECOND_AFTER_LOAD)
    # Typing "F8" pressed no game keys, and F9 no longer toggles.
    win.key("F9")
    time.sleep(0.6)
    assert win.console == []
    win.key(new_key)
    # The stop must come half a second after the start on the plugin's clock: counted from the start
    # seen, not from the press, which a busy machine may tick late.
    assert win.wait_console(1) == [START]
    time.sleep(0.6)
    win.key(new_key)
    assert win.wait_console(3)[:2] == [START, STOP]
    assert len(win.log_files) == 1
    assert win.close() == 0, win.stderr


@pytest.mark.parametrize("how, status", [("close", 0), ("ctrl-c", 130)])
def test_ending_while_recording_saves_the_recording(window, how, status):
    win = window().wait_open()
    time.sleep(HALF_SECOND_AFTER_LOAD)
    win.key("F9")
    xdotool(win.display, "keydown", "d")
    time.sleep(0.5)
    if how == "close":
        code = win.close()
    else:
        win.process.send_signal(signal.SIGINT)
        code = win.wait()
    xdotool(win.display, "keyup", "d")
    assert code == status, win.stderr
    assert win.console[:2] == [START, STOP]
    [file] = win.log_files
    _, rows = read_log(file)
    assert any(row[8] == "1.000000" for row in rows), "D held: steer +1"
    assert "unloaded" in win.stderr


def test_a_script_plays_in_the_window(window):
    win = window("""
        at 0.1  type F7         # typed into the real page in the window
        at 0.7  tap F7
        at 0.8  input throttle=-1 jump=1
        at 1.3  tap F7
    """).wait_open()
    console = win.wait_console(3)
    assert console == [START, STOP, f"Path: {win.log_files[0]}"]
    _, rows = read_log(win.log_files[0])
    assert any(row[9] == "-1.000000" and row[1] == "1" for row in rows)
    deadline = time.monotonic() + 5
    while "ended" not in win.stderr and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "the window stays open" in win.stderr
    assert win.process.poll() is None
    assert win.close() == 0


@pytest.mark.parametrize("name, line", [
    ("create-recurses", "the module crashed in createFunc (SIGSEGV)"),
    # On the tick thread, which has a signal stack of its own.
    ("tick-recurses", "the module crashed in a tick (SIGSEGV)"),
    ("create-blocks", "the module did not return from createFunc within 1 s"),
    ("tick-throws-module-type", "a tick failed: the tick went wrong"),
    ("tick-throws-int", "a tick failed with an exception of type int (not a std::exception)"),
    # Past the host's own handling: what the supervisor sees from outside.
    ("quick-exit-in-tick", "the module ended the process in a tick (exit status 3)"),
    ("crash-signal-ignored", "the module crashed in a tick (SIGSEGV)"),
])
def test_in_the_window_a_module_that_crashes_hangs_or_throws_ends_the_host_with_one_line(window, name, line):
    win = window(module=HOSTILE / f"hostile-{name}.so", args=["--call-timeout", "1"])
    assert win.wait(timeout=60) == 1, win.stderr
    lines = win.stderr.splitlines()
    assert sum(line in text for text in lines) == 1, win.stderr
    assert sum("zandrel-host: the module" in text for text in lines) <= 1, win.stderr
    assert "Sanitizer" not in win.stderr and "runtime error" not in win.stderr, win.stderr


def _connect_and_leave(name, seconds, results):
    """Opens and closes connections to the display as fast as it can: (connections, refused)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    opened = refused = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        connection = xlib.XOpenDisplay(name.encode())
        if connection:
            xlib.XCloseDisplay(connection)
            opened += 1
        else:
            refused += 1
    results.put((opened, refused))


def test_the_private_display_takes_every_client_while_others_come_and_go(display):
    # An X server resets when its last client leaves, and turns away whoever connects meanwhile
    # (a window opening as an xdotool call ends): the private display must never (Xvfb -noreset).
    results = multiprocessing.Queue()
    clients = [multiprocessing.Process(target=_connect_and_leave, args=(display, 2, results)) for _ in range(2)]
    for client in clients:
        client.start()
    counts = [results.get(timeout=60) for _ in clients]
    for client in clients:
        client.join()
    assert all(opened > 0 for opened, _ in counts), counts
    assert sum(refused for _, refused in counts) == 0, counts


def test_without_a_display_it_exits_1_naming_display(tmp_path):
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([*HOST, "--window", "--data-folder", str(tmp_path / "data"), MODULE], env=env,
                            capture_output=True, text=True, timeout=60, check=False)
    assert result.returncode == 1
    assert "DISPLAY" in result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize("args", [["--window"], ["--window", "--settings-png", "x.png", MODULE], ["--window", "--stats", MODULE]])
def test_window_usage_errors_exit_2(args):
    result = subprocess.run([*HOST, *args], capture_output=True, text=True, timeout=60, check=False)
    assert result.returncode == 2
    assert "zandrel-host --window [--data-folder DIR] [--rate HZ] [--call-timeout SECONDS] MODULE [SCRIPT]" in result.stderr
