"""A video of the controller (controller.py) playing one recording.

Each frame shows the row in force at the frame's placed time, by the one rule
(rules.Timeline.at); where no row is in force it draws no inputs at all, dimmed
and captioned, never a row it does not know was held. Frames are painted with PIL and numpy from the shared shape
description: the static parts once into a base image, then per frame only the
moving parts, each a small sprite composited onto a copy of the base. Sprites
and whole frames are cached by what they draw, because a recording repeats
itself: a held input writes the same row tick after tick, and a frame often
falls on the row of the frame before. ffmpeg encodes the raw RGBA frames
piped on its standard input: VP9 with alpha (.webm, to lay over a clip in a
video editor) or H.264 on a solid background (.mp4). The video is written
under a temporary name and put in place only once ffprobe has read it back
whole: its duration and its frame count.
"""

import errno
import json
import math
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
from collections import OrderedDict
from pathlib import Path

import numpy as np

from . import controller
from . import rules
from .log import FLAG_COLUMNS, FLOAT_COLUMNS, INT64_MAX, TICKS_PER_SECOND
from .model import FPS, Shape, time_range
from .summary import shown as shown_name


# Primitives are drawn this many times larger and averaged down: PIL's shapes
# have no antialiasing of their own.
SUPERSAMPLE = 4

# A knob that wanders over its whole travel can make tens of thousands of
# sprites; a few thousand (tens of MB) hold what a stretch of play revisits.
CACHED_SPRITES = 2048

# Fast enough for a minute of recording in well under a minute on two cores,
# at a quality that suits a small overlay.
ENCODERS = {
    ".webm": ["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime", "-cpu-used", "8",
              "-row-mt", "1", "-crf", "30", "-b:v", "0", "-f", "webm"],
    ".mp4": ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
             "-movflags", "+faststart", "-f", "mp4"],
}


# ---------------------------------------------------------------------------
# Which row each frame shows.

NO_ROW, BEFORE, AFTER = rules.NONE, rules.BEFORE, rules.AFTER


def state_indices(rec, frame_ticks):
    """Per frame time (placed ticks), the index of the row in force, or NO_ROW,
    BEFORE or AFTER: rules.Timeline.at, nothing of its own."""
    return rec.timeline.at(np.asarray(frame_ticks))


def inputs_of(rec, index):
    """One row's inputs as the shape description's states take them."""
    values = {c: float(rec.values[c][index]) for c in FLOAT_COLUMNS}
    values.update({c: bool(rec.flags[c][index]) for c in FLAG_COLUMNS})
    return values


def state_of(rec, index):
    if index >= 0:
        return {"inputs": inputs_of(rec, index), "dim": False, "caption": ""}
    if index == NO_ROW:
        # The inputs were at the reference snapshot, which the file does not hold, or no tick came.
        return {"inputs": None, "dim": True, "caption": controller.CAPTIONS["noRow"]}
    key = "empty" if len(rec) == 0 else "before" if index == BEFORE else "after"
    return {"inputs": None, "dim": True, "caption": controller.CAPTIONS[key]}


# ---------------------------------------------------------------------------
# Painting the shape description with PIL.

def _rgb(colour):
    return tuple(int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5))


_FONTS = {}


def _font(size, bold):
    from PIL import ImageFont
    key = (size, bold)
    if key not in _FONTS:
        name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
        path = Path("/usr/share/fonts/truetype/dejavu") / name
        if not path.exists():
            from matplotlib import font_manager
            path = font_manager.findfont(font_manager.FontProperties(family="DejaVu Sans",
                                                                     weight="bold" if bold else "normal"))
        _FONTS[key] = ImageFont.truetype(str(path), size)
    return _FONTS[key]


