#!/usr/bin/python3
"""A private X display for the window's tests: Debian's Xvfb on a display number of its own, stopped
afterwards.

The server never resets (-noreset). By default an X server resets itself whenever its last client
disconnects, and a client that connects during the reset is turned away: a window that opened
just as the previous window, or an xdotool call, let go of the display failed with SDL's
"x11 not available", more often the busier the machine. About one connection in ten fails that
way while other clients come and go; none with -noreset.

The number is drawn at random from a high range rather than left to Xvfb's own search from :0:
servers that start at the same moment and search from :0 get in each other's way (one that
finds :0 taken has already replaced that display's socket file, and clients of the first can
no longer connect). A number that is taken makes Xvfb exit, and another is drawn.

As a program it runs a command on such a display and exits with the command's status:
    xvfb.py COMMAND [ARGUMENT...]
"""

import contextlib
import os
import random
import select
import shutil
import subprocess
import sys
import time

WIDTH, HEIGHT = 1280, 800


def _start(number, width, height, timeout):
    """Xvfb on :number, once it accepts clients; None if it exits first (the number is taken)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        written = b""
        deadline = time.monotonic() + timeout
        # Xvfb writes the number once it accepts clients, and closes its end if it gives up.
        while not written.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                _stop(server)
                raise RuntimeError("Xvfb did not start within %d s" % timeout)
            chunk = os.read(read_end, 16)
            if not chunk:
                _stop(server)
                return None
            written += chunk
        return server
    finally:
        os.close(read_end)


def _stop(server):
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


@contextlib.contextmanager
def private_display(width=WIDTH, height=HEIGHT, timeout=30):
    """Starts Xvfb and yields its display name (":N"); stops it on leaving."""
    if shutil.which("Xvfb") is None:
        raise RuntimeError("Xvfb is not installed (scripts/setup installs it)")
    for _ in range(20):
        number = random.randrange(1000, 30000)
        server = _start(number, width, height, timeout)
        if server is not None:
            break
    else:
        raise RuntimeError("Xvfb found no free display number")
    try:
        yield f":{number}"
    finally:
        _stop(server)


def main(argv):
    if len(argv) < 2:
        print("usage: xvfb.py COMMAND [ARGUMENT...]", file=sys.stderr)
        return 2
    with private_display() as display:
        return subprocess.call(argv[1:], env={**os.environ, "DISPLAY": display})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
