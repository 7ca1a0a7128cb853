"""Reading logs: what is accepted, what is rejected and with which message, and
that the fast reader and the line-by-line reader always agree."""

import math
import random

import numpy as np
import pytest
from conftest import EXAMPLE_ROW, HEADER, STAMPED, log_bytes, row, summary_fields
from reader_node import read_in_node

from kinetrace_view import cli, log

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


@pytest.mark.parametrize("eol", ["\r\n", "\n"])
def test_parses_example_row(write_log, eol):
    rec = log.parse_log(write_log([EXAMPLE_ROW], eol=eol).read_bytes())
    assert rec.times.tolist() == [12_500_000]
    assert rec.timeline.seconds().tolist() == [1.25]
    assert rec.flags["jump"].tolist() == [True]
    assert rec.flags["boost"].tolist() == [False]
    assert rec.values["steer"].tolist() == [-0.318421]
    assert rec.values["throttle"].tolist() == [1.0]


def test_header_only_is_an_empty_recording(write_log):
    path = write_log([])
    assert path.stat().st_size == 82
    rec = log.parse_log(path.read_bytes())
    assert len(rec) == 0
    assert rec.times.dtype == np.int64 and rec.flags["jump"].dtype == bool


def test_non_finite_values_and_equal_times(write_log):
    path = write_log([row(0, steer="nan", throttle="-inf"), row(0, steer="-nan", throttle="inf", yaw=-0.0)])
    rec = log.parse_log(path.read_bytes())
    assert rec.times.tolist() == [0, 0]
    assert all(math.isnan(v) for v in rec.values["steer"])
    assert rec.values["throttle"].tolist() == [-math.inf, math.inf]


@pytest.mark.parametrize("content", [
    log_bytes([row(1), EXAMPLE_ROW])[:-2],                       # no line end after the last row
    log_bytes([row(1), EXAMPLE_ROW])[:-1],                       # a last CR without its LF
    log_bytes([row(1)], eol="\n") + EXAMPLE_ROW.encode() + b"\r\n",   # LF, then CR LF
], ids=["no-final-eol", "final-cr", "mixed-eol"])
def test_line_end_variants_are_read(content):
    rec = log.parse_log(content)
    assert rec.times.tolist() == [1, 12_500_000]


@pytest.mark.parametrize("times", [
    [0, INT64_MAX],
    [INT64_MAX - 1, INT64_MAX, INT64_MAX],
    [10**18 - 1, 10**18],
])
def test_times_at_the_limits_of_64_bits_are_exact(write_log, times):
    rec = log.parse_log(write_log([row(t) for t in times]).read_bytes())
    assert rec.times.tolist() == times
    assert rec.timeline.duration() == times[-1] - times[0]


def test_leading_zeros_do_not_count_against_the_time(write_log):
    rec = log.parse_log(write_log([row("-" + "0" * 280), row("0" * 280 + "42")]).read_bytes())
    assert rec.times.tolist() == [0, 42]


def test_a_long_integer_part_is_still_a_float(write_log):
    big = "1" + "0" * 39 + ".5"     # beyond what the fast reader takes, well inside a double
    rec = log.parse_log(write_log([row(0, steer=big)]).read_bytes())
    assert rec.values["steer"].tolist() == [1e39]


OK = row(0)

