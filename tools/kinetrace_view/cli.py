"""The command line of kinetrace-view."""

import argparse
import math
import os
import signal
import sys
from pathlib import Path

from .log import LONGEST_ROW, LogError, open_log
from .model import FPS, NO_ROW, VIDEOS, Shape, frames_per_second, time_range
from .rules import GAP_FACTOR, GAP_MIN_TICKS
from .summary import shown, summary_text

OUTPUTS = (".png", ".svg", ".html", *VIDEOS)

HELP = f"""\
Reads one Kinetrace input log (<N>.csv, N = end of the recording in 100 ns
units since 1970-01-01 UTC), or two to compare, and draws them, writes an
interactive page, prints a summary, or all of these.

With neither -o nor --summary the summary is printed.

The plugin writes a row only on ticks whose inputs differ from those of the
first sampled tick (its reference snapshot). A stretch without rows is labelled
"{NO_ROW}": the inputs were at that
snapshot, or no tick came (a stall, a replay). It is drawn as a break
(shaded grey), not as a line joining the rows around it, and the controller
video draws no inputs there: a step between consecutive rows is a gap when it
is more than {GAP_FACTOR}x the median step of the recording and more than {GAP_MIN_TICKS // 10_000} ms,
so a hitch of a few frames is not a gap. A row is in force up to the next
row, or for one median step when a gap or the end of the recording follows.

Times may go back (a system clock set back during a recording), even below 0.
Rows are placed on the time axis in their order: a row whose time is below the
row before it comes one median step after that row, and later rows keep their
distances. Such a clock-back break is drawn as a marked line; --from and --to,
the pictures, the page and the video all use these placed times.

The summary weighs each row by the time it is in force: means and the share of
time each flag was held are by time, the time without rows is reported apart,
and it counts each flag's presses and how often the clock went back (and by
how much at most). nan and inf values leave holes in the lines and are left out
of the summary's min/max/mean (its non-finite column counts them). In the
summary, dodgeStrage is the file's name for the dodge strafe axis.

Long recordings are drawn at two points per pixel column: the minimum and the
maximum of the rows in each, so a one-row spike still shows. The page (.html)
opens offline in a browser; drag to zoom on time (all panels follow), shift-drag
to pan, double-click to see everything again; the line under the charts gives
every value at the cursor, and the page's address (#from=...&to=...&at=...)
follows the view. It thins the rows in the same way and shows every row once
zoomed in far enough. It holds the logs' files and reads them as the viewer
page does.

--viewer-page PAGE writes the viewer page alone (kinetrace-viewer.html): one
self-contained file that opens from disk in a current browser, where a person
opens one or two logs with its file button or by dropping them on it. It reads
them as strictly as kinetrace-view does, then shows the same charts and the
summary table.

Two logs are overlaid on one time axis, each measured from its own start (its
time column), in two colours named in a legend; their summaries stand side by
side.

--from and --to must overlap the recordings: a stretch entirely before the
first row or after the last is a usage error that says what they cover.

Exit status: 0 on success, 2 on a usage error, an unreadable file or a log
that is not well formed (reported as LOG:LINE: message, or LOG: message, on
standard error; a line longer than any row can be, {LONGEST_ROW} bytes, is an error at
once). The summary of a damaged log is still printed, of the rows before its
first bad line, after the error; no picture, page or video is written from it.
Every line printed shows control characters (C0, DEL, C1), the bidirectional
controls and bytes that are not UTF-8 as escapes (\\t, \\xHH, \\uHHHH).
Outputs are written whole or not at all; a video is read back whole (ffprobe)
before it is put in place. Running out of memory is an error of one line.

Examples: kinetrace-view 17657856000123456.csv -o drive.png --summary
          kinetrace-view today.csv yesterday.csv -o compare.html --from 60 --to 90
          kinetrace-view --viewer-page kinetrace-viewer.html
"""


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a number of seconds, got {text!r}")
    return value


class _Parser(argparse.ArgumentParser):
    """argparse, with every line it prints escaped: its messages quote arguments."""

    def _print_message(self, message, file=None):
        if message:
            super()._print_message("\n".join(shown(line) for line in message.split("\n")), file)


def _say(text):
    """One line on standard error, escaped."""
    print(shown(text), file=sys.stderr)


