"""End to end: zandrel-host loads the real module, plays session scripts in real time, and the
module writes its files. Sessions play in real time, so each script is kept to a second or two."""

import fcntl
import os
import pty
import re
import resource
import signal
import subprocess
import termios
from pathlib import Path

import pytest

from conftest import (EXAMPLES, HEADER, HOST, MODULE, PICTURES, SDK, START, STOP, WINDOWS_HOST, check_fields, read_log,
                      shown)


def paths_of(run):
    return [f"Path: {shown(file)}" for file in run.log_files]


def test_the_demo_drives_and_writes_one_file(host):
    run = host(script_path=EXAMPLES / "demo.session")
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    assert run.console == [START, STOP, f"Path: {shown(file)}"]
    header, rows = read_log(file)
    assert header == HEADER
    assert rows
    for row in rows:
        check_fields(row)
    # The drive's jump and boost made it into the file.
    assert any(row[1] == "1" for row in rows) and any(row[2] == "1" for row in rows)
    # The closing summary names the file; off a terminal there is no progress line.
    assert f"{shown(file)} ({file.stat().st_size} bytes, {len(rows)} rows)" in run.stderr
    assert "\r" not in run.stderr


def test_a_held_key_starts_and_stops_every_half_second(host):
    run = host(script_path=EXAMPLES / "held-key.session")
    assert run.returncode == 0, run.stderr
    first, second = paths_of(run)
    assert run.console == [START, STOP, first, START, STOP, second]


def test_replay_ticks_are_skipped(host):
    run = host("""
        at 0.6 tap F9
        at 0.7 input throttle=1
        at 1.0 replay on
        at 1.1 input steer=0.5
        at 1.2 tap F9          # in replay: the plugin does not see it
        at 1.3 input steer=0
        at 1.4 replay off
        at 1.6 tap F9
    """)
    assert run.returncode == 0, run.stderr
    assert run.console == [START, STOP, *paths_of(run)]
    [file] = run.log_files
    _, rows = read_log(file)
    assert rows
    assert all(row[8] == "0.000000" for row in rows), "no row was sampled during the replay"
    times = [int(row[0]) for row in rows]
    assert max(b - a for a, b in zip(times, times[1:])) > 3_000_000, "the replay leaves a gap of 0.4 s"


# Two ways to move the toggle to F8: the key setting (the rebind example, with a setting that does not
# exist on line 4) and typing into the settings page (one frame a tick, one character a frame). In
# both, F9 at 0.6 does nothing and the recording begins at F8's tap, with boost already on.
REBIND_BY_SETTING = (EXAMPLES / "rebind.session").read_text().replace(
    "at 0.1  set kinetrace_savekey F8", "at 0.1  set kinetrace_savekey F8\nat 0.1  set no_such_setting 1")
REBIND_BY_TYPING = """
    at 0.1 type F8
    at 0.6 tap F9
    at 0.7 input boost=1
    at 1.2 tap F8
    at 1.8 tap F8
"""


@pytest.mark.parametrize("script, notes", [
    pytest.param(REBIND_BY_SETTING, ["-:4: no setting no_such_setting"], id="setting"),
    pytest.param(REBIND_BY_TYPING, [], id="settings-page"),
])
def test_the_toggle_moves_to_f8(host, script, notes):
    run = host(script_path="-", stdin=script)
    assert run.returncode == 0, run.stderr
    assert run.console == [START, STOP, *paths_of(run)]
    assert [line for line in run.stderr.splitlines() if line.startswith("-:")] == notes
    [file] = run.log_files
    _, rows = read_log(file)
    assert rows[0][2] == "1", "the recording began at F8's tap"


def test_an_unload_while_recording_still_writes_its_file(host):
    run = host(script_path=EXAMPLES / "unload-reload.session")
    assert run.returncode == 0, run.stderr
    first, second = run.log_files
    assert run.console == [START, STOP, f"Path: {shown(first)}", START, STOP, f"Path: {shown(second)}"]
    _, rows = read_log(first)
    assert rows and rows[-1][9] == "1.000000"