REJECTIONS = [
    # content (a list: header then these rows), line, message start
    (b"", 1, "empty file"),
    (b"time;jump\r\n", 1, "not a Kinetrace log"),
    (HEADER.replace("Strage", "Strafe").encode() + b"\r\n", 1, "not a Kinetrace log"),
    (b"\xef\xbb\xbf" + HEADER.encode() + b"\r\n", 1, "non-ASCII byte 0xef at column 1"),
    ([OK, OK.rsplit(";", 1)[0]], 3, "expected 11 fields separated by ';', got 10"),
    ([OK + ";"], 2, "expected 11 fields separated by ';', got 12"),
    ([OK, ""], 3, "expected 11 fields separated by ';', got 1"),
    ([OK, OK + "\r"], 3, "field 11 (yaw): expected a decimal number, nan or inf, got '0.000000\\r'"),
    ([OK, "0;1;\xe9".encode("latin-1").decode("latin-1")], 3, "non-ASCII byte 0xe9 at column 5"),
    ([row("1.5")], 2, "field 1 (time): expected a decimal integer, got '1.5'"),
    ([row(2**63)], 2, "field 1 (time): 9223372036854775808 does not fit in 64 bits"),
    ([row(-(2**63) - 1)], 2, "field 1 (time): -9223372036854775809 does not fit in 64 bits"),
    ([row("9" * 280)], 2, "field 1 (time): " + "9" * 60 + "... (280 characters) does not fit in 64 bits"),
    ([row("9" * 5000)], 2, log.LONG_LINE),
    ([row(0, jump=2)], 2, "field 2 (jump): expected 0 or 1, got '2'"),
    ([row(0, hand="1.0")], 2, "field 6 (handBrake): expected 0 or 1, got '1.0'"),
    ([row(0, steer="abc")], 2, "field 9 (steer): expected a decimal number, nan or inf, got 'abc'"),
    ([row(0, yaw="1e5")], 2, "field 11 (yaw): expected a decimal number, nan or inf, got '1e5'"),
    ([row(0, roll=" 0.5")], 2, "field 8 (roll): expected a decimal number, nan or inf, got ' 0.5'"),
    (["0;0;0;0;0;0;" + "9" * 340 + ";0;0;0;0"], 2,
     "field 7 (pitch): " + "9" * 60 + "... (340 characters) does not fit in a 64-bit float"),
    ([row(0, pitch="9" * 400)], 2, log.LONG_LINE),
    ([OK, OK, "0" * 363], 4, log.LONG_LINE),
    ([OK, "\xe9" * 400], 3, log.LONG_LINE),            # its length is judged before its bytes
    ([OK, row(0, steer="1.")], 3, "field 9 (steer): expected a decimal number, nan or inf, got '1.'"),
]


@pytest.mark.parametrize("times", [
    [-5000],
    [5, 5, -1],
    [300, 100],
    [INT64_MAX, INT64_MAX - 1, INT64_MIN],
    [0, 41_667, -10**12, -10**12 + 41_667],
])
def test_times_that_go_back_or_below_zero_are_read(write_log, monkeypatch, times):
    data = write_log([row(t) for t in times]).read_bytes()
    assert log.parse_log(data).times.tolist() == times
    monkeypatch.setattr(log, "CHUNK_BYTES", 100)       # and across the chunked reader's seams
    assert log.parse_log(data).times.tolist() == times


def test_the_longest_row_there_can_be_is_read_and_one_byte_more_is_not():
    big = "-340282346638528859811704183484516925440.000000"
    longest = ";".join([str(INT64_MIN), "1", "1", big, big, "1", big, big, big, big, big])
    assert len(longest) == log.LONGEST_ROW
    rec = log.parse_log(log_bytes([longest, longest], eol="\r\n"))
    assert rec.times.tolist() == [INT64_MIN] * 2
    with pytest.raises(log.LogError) as err:
        log.parse_log(log_bytes([longest, longest + "0"]))
    assert (err.value.line, err.value.message, len(err.value.recording)) == (3, log.LONG_LINE, 1)


class Endless:
    """A stream of a header, two rows, then one line that never ends."""

    def __init__(self):
        self.start = log_bytes([row(0), row(41_667)])
        self.served = 0

    def read(self, size=-1):
        size = log.CHUNK_BYTES if size is None or size < 0 else size
        piece = self.start[:size] + b"7" * max(0, size - len(self.start))
        self.start = self.start[size:]
        self.served += len(piece)
        return piece

    def readline(self, size):
        line = self.start[:size].split(b"\n")[0] + b"\n"
        self.start = self.start[len(line):]
        return line


def test_an_endless_line_is_refused_after_reading_no_more_than_a_chunk_of_it():
    stream = Endless()
    with pytest.raises(log.LogError) as err:
        log.read_log(stream)
    assert (err.value.line, err.value.message) == (4, log.LONG_LINE)
    assert err.value.recording.times.tolist() == [0, 41_667]
    assert stream.served <= 2 * log.CHUNK_BYTES


