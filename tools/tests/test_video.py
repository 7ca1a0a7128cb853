"""The controller video: which row each frame shows, the files ffmpeg makes
(checked with ffprobe and by decoding them), and failures that leave nothing behind."""

import json
import os
import pty
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest
from conftest import SCRIPT, STAMPED, realistic_rows, row, run

from kinetrace_view import controller, log, video
from kinetrace_view.video import AFTER, BEFORE, NO_ROW

PARTS = controller.SHAPES["parts"]
COLOURS = controller.SHAPES["colours"]


@pytest.mark.parametrize("times, at, expected", [
    # Median step 0.1 s, so the 1.7 s step after row 3 is a gap: row 3 holds for
    # one step, then no row is in force until row 4; row 4, the last, holds for
    # one step too.
    ([0, 1, 2, 3, 20], [-1e-6, 0, 1.5, 3, 4, 4.000001, 19.999999, 20, 21, 21.000001],
     [BEFORE, 0, 1, 3, 3, NO_ROW, NO_ROW, 4, 4, AFTER]),
    ([0, 1, 1, 2], [0.99, 1, 1.5], [0, 2, 2]),               # rows at one time: the later
    ([5], [0, 5, 5.01], [BEFORE, 0, AFTER]),                  # one row holds for no time
    ([], [0, 10], [NO_ROW, NO_ROW]),
    ([0, 1, 2, -50, -49], [2, 2.5, 3, 3.5, 4], [2, 2, 3, 3, 4]),   # the clock set back: placed on
])
def test_the_row_in_force_at_each_frame(write_log, times, at, expected):
    # Times and moments in units of 10^5 ticks (10 ms).
    rec = log.open_log(write_log([row(round(t * 100_000)) for t in times]))
    got = video.state_indices(rec, np.array(at, dtype=np.float64) * 100_000)
    assert got.tolist() == expected


def test_what_each_state_shows(write_log):
    rec = log.open_log(write_log([row(0, throttle=0.5), row(100, jump=1, steer=-1.0), row(200), row(300)]))
    assert video.state_of(rec, 1) == {"inputs": {**video.inputs_of(rec, 1)}, "dim": False, "caption": ""}
    assert video.inputs_of(rec, 1)["steer"] == -1.0 and video.inputs_of(rec, 1)["jump"] is True
    # No row: no inputs at all (the file does not say what the snapshot was), dimmed, with the charts' wording.
    assert video.state_of(rec, NO_ROW) == {"inputs": None, "dim": True,
                                           "caption": "no row: inputs at the reference snapshot, or no tick"}
    assert video.state_of(rec, AFTER) == {"inputs": None, "dim": True, "caption": "after the last row"}
    empty = log.open_log(write_log([], name="empty.csv"))
    assert video.state_of(empty, BEFORE)["caption"] == "the recording has no rows"


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames,r_frame_rate:stream_tags:format=duration",
                          "-of", "json", str(path)], capture_output=True, text=True, check=True).stdout
    data = json.loads(out)
    return data["streams"][0], float(data["format"]["duration"])


