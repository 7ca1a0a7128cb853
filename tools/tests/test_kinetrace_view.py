import importlib.machinery
import math
import subprocess
import types
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest

SCRIPT = Path(__file__).resolve().parents[1] / "kinetrace-view"
HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw"
EXAMPLE_ROW = "12500000;1;0;0.000000;0.000000;0;0.000000;0.000000;-0.318421;1.000000;0.000000"
# 2025-12-15 08:00:00.0123456 UTC in 100 ns units.
STAMPED = "17657856000123456.csv"


def _load():
    loader = importlib.machinery.SourceFileLoader("kinetrace_view", str(SCRIPT))
    module = types.ModuleType(loader.name)
    loader.exec_module(module)
    return module


kv = _load()


def row(time, jump=0, boost=0, dodge_f=0.0, dodge_s=0.0, hand=0, pitch=0.0, roll=0.0, steer=0.0,
        throttle=0.0, yaw=0.0):
    floats = ["%f" % v if isinstance(v, float) else v for v in (dodge_f, dodge_s, pitch, roll, steer, throttle, yaw)]
    return ";".join(map(str, [time, jump, boost, floats[0], floats[1], hand, *floats[2:]]))


@pytest.fixture
def write_log(tmp_path):
    def write(rows, name=STAMPED, eol="\r\n", header=HEADER):
        path = tmp_path / name
        path.write_bytes("".join(line + eol for line in [header, *rows]).encode("ascii"))
        return path
    return write


def run(*args):
    return subprocess.run([str(SCRIPT), *map(str, args)], capture_output=True, text=True, timeout=60)


def summary_fields(text):
    """Map each summary line's first word to the remaining words."""
    return {parts[0]: parts[1:] for parts in (line.split() for line in text.splitlines()) if parts}


@pytest.mark.parametrize("eol", ["\r\n", "\n"])
def test_parses_example_row(write_log, eol):
    rec = kv.parse_log(write_log([EXAMPLE_ROW], eol=eol).read_bytes())
    assert rec.times.tolist() == [12_500_000]
    assert rec.seconds.tolist() == [1.25]
    assert rec.flags["jump"].tolist() == [True]
    assert rec.flags["boost"].tolist() == [False]
    assert rec.values["steer"].tolist() == [-0.318421]
    assert rec.values["throttle"].tolist() == [1.0]


def test_header_only_is_an_empty_recording(write_log):
    path = write_log([])
    assert path.stat().st_size == 82
    assert len(kv.parse_log(path.read_bytes())) == 0


def test_negative_time_and_non_finite_values(write_log):
    path = write_log([row(-5000, steer="nan", throttle="-inf"), row(0, steer="-nan", throttle="inf", yaw=-0.0)])
    rec = kv.parse_log(path.read_bytes())
    assert rec.times.tolist() == [-5000, 0]
    assert all(math.isnan(v) for v in rec.values["steer"])
    assert rec.values["throttle"].tolist() == [-math.inf, math.inf]


@pytest.mark.parametrize("times, gaps", [
    ([], []),
    ([0], []),
    ([0, 10_000_000], [False]),                      # two rows: nothing to compare the step with
    ([0, 100, 200, 300, 1000, 1100], [False, False, False, True, False]),
    ([0, 100, 200, 500], [False, False, False]),     # exactly 3x the median is not a gap
    ([0, 0, 0, 100], [False, False, False]),         # zero median: no typical spacing
])
def test_gap_rule(times, gaps):
    assert kv.gap_after(np.array(times, dtype=np.int64)).tolist() == gaps


@pytest.mark.parametrize("name, title", [
    (STAMPED, STAMPED + " \u2014 ended 2025-12-15 08:00:00.012 UTC"),
    ("-10000.csv", "-10000.csv \u2014 ended 1969-12-31 23:59:59.999 UTC"),
    ("drive.csv", "drive.csv"),
    ("99999999999999999999.csv", "99999999999999999999.csv"),
    ("9223372036854775807.csv", "9223372036854775807.csv"),  # fits 64 bits, beyond year 9999
])
def test_title(name, title):
    assert kv.title_for("some/dir/" + name) == title


OK = row(0)

REJECTIONS = [
    # content (None = header then rows), line, message start
    (b"", 1, "empty file"),
    (b"time;jump\r\n", 1, "not a Kinetrace log"),
    (HEADER.replace("Strage", "Strafe").encode() + b"\r\n", 1, "not a Kinetrace log"),
    (b"\xef\xbb\xbf" + HEADER.encode() + b"\r\n", 1, "non-ASCII byte 0xef at column 1"),
    ([OK, OK.rsplit(";", 1)[0]], 3, "expected 11 fields separated by ';', got 10"),
    ([OK + ";"], 2, "expected 11 fields separated by ';', got 12"),
    ([OK, ""], 3, "expected 11 fields separated by ';', got 1"),
    ([row("1.5")], 2, "field 1 (time): expected a decimal integer, got '1.5'"),
    ([row(2**63)], 2, "field 1 (time): 9223372036854775808 does not fit in 64 bits"),
    ([row(0, jump=2)], 2, "field 2 (jump): expected 0 or 1, got '2'"),
    ([row(0, hand="1.0")], 2, "field 6 (handBrake): expected 0 or 1, got '1.0'"),
    ([row(0, steer="abc")], 2, "field 9 (steer): expected a decimal number, nan or inf, got 'abc'"),
    ([row(0, yaw="1e5")], 2, "field 11 (yaw): expected a decimal number, nan or inf, got '1e5'"),
    ([row(0, roll=" 0.5")], 2, "field 8 (roll): expected a decimal number, nan or inf, got ' 0.5'"),
]


