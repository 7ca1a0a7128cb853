#!/usr/bin/python3
"""Times the controller video: kinetrace-view REC.csv -o inputs.webm --to 60
(and .mp4) on generated play at 240 Hz, every axis moving: a minute of it at
60 frames per second, 3600 frames. Each run is a fresh process, as a user runs it; the figure is the
fastest of a few rounds (wall time). The output ends with the figures against
their target.

    /usr/bin/python3 bench/viewer/bench_video.py [--seconds S] [--rounds N]
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1].parent
VIEW = REPO / "tools" / "kinetrace-view"
sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_view import make_recording  # noqa: E402

# One minute of recording in at most a minute on this two-core machine.
TARGET_SECONDS_PER_MINUTE = 60.0


def timed(args):
    """Wall seconds, and processor seconds of the viewer and its ffmpeg together: on a
    busy machine the wall time also counts what others ran."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run([str(VIEW), *map(str, args)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        raise SystemExit(f"kinetrace-view {' '.join(map(str, args))} failed ({result.returncode}): {result.stderr}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip().rstrip(","))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the video (default 60)")
    parser.add_argument("--rounds", type=int, default=2, help="runs of each command; the fastest counts")
    args = parser.parse_args()

    print(f"load average before: {os.getloadavg()[0]:.1f} (2 cores)")
    with tempfile.TemporaryDirectory(prefix="kinetrace-bench-video-") as folder:
        folder = Path(folder)
        rec = folder / "17657856000123456.csv"
        make_recording(rec, int(args.seconds * 240))
        results = []
        for suffix in (".webm", ".mp4"):
            out = folder / ("inputs" + suffix)
            wall, cpu = min(timed([rec, "-o", out, "--to", args.seconds]) for _ in range(args.rounds))
            count = frames(out)
            per_minute = wall * 60.0 / args.seconds
            results.append((suffix, count, wall, per_minute))
            print(f"{suffix}: {count} frames in {wall:.1f} s ({count / wall:.0f} frames/s; processor {cpu:.1f} s; "
                  f"{out.stat().st_size / 1e6:.1f} MB)", flush=True)

    print()
    print(f"{'video of one minute at 60 fps':<34}{'measured':>12}{'target':>12}")
    for suffix, count, wall, per_minute in results:
        verdict = "ok" if per_minute <= TARGET_SECONDS_PER_MINUTE else "OVER"
        print(f"{'  ' + suffix:<34}{per_minute:>10.1f} s{TARGET_SECONDS_PER_MINUTE:>10.0f} s  {verdict}")


if __name__ == "__main__":
    main()