class Painter:
    """Paints states of the controller into width x height RGBA frames (bytes).
    background: None for transparent, else a colour that fills the frame."""

    def __init__(self, shapes, width, height, background=None):
        self.shapes = shapes
        box_w, box_h = shapes["size"]
        self.scale = min(width / box_w, height / box_h)
        self.origin = ((width - box_w * self.scale) / 2, (height - box_h * self.scale) / 2)
        self.width, self.height = width, height
        self._sprites = {}
        self._placed = {}
        self._frames = OrderedDict()
        base = np.zeros((height, width, 4), dtype=np.uint8)
        if background is not None:
            base[...] = [round(v * 255) for v in _rgb(background)] + [255]
        plain, dim = base.copy(), base.copy()
        for primitive in shapes["static"]:
            self._draw(plain, primitive)
            self._draw(dim, primitive, shapes["dim"])
        self._bases = {False: plain, True: dim}

    def frame(self, state):
        """The state's frame as RGBA bytes; the same state drawn again costs a dict lookup."""
        dim = bool(state.get("dim"))
        primitives = controller.moving(self.shapes, state)
        captions = controller.caption(self.shapes, state)
        key = json.dumps([dim, primitives, captions])
        cached = self._frames.get(key)
        if cached is not None:
            self._frames.move_to_end(key)
            return cached
        canvas = self._bases[dim].copy()
        for primitive in primitives:
            self._draw(canvas, primitive, self.shapes["dim"] if dim else 1.0)
        for primitive in captions:
            self._draw(canvas, primitive)
        data = canvas.tobytes()
        self._frames[key] = data
        if len(self._frames) > 64:
            self._frames.popitem(last=False)
        return data

    def _draw(self, canvas, primitive, alpha=1.0):
        # Most primitives come back exactly as they were (a held knob, a lit label).
        key = json.dumps(primitive)
        sprite = self._placed.get(key)
        if sprite is None:
            if len(self._placed) >= CACHED_SPRITES:
                self._placed.clear()
            sprite = self._placed[key] = self._sprite(primitive)
        if sprite is not None:
            _over(canvas, *sprite, alpha * primitive.get("alpha", 1.0))

    # A primitive becomes a small premultiplied RGBA sprite at whole-pixel
    # coordinates; its shape relative to that corner, to a supersampled pixel,
    # is the cache key, so a knob that comes back to a place costs nothing.

    def _px(self, x, y):
        return self.origin[0] + x * self.scale, self.origin[1] + y * self.scale

    def _sprite(self, p):
        s = self.scale
        kind = p["type"]
        pad = (p.get("width") or 0) * s / 2 + 1
        if kind == "text":
            if not p["text"]:
                return None
            font = _font(max(1, round(p["size"] * s * SUPERSAMPLE)), p.get("bold", False))
            anchor = {"left": "lm", "center": "mm", "right": "rm"}[p.get("align", "center")]
            left, top, right, bottom = font.getbbox(p["text"], anchor=anchor)
            x, y = self._px(*p["at"])
            xs = [x + left / SUPERSAMPLE, x + right / SUPERSAMPLE]
            ys = [y + top / SUPERSAMPLE, y + bottom / SUPERSAMPLE]
            pad = 1
        elif kind == "circle":
            x, y = self._px(*p["centre"])
            r = p["r"] * s
            xs, ys = [x - r, x + r], [y - r, y + r]
        else:
            points = [self._px(x, y) for x, y in p["points"]]
            xs, ys = [q[0] for q in points], [q[1] for q in points]
        x0, y0 = math.floor(min(xs) - pad), math.floor(min(ys) - pad)
        x1, y1 = math.ceil(max(xs) + pad), math.ceil(max(ys) + pad)
        if p.get("clip"):
            cx, cy, cw, ch = p["clip"]
            (cx0, cy0), (cx1, cy1) = self._px(cx, cy), self._px(cx + cw, cy + ch)
            x0, y0 = max(x0, math.floor(cx0)), max(y0, math.floor(cy0))
            x1, y1 = min(x1, math.ceil(cx1)), min(y1, math.ceil(cy1))
            if x1 <= x0 or y1 <= y0:
                return None

        def local(x, y):
            return (round((x - x0) * SUPERSAMPLE), round((y - y0) * SUPERSAMPLE))

        geometry = {k: v for k, v in p.items() if k not in ("points", "centre", "at", "clip", "alpha")}
        if kind == "text":
            geometry["at"] = local(*self._px(*p["at"]))
        elif kind == "circle":
            geometry["centre"] = local(*self._px(*p["centre"]))
        else:
            geometry["points"] = [local(*self._px(x, y)) for x, y in p["points"]]
        if p.get("clip"):
            cx, cy, cw, ch = p["clip"]
            geometry["clip"] = [local(*self._px(cx, cy)), local(*self._px(cx + cw, cy + ch))]
        size = (x1 - x0, y1 - y0)
        key = json.dumps([geometry, size], sort_keys=True)
        sprite = self._sprites.get(key)
        if sprite is None:
            if len(self._sprites) >= CACHED_SPRITES:
                self._sprites.clear()
            sprite = self._sprites[key] = _paint(geometry, size, s)
        return sprite, x0, y0


