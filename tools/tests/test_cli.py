"""The command line: options, usage errors and what goes to which stream."""

import html
import os
import subprocess

import pytest
from conftest import EXAMPLE_ROW, SCRIPT, log_bytes, realistic_rows, row, run, summary_fields

from kinetrace_view.summary import shown

OK = row(0)


@pytest.mark.parametrize("make, where, message", [
    (lambda p: p.write_bytes(log_bytes([row(0, boost=7)])), ":2", "field 3 (boost): expected 0 or 1, got '7'"),
    (lambda p: p.write_bytes(b""), ":1", "empty file: expected the header line"),
    (lambda p: p.mkdir(), "", "is a folder, not a log file"),
    (lambda p: None, "", "cannot read: No such file or directory"),
], ids=["bad-row", "empty", "folder", "missing"])
@pytest.mark.parametrize("logs", [["BAD"], ["GOOD", "BAD"]], ids=["alone", "second"])
def test_a_log_that_cannot_be_read_is_named_and_nothing_is_written(tmp_path, write_log, make, where, message, logs):
    bad = tmp_path / "bad.csv"
    make(bad)
    good = write_log([OK])
    result = run(*[bad if name == "BAD" else good for name in logs], "-o", tmp_path / "out.png")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"{bad}{where}: {message}\n"
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("args, message", [
    (["-o", "out.jpg"], "the name must end in .png or .svg (a picture) or .html (a page)"),
    (["--from", "5", "--to", "2"], "--from 5 must be less than --to 2"),
    (["--from", "1", "--to", "1"], "--from 1 must be less than --to 1"),
    (["--from", "nan"], "argument --from: expected a number of seconds, got 'nan'"),
    (["--to", "soon"], "argument --to: expected a number of seconds, got 'soon'"),
    (["LOG", "LOG"], "expected one log, or two to compare, got 3"),
    (["--viewer-page", "out.html"], "--viewer-page writes the page alone: it takes no LOG, -o, --summary, "
                                    "--from or --to"),
])
def test_usage_errors(write_log, tmp_path, args, message):
    log = write_log([OK])
    args = [log if a == "LOG" else tmp_path / a if a.startswith("out.") else a for a in args]
    result = run(log, *args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith("usage: kinetrace-view")
    assert result.stderr.rstrip().endswith(message)
    assert sorted(p.name for p in tmp_path.iterdir()) == [log.name]


@pytest.mark.parametrize("suffix", [".png", ".svg", ".html"])
def test_each_output_with_a_stretch_of_two_recordings(write_log, tmp_path, suffix):
    one = write_log(realistic_rows())
    two = write_log([EXAMPLE_ROW, row(30_000_000, steer=1.0)], name="drive.csv")
    out = tmp_path / ("out" + suffix)
    result = run(one, two, "-o", out, "--from", "0.5", "--to", "3")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert out.stat().st_size > 1000


def test_an_unwritable_output_is_reported(write_log, tmp_path):
    result = run(write_log([OK]), "-o", tmp_path / "no-such-folder" / "out.png")
    assert result.returncode == 2
    assert result.stderr.startswith("kinetrace-view: cannot write ") and "No such file" in result.stderr


def test_help_names_every_option():
    result = run("--help")
    assert result.returncode == 0
    for option in ("-o PICTURE|PAGE", "--summary", "--from SECONDS", "--to SECONDS", "[LOG ...]", "--viewer-page PAGE"):
        assert option in result.stdout


def test_no_log_is_a_usage_error_and_the_viewer_page_needs_none(tmp_path):
    result = run()
    assert result.returncode == 2 and result.stderr.rstrip().endswith("expected a log to read (or --viewer-page PAGE)")
    out = tmp_path / "kinetrace-viewer.html"
    result = run("--viewer-page", out)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert out.read_text().startswith("<!DOCTYPE html>") and (out.stat().st_mode & 0o777) == 0o644


@pytest.mark.parametrize("args, message", [
    (["--from", "90"], "--from 90 is past the end of LOG (it covers 0.5 s to 12.5 s)"),
    (["--from", "12.6", "--to", "20"], "--from 12.6 is past the end of LOG (it covers 0.5 s to 12.5 s)"),
    (["--to", "0.25"], "--to 0.25 is before the start of LOG (it covers 0.5 s to 12.5 s)"),
    (["--from", "-5", "--to", "-1", "-o", "out.png"], "--to -1 is before the start of LOG (it covers 0.5 s to 12.5 s)"),
])
def test_a_stretch_outside_the_recording_is_refused(write_log, tmp_path, args, message):
    log = write_log([row(5_000_000), row(125_000_000)])
    result = run(log, *[tmp_path / a if a.startswith("out.") else a for a in args])
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"kinetrace-view: {message.replace('LOG', str(log))}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == [log.name]


def test_a_stretch_touching_either_recording_is_drawn(write_log, tmp_path):
    one = write_log([row(0), row(10_000_000)])
    two = write_log([row(0), row(50_000_000)], name="drive.csv")
    result = run(one, two, "--from", "4", "--to", "6", "-o", tmp_path / "out.png")
    assert (result.returncode, result.stderr) == (0, "")
    result = run(one, two, "--from", "6")
    assert result.returncode == 2 and "(they cover 0 s to 5 s)" in result.stderr


@pytest.mark.parametrize("name, shown_as", [
    (b"<!--<script>.csv", "<!--<script>.csv"),
    (b"\xff.csv", "\\xFF.csv"),
    (b"tab\there.csv", "tab\\there.csv"),
    (b"del\x7f.csv", "del\\x7F.csv"),
    ("csi\u009b2J.csv".encode(), "csi\\u009B2J.csv"),
    ("\u202egnp.csv".encode(), "\\u202Egnp.csv"),
    ("\u2066x\u2069\u200e\u200f.csv".encode(), "\\u2066x\\u2069\\u200E\\u200F.csv"),
], ids=["markup", "not-utf-8", "control", "delete", "c1", "override", "isolates"])
def test_names_are_data(tmp_path, name, shown_as):
    folder = os.fsencode(tmp_path)
    log = os.path.join(folder, name)
    with open(log, "wb") as out:
        out.write(log_bytes([OK]))
    page = os.path.join(folder, name + b".html")
    result = subprocess.run([str(SCRIPT), log, "-o", page, "--summary"], capture_output=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, b"")
    assert summary_fields(result.stdout.decode("utf-8"))["recording"] == [shown_as]
    text = open(page, encoding="utf-8").read()
    assert f"<title>{html.escape(shown_as)}</title>" in text and "<!--<script" not in text

    with open(log, "ab") as out:
        out.write(b"1;2\r\n")
    result = subprocess.run([str(SCRIPT), log, "-o", page + b"2.html"], capture_output=True, timeout=120)
    assert result.returncode == 2
    where = os.fsdecode(os.path.join(folder, name))
    assert result.stderr.decode("utf-8") == f"{shown(where)}:3: expected 11 fields separated by ';', got 2\n"
    assert sorted(os.listdir(folder)) == sorted([name, name + b".html"])


def test_a_damaged_log_prints_its_error_first_then_the_summary_of_the_rows_before_it(tmp_path, write_log):
    rows = [row(t * 41_667, jump=int(t >= 90), throttle=1.0) for t in range(181)]
    bad = tmp_path / "17657856000123456.csv"
    bad.write_bytes(log_bytes(rows) + b"7541667;0;1;0.000000;0.0")
    result = run(bad)
    assert result.returncode == 2
    assert result.stderr == f"{bad}:183: expected 11 fields separated by ';', got 5\n"
    fields = summary_fields(result.stdout)
    assert fields["rows"] == ["181"] and fields["duration"] == ["0.750006", "s"]
    assert fields["jump"] == ["50.3%", "1"]           # 91 of 181 rows, each in force one step
    # With an output asked for, nothing is written from it; the summary still shows when asked for.
    result = run(bad, "-o", tmp_path / "out.png", "--summary")
    assert result.returncode == 2 and summary_fields(result.stdout)["rows"] == ["181"]
    assert not (tmp_path / "out.png").exists()
    result = run(bad, "-o", tmp_path / "out.png")
    assert (result.returncode, result.stdout) == (2, "")


def test_usage_errors_show_the_arguments_escaped(write_log):
    result = run(write_log([OK]), "--colour\u202e\u009b")
    assert result.returncode == 2
    assert result.stderr.endswith("error: unrecognized arguments: --colour\\u202E\\u009B\n")


def test_running_out_of_memory_is_one_line(tmp_path, write_log, capsys, monkeypatch):
    from kinetrace_view import cli

    def no_memory(path):
        raise MemoryError()
    monkeypatch.setattr(cli, "open_log", no_memory)
    assert cli.main([str(write_log([OK]))]) == 2
    assert capsys.readouterr() == ("", "kinetrace-view: out of memory\n")


def test_running_out_of_memory_for_real_is_one_line(tmp_path):
    # The process limits its own address space to what it holds after starting,
    # plus a little: far less than a recording of 300,000 rows needs.
    path = tmp_path / "drive.csv"
    path.write_bytes(log_bytes([row(t * 41_667, steer=0.5) for t in range(300_000)]))
    code = ("import resource, sys\n"
            "from kinetrace_view import cli\n"
            "import numpy\n"
            "pages = int(open('/proc/self/statm').read().split()[0])\n"
            "limit = pages * resource.getpagesize() + (16 << 20)\n"
            "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n"
            "sys.exit(cli.main(sys.argv[1:]))\n")
    result = subprocess.run(["/usr/bin/python3", "-c", code, str(path), "--summary"], capture_output=True, text=True,
                            timeout=120, cwd=SCRIPT.parent)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", "kinetrace-view: out of memory\n")


@pytest.mark.parametrize("suffix", [".png", ".svg", ".html"])
def test_an_output_that_cannot_be_put_in_place_leaves_nothing_behind(write_log, tmp_path, suffix):
    log = write_log([OK])
    taken = tmp_path / ("out" + suffix)
    taken.mkdir()           # a folder in the way: written in full, then the rename fails
    result = run(log, "-o", taken)
    assert result.returncode == 2 and result.stderr.startswith(f"kinetrace-view: cannot write {taken}: ")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([log.name, taken.name])