@pytest.mark.skipif(not PICTURES, reason="this host was built without settings-page pictures")
def test_the_settings_page_is_drawn_into_a_png(host, tmp_path):
    picture = tmp_path / "page.png"
    run = host("", args=["--settings-png", str(picture)])
    assert run.returncode == 0, run.stderr
    assert picture.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert run.stdout == ""


@pytest.mark.parametrize("rate_line, args", [("rate 20", []), ("rate 1000", ["--rate", "20"])])
def test_the_tick_rate_comes_from_the_script_and_the_flag_wins(host, rate_line, args):
    run = host(f"""
        {rate_line}
        at 0.6 tap F9
        at 0.7 input throttle=1
        at 1.4 tap F9
    """, args=[*args, "--stats"])
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    _, rows = read_log(file)
    # At 20 ticks a second: the starting tick's row, then fourteen ticks from 0.7 to 1.35 s, but for
    # ticks the host dropped (a busy machine).
    assert 15 - int(stats_of(run)["dropped"]) <= len(rows) <= 15


def test_input_values_reach_the_rows(host):
    run = host("""
        at 0.6 tap F9
        at 0.7 input throttle=nan steer=inf pitch=-inf yaw=-0 roll=0.5 dodgeForward=-1 dodgeStrafe=1e-3 flags=0x7
        at 0.8 input jump=0
        at 1.4 tap F9
    """, args=["--rate", "20", "--stats"])
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    _, rows = read_log(file)
    fields = [";".join(row[1:]) for row in rows]
    # One row a tick from 0.7 s on; "jump=0" leaves the other flags of the word set.
    expected = [
        "0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000",
        *["1;1;-1.000000;0.001000;1;-inf;0.500000;inf;nan;-0.000000"] * 2,
        *["0;1;-1.000000;0.001000;1;-inf;0.500000;inf;nan;-0.000000"] * 12,
    ]
    # But for the rows of ticks the host dropped (a busy machine), which it counts.
    assert set(fields) <= set(expected)
    assert sorted(fields, key=expected.index) == fields, "in order"
    assert len(expected) - int(stats_of(run)["dropped"]) <= len(fields) <= len(expected)


BAD_SCRIPTS = [
    # (script, line, words of the message)
    ("# a comment\n\nat 1 jump", 3, "unknown command"),
    # Control bytes are shown escaped: a NUL no longer ends the message, an ESC drives no terminal.
    ("at 1 tap F\x009", 1, 'unknown key "F\\x009"'),
    ("at 1 \x1b[31mred", 1, 'unknown command "\\x1B[31mred"'),
    ("wait 1", 1, "unknown directive"),
    ("at 1.x tap F9", 1, "bad number"),
    ("at -1 tap F9", 1, "bad number"),
    ("at 1 input throttle=fast", 1, "bad number"),
    ("at 1 input flags=0x1FFFFFFFF", 1, "bad number"),
    ("rate 0", 1, "bad number"),
    ("at 2 tap F9\nat 1 tap F9", 2, "time goes back"),
    ("at 1 input nitro=1", 1, "unknown input name"),
    ("at 1 input throttle=1 jump=2", 1, "must be 0 or 1"),
    ("at 1 input boost=yes", 1, "must be 0 or 1"),
    ("at 1 press F13", 1, "unknown key"),
    # An unknown key names the nearest known ones (`zandrel-host --keys` lists them all).
    ("at 1 tap Space", 1, 'unknown key "Space" (did you mean SpaceBar?)'),
    ("at 1 press f9", 1, 'unknown key "f9" (did you mean F9?)'),
    ("at 1 release Page", 1, 'unknown key "Page" (did you mean PageUp or PageDown?)'),
    ("at 1 tap Escpae", 1, 'unknown key "Escpae" (did you mean Escape?)'),
    ("at 1 tap", 1, "needs a key"),
    ("at 1 replay maybe", 1, "on or off"),
    ("at 1 tap F9\nrate 60", 2, "before the first at"),
    ("at 1 unload\nat 2 unload", 2, "not loaded"),
    ("at 1 load", 1, "already loaded"),
    ("at 1 unload\nat 2 type F8", 2, "needs the module loaded"),
    ("at 1 end\nat 2 tap F9", 2, "already ends"),
    ("at 1 release F9 F10", 1, "unexpected"),
]