def _paint(p, size, scale):
    """A primitive (in supersampled sprite pixels) as a premultiplied float32 RGBA array."""
    from PIL import Image, ImageDraw
    big = (size[0] * SUPERSAMPLE, size[1] * SUPERSAMPLE)
    kind = p["type"]
    width = round((p.get("width") or 0) * scale * SUPERSAMPLE)
    layers = []    # (coverage mask, colour), painted in order
    if kind == "text":
        mask = Image.new("L", big)
        font = _font(max(1, round(p["size"] * scale * SUPERSAMPLE)), p.get("bold", False))
        anchor = {"left": "lm", "center": "mm", "right": "rm"}[p.get("align", "center")]
        ImageDraw.Draw(mask).text(p["at"], p["text"], fill=255, font=font, anchor=anchor)
        layers.append((mask, p["fill"]))
    else:
        if p.get("fill") and kind != "line":
            mask = Image.new("L", big)
            draw = ImageDraw.Draw(mask)
            if kind == "circle":
                (x, y), r = p["centre"], p["r"] * scale * SUPERSAMPLE
                draw.ellipse([x - r, y - r, x + r, y + r], fill=255)
            else:
                draw.polygon([tuple(q) for q in p["points"]], fill=255)
            layers.append((mask, p["fill"]))
        if p.get("stroke") and width > 0:
            mask = Image.new("L", big)
            draw = ImageDraw.Draw(mask)
            if kind == "circle":
                (x, y), r = p["centre"], p["r"] * scale * SUPERSAMPLE
                draw.ellipse([x - r - width / 2, y - r - width / 2, x + r + width / 2, y + r + width / 2], fill=255)
                draw.ellipse([x - r + width / 2, y - r + width / 2, x + r - width / 2, y + r - width / 2], fill=0)
            else:
                points = [tuple(q) for q in p["points"]]
                if kind == "polygon":
                    points.append(points[0])
                draw.line(points, fill=255, width=width, joint="curve")
                for x, y in (points[0], points[-1]):    # round caps, as the canvas draws them
                    draw.ellipse([x - width / 2, y - width / 2, x + width / 2, y + width / 2], fill=255)
            layers.append((mask, p["stroke"]))
    out = np.zeros((big[1], big[0], 4), dtype=np.float32)
    for mask, colour in layers:
        cover = np.asarray(mask, dtype=np.float32)[..., None] / 255
        out = np.concatenate([_rgb(colour), [1.0]]).astype(np.float32) * cover + out * (1 - cover)
    if p.get("clip"):
        (cx0, cy0), (cx1, cy1) = p["clip"]
        keep = np.zeros(out.shape[:2], dtype=np.float32)
        keep[max(cy0, 0):max(cy1, 0), max(cx0, 0):max(cx1, 0)] = 1
        out *= keep[..., None]
    h, w = size[1], size[0]
    return out.reshape(h, SUPERSAMPLE, w, SUPERSAMPLE, 4).mean(axis=(1, 3))


