"""Reading a Kinetrace input log: the format's columns and a strict parser, the
one home in Python of the format's reading rules (docs/format.md, rule 1).
What the rows mean once read (placement, gaps, the row in force, figures, the
end time from a name) is rules.py's.

A recording of an hour at 240 Hz is about 10^6 rows (84 MB). Reading it row by
row in Python takes seconds, so the parser works on chunks of 256 KiB, and
three readers take each chunk in turn, each exact for the lines it accepts:
the plugin's own spelling is checked and converted in one vectorised pass
(_plugin_columns); any other well-formed chunk has its lines' shapes vetted
with one compiled regular expression (_lines_pass) before numpy's C reader
turns it into numbers; and only a chunk that neither accepts goes to the slow
line by line parser, which finds the first bad line and says what is wrong
with it. They share the same field patterns, so they accept the same files
and give the same numbers.

Times are any signed 64-bit values in any order (a system clock set back
during a recording makes them go back). No line is ever held whole before
its length is known: a line longer than any row can be is an error as soon
as that much of it has been read.

The first bad line ends the reading; the rows before it are kept, on the
LogError (its recording), so that a damaged file still shows what it holds.

Sections: the format and its patterns; the line-by-line reader; the chunked
reader (read_log, parse_log); reading a file, in two processes when it is long
(open_log).
"""

import os
import pickle
import re
from io import BytesIO
from pathlib import Path

import numpy as np

HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw"
COLUMNS = HEADER.split(";")
FLAG_COLUMNS = ("jump", "boost", "handBrake")
FLOAT_COLUMNS = tuple(c for c in COLUMNS[1:] if c not in FLAG_COLUMNS)

TICKS_PER_SECOND = 10_000_000
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1

# The longest row there can be, without its line end: a time of 20 characters,
# three flags, seven floats of 47 characters (a 32-bit float's largest value as
# "%f" prints it, with its sign) and ten separators.
LONGEST_ROW = 362
LONG_LINE = f"line longer than any row can be (more than {LONGEST_ROW} bytes)"

_INT = r"-?[0-9]+"
_FLAG = r"[01]"
_FLOAT = r"-?(?:[0-9]+(?:\.[0-9]+)?|nan|inf)"
_FIELD_PATTERNS = {c: (_INT if c == "time" else _FLAG if c in FLAG_COLUMNS else _FLOAT) for c in COLUMNS}
_FIELD_RE = {c: re.compile(p) for c, p in _FIELD_PATTERNS.items()}
_FIELD_EXPECTED = {
    "time": "a decimal integer",
    **{c: "0 or 1" for c in FLAG_COLUMNS},
    **{c: "a decimal number, nan or inf" for c in FLOAT_COLUMNS},
}
_ROW_RE = re.compile(";".join(f"({_FIELD_PATTERNS[c]})" for c in COLUMNS))

# The fast path accepts a subset of the rows above whose values numpy's reader
# cannot get wrong: times of at most 18 digits always fit in 64 bits (numpy
# would wrap a larger one silently), and an integer part of at most 39 digits
# (a 32-bit float's largest value, as "%f" prints it) cannot overflow a double.
# Any other row, good or bad, goes to the slow parser, which decides exactly.
#
# It vets a line's shape, not the line: with every digit turned into 0, the
# rows of an hour come down to a few hundred distinct lines (the digits of the
# time, a sign here and there), and a set of those is quick to make and quick
# to check; vetting every line with the expression took twice as long. A
# flag's shape is a digit; that it is 0 or 1 is checked on the numbers.
_DIGITS_TO_ZERO = bytes.maketrans(b"123456789", b"000000000")
#
# Plain quantifiers only: with Python 3.11.2's possessive ones
# ("(?:\.0++)?+" and the like) the row's expression let a float "0." through,
# which the slow parser rightly refuses. The shapes are short, so backtracking
# costs nothing that shows.
_FAST_FIELDS = {
    c: (r"-?0{1,18}" if c == "time" else "0" if c in FLAG_COLUMNS
        else r"-?(?:0{1,39}(?:\.0+)?|nan|inf)")
    for c in COLUMNS
}
_FAST_SHAPE = re.compile((";".join(_FAST_FIELDS[c] for c in COLUMNS) + r"\r?").encode())


