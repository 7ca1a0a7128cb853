#!/usr/bin/python3
"""Times kinetrace-view on an hour of play: a generated 10^6-row recording;
and the viewer page on a folder of them: 60 recordings of 10 minutes at 240 Hz.

Each command runs in a fresh process, as a user runs it; the figure is the
fastest of a few rounds (wall time) and the peak resident memory of that
process. The page is then opened in headless Chromium and timed from
navigation until its charts are drawn. The folder is handed to the viewer
page's folder picker in a fresh browser each round, and timed until its table
is complete (and until its first line shows). The output ends with a table of
the figures against their targets.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]
VIEW = REPO / "tools" / "kinetrace-view"

HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw"


def make_recording(path, rows, seed=1):
    """An hour-like drive at 240 Hz: every axis moving, flags held for seconds at a
    time, and about one gap (inputs at rest) every 500 rows."""
    rng = np.random.default_rng(seed)
    step = 41_667
    hops = np.where(rng.random(rows) < 0.002, step * rng.integers(4, 400, rows), step)
    ticks = np.cumsum(hops) - hops[0]
    s = ticks / 1e7

    def axis(v):
        return np.char.mod("%f", np.asarray(v, dtype=np.float32).astype(np.float64))

    def flag(v):
        return np.where(v, "1", "0")
    columns = [
        ticks.astype(str),
        flag(np.sin(s / 3) > 0.95), flag(np.sin(s / 7) > 0.3),
        axis(np.where(np.sin(s / 5) > 0.97, 1.0, 0.0)), axis(np.where(np.sin(s / 13) > 0.98, -1.0, 0.0)),
        flag(np.sin(s / 11) > 0.9),
        axis(0.5 * np.sin(s * 1.3)), axis(0.3 * np.sin(s * 0.7)),
        axis(np.clip(np.sin(s * 0.9) + 0.1 * rng.standard_normal(rows), -1, 1)),
        axis(np.clip(np.abs(np.sin(s * 0.2)) * 1.2, 0, 1)), axis(0.2 * np.sin(s * 2.1)),
    ]
    lines = np.char.add(columns[0], ";")
    for column in columns[1:-1]:
        lines = np.char.add(np.char.add(lines, column), ";")
    lines = np.char.add(lines, columns[-1])
    with open(path, "w", newline="") as out:
        out.write(HEADER + "\r\n")
        out.write("\r\n".join(lines.tolist()))
        out.write("\r\n")


def make_long_recording(path, rows, seed=1):
    """make_recording's hour repeated, times running on, until `rows` rows: a
    recording of many hours without holding them all in memory at once."""
    hour = path.with_suffix(".hour")
    make_recording(hour, min(rows, 1_000_000), seed)
    lines = hour.read_bytes().split(b"\r\n")[1:-1]
    hour.unlink()
    step = 41_667
    with open(path, "wb") as out:
        out.write(HEADER.encode() + b"\r\n")
        written, offset = 0, 0
        while written < rows:
            take = lines[:rows - written]
            last = 0
            for k in range(0, len(take), 100_000):
                chunk = take[k:k + 100_000]
                times = [int(line.split(b";", 1)[0]) for line in chunk]
                out.write(b"".join(b"%d;%s\r\n" % (t + offset, line.split(b";", 1)[1]) for t, line in zip(times, chunk)))
                last = times[-1]
            written += len(take)
            offset += last + step


def timed(args, folder):
    """Wall seconds, processor seconds and peak resident memory (MiB) of one run of
    the viewer. GNU time measures it: a child's own peak counts from its exec, where
    the peak that wait4 reports would include this (larger) process it was forked from."""
    report = folder / "time.txt"
    result = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", str(report), str(VIEW), *map(str, args)],
                            stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        raise SystemExit(f"kinetrace-view {' '.join(map(str, args))} failed ({result.returncode})")
    wall, user, system, peak_kb = report.read_text().split()[-4:]
    return float(wall), float(user) + float(system), int(peak_kb) / 1024


def best(args, rounds, folder):
    """The fastest round's times, and the largest peak memory of all rounds."""
    runs = [timed(args, folder) for _ in range(rounds)]
    fastest = min(runs)
    return fastest[0], fastest[1], max(r[2] for r in runs)


FOLDER_RECORDINGS = 60
FOLDER_ROWS = 10 * 60 * 240          # ten minutes at 240 Hz
FOLDER_DISTINCT = 4                  # made afresh; the rest are copies of them under their own names