def test_the_rows_before_the_first_bad_line_are_kept(monkeypatch):
    data = log_bytes([row(t * 41_667, jump=t % 2) for t in range(181)]) + b"7538;0;1;0.0"
    for chunk_bytes in (log.CHUNK_BYTES, 1000):
        monkeypatch.setattr(log, "CHUNK_BYTES", chunk_bytes)
        with pytest.raises(log.LogError) as err:
            log.parse_log(data)
        assert (err.value.line, err.value.message) == (183, "expected 11 fields separated by ';', got 4")
        rec = err.value.recording
        assert rec.times.tolist() == [t * 41_667 for t in range(181)]
        assert rec.flags["jump"].tolist() == [bool(t % 2) for t in range(181)]


def _content(content):
    if isinstance(content, list):
        return "".join(f"{text}\r\n" for text in [HEADER, *content]).encode("latin-1")
    return content


@pytest.mark.parametrize("content, line, message", REJECTIONS)
def test_rejects_malformed_log(tmp_path, capsys, content, line, message):
    path = tmp_path / STAMPED
    path.write_bytes(_content(content))
    assert cli.main([str(path), "--summary"]) == 2
    captured = capsys.readouterr()
    assert captured.err.startswith(f"{path}:{line}: {message}")
    assert captured.err.count("\n") == 1
    # Past the header, the rows before the bad line are still summarised.
    assert summary_fields(captured.out).get("rows") == (None if line == 1 else [str(line - 2)])


@pytest.mark.parametrize("content, line, message", REJECTIONS[4:])
def test_a_fault_is_found_on_its_line_deep_in_a_long_log(monkeypatch, content, line, message):
    # Chunks of about a hundred rows: the bad row lands in the middle of the fifth.
    monkeypatch.setattr(log, "CHUNK_BYTES", 7000)
    good = [row(0, steer=0.25)] * 500
    data = log_bytes(good) + _content(content)[len(HEADER) + 2:]
    with pytest.raises(log.LogError) as err:
        log.parse_log(data)
    assert (err.value.line, err.value.message) == (line + 500, message)


VARIANTS = [
    log_bytes([row(1), EXAMPLE_ROW]),
    log_bytes([row(1), EXAMPLE_ROW])[:-2],
    log_bytes([row(1), EXAMPLE_ROW])[:-1],
    log_bytes([row(1)], eol="\n") + EXAMPLE_ROW.encode() + b"\r\n",
    log_bytes([row(t) for t in (0, 1, INT64_MAX)]),
    log_bytes([]),
    log_bytes([row(0, steer="1" + "0" * 39 + ".5")]),
]


def _canonical(rows):
    """Rows as (time, flag bits, float values as hex or 'nan'), for exact comparison (-0.0 included)."""
    return [(int(r[0]), int(r[1]), *("nan" if math.isnan(v) else float(v).hex() for v in r[2:])) for r in rows]


def _rows(rec):
    bits = sum(rec.flags[c].astype(int) << k for k, c in enumerate(log.FLAG_COLUMNS))
    return _canonical(zip(rec.times.tolist(), bits.tolist(), *(rec.values[c].tolist() for c in log.FLOAT_COLUMNS)))


def _reading(read, data):
    """What a reader makes of a log: ("rows", rows) or ("error", (line, message))."""
    try:
        return "rows", _rows(read(data))
    except log.LogError as err:
        return "error", (err.line, err.message)


def _line_by_line(data):
    """What the slow reader alone makes of a log's rows, or None when line 1 is not the header."""
    lines = log._split_lines(data)
    if not lines or lines[0] != HEADER.encode():
        return None
    rows, err = log._parse_rows_slowly(lines[1:], 2)
    if err is not None:
        return "error", (err.line, err.message)
    bits = sum(rows[c].astype(int) << k for k, c in enumerate(log.FLAG_COLUMNS))
    return "rows", _canonical(zip(rows["time"].tolist(), bits.tolist(),
                                  *(rows[c].tolist() for c in log.FLOAT_COLUMNS)))


MUTATIONS = ["", "-", "0", "7", ".", "1.", ";", "\r", "\n", "\r\n", "nan", "inf", "x", "00000000000000000000",
             "\x80", " "]