def _lines_pass(chunk):
    """Whether every line of the chunk (whole lines, each ending in LF) has a fast row's shape."""
    shapes = set(chunk[:-1].translate(_DIGITS_TO_ZERO).split(b"\n"))
    return all(len(shape) - shape.endswith(b"\r") <= LONGEST_ROW and _FAST_SHAPE.fullmatch(shape)
               for shape in shapes)


def _flags_pass(rows):
    return all((rows[c] <= 1).all() for c in FLAG_COLUMNS)


_DTYPE = np.dtype([(c, np.int64 if c == "time" else np.uint8 if c in FLAG_COLUMNS else np.float64)
                   for c in COLUMNS])

# Big enough that the per-chunk overhead vanishes, small enough that a chunk's
# text and the arrays made from it stay in the processor's caches: each pass of
# the quick reader over a chunk is then several times as fast as over 4 MiB.
CHUNK_BYTES = 256 << 10


# The plugin's own spelling, read without a pass over each line in Python: a
# time of at most 18 digits (with its sign), the flags 0 or 1, and every float
# as "%f" prints a value within (-10, 10): a sign or none, one digit, a point
# and six decimals. An hour of the plugin's rows is all of this kind, and for
# it the structure of a chunk follows from where its points are: seven per row,
# at distances that only the floats' signs change. The bytes around each point
# are checked in 8-byte words, and the rest (every byte that is not a
# separator, a point, a sign or a line end) must be digits, which one count of
# the chunk's non-digits settles. A chunk with anything else in it is left to
# the readers above, which decide about it exactly as before.
#
# The values come out exact: a float's seven digits make an integer N below
# 2^53, and 10·N / 10^7 (the digits are read eight at a time, the eighth a 0)
# is one correctly rounded division of exact operands, the double nearest the
# decimal text, as float() gives it; a time of 18 digits fits in 64 bits.

# Every chunk comes after this many zero bytes (see _chunks), so that every
# 8-byte word looked at before a row lies in the chunk's buffer.
_PAD = 32
_PADDING = bytes(_PAD)
_U = np.uint64


def _eight_digits(x):
    """Per 64-bit word holding eight digit values (0-9) in its bytes, first digit
    first in memory: the eight-digit number they spell."""
    x = (x * _U(2561)) >> _U(8)
    x = ((x & _U(0x00FF00FF00FF00FF)) * _U(6553601)) >> _U(16)
    return ((x & _U(0x0000FFFF0000FFFF)) * _U(42949672960001)) >> _U(32)


# A time of k digits ends a 24-byte window: the low halves of its last k bytes, per word.
_TIME_DIGITS = np.array([np.frombuffer(bytes(24 - k) + b"\x0f" * k, dtype="<u8") for k in range(19)])
# The word before dodgeForward's point, its sign (if any) shifted out: it ends
# in ";jump;boost;" and the value's digit. Separators ';' and flags '0' or '1'
# (0x30 and 0x31 agree in the bits kept).
_BEFORE_FIRST, _BEFORE_FIRST_IS = _U(0x00FFFEFFFEFF0000), _U(0x003B303B303B0000)
# The word before pitch's point, likewise: ";handBrake;" and the digit.
_BEFORE_PITCH, _BEFORE_PITCH_IS = _U(0x00FFFE0000000000), _U(0x003B300000000000)
# From one float's point to the next, less the next one's sign: six decimals,
# a ';' and a digit, and between dodgeStrage and pitch the handBrake flag and
# its ';' too.
_POINT_STEPS = np.array([9, 11, 9, 9, 9, 9])[:, None]


