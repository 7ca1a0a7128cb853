"""The controller drawing: its description, controller.js on a canvas in headless
Chromium, and the Python painter the video uses, which must draw the same."""

import json
import math
from pathlib import Path

import numpy as np
import pytest
from chromium import Browser

from kinetrace_view import controller, video
from kinetrace_view.controller import SHAPES

JS = Path(controller.__file__).with_name("controller.js")
PARTS = SHAPES["parts"]


def inputs(**values):
    row = {c: 0.0 for c in ("steer", "pitch", "yaw", "roll", "throttle", "dodgeForward", "dodgeStrage")}
    row.update(jump=False, boost=False, handBrake=False)
    row.update(values)
    return row


ROW_A = inputs(steer=1.0, pitch=1.0, yaw=-0.5, throttle=1.0, jump=True, dodgeForward=1.0)
ROW_B = inputs(steer=-0.5, pitch=-1.0, yaw=1.0, roll=-1.0, throttle=-0.5, boost=True, handBrake=True,
               dodgeStrage=-1.0)
STATES = {
    "a": {"inputs": ROW_A, "dim": False, "caption": ""},
    "b": {"inputs": ROW_B, "dim": False, "caption": ""},
    "no row": {"inputs": ROW_B, "dim": True, "caption": controller.CAPTIONS["noRow"]},
}


@pytest.fixture(scope="module")
def canvas_pixels(tmp_path_factory):
    """Every state drawn by controller.js on a transparent 480x300 canvas, as RGBA arrays."""
    folder = tmp_path_factory.mktemp("controller")
    page = folder / "controller.html"
    script = JS.read_text(encoding="utf-8")
    page.write_text(f"""<!DOCTYPE html><html><body style="margin:0;background:#fff">
<canvas id="c" width="480" height="300"></canvas>
<script>{script}</script>
<script>
const shapes = {json.dumps(SHAPES)};
const states = {json.dumps(STATES)};
window.pixels = function (name) {{
  const ctx = document.getElementById("c").getContext("2d");
  ctx.clearRect(0, 0, 480, 300);
  drawController(ctx, shapes, states[name]);
  return Array.from(ctx.getImageData(0, 0, 480, 300).data);
}};
document.body.dataset.state = "ready";
</script></body></html>""")
    out = {}
    with Browser(width=600, height=500) as browser:
        browser.open(page.as_uri())
        for name in STATES:
            out[name] = np.array(browser.evaluate(f"pixels({json.dumps(name)})"), dtype=np.uint8).reshape(300, 480, 4)
            if name == "b":
                browser.screenshot(folder / "row-b.png")     # on white: to look at by hand
        assert browser.console == []
    return out


@pytest.fixture(scope="module")
def python_pixels():
    painter = video.Painter(SHAPES, 480, 300)
    return {name: np.frombuffer(painter.frame(state), dtype=np.uint8).reshape(300, 480, 4)
            for name, state in STATES.items()}


def near(pixel, colour, tolerance=40):
    rgb = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    return bool(np.all(np.abs(pixel[:3].astype(int) - rgb) < tolerance))


def knob_centre(pixels, stick):
    """The centroid of the knob's light pixels within the stick's reach."""
    (cx, cy), reach = PARTS[stick]["centre"], PARTS[stick]["travel"] + PARTS[stick]["knob"]["r"]
    window = pixels[cy - reach: cy + reach + 1, cx - reach: cx + reach + 1]
    light = np.all(window[..., :3] > 200, axis=-1) & (window[..., 3] > 200)
    ys, xs = np.nonzero(light)
    return cx - reach + xs.mean(), cy - reach + ys.mean()


def at(pixels, point, dx=0, dy=0):
    return pixels[round(point[1] + dy), round(point[0] + dx)]