def damaged_logs(seed, count):
    """Logs as the plugin writes them (times that never go back), then now and
    then two rows swapped and a few bytes replaced."""
    rng = random.Random(seed)
    for _ in range(count):
        time, rows = rng.randrange(10**6), []
        for _ in range(rng.randint(0, 120)):
            time += rng.choice([0, 41_666, 41_667, 41_667, rng.randrange(10**9)])
            rows.append(row(time, rng.randint(0, 1), rng.randint(0, 1), rng.uniform(-1, 1),
                            rng.choice([0.0, "nan", "-inf"]), rng.randint(0, 1), rng.uniform(-1, 1),
                            rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(0, 1), rng.uniform(-1, 1)))
        if len(rows) > 1 and rng.random() < 0.1:
            i, j = rng.sample(range(len(rows)), 2)
            rows[i], rows[j] = rows[j], rows[i]
        data = bytearray(log_bytes(rows, eol=rng.choice(["\r\n", "\n"])))
        for _ in range(rng.choice([0, 1, 1, 2])):
            at = rng.randrange(len(HEADER) + 2, max(len(data), len(HEADER) + 2) + 1)
            cut = rng.choice([0, 0, 1, 2])
            data[at:at + cut] = rng.choice(MUTATIONS).encode("latin-1")
        yield bytes(data)


# Every reader must give the same answer on each of these, and on the damaged logs.
FIXED_CASES = [_content(content) for content, _, _ in REJECTIONS] + VARIANTS + [
    log_bytes([row(t * 41_667) for t in range(200)] + [row(100 * 41_667)]),   # back, far from the start
    log_bytes([row(0, steer="-0.000000", throttle="0.0078125", yaw="1" + "0" * 20 + ".5")]),
    log_bytes([row(10**15), row(2**53 + 1), row(2**53 + 1), row(2**53)]),
    log_bytes([row("0" * 16 + "5"), row(5), row("-0")]),
]


def test_the_fast_reader_agrees_with_the_line_by_line_reader_on_damaged_logs(monkeypatch):
    monkeypatch.setattr(log, "CHUNK_BYTES", 4096)
    for case, data in enumerate(FIXED_CASES + list(damaged_logs(12, 300))):
        expected = _line_by_line(data)
        if expected is not None:
            assert _reading(log.parse_log, data) == expected, f"case {case}: {data!r}"


def test_the_pages_reader_agrees_with_kinetrace_view(monkeypatch):
    monkeypatch.setattr(log, "CHUNK_BYTES", 4096)
    logs = FIXED_CASES + list(damaged_logs(13, 400))
    for case, (data, (kind, got)) in enumerate(zip(logs, read_in_node(logs))):
        got = _canonical(got) if kind == "rows" else got
        assert (kind, got) == _reading(log.parse_log, data), f"case {case}: {data!r}"


def test_the_fast_reader_reads_six_decimals_exactly(monkeypatch):
    monkeypatch.setattr(log, "CHUNK_BYTES", 1 << 16)
    rng = np.random.default_rng(3)
    values = rng.uniform(-1, 1, 20_000).astype(np.float32).astype(np.float64)
    texts = ["%f" % v for v in values]
    rec = log.parse_log(log_bytes([row(i, steer=t) for i, t in enumerate(texts)]))
    assert rec.values["steer"].tolist() == [float(t) for t in texts]


# Rows in the plugin's own spelling, with every sign and line end it can have:
# the quick reader of that spelling takes them, and any byte changed anywhere
# in them must leave them to the careful readers or be read as they read it.
PLUGIN_ROWS = [
    row(0, 1, 0, 0.5, -1.0, 1, -0.0, 0.25, -0.318421, 1.0, -0.000001),
    row(-41_667, 0, 1, -9.999999, 9.999999, 0, 0.001, -0.5, 0.0, 0.0, 0.0),
    row(10**18 - 1, 1, 1, 0.0, 0.0, 1, 1.0, 1.0, 1.0, 1.0, 1.0),
    row(-(10**17), 0, 0, -0.1, -0.2, 0, -0.3, -0.4, -0.5, -0.6, -0.7),
    row("007", 0, 0, 0.0, 0.0, 0, 0.0, 0.0, 0.0, 0.0, 0.0),
]
PLUGIN_CHUNK = "".join(line + eol for line, eol in zip(PLUGIN_ROWS, ["\r\n", "\n", "\r\n", "\r\n", "\n"])).encode()