def _over(canvas, sprite, x0, y0, alpha):
    """Composite a premultiplied sprite onto a straight-alpha uint8 canvas at (x0, y0)."""
    h, w = sprite.shape[:2]
    top, left = max(y0, 0), max(x0, 0)
    bottom, right = min(y0 + h, canvas.shape[0]), min(x0 + w, canvas.shape[1])
    if bottom <= top or right <= left:
        return
    src = sprite[top - y0:bottom - y0, left - x0:right - x0]
    if alpha != 1.0:
        src = src * np.float32(alpha)
    region = canvas[top:bottom, left:right].astype(np.float32) * np.float32(1 / 255)
    dest_a = region[..., 3:4]
    keep = 1 - src[..., 3:4]
    out_a = src[..., 3:4] + dest_a * keep
    rgb = src[..., :3] + region[..., :3] * dest_a * keep
    np.divide(rgb, out_a, out=rgb, where=out_a > 0)
    canvas[top:bottom, left:right, :3] = rgb * 255 + 0.5
    canvas[top:bottom, left:right, 3:] = out_a * 255 + 0.5


# ---------------------------------------------------------------------------
# The video.

WIDTH, HEIGHT = controller.WIDTH, controller.HEIGHT


class VideoError(OSError):
    """The video could not be made; the message says why (ffmpeg's own words included)."""


def frame_times(rec, start=None, stop=None, fps=FPS):
    """The frames' placed times in whole ticks: from the start of the stretch
    (--from, else the first row), one every 1/fps seconds, as many as fit
    before its end (--to, else the last row), and at least one."""
    lo, hi = time_range([Shape(rec)], start, stop)
    count = max(1, round((hi - lo) * fps))
    # Whole ticks from the first row's own tick, not from its time in seconds
    # scaled back (which can land a hair before it, and show "before the first row").
    first = int(rec.timeline.placed[0]) if start is None and len(rec) else round(lo * TICKS_PER_SECOND)
    offsets = np.round(np.arange(count) * (TICKS_PER_SECOND / fps)).astype(np.int64)
    if abs(first) + int(offsets[-1]) <= INT64_MAX:
        return first + offsets
    return np.array([first + int(k) for k in offsets], dtype=object)


def no_flashes(rec, rows, frame_ticks, fps):
    """Frame sampling never shows a stretch without rows for a single frame that
    the rule shows for less than a frame: such a frame shows the row that ends
    the stretch instead. (A stretch without rows lasts at least 66 ms, so at the
    usual rates this only matters for a video of a few frames per second.)"""
    tl = rec.timeline
    rows = rows.copy()
    lone = np.flatnonzero(rows == NO_ROW)
    if len(lone) == 0:
        return rows
    period = TICKS_PER_SECOND / fps
    placed = np.asarray(tl.placed, dtype=np.float64)
    before = np.searchsorted(placed, np.asarray(frame_ticks[lone], dtype=np.float64), side="right") - 1
    short = placed[before + 1] - (placed[before] + tl.hold) < period
    rows[lone[short]] = before[short] + 1
    return rows