def decode(path):
    """Every frame as RGBA; VP9's alpha needs libvpx's own decoder."""
    codec = ["-c:v", "libvpx-vp9"] if path.suffix == ".webm" else []
    raw = subprocess.run(["ffmpeg", "-v", "error", *codec, "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(-1, video.HEIGHT, video.WIDTH, 4)


def near(pixel, colour, tolerance=40):
    return bool(np.all(np.abs(pixel[:3].astype(int) - [int(colour[i:i + 2], 16) for i in (1, 3, 5)]) < tolerance))


@pytest.mark.parametrize("suffix, codec", [(".webm", "vp9"), (".mp4", "h264")])
def test_a_video_of_a_stretch(write_log, tmp_path, suffix, codec):
    # Rows at 120 Hz for 4 s: jump from 0.9 s to 1.1 s, none from 1.6 s to 2.3 s.
    source = write_log(realistic_rows())
    out = tmp_path / ("inputs" + suffix)
    result = run(source, "-o", out, "--from", "0.5", "--to", "2.5", "--fps", "30")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([source.name, out.name])

    stream, duration = probe(out)
    assert (stream["codec_name"], stream["width"], stream["height"]) == (codec, 480, 300)
    assert (stream["r_frame_rate"], int(stream["nb_read_frames"]), duration) == ("30/1", 60, pytest.approx(2.0))
    assert stream.get("tags", {}).get("alpha_mode") == ("1" if suffix == ".webm" else None)

    frames = decode(out)
    assert len(frames) == 60
    if suffix == ".webm":
        assert (frames[:, :4, :4, 3] == 0).all()              # clear around the controller
    else:
        assert near(frames[0, 2, 2], COLOURS["background"], 6) and (frames[..., 3] == 255).all()

    def frame_at(seconds):
        return frames[round((seconds - 0.5) * 30)]
    jump = PARTS["buttons"]["jump"]["centre"]
    assert near(frame_at(1.0)[jump[1], jump[0]], COLOURS["jump"])
    assert near(frame_at(0.6)[jump[1], jump[0]], COLOURS["well"])
    # In the stretch without rows the whole controller is faint and the caption says why.
    body = frame_at(2.0)[150, 240]
    if suffix == ".webm":
        assert abs(int(body[3]) - controller.DIM * 255) < 12
    else:
        faint = [controller.DIM * int(COLOURS["body"][i:i + 2], 16)
                 + (1 - controller.DIM) * int(COLOURS["background"][i:i + 2], 16) for i in (1, 3, 5)]
        assert np.all(np.abs(body[:3] - np.array(faint)) < 12)

    def yellow(frame):    # the caption's colour, blurred a little by the codec
        band = frame[279:292, 60:420, :3].astype(int)
        return np.sum((band[..., 0] > 140) & (band[..., 0] - band[..., 2] > 60))
    assert yellow(frame_at(2.0)) > 50 and yellow(frame_at(1.0)) == 0

    # Every frame is the painter's frame for its row, give or take the codec's loss.
    rec = log.open_log(source)
    painter = video.Painter(controller.SHAPES, 480, 300, None if suffix == ".webm" else COLOURS["background"])
    rows = video.state_indices(rec, video.frame_times(rec, 0.5, 2.5, 30))
    for k in (0, 15, 45, 59):
        expected = np.frombuffer(painter.frame(video.state_of(rec, rows[k])), dtype=np.uint8).reshape(300, 480, 4)
        assert np.abs(frames[k].astype(int) - expected).mean() < 3, k
    # In the stretch without rows no input is drawn: not the first row, nor any other.
    assert rows[45] == NO_ROW
    nothing = np.frombuffer(painter.frame({"inputs": None, "dim": True, "caption": controller.CAPTIONS["noRow"]}),
                            dtype=np.uint8).reshape(300, 480, 4)
    assert np.abs(frames[45].astype(int) - nothing).mean() < 3


FAKES = {
    "missing": None,
    "fails": "#!/bin/sh\nfor a; do last=$a; done\necho partial > \"$last\"\n/bin/cat > /dev/null\n"
             "echo 'Unknown encoder libvpx-vp9' >&2\nexit 1\n",
    "quits": "#!/bin/sh\nfor a; do last=$a; done\necho partial > \"$last\"\necho 'Killed by a test' >&2\nexit 3\n",
    # Says it succeeded, and leaves a file without its index (as on a full disk).
    "lies": "#!/bin/sh\nfor a; do last=$a; done\n/bin/cat > /dev/null\necho partial > \"$last\"\nexit 0\n",
}


@pytest.mark.parametrize("fake, message", [
    ("missing", "ffmpeg is not installed, and it makes the videos (on Debian: apt-get install ffmpeg)"),
    ("fails", "ffmpeg failed (exit status 1): Unknown encoder libvpx-vp9"),
    ("quits", "ffmpeg failed (exit status 3): Killed by a test"),
    ("lies", "Invalid data found when processing input"),
])
def test_a_failing_ffmpeg_leaves_nothing_behind(write_log, tmp_path, fake, message):
    source = write_log(realistic_rows(seconds=10))
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    if FAKES[fake]:
        (bin_folder / "ffmpeg").write_text(FAKES[fake])
        (bin_folder / "ffmpeg").chmod(0o755)
        (bin_folder / "ffprobe").symlink_to(shutil.which("ffprobe"))
    outputs = tmp_path / "videos"
    outputs.mkdir()
    (outputs / "old.mp4").write_bytes(b"kept")
    for name in ("new.webm", "old.mp4"):
        result = subprocess.run([str(SCRIPT), str(source), "-o", str(outputs / name)], capture_output=True,
                                text=True, timeout=120, env={**os.environ, "PATH": str(bin_folder)})
        assert (result.returncode, result.stdout) == (2, "")
        assert result.stderr.startswith(f"kinetrace-view: cannot write {outputs / name}: ")
        assert result.stderr.rstrip().endswith(message)
    assert [(p.name, p.read_bytes()) for p in outputs.iterdir()] == [("old.mp4", b"kept")]


@pytest.mark.parametrize("name, message", [("no-such-folder/out.webm", "No such file or directory"),
                                           ("folder.mp4", "Is a directory")])
def test_an_unwritable_video_is_reported_before_encoding(write_log, tmp_path, name, message):
    (tmp_path / "folder.mp4").mkdir()
    result = run(write_log(realistic_rows()), "-o", tmp_path / name)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"kinetrace-view: cannot write {tmp_path / name}: {message}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([STAMPED, "folder.mp4"])


@pytest.mark.parametrize("args, message", [
    (["LOG", "-o", "out.webm"], "a video shows one recording, got 2"),
    (["-o", "out.mp4", "--fps", "0"], "argument --fps: expected frames per second between 0 and 1000, got '0'"),
    (["-o", "out.mp4", "--fps", "many"], "argument --fps: expected frames per second between 0 and 1000, got 'many'"),
])
def test_video_usage_errors(write_log, tmp_path, args, message):
    source = write_log([row(0)])
    args = [source if a == "LOG" else tmp_path / a if a.startswith("out.") else a for a in args]
    result = run(source, *args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.rstrip().endswith(message)
    assert sorted(p.name for p in tmp_path.iterdir()) == [STAMPED]


def test_progress_shows_on_a_terminal_only(write_log, tmp_path):
    source = write_log(realistic_rows(seconds=1))
    leader, follower = pty.openpty()
    try:
        result = subprocess.run([str(SCRIPT), str(source), "-o", str(tmp_path / "out.mp4"), "--fps", "10"],
                                stdout=subprocess.PIPE, stderr=follower, timeout=120)
        os.close(follower)
        said = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:       # the terminal is closed once everything was read
                break
            if not chunk:
                break
            said += chunk
    finally:
        os.close(leader)
    assert result.returncode == 0
    assert said.decode().replace("\r\n", "\n").endswith("\rkinetrace-view: out.mp4: frame 10 of 10\n")


def test_the_output_name_is_a_file_path_never_a_url(write_log, tmp_path):
    source = write_log(realistic_rows(seconds=1))
    (tmp_path / "file:sub").mkdir()
    for name in ("a:b.webm", "file:sub/x.webm", "pipe:1.mp4"):
        result = subprocess.run([str(SCRIPT), str(source), "-o", name, "--fps", "10"], capture_output=True,
                                text=True, timeout=120, cwd=tmp_path)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", ""), name
        stream, _ = probe(tmp_path / name)
        assert int(stream["nb_read_frames"]) == 10
    assert sorted(p.name for p in tmp_path.rglob("*")) == sorted([STAMPED, "a:b.webm", "file:sub", "x.webm",
                                                                  "pipe:1.mp4"])


@pytest.mark.parametrize("suffix", [".mp4", ".webm"])
def test_a_full_disk_is_an_error_and_nothing_is_kept(write_log, tmp_path, suffix):
    # A small file system of its own, in a user and mount namespace, where root is not needed.
    source = write_log(realistic_rows(seconds=30))
    disk = tmp_path / "disk"
    disk.mkdir()
    probe_mount = subprocess.run(["unshare", "--map-root-user", "--mount", "sh", "-c",
                                  f"mount -t tmpfs -o size=64k tmpfs '{disk}'"], capture_output=True)
    if probe_mount.returncode != 0:
        pytest.skip("no mount namespace here: " + probe_mount.stderr.decode().strip())
    script = (f"mount -t tmpfs -o size=64k tmpfs '{disk}' && '{SCRIPT}' '{source}' -o '{disk}/out{suffix}'; "
              f"echo status $?; ls -A '{disk}'")
    result = subprocess.run(["unshare", "--map-root-user", "--mount", "sh", "-c", script], capture_output=True,
                            text=True, timeout=300)
    assert result.stdout == "status 2\n"
    assert result.stderr.startswith(f"kinetrace-view: cannot write {disk}/out{suffix}: ")
    assert result.stderr.count("\n") == 1


def test_hitches_never_flash_the_no_row_state(write_log):
    # 240 Hz for 20 s with a hitch of 13 to 50 ms every 40 rows: none is a gap, so
    # no frame shows the no-row state; one real stretch without rows of 0.3 s does.
    rng = np.random.default_rng(4)
    times, t = [], 0
    for i in range(4800):
        t += int(rng.integers(130_000, 500_000)) if i % 40 == 39 else 41_667
        if i == 2400:
            t += 3_000_000
        times.append(t)
    rec = log.open_log(write_log([row(t, throttle=1.0) for t in times]))
    ticks = video.frame_times(rec, fps=60)
    rows = video.no_flashes(rec, video.state_indices(rec, ticks), ticks, 60)
    no_row = np.flatnonzero(rows == NO_ROW)
    assert 14 <= len(no_row) <= 18 and (np.diff(no_row) == 1).all()     # one run of 0.3 s less a step


def test_a_stretch_without_rows_shorter_than_a_frame_is_not_shown_in_one(write_log):
    # At 2 frames a second (0.5 s each), a stretch without rows of 0.79 s is shown where a frame falls in it...
    rec = log.open_log(write_log([row(t) for t in (0, 41_667, 83_333, 8_000_000, 10_000_000, 10_041_667)]))
    ticks = np.array([0.0, 10_000_000.0, 5_000_000.0])
    rows = video.state_indices(rec, ticks)
    assert rows.tolist() == [0, 4, NO_ROW]
    assert video.no_flashes(rec, rows, ticks, 2).tolist() == [0, 4, NO_ROW]
    # ... one of 0.14 s is not: that frame shows the row that ends it.
    rec = log.open_log(write_log([row(t) for t in (0, 41_667, 83_333, 1_500_000, 1_541_667)], name="short.csv"))
    ticks = np.array([0.0, 1_300_000.0])
    assert video.state_indices(rec, ticks).tolist() == [0, NO_ROW]
    assert video.no_flashes(rec, video.state_indices(rec, ticks), ticks, 2).tolist() == [0, 3]


@pytest.mark.parametrize("first", [650, -1_000_000, 17, 2**62 + 1])
def test_the_first_frame_shows_the_first_row(write_log, first):
    rec = log.open_log(write_log([row(first + k * 41_667, throttle=1.0) for k in range(30)]))
    ticks = video.frame_times(rec, fps=60)
    assert video.state_indices(rec, ticks)[0] == 0


def test_a_video_ended_halfway_leaves_nothing_behind(write_log, tmp_path):
    source = write_log(realistic_rows(seconds=300))      # minutes of encoding: it is ended long before
    videos = tmp_path / "videos"
    videos.mkdir()
    process = subprocess.Popen([str(SCRIPT), str(source), "-o", str(videos / "out.webm")],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Once ffmpeg has started writing, ask the viewer to end.
    while not any(videos.iterdir()) and process.poll() is None:
        time.sleep(0.01)
    process.terminate()
    _, said = process.communicate(timeout=120)
    assert (process.returncode, said) == (128 + signal.SIGTERM, b"")
    assert list(videos.iterdir()) == []