def _plugin_columns(padded):
    """A chunk's rows as columns (a dict) when every line of it is in the plugin's
    own spelling, else None. padded: _PAD zero bytes, then whole lines, each
    ending in LF. Positions below are in padded."""
    buf = np.frombuffer(padded, dtype=np.uint8)
    n = len(buf)
    dots = np.flatnonzero(buf == 46)
    m = len(dots) // 7
    # A row's last point has its six decimals and a line end after it: the
    # word from it on lies in the chunk.
    if m == 0 or len(dots) != 7 * m or dots[-1] + 8 > n:
        return None
    points = dots.reshape(m, 7).T.copy()                # per float column, its rows' points
    words = np.ndarray((n - 7,), dtype="<u8", buffer=padded, strides=(1,))
    before, after = words[points - 8], words[points]    # the 8 bytes before each point, and from it on
    after_bytes = after.view(np.uint8).reshape(7, m, 8)
    if not (after_bytes[:6, :, 7] == 59).all():         # ';' after the six decimals
        return None
    end = after_bytes[6, :, 7]
    cr = end == 13
    if not (cr | (end == 10)).all():
        return None
    sign = before.view(np.uint8).reshape(7, m, 8)[:, :, 6] == 45
    if not (points[1:] - points[:-1] - sign[1:] == _POINT_STEPS).all():
        return None
    first = np.where(sign[0], before[0] << _U(8), before[0])
    pitch = np.where(sign[2], before[2] << _U(8), before[2])
    if not (((first & _BEFORE_FIRST) == _BEFORE_FIRST_IS).all()
            and ((pitch & _BEFORE_PITCH) == _BEFORE_PITCH_IS).all()):
        return None
    line_end = points[6] + 7 + cr
    if line_end[-1] != n - 1 or not (buf[line_end[cr]] == 10).all():
        return None
    starts = np.empty(m, dtype=np.int64)
    starts[0] = _PAD
    starts[1:] = line_end[:-1] + 1
    time_end = points[0] - 6 - sign[0]
    negative = buf[starts] == 45
    digits = time_end - starts - negative
    if not ((digits >= 1) & (digits <= 18)).all():
        return None
    # Every byte not accounted for above is a digit: per row 7 points, 10
    # separators and the LF, with its CR and minus signs.
    claimed = 18 * m + int(np.count_nonzero(cr)) + int(np.count_nonzero(sign)) + int(np.count_nonzero(negative))
    if np.count_nonzero(np.subtract(buf[_PAD:], 48, dtype=np.uint8) >= 10) != claimed:
        return None

    window = words[(time_end - 24)[:, None] + np.array([0, 8, 16])]
    window &= _TIME_DIGITS[digits]
    parts = _eight_digits(window).view(np.int64)
    times = parts[:, 0] * 10**16 + parts[:, 1] * 10**8 + parts[:, 2]
    np.negative(times, out=times, where=negative)

    # One digit, then the six decimals after the point: ten times the value's N.
    number = (after & _U(0x000F0F0F0F0F0F00)) | ((before >> _U(56)) & _U(0x0F))
    floats = np.divide(_eight_digits(number), 1e7)
    floats.view(np.uint64)[...] |= sign.astype(np.uint64) << _U(63)
    columns = {"time": times, "jump": ((first >> _U(24)) & _U(1)).astype(bool),
               "boost": ((first >> _U(40)) & _U(1)).astype(bool),
               "handBrake": ((pitch >> _U(40)) & _U(1)).astype(bool)}
    columns.update(zip(FLOAT_COLUMNS, floats))
    return columns


class LogError(Exception):
    """A fault in a log; line is 1-based, or None when no line is to blame.
    recording: the rows before the bad line (a Recording), or None when the
    file could not be read as a log at all (no header, not readable)."""

    def __init__(self, line, message, recording=None):
        super().__init__(message)
        self.line = line
        self.message = message
        self.recording = recording


class Recording:
    """name: the file's; times: int64, the rows' own times in 100-ns ticks, as the
    file has them (any order); values: float column -> float64 array; flags:
    flag column -> bool array. (A plain class: dataclasses alone would take a
    hundredth of a second to import on every run of the command.)"""

    def __init__(self, name, times, values, flags):
        self.name, self.times, self.values, self.flags = name, times, values, flags

    def __repr__(self):
        return f"Recording({self.name!r}, {len(self)} rows)"

    def __len__(self):
        return len(self.times)

    @property
    def timeline(self):
        """The rows on the time axis (rules.Timeline), made once."""
        cached = self.__dict__.get("_timeline")
        if cached is None:
            from .rules import Timeline
            cached = self.__dict__["_timeline"] = Timeline(self.times)
        return cached


def _shorten(text, limit=60):
    return repr(text if len(text) <= limit else text[:limit] + "...")


def _digits(text, limit=60):
    return text if len(text) <= limit else f"{text[:limit]}... ({len(text)} characters)"


