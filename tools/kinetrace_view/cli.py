"""The command line of kinetrace-view."""

import argparse
import math
import sys
from pathlib import Path

from .log import GAP_FACTOR, LogError, open_log
from .model import NO_ROW
from .summary import summary_text

OUTPUTS = (".png", ".svg", ".html")

HELP = f"""\
Reads one Kinetrace input log (<N>.csv, N = end of the recording in 100 ns
units since 1970-01-01 UTC), or two to compare, and draws them, writes an
interactive page, prints a summary, or all of these.

With neither -o nor --summary the summary is printed.

The plugin writes a row only on ticks whose inputs differ from those of the
first sampled tick (its reference snapshot). A stretch without rows is labelled
"{NO_ROW}": the inputs were at that
snapshot, or no tick came (a stall, a replay). It is drawn as a break
(shaded grey), not as a line joining the
rows around it: a step between consecutive rows is a gap when it is more than
{GAP_FACTOR}x the median step of the recording, so a recording needs four rows or
more to show a gap. A flag is drawn as set from its row up to the next row, or
for one median step when a gap or the end of the recording follows.
nan and inf values leave holes in the lines and are left out of the summary's
min/max/mean (its non-finite column counts them). In the summary,
dodgeStrage is the file's name for the dodge strafe axis.

Long recordings are drawn at two points per pixel column: the minimum and the
maximum of the rows in each, so a one-row spike still shows. The page (.html)
opens offline in a browser; drag to zoom on time (all panels follow), shift-drag
to pan, double-click to see everything again; the line under the charts gives
every value at the cursor. It thins the rows in the same way and shows every
row once zoomed in far enough.

Two logs are overlaid on one time axis, each measured from its own start (its
time column), in two colours named in a legend; their summaries stand side by
side.

Exit status: 0 on success, 2 on a usage error, an unreadable file or a log
that is not well formed (reported as LOG:LINE: message, or LOG: message).

Examples: kinetrace-view 17657856000123456.csv -o drive.png --summary
          kinetrace-view today.csv yesterday.csv -o compare.html --from 60 --to 90
"""


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a number of seconds, got {text!r}")
    return value


def _parser():
    parser = argparse.ArgumentParser(
        prog="kinetrace-view", description=HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("logs", metavar="LOG", nargs="+",
                        help="the recording, a <N>.csv file; a second one to compare with it")
    parser.add_argument("-o", "--output", metavar="PICTURE|PAGE", type=Path,
                        help="write a picture (.png or .svg) or an interactive page (.html)")
    parser.add_argument("--summary", action="store_true", help="print the summary table to stdout")
    parser.add_argument("--from", dest="start", metavar="SECONDS", type=_seconds,
                        help="start the picture or page at this time since the start")
    parser.add_argument("--to", dest="stop", metavar="SECONDS", type=_seconds,
                        help="end the picture or page at this time since the start")
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if len(args.logs) > 2:
        parser.error(f"expected one log, or two to compare, got {len(args.logs)}")
    if args.output is not None and args.output.suffix.lower() not in OUTPUTS:
        parser.error(f"cannot write {str(args.output)!r}: the name must end in .png or .svg (a picture) "
                     f"or .html (a page)")
    if args.start is not None and args.stop is not None and args.start >= args.stop:
        parser.error(f"--from {args.start:g} must be less than --to {args.stop:g}")

    recs = []
    for name in args.logs:
        try:
            recs.append(open_log(name))
        except LogError as err:
            where = name if err.line is None else f"{name}:{err.line}"
            print(f"{where}: {err.message}", file=sys.stderr)
            return 2

    if args.output is not None:
        try:
            if args.output.suffix.lower() == ".html":
                from .page import write_page
                write_page(recs, args.output, args.start, args.stop)
            else:
                from .picture import draw
                draw(recs, args.output, args.start, args.stop)
        except OSError as err:
            print(f"kinetrace-view: cannot write {args.output}: {err.strerror or err}", file=sys.stderr)
            return 2
    if args.summary or args.output is None:
        sys.stdout.write(summary_text(*recs))
    return 0