@pytest.mark.parametrize("renderer", ["canvas", "python"])
@pytest.mark.parametrize("name, row", [("a", ROW_A), ("b", ROW_B)])
def test_a_row_is_drawn_where_its_values_say(canvas_pixels, python_pixels, renderer, name, row):
    pixels = (canvas_pixels if renderer == "canvas" else python_pixels)[name]
    left, right = PARTS["leftStick"], PARTS["rightStick"]
    expected = (left["centre"][0] + row["steer"] * left["travel"], left["centre"][1] - row["pitch"] * left["travel"])
    assert knob_centre(pixels, "leftStick") == pytest.approx(expected, abs=1.0)
    expected = (right["centre"][0] + row["yaw"] * right["travel"], right["centre"][1])
    assert knob_centre(pixels, "rightStick") == pytest.approx(expected, abs=1.0)

    colours = SHAPES["colours"]
    for flag in ("jump", "boost", "handBrake"):
        centre = PARTS["buttons"][flag]["centre"]
        assert near(at(pixels, centre), colours[flag] if row[flag] else colours["well"]), flag

    # Throttle fills a trigger from its bottom up: +1 the whole right one, -0.5 half the left one.
    for side, sign in (("left", -1), ("right", 1)):
        x, y, w, h = PARTS["triggers"][side]["box"]
        level = max(0.0, sign * row["throttle"])
        for fraction in (0.1, 0.45, 0.55, 0.9):     # height from the bottom, clear of the label's middle
            lit = near(at(pixels, (x + 6, y + h * (1 - fraction))), colours["throttle"])
            assert lit == (fraction < level), (side, fraction)

    # Roll lights a bumper: the left one for roll < 0.
    for side, sign in (("left", -1), ("right", 1)):
        points = np.array(PARTS["bumpers"][side]["points"])
        spot = (points[:, 0].min() + 6, points[:, 1].mean())
        assert near(at(pixels, spot), colours["roll"]) == (sign * row["roll"] > 0.5), side

    # The dodge arrow points from the d-pad's centre: forward up, strafe right.
    dodge = PARTS["dodge"]
    direction = (row["dodgeStrage"], -row["dodgeForward"])
    reach = dodge["length"] - 4
    tip = (dodge["centre"][0] + direction[0] * reach, dodge["centre"][1] + direction[1] * reach)
    assert near(at(pixels, tip), colours["dodge"])
    assert not near(at(pixels, dodge["centre"], -direction[0] * 12, -direction[1] * 12), colours["dodge"])
    assert pixels[2, 2, 3] == 0      # the canvas shows through around the controller


def test_the_no_row_state_is_dim_and_says_so(canvas_pixels, python_pixels):
    for pixels in (canvas_pixels["no row"], python_pixels["no row"]):
        body = at(pixels, (240, 150))
        assert abs(int(body[3]) - round(SHAPES["dim"] * 255)) <= 3
        text = pixels[278:293, 60:420]
        assert np.sum(np.all(np.abs(text[..., :3].astype(int) - [0xf0, 0xc6, 0x74]) < 40, axis=-1)) > 150
    assert (python_pixels["b"][283:287, 60:420, 3] == 0).all()     # a row has no caption


@pytest.mark.parametrize("name", list(STATES))
def test_the_page_and_the_video_draw_the_same_controller(canvas_pixels, python_pixels, name):
    canvas, python = canvas_pixels[name].astype(float), python_pixels[name].astype(float)
    # Colour counts where both are opaque; text and edges differ by antialiasing only.
    alpha = np.abs(canvas[..., 3] - python[..., 3])
    assert alpha.mean() < 3 and np.mean(alpha > 64) < 0.01
    both = (canvas[..., 3] > 250) & (python[..., 3] > 250)
    colour = np.abs(canvas[..., :3] - python[..., :3]).max(axis=-1)[both]
    assert colour.mean() < 4 and np.mean(colour > 64) < 0.01


@pytest.mark.parametrize("values, knob_at, hollow, lit", [
    ({"steer": 5.0, "pitch": -math.inf}, (1, -1), False, []),
    ({"steer": math.nan, "pitch": 0.5}, (0, 0.5), True, []),
    ({"throttle": math.nan, "roll": math.nan, "jump": 1}, (0, 0), False, ["jump"]),
    ({"throttle": -math.inf, "roll": 0.25}, (0, 0), False, ["trigger left", "bumper right 0.25"]),
])
def test_values_beyond_the_travel_and_nan(values, knob_at, hollow, lit):
    drawn = controller.moving(SHAPES, {"inputs": inputs(**values)})
    stick = PARTS["leftStick"]
    knob = next(p for p in drawn if p["type"] == "circle" and p["r"] == stick["knob"]["r"])
    assert knob["centre"] == pytest.approx([stick["centre"][0] + knob_at[0] * stick["travel"],
                                            stick["centre"][1] - knob_at[1] * stick["travel"]])
    assert (knob["fill"] is None) == hollow
    found = []
    for side in ("left", "right"):
        found += [f"trigger {side}" for p in drawn if p.get("points") is PARTS["triggers"][side]["points"]]
        found += [f"bumper {side} {p['alpha']}" for p in drawn if p.get("points") is PARTS["bumpers"][side]["points"]]
    found += [name for name, b in PARTS["buttons"].items() if any(p.get("fill") == b["lit"] and p["type"] == "circle"
                                                                 for p in drawn)]
    assert found == lit


def test_the_description_is_plain_json():
    assert json.loads(json.dumps(SHAPES)) == SHAPES
    assert {p["type"] for p in SHAPES["static"]} <= {"polygon", "circle", "line", "text"}
    assert controller.moving(SHAPES, {"inputs": None, "dim": True}) == []