def _parser():
    parser = _Parser(
        prog="kinetrace-view", description=HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("logs", metavar="LOG", nargs="*",
                        help="the recording, a <N>.csv file; a second one to compare with it")
    parser.add_argument("-o", "--output", metavar="PICTURE|PAGE", type=Path,
                        help="write a picture (.png or .svg), an interactive page (.html), or a video of the "
                             "controller playing the inputs (.webm: transparent, to lay over a clip; .mp4)")
    parser.add_argument("--summary", action="store_true", help="print the summary table to stdout")
    parser.add_argument("--viewer-page", metavar="PAGE", type=Path,
                        help="write the viewer page alone (an .html file that opens logs itself) and exit; "
                             "takes no LOG")
    parser.add_argument("--from", dest="start", metavar="SECONDS", type=_seconds,
                        help="start the picture or page at this time since the start")
    parser.add_argument("--to", dest="stop", metavar="SECONDS", type=_seconds,
                        help="end the picture or page at this time since the start")
    parser.add_argument("--fps", type=frames_per_second, default=FPS,
                        help=f"a video's frames per second of the recording (default {FPS})")
    return parser


def script():
    """The command as a process runs it: a polite end (SIGTERM) unwinds like an
    error, so a half-written output and a running ffmpeg are cleaned up."""
    def ended(number, frame):
        raise SystemExit(128 + number)
    signal.signal(signal.SIGTERM, ended)
    code = main()
    # Everything is written and closed by now (outputs whole, ffmpeg waited
    # for), and no thread runs: what Python's own shutdown would still do,
    # taking every module apart, numpy's among them, costs a few hundredths of
    # a second, a twentieth of a summary's time. A standard stream that cannot
    # be flushed is left to that shutdown, which reports it as it always has.
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except (OSError, ValueError):
        return code
    os._exit(code)


def main(argv=None):
    try:
        return _main(argv)
    except MemoryError:
        _say("kinetrace-view: out of memory")
        return 2


def _main(argv):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.viewer_page is not None:
        return _viewer_page(parser, args)
    if not args.logs:
        parser.error("expected a log to read (or --viewer-page PAGE)")
    if len(args.logs) > 2:
        parser.error(f"expected one log, or two to compare, got {len(args.logs)}")
    if args.output is not None and args.output.suffix.lower() not in OUTPUTS:
        parser.error(f"cannot write {str(args.output)!r}: besides a video (.webm or .mp4), "
                     f"the name must end in .png or .svg (a picture) "
                     f"or .html (a page)")
    if args.output is not None and args.output.suffix.lower() in VIDEOS and len(args.logs) > 1:
        parser.error("a video shows one recording, got 2")
    if args.start is not None and args.stop is not None and args.start >= args.stop:
        parser.error(f"--from {args.start:g} must be less than --to {args.stop:g}")

    recs, damaged = [], False
    for name in args.logs:
        try:
            recs.append(open_log(name))
        except LogError as err:
            where = shown(name) if err.line is None else f"{shown(name)}:{err.line}"
            _say(f"{where}: {err.message}")
            if err.recording is None:
                return 2
            # A damaged log still shows what it holds: the rows before its first bad line.
            recs.append(err.recording)
            damaged = True
    if damaged:
        if args.summary or args.output is None:
            sys.stdout.write(summary_text(*recs))
        return 2

    outside = _outside(recs, args.start, args.stop)
    if outside:
        _say(f"kinetrace-view: {outside}")
        return 2

    if args.output is not None:
        try:
            if args.output.suffix.lower() in VIDEOS:
                from .video import write_video
                write_video(recs[0], args.output, args.start, args.stop, args.fps)
            elif args.output.suffix.lower() == ".html":
                from .page import write_page
                write_page(recs, args.output, time_range([Shape(rec) for rec in recs], args.start, args.stop))
            else:
                from .picture import draw
                draw(recs, args.output, args.start, args.stop)
        except OSError as err:
            _say(f"kinetrace-view: cannot write {shown(args.output)}: {err.strerror or err}")
            return 2
    if args.summary or args.output is None:
        sys.stdout.write(summary_text(*recs))
    return 0


def _viewer_page(parser, args):
    if args.logs or args.output is not None or args.summary or args.start is not None or args.stop is not None:
        parser.error("--viewer-page writes the page alone: it takes no LOG, -o, --summary, --from or --to")
    from .page import write_viewer
    try:
        write_viewer(args.viewer_page)
    except OSError as err:
        _say(f"kinetrace-view: cannot write {shown(args.viewer_page)}: {err.strerror or err}")
        return 2
    return 0


def _seconds_text(value):
    return f"{value:.6f}".rstrip("0").rstrip(".") + " s"


def _outside(recs, start, stop):
    """What is wrong with --from/--to when the stretch misses every row, else None."""
    if start is None and stop is None:
        return None
    spans = [Shape(rec).span() for rec in recs if len(rec)]
    if not spans:
        return None
    first, last = min(a for a, _ in spans), max(b for _, b in spans)
    names = " and ".join(shown(rec.name) for rec in recs)
    covers = f"({'it covers' if len(recs) == 1 else 'they cover'} {_seconds_text(first)} to {_seconds_text(last)})"
    if start is not None and start > last:
        return f"--from {start:g} is past the end of {names} {covers}"
    if stop is not None and stop < first:
        return f"--to {stop:g} is before the start of {names} {covers}"
    return None