def bench_folder(folder, rounds, figures):
    """The viewer page given a folder of recordings through its folder picker: from the
    moment the input has the folder until the table is complete, the first line's time as
    the page measured it, the renderer's processor time and peak memory."""
    from chromium import Browser
    logs = folder / "inputLogs"
    logs.mkdir()
    start = time.monotonic()
    stamp = 17657856000000000
    made = []
    for k in range(FOLDER_RECORDINGS):
        path = logs / f"{stamp + k * 36_000_000_000}.csv"
        if k < FOLDER_DISTINCT:
            make_recording(path, FOLDER_ROWS, seed=10 + k)
            made.append(path)
        else:
            shutil.copyfile(made[k % FOLDER_DISTINCT], path)
    size = sum(p.stat().st_size for p in logs.iterdir())
    print(f"folder: {FOLDER_RECORDINGS} recordings of {FOLDER_ROWS:,} rows, {size / 1e6:.0f} MB "
          f"(made in {time.monotonic() - start:.1f} s)")
    viewer = folder / "kinetrace-viewer.html"
    if not viewer.exists():
        subprocess.run([str(VIEW), "--viewer-page", str(viewer)], check=True)
    rounds_seen = []
    for _ in range(rounds):
        with Browser() as browser:
            browser.open(viewer.as_uri())
            cpu = browser.renderer_seconds()
            start = time.monotonic()
            browser.set_files([logs], selector="#open-folder")
            browser.wait("document.body.dataset.folder === 'done'", timeout=300)
            seconds = time.monotonic() - start
            lines = browser.evaluate("document.querySelectorAll('#folder-table tbody tr:not(.bad)').length")
            if lines != FOLDER_RECORDINGS or browser.console:
                raise SystemExit(f"the folder's table has {lines} recordings: {browser.console}")
            rounds_seen.append((seconds, browser.renderer_seconds() - cpu, browser.renderer_peak_mib(),
                                int(browser.evaluate("document.body.dataset.folderFirstMs")) / 1000,
                                int(browser.evaluate("document.body.dataset.folderMs")) / 1000))
    seconds, cpu, _, first, table = min(rounds_seen)
    peak = max(r[2] for r in rounds_seen)
    first = min(r[3] for r in rounds_seen)
    print(f"viewer page, a folder handed to its folder picker: complete in {seconds:.2f} s (the page's own count "
          f"{table:.2f} s, first line {first:.2f} s; {cpu:.2f} s of the renderer's processor time), "
          f"renderer's peak {peak:.0f} MiB")
    figures.append((f"viewer page: a folder of {FOLDER_RECORDINGS} recordings of 10 minutes ({size / 1e6:.0f} MB) "
                    "until its table is complete (renderer's time and peak memory)", seconds, cpu, peak, 8.0, 800))
    figures.append(("viewer page: the folder's first line shown", first, None, None, 1.0, None))
    return size


# In the page, after it is ready: the bytes of the same file (handed to an
# input of the bench's own, as the page's own is emptied once read) read in a
# worker and nothing more, the floor under reading it.
FLOOR_INPUT = """(() => { const input = document.createElement('input'); input.type = 'file'; input.id = 'bench-floor';
  input.hidden = true; document.body.append(input); })()"""
FLOOR = """(async () => {
  const file = document.getElementById('bench-floor').files[0];
  const source = 'onmessage = async (e) => postMessage((await e.data.arrayBuffer()).byteLength);';
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const start = performance.now();
  await new Promise((done, fail) => {
    worker.onmessage = done;
    worker.onerror = () => fail(new Error('the worker could not read the file'));
    setTimeout(() => fail(new Error('the file was not read in 60 s')), 60000);
    worker.postMessage(file);
  });
  worker.terminate();
  return performance.now() - start;
})()"""