@pytest.mark.parametrize("script, line, message", BAD_SCRIPTS)
def test_a_bad_script_is_rejected_with_its_line_before_anything_runs(host, tmp_path, script, line, message):
    script_path = tmp_path / "bad.session"
    script_path.write_text(script)
    run = host(script_path=script_path)
    assert run.returncode == 2
    first = run.stderr.splitlines()[0]
    assert first.startswith(f"{script_path}:{line}: ") and message in first, run.stderr
    assert run.stdout == ""
    assert not run.data.exists(), "nothing ran: not even the data folder was made"


# Windows allows no control character in a file's name.
NO_SUCH_NAME = "Invalid argument" if WINDOWS_HOST else "No such file or directory"
USAGE = ("usage: zandrel-host [--data-folder DIR] [--rate HZ] [--call-timeout SECONDS] [--settings-png FILE] [--stats] "
         "MODULE SCRIPT")
SCRIPT = str(EXAMPLES / "demo.session")

# (arguments, the first line of standard error, whether the usage follows). What the user typed shows
# escaped: a control character is never written to the terminal as it is.
COMMAND_LINE_ERRORS = [
    ([], "zandrel-host: missing MODULE and SCRIPT", True),
    ([MODULE], "zandrel-host: missing SCRIPT", True),
    (["--bogus", MODULE, "-"], "zandrel-host: unknown option --bogus", True),
    (["--bo\x01gus\x1b[2J", MODULE, "-"], "zandrel-host: unknown option --bo\\x01gus\\x1B[2J", True),
    (["--rate", "0", MODULE, "-"], 'zandrel-host: --rate takes ticks per second from 1 to 10000, not "0"', True),
    (["--rate", "fast", MODULE, "-"], 'zandrel-host: --rate takes ticks per second from 1 to 10000, not "fast"',
     True),
    (["--rate", "1\x1b[2J", MODULE, "-"],
     'zandrel-host: --rate takes ticks per second from 1 to 10000, not "1\\x1B[2J"', True),
    ([MODULE, "-", "extra"], "zandrel-host: unexpected argument extra", True),
    # (On Windows the command line reaches the host in its code page, which spells neither.)
    pytest.param(["--bo\u009b2J\u202egus", MODULE, "-"], "zandrel-host: unknown option --bo\\u009B2J\\u202Egus", True,
                 marks=pytest.mark.skipif(WINDOWS_HOST, reason="a code page spells neither")),
    (["--call-timeout", "1e-9", MODULE, "-"],
     'zandrel-host: --call-timeout takes 0 (wait for ever) or seconds from 0.001 to 86400, not "1e-9"', True),
    (["--data-folder"], "zandrel-host: --data-folder needs a value", True),
    (["--stats=yes", MODULE, "-"], "zandrel-host: --stats takes no value", True),
    # Not the usage: what was given cannot be a session script.
    ([MODULE, "no\x1b[1mscript.session"],
     f"zandrel-host: cannot read the script no\\x1B[1mscript.session: {NO_SUCH_NAME}", False),
    ([SCRIPT, MODULE],
     f"zandrel-host: MODULE and SCRIPT look swapped: {MODULE} is a module; give it first (zandrel-host MODULE SCRIPT)",
     False),
    ([MODULE, MODULE], f"zandrel-host: cannot read the script {MODULE}: it is a module, not a session script", False),
]


