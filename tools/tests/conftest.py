"""Shared helpers for the viewer's tests: logs written into temp folders, and the
command run as a user runs it. (tools/pytest.ini puts the package and this
folder on the import path.)"""

import subprocess
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parents[1]

SCRIPT = TOOLS / "kinetrace-view"
HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw"
EXAMPLE_ROW = "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;-0.318421;1.000000;0.000000"
# 2025-12-15 08:00:00.0123456 UTC in 100 ns units.
STAMPED = "17657856000123456.csv"


def row(time, jump=0, boost=0, dodge_f=0.0, dodge_s=0.0, hand=0, pitch=0.0, roll=0.0, steer=0.0,
        throttle=0.0, yaw=0.0):
    floats = ["%f" % v if isinstance(v, float) else v for v in (dodge_f, dodge_s, pitch, roll, steer, throttle, yaw)]
    return ";".join(map(str, [time, jump, boost, floats[0], floats[1], hand, *floats[2:]]))


def log_bytes(rows, eol="\r\n", header=HEADER):
    return "".join(line + eol for line in [header, *rows]).encode("ascii")


@pytest.fixture
def write_log(tmp_path):
    def write(rows, name=STAMPED, eol="\r\n", header=HEADER):
        path = tmp_path / name
        path.write_bytes(log_bytes(rows, eol, header))
        return path
    return write


@pytest.fixture(scope="session")
def viewer(tmp_path_factory):
    """The viewer page as `kinetrace-view --viewer-page` writes it, written once for every test."""
    out = tmp_path_factory.mktemp("viewer") / "kinetrace-viewer.html"
    result = run("--viewer-page", out)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    return out


def run(*args):
    return subprocess.run([str(SCRIPT), *map(str, args)], capture_output=True, text=True, timeout=120)


# The summary's keys of more than one word that would share a first word.
LONG_KEYS = ("time with rows", "time without rows", "clock set back")


def summary_fields(text):
    """Map each summary line's key (its first word, or one of LONG_KEYS) to the remaining words."""
    fields = {}
    for line in text.splitlines():
        key = next((k for k in LONG_KEYS if line.startswith(k + " ")), None)
        parts = line[len(key):].split() if key else line.split()
        if key:
            fields[key] = parts
        elif parts:
            fields[parts[0]] = parts[1:]
    return fields


def realistic_rows(seconds=4.0, rate=120, hole=(1.6, 2.3)):
    """Rows at `rate` per second with throttle, steer, jump and boost, and none in
    the `hole` stretch (inputs back at the reference)."""
    import math
    rows = []
    step = round(10_000_000 / rate)
    for i in range(1, int(seconds * rate)):
        t = i * step
        s = t / 1e7
        if hole[0] <= s < hole[1]:
            continue
        rows.append(row(t, jump=int(0.9 <= s < 1.1), boost=int(0.4 <= s < 1.4 or s >= 3.4),
                        steer=0.7 * math.sin(2 * math.pi * s / 1.7), throttle=min(1.0, s / 0.8)))
    return rows
