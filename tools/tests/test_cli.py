"""The command line: options, usage errors and what goes to which stream."""

import pytest
from conftest import EXAMPLE_ROW, realistic_rows, row, run

OK = row(0)


def test_command_line_rejection_and_missing_file(tmp_path, write_log):
    bad = write_log([row(0, boost=7)])
    result = run(bad)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"{bad}:2: field 3 (boost): expected 0 or 1, got '7'\n"

    missing = tmp_path / "nope.csv"
    result = run(missing)
    assert result.returncode == 2
    assert str(missing) in result.stderr and "No such file" in result.stderr


@pytest.mark.parametrize("args, message", [
    (["-o", "out.jpg"], "the name must end in .png or .svg (a picture) or .html (a page)"),
    (["--from", "5", "--to", "2"], "--from 5 must be less than --to 2"),
    (["--from", "1", "--to", "1"], "--from 1 must be less than --to 1"),
    (["--from", "nan"], "argument --from: expected a number of seconds, got 'nan'"),
    (["--to", "soon"], "argument --to: expected a number of seconds, got 'soon'"),
    (["LOG", "LOG"], "expected one log, or two to compare, got 3"),
])
def test_usage_errors(write_log, tmp_path, args, message):
    log = write_log([OK])
    args = [log if a == "LOG" else tmp_path / a if a == "out.jpg" else a for a in args]
    result = run(log, *args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith("usage: kinetrace-view")
    assert result.stderr.rstrip().endswith(message)
    assert not (tmp_path / "out.jpg").exists()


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
    for option in ("-o PICTURE|PAGE", "--summary", "--from SECONDS", "--to SECONDS", "LOG [LOG ...]"):
        assert option in result.stdout