@pytest.mark.parametrize("args, message, usage", COMMAND_LINE_ERRORS)
def test_a_command_line_error_says_what_is_wrong_and_exits_2(tmp_path, args, message, usage):
    result = subprocess.run([*HOST, "--data-folder", str(tmp_path / "data"), *args] if args else HOST, input="",
                            capture_output=True, text=True, timeout=60, check=False, cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    lines = result.stderr.splitlines()
    assert lines[0] == message, result.stderr
    assert (USAGE in result.stderr) == usage, result.stderr
    if not usage:
        assert lines == [message]
    assert result.stdout == ""
    assert not (tmp_path / "data").exists(), "nothing ran"


def test_keys_lists_every_key_name_a_script_may_use(host):
    result = subprocess.run([*HOST, "--keys"], capture_output=True, text=True, timeout=60, check=False)
    assert result.returncode == 0, result.stderr
    names = result.stdout.splitlines()
    assert names[:3] == ["F1", "F2", "F3"] and "SpaceBar" in names and "Zero" in names
    assert len(names) == len(set(names)) == 12 + 26 + 10 + 24
    # Every one of them is a key a script may press.
    run = host("".join(f"at 0.1 tap {name}\n" for name in names) + "at 0.2 end\n")
    assert run.returncode == 0, run.stderr


DURATION = r"[0-9]+(?:\.[0-9]+)? (?:ns|us|ms|s)"
STATS_LINES = [
    re.compile(rf"^zandrel-host: plugin time per tick: (?P<ticks>[0-9]+) ticks, median (?P<median>{DURATION}), "
               rf"99\.9th percentile (?P<high>{DURATION}), max (?P<max>{DURATION}) at (?P<at>[0-9.]+) s$"),
    re.compile(rf"^zandrel-host: stopping ticks: (?P<stops>[0-9]+), max (?P<stop_max>{DURATION})$"),
    re.compile(rf"^zandrel-host: dropped ticks: (?P<dropped>[0-9]+), latest tick done (?P<late>{DURATION}) "
               rf"after it was due$"),
    re.compile(r"^zandrel-host: peak memory: (?P<memory>[0-9]+) MiB$"),
]


def seconds(duration):
    number, unit = duration.split(" ")
    return float(number) * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]


def stats_of(run):
    """The --stats lines, last on standard error, as one dict of their fields."""
    lines = run.stderr.splitlines()[-len(STATS_LINES):]
    fields = {}
    for pattern, line in zip(STATS_LINES, lines):
        match = pattern.match(line)
        assert match, f"{line!r} is not of the form {pattern.pattern}"
        fields.update(match.groupdict())
    return fields


@pytest.mark.parametrize("script, ticks, stops", [
    # The demo: 600 ticks, of which one stops the recording and saves it.
    (EXAMPLES / "demo.session", 599, 1),
    # Two recordings; the second is saved by the unload, which is no tick.
    ("at 0.6 tap F9\nat 1.2 tap F9\nat 1.8 tap F9\nat 2.0 end\n", 239, 1),
    ("at 0.5 end\n", 60, 0),
], ids=["demo", "two recordings", "idle"])
def test_stats_report_the_plugins_time_per_tick_and_the_peak_memory(host, script, ticks, stops):
    if isinstance(script, Path):
        run = host(script_path=script, args=["--stats"])
    else:
        run = host(script, args=["--stats"])
    assert run.returncode == 0, run.stderr
    stats = stats_of(run)
    # Every tick of the session was either fired or dropped (the machine held the host up past it).
    assert int(stats["ticks"]) + int(stats["dropped"]) == ticks
    assert int(stats["stops"]) == stops
    assert seconds(stats["median"]) <= seconds(stats["high"]) <= seconds(stats["max"])
    assert 0 <= float(stats["at"]) < ticks / 120 + 0.01
    if stops == 0:
        assert stats["stop_max"] == "0 ns"
    assert int(stats["memory"]) > 0


def test_without_stats_there_are_no_stats_lines(host):
    run = host("at 0.2 end\n")
    assert run.returncode == 0, run.stderr
    assert "plugin time per tick" not in run.stderr and "peak memory" not in run.stderr