def _explain_bad_row(line):
    fields = line.split(";")
    if len(fields) != len(COLUMNS):
        return f"expected {len(COLUMNS)} fields separated by ';', got {len(fields)}"
    for number, (column, text) in enumerate(zip(COLUMNS, fields), start=1):
        if not _FIELD_RE[column].fullmatch(text):
            return f"field {number} ({column}): expected {_FIELD_EXPECTED[column]}, got {_shorten(text)}"
    return "malformed row"


def _decode(raw, number):
    try:
        return raw.decode("ascii")
    except UnicodeDecodeError as err:
        raise LogError(number, f"non-ASCII byte 0x{raw[err.start]:02x} at column {err.start + 1}") from None


def _parse_time(text, number):
    """The exact value of a time field, which may be thousands of digits long
    (Python refuses int() beyond 4300 digits, so leading zeros go first)."""
    negative = text.startswith("-")
    digits = text.lstrip("-").lstrip("0") or "0"
    value = int(digits) if len(digits) <= 19 else None
    if value is not None and negative:
        value = -value
    if value is None or not INT64_MIN <= value <= INT64_MAX:
        raise LogError(number, f"field 1 (time): {_digits(text)} does not fit in 64 bits")
    return value


def _parse_float(text, column, number):
    value = float(text)
    if value in (np.inf, -np.inf) and not text.lstrip("-").startswith("inf"):
        raise LogError(number, f"field {COLUMNS.index(column) + 1} ({column}): "
                               f"{_digits(text)} does not fit in a 64-bit float")
    return value


def _parse_rows_slowly(lines, first_number):
    """(rows as a structured array, None), or at the first bad line (the rows
    before it, its LogError). Only used for chunks the fast path did not fully accept."""
    out = np.empty(len(lines), dtype=_DTYPE)
    for index, raw in enumerate(lines):
        number = first_number + index
        try:
            if len(raw) > LONGEST_ROW:
                raise LogError(number, LONG_LINE)
            line = _decode(raw, number)
            match = _ROW_RE.fullmatch(line)
            if not match:
                raise LogError(number, _explain_bad_row(line))
            fields = dict(zip(COLUMNS, match.groups()))
            out[index] = (_parse_time(fields["time"], number),
                          *[int(fields[c]) if c in FLAG_COLUMNS else _parse_float(fields[c], c, number)
                            for c in COLUMNS[1:]])
        except LogError as err:
            return out[:index], err
    return out, None


def _split_lines(chunk):
    lines = chunk.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    # Only the CR of a CR LF pair is a line end; any other CR is left in place
    # so that it is reported as a bad field rather than silently dropped.
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def _converted(chunk):
    """A vetted chunk's rows as numbers. numpy's reader decodes the bytes itself:
    quicker than being handed them decoded, as text."""
    return np.loadtxt(BytesIO(chunk), delimiter=";", dtype=_DTYPE, comments=None, ndmin=1, encoding="ascii")


def _as_columns(rows):
    """A structured array's rows as columns, flags as bools."""
    return {c: rows[c].astype(bool) if c in FLAG_COLUMNS else rows[c].copy() for c in COLUMNS}


def _vetted_columns(padded):
    """A chunk's rows as columns, or None when a line fails the fast paths.
    padded: as _chunks yields it."""
    columns = _plugin_columns(padded)
    if columns is None:
        chunk = padded[_PAD:]
        if _lines_pass(chunk):
            rows = _converted(chunk)
            if _flags_pass(rows):
                columns = _as_columns(rows)
    return columns


def _parse_chunk(padded, first_number):
    """padded: as _chunks yields it; first_number: its first line's number.
    (columns, None), or (the rows before the first bad line as columns, its LogError)."""
    columns = _vetted_columns(padded)
    if columns is not None:
        return columns, None
    rows, error = _parse_rows_slowly(_split_lines(padded[_PAD:]), first_number)
    return _as_columns(rows), error


def _cut_short(pieces):
    """The start of a line already known to be too long, as a line of its own:
    long enough to be refused for its length, even without a CR at its end."""
    return _PADDING + b"".join(pieces)[:LONGEST_ROW + 2] + b"\n"