def _columns_as_rows(columns):
    bits = sum(columns[c].astype(int) << k for k, c in enumerate(log.FLAG_COLUMNS))
    return _canonical(zip(columns["time"].tolist(), bits.tolist(), *(columns[c].tolist() for c in log.FLOAT_COLUMNS)))


def test_the_plugins_own_spelling_is_read_by_its_quick_reader_exactly():
    expected = _line_by_line(HEADER.encode() + b"\r\n" + PLUGIN_CHUNK)
    assert expected[0] == "rows"
    assert _columns_as_rows(log._plugin_columns(log._PADDING + PLUGIN_CHUNK)) == expected[1]


def test_a_changed_byte_anywhere_in_the_plugins_spelling_is_never_misread():
    taken = 0
    for at in range(len(PLUGIN_CHUNK)):
        for cut in (0, 1, 2):
            for put in MUTATIONS + ["..", "-0", "0;", ";0", "+", "11", "e"]:
                chunk = PLUGIN_CHUNK[:at] + put.encode("latin-1") + PLUGIN_CHUNK[at + cut:]
                if not chunk.endswith(b"\n"):
                    continue
                columns = log._plugin_columns(log._PADDING + chunk)
                if columns is not None:
                    taken += 1
                    where = f"{chunk!r}"
                    assert ("rows", _columns_as_rows(columns)) == _line_by_line(HEADER.encode() + b"\n" + chunk), where
    assert taken > 1000     # digits changed into other digits are still the plugin's spelling


@pytest.mark.parametrize("data", FIXED_CASES)
def test_a_long_log_read_in_two_processes_reads_the_same(tmp_path, monkeypatch, data):
    path = tmp_path / "drive.csv"
    path.write_bytes(data)
    expected = _reading(log.parse_log, data)
    monkeypatch.setattr(log, "FORK_BYTES", 0)
    assert _reading(lambda _: log.open_log(path), data) == expected


@pytest.mark.parametrize("bad_line", [None, 40, 1_500, 2_990])
def test_both_halves_of_a_log_read_in_two_processes_are_read_and_vetted(tmp_path, monkeypatch, bad_line):
    # Many chunks on each side of the cut, and a bad line in the first half, near
    # the cut, or near the end: the same rows and the same first fault as one reader.
    lines = [row(t * 41_667, steer=f"{(t % 200) / 100 - 1:f}") for t in range(3_000)]
    if bad_line is not None:
        lines[bad_line - 2] = lines[bad_line - 2].replace(";0;", ";2;", 1)
    data = log_bytes(lines)
    path = tmp_path / "drive.csv"
    path.write_bytes(data)
    monkeypatch.setattr(log, "CHUNK_BYTES", 4096)
    expected = _reading(log.parse_log, data)
    assert (expected[0] == "error") == (bad_line is not None)
    monkeypatch.setattr(log, "FORK_BYTES", 0)
    assert _reading(lambda _: log.open_log(path), data) == expected


@pytest.mark.parametrize("data, line, message", [
    (b"\x89PNG\r\x1a" + bytes(range(14, 256)) * 50_000, 1, "non-ASCII byte 0x89 at column 1"),
    (b"A" * 10_000_000, 1, "not a Kinetrace log: header is 'AAAA"),
    (HEADER.encode() + b"\r\n" + b"0;" * 5_000_000, 2, log.LONG_LINE),
], ids=["picture", "no-line-end", "endless-row"])
def test_big_files_that_are_not_logs_are_turned_away(tmp_path, data, line, message):
    path = tmp_path / "drive.csv"
    path.write_bytes(data)
    with pytest.raises(log.LogError) as err:
        log.open_log(path)
    assert err.value.line == line and err.value.message.startswith(message)
    assert read_in_node([data]) == [("error", (err.value.line, err.value.message))]
