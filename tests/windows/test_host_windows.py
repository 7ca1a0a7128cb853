"""End to end on Windows: zandrel-host.exe (under Wine) plays a session against Kinetrace.dll with a
data folder whose name the active code page cannot fully spell. Run by ctest in the Windows build
with the same environment as the end-to-end suite (KINETRACE_HOST, KINETRACE_MODULE)."""

import os
import shlex
import subprocess

HOST = shlex.split(os.environ["KINETRACE_HOST"])
MODULE = os.environ["KINETRACE_MODULE"]
# The code page Wine picks for LANG=C.UTF-8, which the emulator's command line sets.
CODE_PAGE = "cp1252"

SESSION = """
    at 0.6 tap F9
    at 0.7 input throttle=1 jump=1
    at 1.2 tap F9
"""


def windows_path(path):
    """The name a program under Wine sees for a Unix path: the Unix root is drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def test_a_data_folder_the_code_page_cannot_spell(tmp_path):
    # "é" is in the code page, "ł" only as a best-fit look-alike, "日本" not at all.
    data = tmp_path / "données-ł-日本"
    script = tmp_path / "session.session"
    script.write_text(SESSION)
    result = subprocess.run([*HOST, "--data-folder", str(data), MODULE, str(script)],
                            capture_output=True, timeout=120, check=False)
    assert result.returncode == 0, result.stderr.decode(errors="replace")

    # The file is there under its true name, with the same bytes a Linux build writes.
    [file] = sorted((data / "inputLogs").glob("*.csv"))
    raw = file.read_bytes()
    assert raw.startswith(b"time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n")
    assert raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b"")
    assert b";1;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;1.000000;0.000000\r\n" in raw

    # The console line shows the name through the code page: what it cannot spell becomes "?".
    shown = ("Path: " + windows_path(file)).encode(CODE_PAGE, errors="replace")
    assert shown.count(b"?") == 3
    assert result.stdout.splitlines() == [b"Starting input logging.", b"Stopping input logging.", shown]