def write_video(rec, path, start=None, stop=None, fps=FPS, width=WIDTH, height=HEIGHT, progress=None):
    """Encode the video of one recording into path (.webm or .mp4). The video is
    written under a temporary name in the same folder, read back whole with
    ffprobe (its frame count and duration), and only then renamed into place, so
    a failure (a full disk included) leaves nothing behind. ffmpeg is given the
    temporary file's absolute path, so no name is ever read as a URL ("a:b.webm",
    "file:sub/x.webm"). progress: a stream for a progress line, or None (the
    default: standard error when it is a terminal)."""
    path = Path(path)
    suffix = path.suffix.lower()
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if ffmpeg is None:
        raise VideoError("ffmpeg is not installed, and it makes the videos (on Debian: apt-get install ffmpeg)")
    if ffprobe is None:
        raise VideoError("ffprobe is not installed, and it checks the videos (on Debian: apt-get install ffmpeg)")
    # What would only fail at the rename, after all the encoding, fails first.
    if path.is_dir():
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR))
    if not path.parent.is_dir():
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT))
    if progress is None and sys.stderr.isatty():
        progress = sys.stderr
    ticks = frame_times(rec, start, stop, fps)
    rows = no_flashes(rec, state_indices(rec, ticks), ticks, fps)
    painter = Painter(controller.SHAPES, width, height,
                      None if suffix == ".webm" else controller.SHAPES["colours"]["background"])

    temporary = Path(os.path.abspath(path.parent)) / f".{path.name}.{secrets.token_hex(4)}.part"
    command = [ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
               "-f", "rawvideo", "-pix_fmt", "rgba", "-s", f"{width}x{height}", "-framerate", f"{fps:g}",
               "-i", "pipe:0", *ENCODERS[suffix], str(temporary)]
    with tempfile.TemporaryFile() as errors:
        try:
            process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors)
        except OSError as err:
            raise VideoError(f"cannot run ffmpeg: {err.strerror or err}") from None
        done = False
        try:
            finished = False
            try:
                _feed(process, painter, rec, rows, progress, shown_name(path.name))
                process.stdin.close()
                finished = True
            except BrokenPipeError:     # ffmpeg quit early: its status and words say why
                pass
            status = process.wait()
            if status != 0 or not finished:
                errors.seek(0)
                said = errors.read().decode(errors="replace").replace(str(temporary), str(path)).strip().splitlines()
                raise VideoError(f"ffmpeg failed (exit status {status})" + (f": {said[-1]}" if said else ""))
            _read_back(ffprobe, temporary, path, len(rows), fps)
            os.replace(temporary, path)
            done = True
        finally:
            if not done:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                try:
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                try:
                    os.unlink(temporary)
                except FileNotFoundError:
                    pass


def _read_back(ffprobe, file, path, frames, fps):
    """Raise VideoError unless the file reads back as a whole video: every frame
    there, and a duration of that many frames (within a frame). A file cut short
    (a full disk, say) has no index or too few frames."""
    command = [ffprobe, "-v", "error", "-count_packets", "-select_streams", "v:0",
               "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json", str(file)]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    try:
        facts = json.loads(result.stdout)
        count = int(facts["streams"][0]["nb_read_packets"])
        duration = float(facts["format"]["duration"])
    except (ValueError, KeyError, IndexError, TypeError):
        said = result.stderr.decode(errors="replace").replace(str(file), str(path)).strip().splitlines()
        raise VideoError("the video written cannot be read back" + (f": {said[-1]}" if said else "")) from None
    if result.returncode != 0 or count != frames or abs(duration - frames / fps) > 1 / fps:
        raise VideoError(f"the video written is not whole: {count} of {frames} frames, "
                         f"{duration:g} s of {frames / fps:g} s")


def _feed(process, painter, rec, rows, progress, name):
    """Paint and send every frame; a frame on the same row as the one before is sent again as it is."""
    total = len(rows)
    shown = time.monotonic()
    previous, data = None, None
    for k, index in enumerate(rows.tolist()):
        if index != previous:
            data = painter.frame(state_of(rec, index))
            previous = index
        process.stdin.write(data)
        if progress is not None and time.monotonic() - shown > 0.2:
            shown = time.monotonic()
            progress.write(f"\rkinetrace-view: {name}: frame {k + 1} of {total}")
            progress.flush()
    if progress is not None:
        progress.write(f"\rkinetrace-view: {name}: frame {total} of {total}\n")
        progress.flush()