# (case, the host's line on standard error, or on Windows words of it: the system's words differ). The
# module and the data folder are named once.
LOAD_FAILURES = [
    ("missing module",
     "zandrel-host: cannot load the module: {module}: cannot open shared object file: No such file or directory",
     "zandrel-host: cannot load the module: {module}: "),
    ("no exports", "zandrel-host: cannot load the module: {module}: not a plugin module: it exports no `exports` record",
     None),
    ("inputLogs is a file",
     "zandrel-host: cannot load the module: {module}: onLoad failed: filesystem error: cannot create directory: "
     "File exists [{data}/inputLogs]", "zandrel-host: cannot load the module: {module}: onLoad failed: "),
    ("data folder in a file", "zandrel-host: cannot create the data folder {data}: Not a directory",
     "zandrel-host: cannot create the data folder "),
]


@pytest.mark.parametrize("case, line, windows_words", LOAD_FAILURES, ids=[row[0] for row in LOAD_FAILURES])
def test_a_module_that_cannot_load_exits_1_with_the_reason(host, tmp_path, case, line, windows_words):
    data = tmp_path / "data"
    module = MODULE
    if case == "missing module":
        module = tmp_path / "missing.so"
    elif case == "no exports":
        module = SDK
    elif case == "inputLogs is a file":
        data.mkdir()
        (data / "inputLogs").write_text("not a folder")
    else:
        # Its name holds a control character, which shows escaped.
        (tmp_path / "a\x1bfile").write_text("not a folder")
        data = tmp_path / "a\x1bfile" / "data"
    run = host("at 0.6 tap F9", module=module, data=data)
    assert run.returncode == 1, run.stderr
    shown_data = shown(data).replace("\x1b", "\\x1B")
    expected = ((windows_words or line) if WINDOWS_HOST else line).format(module=shown(module), data=shown_data)
    [reported] = [each for each in run.stderr.splitlines() if each.startswith("zandrel-host: cannot ")]
    assert reported.startswith(expected) if WINDOWS_HOST else reported == expected, run.stderr
    if "{module}" in line:
        assert reported.count(shown(module)) == 1, run.stderr
    assert run.stdout == ""


@pytest.mark.skipif(WINDOWS_HOST, reason="the Windows host keeps its data under %APPDATA%")
@pytest.mark.parametrize("variables, folder", [
    ({"XDG_DATA_HOME": "{tmp}/xdg"}, "{tmp}/xdg/zandrel/zandrel/data"),
    ({"XDG_DATA_HOME": ""}, "{tmp}/home/.local/share/zandrel/zandrel/data"),
])
def test_the_default_data_folder(tmp_path, variables, folder):
    env = {**os.environ, "HOME": f"{tmp_path}/home", **{k: v.format(tmp=tmp_path) for k, v in variables.items()}}
    script = tmp_path / "empty.session"
    script.write_text("# no commands: loads and unloads at once\n")
    result = subprocess.run([*HOST, MODULE, str(script)], capture_output=True, text=True, timeout=60, env=env,
                            check=False)
    assert result.returncode == 0, result.stderr
    assert (Path(folder.format(tmp=tmp_path)) / "inputLogs").is_dir()


@pytest.mark.skipif(WINDOWS_HOST, reason="a pseudo-terminal is a POSIX device")
def test_a_terminal_gets_a_progress_line_that_is_cleared(tmp_path):
    script = tmp_path / "short.session"
    script.write_text("at 0.4 end\n")
    leader, follower = pty.openpty()
    try:
        result = subprocess.run([*HOST, "--data-folder", str(tmp_path / "data"), MODULE, str(script)],
                                stdout=subprocess.PIPE, stderr=follower, timeout=60, check=False)
        os.close(follower)
        follower = None
        screen = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)
    assert result.returncode == 0
    text = screen.decode()
    last_progress = text.rindex("\rzandrel-host: [")
    # Cleared before the host's next line: spaces over it, then back to the start of the line.
    assert re.search(r"\r {20,}\r", text[last_progress + 1:])