# In the page, over the whole recording: zoom to a half, pan it in ten steps
# across, zoom to a tenth, pan again, and move the cursor: milliseconds each
# change took until the charts were drawn again (dygraphs draws as it is
# given its rows), and the cursor's line of values and controllers.
PAN = """(() => {
  const v = kinetraceView, [lo, hi] = v.graphs()[0].xAxisRange(), span = hi - lo, took = [];
  const timed = (what) => { const start = performance.now(); what(); took.push(performance.now() - start); };
  timed(() => v.show(lo, hi));
  for (const part of [0.5, 0.1]) {
    for (let k = 0; k <= 10; k++) { const a = lo + k * (span - span * part) / 10; timed(() => v.show(a, a + span * part)); }
  }
  timed(() => v.show(lo, hi));
  const moves = [];
  for (let k = 0; k < 20; k++) {
    const start = performance.now(); v.pointAt(lo + span * (k + 0.5) / 20); moves.push(performance.now() - start);
  }
  return [took, moves];
})()"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--long-rows", type=int, default=0,
                        help="also open a recording of this many rows in the page (10000000: 840 MB)")
    parser.add_argument("--page-only", action="store_true", help="only the page's figures")
    parser.add_argument("--only", choices=["hour", "folder"], help="only the hour's figures, or only the folder's")
    args = parser.parse_args()
    if args.only == "folder":
        with tempfile.TemporaryDirectory(prefix="kinetrace-bench-view-") as folder:
            figures = []
            bench_folder(Path(folder), args.rounds, figures)
        print_table(figures, f"a folder of {FOLDER_RECORDINGS} recordings", args.rounds, {})
        return

    with tempfile.TemporaryDirectory(prefix="kinetrace-bench-view-") as folder:
        folder = Path(folder)
        log = folder / "17657856000123456.csv"
        start = time.monotonic()
        make_recording(log, args.rows)
        size = log.stat().st_size
        print(f"recording: {args.rows:,} rows, {size / 1e6:.1f} MB (made in {time.monotonic() - start:.1f} s)")

        figures = []

        def measure(label, extra, target_s=None, target_mb=None):
            seconds, cpu, mb = best([log, *extra], args.rounds, folder)
            print(f"{label}: {seconds:.2f} s ({cpu:.2f} s of processor time), {mb:.0f} MiB")
            figures.append((label, seconds, cpu, mb, target_s, target_mb, None))

        middle = round(args.rows / 240 / 2)     # about the middle of the recording, in seconds
        if not args.page_only:
            measure("--summary", ["--summary"], 1.0, 300)
            measure("-o drive.png", ["-o", folder / "drive.png"], 4.0)
            measure("-o drive.svg", ["-o", folder / "drive.svg"])
        measure("-o drive.html", ["-o", folder / "drive.html"])
        if not args.page_only:
            measure(f"-o minute.png --from {middle} --to {middle + 60}",
                    ["-o", folder / "minute.png", "--from", middle, "--to", middle + 60])
        sizes = {label: (folder / name).stat().st_size / 1e6 for label, name in
                 [("-o drive.svg", "drive.svg"), ("-o drive.html", "drive.html")] if (folder / name).exists()}

        from chromium import Browser
        ready = "document.body && ['ready', 'error'].includes(document.body.dataset.state)"

        def check(browser, what):
            state = browser.evaluate("document.body.dataset.state")
            if state != "ready" or browser.console:
                error = browser.evaluate("document.getElementById('error').textContent")
                raise SystemExit(f"{what} did not open cleanly: {state}, {error}, {browser.console}")

        def dataset(browser, *names):
            return [browser.evaluate(f"Number(document.body.dataset.{name})") for name in names]

        # The page written with -o: from navigation until ready; the floor is the
        # browser taking in the page's text (until the document is interactive).
        opens = []
        with Browser() as browser:
            for _ in range(args.rounds):
                seconds = browser.open((folder / "drive.html").as_uri(), until=ready, timeout=120)
                check(browser, "the page")
                parsed = browser.evaluate("performance.timing.domInteractive - performance.timing.navigationStart")
                opens.append((seconds, parsed / 1000, *dataset(browser, "unpackMs", "readMs", "drawMs")))
                browser.open("about:blank", until="true")
            browser.open((folder / "drive.html").as_uri() + f"#from={middle}&to={middle + 1}", until=ready,
                         timeout=120)
            rows_close = browser.evaluate("kinetraceView.graphs()[0].numRows()")
            rows_far = browser.evaluate("kinetraceView.show(0, 1e9), kinetraceView.graphs()[0].numRows()")
        page_open, parsed, unpack_ms, read_ms, draw_ms = min(opens)
        print(f"page opens in Chromium: {page_open:.2f} s (the page's text taken in {parsed:.2f} s, the log "
              f"inflated in {unpack_ms:.0f} ms, read in {read_ms:.0f} ms, drawn in {draw_ms:.0f} ms); one second "
              f"shows {rows_close} rows, the whole hour {rows_far}")
        figures.append(("page opens in Chromium (navigation to ready; floor: its text taken in)", page_open, None,
                        None, 2.0, None, parsed))

        # The viewer page alone, given the log through its file input: from the
        # moment the input has the file until the charts are drawn, in a fresh
        # browser each round so that the renderer's peak memory is this page's.
        # Beside it, in the same browser, the floor: the file's bytes read in a
        # worker and nothing else. Then the scripted zoom, pan and cursor.
        if not args.page_only:
            seconds, cpu, mb = best(["--viewer-page", folder / "kinetrace-viewer.html"], args.rounds, folder)
            figures.append(("--viewer-page kinetrace-viewer.html", seconds, cpu, mb, None, None, None))
            sizes["--viewer-page kinetrace-viewer.html"] = (folder / "kinetrace-viewer.html").stat().st_size / 1e6
        else:
            best(["--viewer-page", folder / "kinetrace-viewer.html"], 1, folder)
        viewer = (folder / "kinetrace-viewer.html").as_uri()

        def hand(path, timeout=120):
            with Browser() as browser:
                browser.open(viewer)
                cpu = browser.renderer_seconds()
                start = time.monotonic()
                browser.set_files([path])
                browser.wait(ready, timeout=timeout)
                seconds = time.monotonic() - start
                state = browser.evaluate("document.body.dataset.state")
                error = browser.evaluate("document.getElementById('error').textContent")
                if state != "ready":
                    return seconds, None, browser.renderer_peak_mib(), None, state, error, None
                browser.evaluate(FLOOR_INPUT)
                browser.set_files([path], selector="#bench-floor")
                floor = browser.evaluate(FLOOR) / 1000
                pan = browser.evaluate(PAN)
                return (seconds, browser.renderer_seconds() - cpu, browser.renderer_peak_mib(),
                        dataset(browser, "readMs", "drawMs", "readers"), state, floor, pan)

        rounds = []
        for _ in range(args.rounds):
            seconds, cpu, peak, (read_ms, draw_ms, readers), state, floor, pan = hand(log)
            if state != "ready":
                raise SystemExit(f"the viewer page did not open the log: {state}, {floor}")
            rounds.append((seconds, cpu, peak, read_ms, draw_ms, readers, floor, pan))
        seconds, cpu, _, read_ms, draw_ms, readers, _, _ = min(rounds)
        floor = min(r[6] for r in rounds)
        peak = max(r[2] for r in rounds)
        print(f"viewer page, log handed to its file input: ready in {seconds:.2f} s ({cpu:.2f} s of the renderer's "
              f"processor time; reading {read_ms:.0f} ms by {readers:.0f} workers, drawing {draw_ms:.0f} ms), "
              f"renderer's peak {peak:.0f} MiB; the file's bytes alone read in {floor:.2f} s")
        figures.append(("viewer page: file handed to its input until ready (renderer's time and peak memory)",
                        seconds, cpu, peak, 1.0, 600, floor))
        changes = sorted(ms for r in rounds for ms in r[7][0])
        moves = sorted(ms for r in rounds for ms in r[7][1])
        for label, took in [("zoom and pan over the hour, per change (worst; median)", changes),
                            ("the cursor over the hour, per move (worst; median)", moves)]:
            print(f"{label}: {took[-1]:.0f} ms, {took[len(took) // 2]:.0f} ms")
            figures.append((label, took[-1] / 1000, None, None, 0.1, None, None, took[len(took) // 2] / 1000))

        if args.long_rows:
            long_log = folder / "17657856000123457.csv"
            make_long_recording(long_log, args.long_rows)
            long_mb = long_log.stat().st_size / 1e6
            log.unlink()
            seconds, _, peak, _, state, said, _ = hand(long_log, timeout=300)
            verdict = "ready" if state == "ready" else f"{state}: {said}"
            print(f"viewer page, {args.long_rows:,} rows ({long_mb:.0f} MB): {verdict} in {seconds:.2f} s, "
                  f"renderer's peak {peak:.0f} MiB")
            figures.append((f"viewer page: {args.long_rows:,} rows ({long_mb:.0f} MB) until {verdict}",
                            seconds, None, peak, 15.0, 2500, None))

        if args.only != "hour" and not args.page_only:
            bench_folder(folder, args.rounds, figures)

    print_table(figures, f"{args.rows:,} rows ({size / 1e6:.1f} MB)", args.rounds, sizes)


def print_table(figures, what, rounds, sizes):
    """figures: (label, seconds, processor seconds, peak MiB, target s, target MB[, floor s[, median s]])."""
    print()
    load = os.getloadavg()
    print(f"One run: {what} on {os.cpu_count()} cores, load average "
          f"{load[0]:.1f} (5 min {load[1]:.1f}); fastest of {rounds} rounds (wall time, then processor time), "
          "peak memory of the process. The floor is what the same run took for the part that cannot be avoided.")
    print()
    print("| Command | Time | Floor | Processor time | Peak memory | Target | Result |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for label, seconds, cpu, mb, target_s, target_mb, *more in figures:
        floor, worst = (more + [None])[0], more[1:]
        targets = []
        met = True
        if target_s is not None:
            targets.append(f"<= {target_s:g} s")
            met &= seconds <= target_s
        if target_mb is not None:
            targets.append(f"<= {target_mb} MB")
            met &= mb * 1.048576 <= target_mb
        memory = "-" if mb is None else f"{mb:.0f} MiB"
        extra = f" ({sizes[label]:.1f} MB)" if label in sizes else ""
        cpu = "-" if cpu is None else f"{cpu:.2f} s"
        time_text = f"{seconds:.2f} s" if not worst else f"{seconds * 1000:.0f} ms (median {worst[0] * 1000:.0f} ms)"
        floor = "-" if floor is None else f"{floor:.2f} s"
        print(f"| `{label}`{extra} | {time_text} | {floor} | {cpu} | {memory} | {', '.join(targets) or '-'} | "
              f"{('met' if met else 'missed') if targets else '-'} |")


if __name__ == "__main__":
    main()