@pytest.mark.parametrize("content, line, message", REJECTIONS)
def test_rejects_malformed_log(tmp_path, capsys, content, line, message):
    path = tmp_path / STAMPED
    if isinstance(content, list):
        content = "".join(f"{text}\r\n" for text in [HEADER, *content]).encode()
    path.write_bytes(content)
    assert kv.main([str(path), "--summary"]) == 2
    captured = capsys.readouterr()
    assert captured.err.startswith(f"{path}:{line}: {message}")
    assert captured.out == ""


def test_command_line_rejection_and_missing_file(tmp_path, write_log):
    bad = write_log([row(0, boost=7)])
    result = run(bad)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"{bad}:2: field 3 (boost): expected 0 or 1, got '7'\n"

    missing = tmp_path / "nope.csv"
    result = run(missing)
    assert result.returncode == 2
    assert str(missing) in result.stderr and "No such file" in result.stderr


def test_rejects_unknown_picture_format(write_log, tmp_path):
    result = run(write_log([OK]), "-o", tmp_path / "out.jpg")
    assert result.returncode == 2
    assert ".png or .svg" in result.stderr
    assert not (tmp_path / "out.jpg").exists()


def test_summary_figures(write_log):
    path = write_log([
        row(0, jump=1, steer=-0.318421, throttle=1.0, pitch="nan"),
        row(5_000_000, boost=1, steer=0.5, throttle=1.0, pitch="inf"),
        row(10_000_000, jump=1, steer=0.0, throttle=0.25, pitch="-nan"),
        row(40_000_000, steer=0.138421, throttle=0.25, pitch="-inf"),   # after a gap: 3 s > 3 x 0.5 s
    ])
    result = run(path)   # no option: the summary is the default
    assert (result.returncode, result.stderr) == (0, "")
    fields = summary_fields(result.stdout)
    assert fields["ended"] == ["2025-12-15", "08:00:00.012", "UTC"]
    assert fields["rows"] == ["4"]
    assert fields["duration"] == ["4.000000", "s"]
    assert fields["median"] == ["step", "0.500000", "s"]
    assert fields["gaps"] == ["1"]
    assert fields["steer"] == ["-0.318421", "0.500000", "0.080000", "0"]
    assert fields["throttle"] == ["0.250000", "1.000000", "0.625000", "0"]
    assert fields["pitch"] == ["-", "-", "-", "4"]
    assert fields["roll"] == ["0.000000", "0.000000", "0.000000", "0"]
    assert fields["jump"] == ["50.0%"]
    assert fields["boost"] == ["25.0%"]
    assert fields["handBrake"] == ["0.0%"]


def test_summary_of_empty_recording(write_log):
    fields = summary_fields(kv.summary_text(kv.parse_log(write_log([]).read_bytes())))
    assert fields["rows"] == ["0"]
    for key in ("duration", "median", "gaps"):
        assert fields[key][-1] == "-"
    for column in ("dodgeForward", "dodgeStrage", "pitch", "roll", "steer", "throttle", "yaw"):
        assert fields[column] == ["-", "-", "-", "0"]
    for flag in ("jump", "boost", "handBrake"):
        assert fields[flag] == ["-"]


def realistic_rows():
    """Four seconds at 120 rows/s with throttle, steer, jump and boost, and no rows
    between 1.6 s and 2.3 s (inputs back at the reference)."""
    rows = []
    for i in range(1, 480):
        t = i * 83_333
        s = t / 1e7
        if 1.6 <= s < 2.3:
            continue
        rows.append(row(t, jump=int(0.9 <= s < 1.1), boost=int(0.4 <= s < 1.4 or s >= 3.4),
                        steer=0.7 * math.sin(2 * math.pi * s / 1.7), throttle=min(1.0, s / 0.8)))
    return rows


def test_png_picture_is_drawn(write_log, tmp_path):
    import matplotlib.image

    out = tmp_path / "out.png"
    result = run(write_log(realistic_rows()), "-o", out)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    pixels = matplotlib.image.imread(out)[..., :3]
    assert pixels.shape == (800, 1000, 3)
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 100
    assert (pixels < 0.95).any(axis=-1).mean() > 0.05


@pytest.mark.parametrize("rows", [
    [],
    [EXAMPLE_ROW],
    [row(-5000, steer="nan", throttle="inf"), row(0, steer="-inf", throttle="-nan", jump=1), row(5000, steer=0.5)],
], ids=["empty", "one-row", "non-finite"])
def test_svg_picture_of_awkward_logs(write_log, tmp_path, rows):
    out = tmp_path / "out.svg"
    assert kv.main([str(write_log(rows)), "-o", str(out)]) == 0
    root = ET.parse(out).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    assert len(root.findall(".//{http://www.w3.org/2000/svg}path")) > 20


def test_picture_and_summary_together(write_log, tmp_path, capsys):
    out = tmp_path / "out.png"
    assert kv.main([str(write_log([EXAMPLE_ROW])), "-o", str(out), "--summary"]) == 0
    assert out.stat().st_size > 0
    assert summary_fields(capsys.readouterr().out)["rows"] == ["1"]


def test_gap_breaks_lines_and_flags():
    # Rows 0.0, 0.1, 0.2 s, then a gap, then 1.0, 1.1 s; jump set on 0.1, 0.2, 1.0 s.
    times = np.array([0, 1, 2, 10, 11]) * 1_000_000
    gaps = kv.gap_after(times)
    x, y = kv._with_breaks(times / 1e7, np.arange(5.0), gaps)
    assert np.isnan(y).tolist() == [False, False, False, True, False, False]
    spans = kv._flag_spans(times / 1e7, np.array([0, 1, 1, 1, 0], dtype=bool), gaps, hold=0.1)
    assert np.allclose(spans, [(0.1, 0.2), (1.0, 0.1)])