@pytest.mark.skipif(WINDOWS_HOST, reason="a file-size limit is a POSIX resource limit")
def test_the_file_size_limit_fails_the_save_with_a_console_line_and_leaves_nothing(host):
    def limit_files_to_16_kib():
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (16 * 1024, hard))

    # About 400 rows of some 78 bytes: twice the limit.
    run = host("""
        rate 1000
        at 0.6  tap F9
        at 0.61 input throttle=1
        at 1.0  tap F9
    """, preexec_fn=limit_files_to_16_kib)
    assert run.returncode == 0, run.stderr
    path = run.console[2].removeprefix("Path: ") if len(run.console) > 2 else ""
    assert re.fullmatch(re.escape(shown(run.data / "inputLogs")) + r"/[0-9]{17}\.csv", path), run.console
    assert run.console == [START, STOP, f"Path: {path}", f"Could not save the input log to {path}: File too large"]
    assert list((run.data / "inputLogs").iterdir()) == [], "neither the log nor its temporary file is left"


@pytest.mark.skipif(WINDOWS_HOST, reason="a folder or a closed descriptor as standard input is a POSIX case")
@pytest.mark.parametrize("stdin, reason", [("a folder", "Is a directory"), ("closed", "Bad file descriptor")])
def test_standard_input_that_cannot_be_read_exits_2_with_the_read_error(tmp_path, stdin, reason):
    data = tmp_path / "data"
    command = [*HOST, "--data-folder", str(data), MODULE, "-"]
    if stdin == "a folder":
        folder = os.open(tmp_path, os.O_RDONLY)
        try:
            result = subprocess.run(command, stdin=folder, capture_output=True, text=True, timeout=60, check=False)
        finally:
            os.close(folder)
    else:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, preexec_fn=lambda: os.close(0),
                                capture_output=True, text=True, timeout=60, check=False)
    assert result.returncode == 2, result.stderr
    assert result.stderr == f"zandrel-host: cannot read the script -: {reason}\n"
    assert result.stdout == ""
    assert not data.exists(), "nothing ran"


@pytest.mark.skipif(WINDOWS_HOST, reason="Windows names hold no newline")
def test_a_newline_in_the_data_folder_shows_escaped_on_standard_output(host, tmp_path):
    run = host("at 0.6 tap F9\nat 1.2 tap F9\n", data=tmp_path / "da\nta")
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    # The plugin's line is one line still, and the file has its true name.
    assert run.console == [START, STOP, "Path: " + str(file).replace("\n", "\\n")]
    assert "\n" in file.parent.parent.name


def test_unfinished_files_of_an_earlier_run_are_listed_and_left_alone(host, tmp_path):
    logs = tmp_path / "data" / "inputLogs"
    logs.mkdir(parents=True)
    (logs / "123.csv.part").write_bytes(b"half a log")
    run = host("at 0.6 tap F9\nat 1.2 tap F9\n")
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    notes = run.stderr.splitlines()
    assert f"zandrel-host: 1 new file in {shown(logs)}:" in notes
    assert f"zandrel-host: 1 unfinished file in {shown(logs)}, left by a save that never ended:" in notes
    assert f"zandrel-host:   {shown(logs / '123.csv.part')} (10 bytes)" in notes
    assert (logs / "123.csv.part").read_bytes() == b"half a log"
    assert sorted(path.name for path in logs.iterdir()) == ["123.csv.part", file.name]


def check_played_back(original, played, rate, stats):
    """Judges the rows the plugin wrote while a recording played (F9 and `play` on one tick) by what the
    host says of its ticks, not by the wall clock: each written row is a row of the recording, in order,
    and none is missing but those on ticks the host dropped (a busy machine; --stats counts them). A
    row's time is the plugin's clock at the tick the row was played on, less its clock at the first:
    both were read within the host's latest lateness of their ticks (--stats), and a row is played on
    the tick nearest its time, so each time is within half a tick and that lateness of the recording's:
    within a tick, on a machine that keeps up. Returns the indices in `original` of the rows written."""
    tick = 10_000_000 / rate
    late = seconds(stats["late"]) * 10_000_000
    matched, next_row = [], 0
    for again in played:
        while next_row < len(original) and not (
                original[next_row][1:] == again[1:]
                and abs(int(again[0]) - int(original[next_row][0])) <= tick / 2 + late):
            next_row += 1
        assert next_row < len(original), f"{again} is no row of the recording, in time (late {stats['late']})"
        matched.append(next_row)
        next_row += 1
    missing = matched[-1] + 1 - len(matched)
    assert missing <= int(stats["dropped"]), f"{missing} rows missing, {stats['dropped']} ticks dropped"
    return matched