def _chunks(stream):
    """Yield whole lines of the stream, CHUNK_BYTES or so at a time, each ending
    in LF, after _PAD zero bytes (which the quick reader needs, and which cost
    no copy here). A line that grows longer than any row can be (its CR aside)
    is yielded cut short, and nothing after it is read."""
    rest, pending = [], 0     # the start of a line that has not ended yet, and its length
    while True:
        block = stream.read(CHUNK_BYTES)
        if not block:
            break
        cut = block.rfind(b"\n") + 1
        if cut:
            yield b"".join([_PADDING, *rest, memoryview(block)[:cut]])
            rest, pending = ([block[cut:]], len(block) - cut) if cut < len(block) else ([], 0)
        else:
            rest.append(block)
            pending += len(block)
        if pending > LONGEST_ROW + 1:
            yield _cut_short(rest)
            return
    if rest:
        # A last line without its line end is still a line.
        yield b"".join([_PADDING, *rest, b"\n"])


def _read_header(stream):
    """Check line 1. Only a header's length is read, so a big file that is not a log
    (a picture, say, with no line end for megabytes) is turned away at once."""
    first = stream.readline(len(HEADER) + 3)
    if not first:
        raise LogError(1, "empty file: expected the header line")
    line = first[:-1] if first.endswith(b"\n") else first
    line = line[:-1] if line.endswith(b"\r") else line
    if _decode(line, 1) != HEADER:
        raise LogError(1, f"not a Kinetrace log: header is {_shorten(line.decode('ascii'))}, "
                          f"expected {HEADER!r}")


def read_log(stream, name="log.csv"):
    """Parse a log from a binary stream; raise LogError naming the 1-based line at
    fault, with the rows before it as its recording."""
    _read_header(stream)

    # Columns are gathered chunk by chunk and joined one at a time, so the peak
    # is the recording's numbers plus one column, not two copies of everything.
    columns = {c: [] for c in COLUMNS}
    number, error = 2, None
    for chunk in _chunks(stream):
        rows, error = _parse_chunk(chunk, number)
        number += len(rows["time"])
        for c in COLUMNS:
            columns[c].append(rows[c])
        del rows
        if error is not None:
            break

    def joined(c):
        parts = columns.pop(c)
        return np.concatenate(parts) if parts else np.empty(0, dtype=bool if c in FLAG_COLUMNS else _DTYPE[c])

    rec = Recording(
        name=name,
        times=joined("time"),
        values={c: joined(c) for c in FLOAT_COLUMNS},
        flags={c: joined(c) for c in FLAG_COLUMNS},
    )
    if error is not None:
        error.recording = rec
        raise error
    return rec


def parse_log(data, name="log.csv"):
    """Parse the bytes of a log; raise LogError naming the 1-based line at fault."""
    return read_log(BytesIO(data), name)


def open_log(path):
    """Read the log at path; a file that cannot be read is a LogError without a line."""
    path = Path(path)
    if path.is_dir():
        raise LogError(None, "is a folder, not a log file")
    try:
        if hasattr(os, "fork") and path.stat().st_size >= FORK_BYTES:
            try:
                rec = _read_in_two_processes(path)
            except OSError:     # no process to be had (no memory for it, say): one process reads it all
                rec = None
            if rec is not None:
                return rec
        with open(path, "rb") as stream:
            return read_log(stream, name=str(path))
    except OSError as err:
        raise LogError(None, f"cannot read: {err.strerror or err}") from None


# Reading takes Python's lock throughout, so a long log is cut in two at a line
# end near its middle: a forked process reads the second half while this one
# reads the first. Both put their rows straight into one shared mapping, the
# first half's ending where the second's begins, so that each column is whole
# without being copied or sent through a pipe. Below this size it is not worth
# a process.
FORK_BYTES = 8 << 20

# The shortest row there can be, with its line end ("0;0;0;0;0;0;0;0;0;0;0" and
# LF): a stretch of a file holds at most its length over this many rows.
SHORTEST_ROW = 22


class _Span:
    """A binary stream's next `left` bytes, as a stream of their own."""

    def __init__(self, stream, left):
        self.stream, self.left = stream, left

    def read(self, size):
        block = self.stream.read(min(size, self.left))
        self.left -= len(block)
        return block


def _convert_vetted(stream):
    """The rows of a stream as columns, each a list of chunks' pieces (so no
    line is held whole before its length is known), and their count; or None
    when a line fails the fast paths."""
    columns, count = {c: [] for c in COLUMNS}, 0
    for chunk in _chunks(stream):
        rows = _vetted_columns(chunk)
        if rows is None:
            return None
        count += len(rows["time"])
        for c in COLUMNS:
            columns[c].append(rows[c])
        del rows
    return columns, count


