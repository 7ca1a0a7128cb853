"""Fixtures for the end-to-end tests: the built zandrel-host playing scripts against the built module.

The programs come from the environment, so that the same suite drives a cross-built host too:
KINETRACE_HOST is the host's command line (it may start with a prefix such as `wine`),
KINETRACE_MODULE the plugin module and KINETRACE_SDK the SDK library (a module without `exports`),
KINETRACE_HOSTILE the folder of the hostile test modules (tests/support/hostileModule.cpp).
Without them, the suite uses the build in build/.
"""

import os
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"

_host = os.environ.get("KINETRACE_HOST", str(REPO / "build/hostsim/zandrel-host"))
# A plain path may hold spaces; anything else is a command line.
HOST = [_host] if Path(_host).is_file() else shlex.split(_host)
MODULE = os.environ.get("KINETRACE_MODULE", str(REPO / "build/source/plugins/Kinetrace.so"))
SDK = os.environ.get("KINETRACE_SDK", str(REPO / "build/pluginsdk.so"))
HOSTILE = Path(os.environ.get("KINETRACE_HOSTILE", str(REPO / "build/tests/hostile")))
# Whether the host was built with its settings-page pictures.
PICTURES = os.environ.get("KINETRACE_PICTURES", "1") not in ("0", "OFF", "")
WINDOWS_HOST = MODULE.lower().endswith(".dll")

HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw"
START = "Starting input logging."
STOP = "Stopping input logging."


def shown(path):
    """A path as the host and the plugin show it: under Wine, a Windows path on drive Z:, which is /."""
    if WINDOWS_HOST:
        return "Z:" + str(Path(path).absolute()).replace("/", "\\")
    return str(path)


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    data: Path

    @property
    def console(self):
        return self.stdout.splitlines()

    @property
    def log_files(self):
        return sorted((self.data / "inputLogs").glob("*.csv"))


def read_log(path):
    """The header and the rows of an input log, each row split into its fields."""
    raw = path.read_bytes()
    assert raw.endswith(b"\r\n"), "every line ends in CR LF"
    header, *rows = raw.decode("ascii").split("\r\n")[:-1]
    return header, [row.split(";") for row in rows]


def check_fields(row):
    """A row parses: an integer time, three 0/1 flags and seven numbers."""
    assert len(row) == 11, row
    int(row[0])
    for index, text in enumerate(row[1:], start=1):
        if HEADER.split(";")[index] in ("jump", "boost", "handBrake"):
            assert text in ("0", "1"), row
        else:
            float(text)


@pytest.fixture
def host(tmp_path):
    """Runs zandrel-host on a script (text or a file) with a fresh data folder by default."""

    def run(script="", *, script_path=None, args=(), module=MODULE, data=None, stdin=None, env=None, preexec_fn=None):
        data = tmp_path / "data" if data is None else data
        if script_path is None:
            script_path = tmp_path / "session.session"
            script_path.write_text(script)
        command = [*HOST, "--data-folder", str(data), *args, str(module), str(script_path)]
        result = subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=120,
                                env=env, preexec_fn=preexec_fn, check=False)
        return Run(result.returncode, result.stdout, result.stderr, data)

    return run