@pytest.mark.parametrize("source", ["the example's recording", "a recording made now"])
def test_a_recording_played_back_from_rest_is_recorded_again_row_for_row(host, tmp_path, source):
    if source == "the example's recording":
        recording = EXAMPLES / "playback.csv"
        run = host(script_path=EXAMPLES / "playback.session", args=["--stats"])
    else:
        made = host(script_path=EXAMPLES / "record-playback.session", data=tmp_path / "made")
        assert made.returncode == 0, made.stderr
        [recording] = made.log_files
        script = (EXAMPLES / "playback.session").read_text().replace("play playback.csv", f"play {recording.name}")
        (tmp_path / recording.name).write_bytes(recording.read_bytes())
        run = host(script, args=["--stats"])
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    _, original = read_log(recording)
    _, played = read_log(file)
    assert len(original) > 5
    stats = stats_of(run)
    check_played_back(original, played, 10, stats)
    assert len(original) - len(played) <= int(stats["dropped"]), "played to the last row"


def test_a_recording_of_a_million_rows_plays_from_its_first_tick_and_keeps_time(host, tmp_path):
    """An hour at 240 Hz, of which two seconds are played and recorded: the rows are read and placed on
    ticks before the clock starts, so the first tick is not held up and no tick is fired late in a burst."""
    rate, count = 240, 1_000_000
    step = 10_000_000 / rate
    # Row 0 at rest (the recording's reference snapshot); row i has throttle i / 10^6, so that each row
    # written again names the row it was played from.
    lines = [HEADER, "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000"]
    lines += [f"{round(i * step)};0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;{i / count:.6f};0.000000"
              for i in range(1, count)]
    (tmp_path / "hour.csv").write_text("\r\n".join(lines) + "\r\n", newline="")
    script = ("rate 240\n"
              "at 0.5 play hour.csv\n"
              "at 0.5 tap F9\n"
              "at 2.5 tap F9\n"
              "at 2.6 input throttle=0      # ends the playback, and with it the session\n")
    run = host(script, args=["--stats"])
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    _, played = read_log(file)
    _, original = read_log(tmp_path / "hour.csv")
    stats = stats_of(run)
    matched = check_played_back(original, played, rate, stats)
    assert matched[0] == 0, "the first tick's row: the reference snapshot"
    # Two seconds at 240 Hz, the stopping tick not sampled: a row for each tick not dropped.
    assert matched[-1] <= 2 * rate - 1
    assert len(played) + int(stats["dropped"]) >= 2 * rate


@pytest.mark.skipif(WINDOWS_HOST, reason="no pipes or devices by these names under Wine")
@pytest.mark.parametrize("name, make, message", [
    ("fifo.csv", lambda path: os.mkfifo(path), "is not a regular file: only a recording's file can be played"),
    ("/dev/zero", None, "is not a regular file: only a recording's file can be played"),
    # A terabyte with a log's header, all but the header a hole in the file.
    ("huge.csv", lambda path: (path.write_text(HEADER + "\r\n"), os.truncate(path, 1 << 40)),
     "is too large to play: "),
])
def test_only_a_regular_file_the_host_can_hold_is_played(host, tmp_path, name, make, message):
    if make is not None:
        make(tmp_path / name)
    script_path = tmp_path / "bad.session"
    script_path.write_text(f"at 0.5 tap F9\nat 1 play {name}\n")
    run = host(script_path=script_path)
    assert run.returncode == 2
    [line] = run.stderr.splitlines()
    assert line.startswith(f"{script_path}:2: {name}: {message}")
    assert not run.data.exists(), "nothing ran"


