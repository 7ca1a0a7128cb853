"""The controller video: which row each frame shows, the files ffmpeg makes
(checked with ffprobe and by decoding them), and failures that leave nothing behind."""

import json
import os
import pty
import subprocess

import numpy as np
import pytest
from conftest import SCRIPT, STAMPED, realistic_rows, row, run

from kinetrace_view import controller, log, video
from kinetrace_view.video import AFTER, BEFORE, NO_ROW

PARTS = controller.SHAPES["parts"]
COLOURS = controller.SHAPES["colours"]


@pytest.mark.parametrize("times, at, expected", [
    # Median step 100 ticks, so the 1700-tick step after row 3 is a gap: row 3
    # holds for one step, then no row is in force until row 4; row 4, the last,
    # holds for one step too.
    ([0, 100, 200, 300, 2000], [-1, 0, 150, 300, 400, 401, 1999, 2000, 2100, 2101],
     [BEFORE, 0, 1, 3, 3, NO_ROW, NO_ROW, 4, 4, AFTER]),
    ([0, 100, 100, 200], [99, 100, 150], [0, 2, 2]),      # rows at one time: the later
    ([500], [0, 500, 501], [BEFORE, 0, AFTER]),           # one row holds for no time
    ([], [0, 10], [BEFORE, BEFORE]),
])
def test_the_row_in_force_at_each_frame(times, at, expected):
    got = video.state_indices(np.array(times, dtype=np.int64), np.array(at, dtype=np.float64))
    assert got.tolist() == expected


def test_what_each_state_shows(write_log):
    rec = log.open_log(write_log([row(0, throttle=0.5), row(100, jump=1, steer=-1.0), row(200), row(300)]))
    assert video.state_of(rec, 1) == {"inputs": {**video.inputs_of(rec, 1)}, "dim": False, "caption": ""}
    assert video.inputs_of(rec, 1)["steer"] == -1.0 and video.inputs_of(rec, 1)["jump"] is True
    # No row: the reference snapshot (the first row), dimmed, with the charts' wording.
    assert video.state_of(rec, NO_ROW) == {"inputs": video.inputs_of(rec, 0), "dim": True,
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
    rows = video.state_indices(rec.times, video.frame_times(rec, 0.5, 2.5, 30))
    for k in (0, 15, 45, 59):
        expected = np.frombuffer(painter.frame(video.state_of(rec, rows[k])), dtype=np.uint8).reshape(300, 480, 4)
        assert np.abs(frames[k].astype(int) - expected).mean() < 3, k


FAKES = {
    "missing": None,
    "fails": "#!/bin/sh\nfor a; do last=$a; done\necho partial > \"$last\"\n/bin/cat > /dev/null\n"
             "echo 'Unknown encoder libvpx-vp9' >&2\nexit 1\n",
    "quits": "#!/bin/sh\nfor a; do last=$a; done\necho partial > \"$last\"\necho 'Killed by a test' >&2\nexit 3\n",
}


@pytest.mark.parametrize("fake, message", [
    ("missing", "ffmpeg is not installed, and it makes the videos (on Debian: apt-get install ffmpeg)"),
    ("fails", "ffmpeg failed (exit status 1): Unknown encoder libvpx-vp9"),
    ("quits", "ffmpeg failed (exit status 3): Killed by a test"),
])
def test_a_failing_ffmpeg_leaves_nothing_behind(write_log, tmp_path, fake, message):
    source = write_log(realistic_rows(seconds=10))
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    if FAKES[fake]:
        (bin_folder / "ffmpeg").write_text(FAKES[fake])
        (bin_folder / "ffmpeg").chmod(0o755)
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