def _column_dtype(c):
    return bool if c in FLAG_COLUMNS else _DTYPE[c]


class _Shared:
    """Columns for up to `first` + `second` rows in a mapping shared with a
    forked process: the first half's rows end at row `first`, the second
    half's start there. Pages are only taken as rows are written."""

    def __init__(self, first, second):
        import mmap
        self.first, capacity = first, first + second
        sizes = [capacity * np.dtype(_column_dtype(c)).itemsize for c in COLUMNS]
        self.memory = mmap.mmap(-1, max(sum(sizes), 1))
        self.columns, offset = {}, 0
        for c, size in zip(COLUMNS, sizes):
            self.columns[c] = np.frombuffer(self.memory, dtype=_column_dtype(c), count=capacity, offset=offset)
            offset += size

    def put(self, pieces, at):
        """Write each column's pieces from row `at` on."""
        for c in COLUMNS:
            row = at
            for piece in pieces[c]:
                self.columns[c][row:row + len(piece)] = piece
                row += len(piece)

    def rows(self, lo, hi):
        return {c: column[lo:hi] for c, column in self.columns.items()}


def _middle(stream, start, end):
    """The offset just after the first line end at or past the middle of start..end,
    or None when no line end comes within a row's length (a line too long, which
    the reader line by line reports)."""
    stream.seek(start + (end - start) // 2)
    look = stream.read(LONGEST_ROW + 2)
    cut = look.find(b"\n")
    if cut < 0:
        return None if len(look) == LONGEST_ROW + 2 else end
    return stream.tell() - len(look) + cut + 1


def forked_work(work):
    """Start work() (its result small, and picklable) in a forked process, which
    sees this one's memory as it is now (and whose writes into a shared mapping
    are seen here); (its pid, the pipe its result comes through), or None when
    no process is to be had."""
    if not hasattr(os, "fork"):
        return None
    try:
        read_end, write_end = os.pipe()
        child = os.fork()
    except OSError:
        return None
    if child == 0:
        code = 1
        try:
            os.close(read_end)
            with os.fdopen(write_end, "wb") as pipe:
                pickle.dump(work(), pipe)
            code = 0
        finally:
            os._exit(code)
    os.close(write_end)
    return child, read_end


def result_of(forked):
    """The result of the work forked_work started, once its process has ended;
    None if it failed. The pipe is read to its end before the wait, so that a
    child still writing is never left waiting for a reader."""
    if forked is None:
        return None
    child, read_end = forked
    try:
        with os.fdopen(read_end, "rb") as pipe:
            data = pipe.read()
    finally:
        _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0 or not data:
        return None
    return pickle.loads(data)


def _read_in_two_processes(path):
    """The recording, or None when a line fails the fast paths (the caller then
    reads line by line, to name the first bad one)."""
    with open(path, "rb") as stream:
        try:
            _read_header(stream)
        except LogError:
            return None
        start = stream.tell()
        end = stream.seek(0, os.SEEK_END)
        middle = _middle(stream, start, end)
    if middle is None:
        return None
    # A last line without its line end is read with one: one row more at most.
    shared = _Shared((middle - start) // SHORTEST_ROW + 1, (end - middle) // SHORTEST_ROW + 1)

    def second_half():
        with open(path, "rb") as stream:
            stream.seek(middle)
            second = _convert_vetted(_Span(stream, end - middle))
        if second is not None:
            shared.put(second[0], shared.first)
            return second[1]
        return None

    forked = forked_work(second_half)
    if forked is None:
        return None
    try:
        with open(path, "rb") as stream:
            stream.seek(start)
            first = _convert_vetted(_Span(stream, middle - start))
        if first is not None:
            shared.put(first[0], shared.first - first[1])
    finally:
        # Waited for whatever happens here.
        second = result_of(forked)
    if first is None or second is None:
        return None
    columns = shared.rows(shared.first - first[1], shared.first + second)
    return Recording(name=str(path), times=columns["time"], values={c: columns[c] for c in FLOAT_COLUMNS},
                     flags={c: columns[c] for c in FLAG_COLUMNS})