def test_a_recording_whose_clock_went_back_plays_by_its_placed_times(host, tmp_path):
    # The fourth row's clock was set back: it is placed one median step (a
    # tick here) after the third, and the fifth keeps its distance from it.
    times = [1_000_000, 2_000_000, 3_000_000, 1_500_000, 2_500_000]
    rows = [f"{time};0;0;0;0;0;0;0;0;0.{i + 1};0" for i, time in enumerate(times)]
    (tmp_path / "back.csv").write_bytes(("\r\n".join([HEADER, *rows]) + "\r\n").encode())
    run = host("rate 10\nat 0.5 play back.csv\nat 0.5 tap F9\nat 1.5 tap F9\n")
    assert run.returncode == 0, run.stderr
    [file] = run.log_files
    _, played = read_log(file)
    # The recording's first row, at rest, then the five rows in file order,
    # each on a tick of its own (the exact ticks: test_script's Playback).
    assert [row[9] for row in played] == ["0.000000", "0.100000", "0.200000", "0.300000", "0.400000", "0.500000"]


@pytest.mark.parametrize("content, name, message", [
    (None, "missing.csv", "missing.csv: cannot read: No such file or directory"),
    (HEADER + "\r\n0;0;0;0;0;0;0;0;0;1;0\r\n5;0;0;0;0;0;0;0;0;1.;0\r\n", "bad.csv",
     "bad.csv:3: field 10 (throttle): expected a decimal number, nan or inf, got '1.'"),
    ("x", "bad.csv", f"bad.csv:1: not a Kinetrace log: header is 'x', expected '{HEADER}'"),
])
def test_a_recording_the_viewer_would_reject_is_a_script_error(host, tmp_path, content, name, message):
    if content is not None:
        (tmp_path / name).write_bytes(content.encode())
    script_path = tmp_path / "bad.session"
    script_path.write_text(f"at 0.5 tap F9\nat 1 play {name}\n")
    run = host(script_path=script_path)
    assert run.returncode == 2
    assert run.stderr.splitlines() == [f"{script_path}:2: {message}"]
    assert not run.data.exists(), "nothing ran"


@pytest.mark.skipif(WINDOWS_HOST, reason="POSIX signals and a pseudo-terminal")
@pytest.mark.parametrize("sent, how", [(signal.SIGINT, "host"), (signal.SIGTERM, "host"), (signal.SIGINT, "group"),
                                       (signal.SIGTERM, "group"), (signal.SIGINT, "terminal")])
def test_an_interrupt_unloads_the_module_first_however_it_is_sent(tmp_path, sent, how):
    # The session plays in a process of its own: a signal sent to zandrel-host alone is passed on;
    # one sent to its whole process group (as `timeout` and a shell's `kill %1` do), or Ctrl-C on
    # its terminal, reaches both processes and still counts once. So a running recording is saved,
    # and the status is 130.
    script = tmp_path / "long.session"
    script.write_text("at 0.5 tap F9\nat 60 end\n")
    data = tmp_path / "data"
    leader, follower = pty.openpty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(follower, termios.TIOCSCTTY, 0)

    try:
        with subprocess.Popen([*HOST, "--data-folder", str(data), MODULE, str(script)], stdin=follower,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, pass_fds=(follower,),
                              preexec_fn=own_terminal) as process:
            assert process.stdout.readline() == START + "\n"
            if how == "terminal":
                os.write(leader, b"\x03")
            elif how == "group":
                os.killpg(process.pid, sent)
            else:
                process.send_signal(sent)
            out, err = process.communicate(timeout=60)
    finally:
        os.close(leader)
        os.close(follower)
    assert process.returncode == 130, err
    assert out.splitlines()[:1] == [STOP], err
    assert sum("zandrel-host: interrupted at" in line for line in err.splitlines()) == 1, err
    assert len(list((data / "inputLogs").glob("*.csv"))) == 1, err
