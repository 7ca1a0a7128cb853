"""The controller drawing, described once as data.

SHAPES is a plain dict that JSON-serialises: the page hands it to
controller.js (drawController) and video.py paints the same primitives with
PIL. moving() turns one state into the primitives that change with the
inputs, and caption() into its caption; controller.js has the same two
functions line for line, and test_controller draws states both ways and
compares the pixels.

SHAPES' keys: "size" [width, height] of the design box; "colours" by name;
"font" (a CSS family list; the video uses DejaVu Sans); "dim", the opacity of
everything but the caption in a state that is not a row; "captions", the
wording of those states; "static", the primitives drawn first whatever the
state; "parts", where the moving parts are and how they move (read by moving()).

Coordinates are design units in a SHAPES["size"] box, y downward; renderers
scale the box to fit. Curves are flattened into polygons here, so a renderer
needs only four primitives:

  {"type": "polygon", "points": [[x, y], ...], "fill": colour|None, "stroke": colour|None, "width": w}
  {"type": "circle", "centre": [x, y], "r": r, "fill": ..., "stroke": ..., "width": w}
  {"type": "line", "points": [[x, y], ...], "stroke": colour, "width": w}      (round caps)
  {"type": "text", "at": [x, y], "text": s, "size": px, "fill": colour, "align": "left"|"center"|"right",
   "bold": bool}                                                              (vertically centred at y)

and two optional keys on any of them: "alpha" (0 to 1) and "clip"
([x, y, w, h], the primitive is drawn only inside). Colours are "#rrggbb".

A state is {"inputs": {column: value} or None, "dim": bool, "caption": text}.
inputs uses the file's column names (dodgeStrage included); flags are 0/1 or
booleans. A row in force is drawn plainly; wherever no row is in force (a
stretch without rows, before the first row, after the last) inputs is None and
only the body is drawn, dimmed: the file does not say what the reference
snapshot was, so no input is invented. CAPTIONS holds the wording for those states, so the page and the
video say the same thing.
"""

import math

from .model import AXIS_COLOURS, FLAG_COLOURS, NO_ROW, PANELS

WIDTH, HEIGHT = 480, 300
_AXES = [column for panel in PANELS for column in panel]     # in the order of AXIS_COLOURS

COLOURS = {
    "body": "#2f343b", "bodyEdge": "#5b636e",
    "well": "#1d2126", "wellEdge": "#474f59",
    "knob": "#e6e9ed", "knobEdge": "#98a1ab",
    "label": "#9aa3ae", "caption": "#e6e9ed", "captionNoRow": "#f0c674", "captionBox": "#1d2126",
    "background": "#16191d",     # behind the controller where a video cannot be transparent
    # The charts' colours for the same inputs, so the controller and the charts agree.
    **FLAG_COLOURS,
    "throttle": AXIS_COLOURS[_AXES.index("throttle")], "roll": AXIS_COLOURS[_AXES.index("roll")],
    "dodge": AXIS_COLOURS[_AXES.index("dodgeStrage")],
}

CAPTIONS = {
    "noRow": NO_ROW,
    "before": "before the first row",
    "after": "after the last row",
    "empty": "the recording has no rows",
}

# How strongly the whole controller shows in a state that is not a row.
DIM = 0.38


def _r(value):
    return round(value, 2)


def _pts(points):
    return [[_r(x), _r(y)] for x, y in points]


def _cubic(p0, p1, p2, p3, steps=12):
    out = []
    for k in range(1, steps + 1):
        t = k / steps
        u = 1 - t
        out.append((u**3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t**3 * p3[0],
                    u**3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t**3 * p3[1]))
    return out


def rounded_rect(x, y, w, h, r, steps=6):
    """A rounded rectangle as a polygon: its corners are quarter circles of radius r."""
    r = min(r, w / 2, h / 2)
    corners = [(x + w - r, y + r, -90), (x + w - r, y + h - r, 0), (x + r, y + h - r, 90), (x + r, y + r, 180)]
    points = []
    for cx, cy, start in corners:
        for k in range(steps + 1):
            a = math.radians(start + 90 * k / steps)
            points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return _pts(points)


def _body():
    """The silhouette: the right half as cubic curves from the top middle round to the
    bottom middle, mirrored for the left."""
    c = WIDTH / 2
    segments = [
        ((c, 60), (c + 40, 59), (c + 90, 56), (c + 130, 60)),          # top edge
        ((c + 130, 60), (c + 178, 64), (c + 198, 96), (c + 205, 136)),  # shoulder
        ((c + 205, 136), (c + 213, 182), (c + 224, 240), (c + 200, 262)),  # outer grip
        ((c + 200, 262), (c + 176, 281), (c + 141, 268), (c + 127, 244)),  # grip's end
        ((c + 127, 244), (c + 114, 224), (c + 82, 232), (c, 232)),      # inner grip to the bottom middle
    ]
    right = [segments[0][0]]
    for segment in segments:
        right += _cubic(*segment)
    left = [(2 * c - x, y) for x, y in reversed(right[1:-1])]
    return _pts(right + left)


def _text(at, text, size=10, fill=COLOURS["label"], align="center", bold=False):
    return {"type": "text", "at": [_r(at[0]), _r(at[1])], "text": text, "size": size, "fill": fill,
            "align": align, "bold": bold}


def _circle(centre, r, fill, stroke=None, width=0):
    return {"type": "circle", "centre": [_r(centre[0]), _r(centre[1])], "r": _r(r), "fill": fill,
            "stroke": stroke, "width": width}


def _polygon(points, fill, stroke=None, width=0):
    return {"type": "polygon", "points": points, "fill": fill, "stroke": stroke, "width": width}


def _line(points, stroke, width):
    return {"type": "line", "points": _pts(points), "stroke": stroke, "width": width}


def build():
    """The controller's description (a fresh dict each call)."""
    k = COLOURS
    static, parts = [], {}

    triggers = {}
    for side, x, sign in (("left", 96, "\u2212"), ("right", 318, "+")):
        box = [x, 4, 66, 34]
        points = rounded_rect(*box, 9)
        label = _text((x + 33, 21), f"throttle {sign}", 10)
        static += [_polygon(points, k["well"], k["wellEdge"], 1.5), label]
        triggers[side] = {"points": points, "box": box, "lit": k["throttle"], "label": label}
    parts["triggers"] = triggers

    bumpers = {}
    for side, x, sign in (("left", 100, "\u2212"), ("right", 296, "+")):
        points = rounded_rect(x, 42, 84, 15, 7.5)
        label = _text((x + 42, 49.5), f"roll {sign}", 9)
        static += [_polygon(points, k["well"], k["wellEdge"], 1.5), label]
        bumpers[side] = {"points": points, "lit": k["roll"], "label": label}
    parts["bumpers"] = bumpers

    static.append(_polygon(_body(), k["body"], k["bodyEdge"], 2))

    # Left stick: steer across, pitch up and down (pitch +1 drawn upward).
    lx, ly = 150, 112
    left = {"centre": [lx, ly], "travel": 21, "x": "steer", "y": "pitch",
            "knob": {"r": 14, "fill": k["knob"], "stroke": k["knobEdge"], "width": 2}}
    static += [_circle(left["centre"], 35, k["well"], k["wellEdge"], 1.5),
               _line([(lx - 21, ly), (lx + 21, ly)], k["wellEdge"], 1),
               _line([(lx, ly - 21), (lx, ly + 21)], k["wellEdge"], 1),
               _text((lx, ly + 47), "steer \u00b7 pitch", 9)]
    parts["leftStick"] = left

    # Right stick: yaw only, so its knob runs along a slot.
    rx, ry = 290, 190
    right = {"centre": [rx, ry], "travel": 19, "x": "yaw", "y": None,
             "knob": {"r": 13, "fill": k["knob"], "stroke": k["knobEdge"], "width": 2}}
    static += [_circle(right["centre"], 31, k["well"], k["wellEdge"], 1.5),
               _line([(rx - 19, ry), (rx + 19, ry)], k["wellEdge"], 3),
               _text((rx + 37, ry), "yaw", 9, align="left")]
    parts["rightStick"] = right

    # The d-pad carries the dodge arrow: forward up, strafe right.
    cx, cy = 192, 190
    arm = 9
    cross = [(cx - arm, cy - 27), (cx + arm, cy - 27), (cx + arm, cy - arm), (cx + 27, cy - arm), (cx + 27, cy + arm),
             (cx + arm, cy + arm), (cx + arm, cy + 27), (cx - arm, cy + 27), (cx - arm, cy + arm),
             (cx - 27, cy + arm), (cx - 27, cy - arm), (cx - arm, cy - arm)]
    static += [_polygon(_pts(cross), k["well"], k["wellEdge"], 1.5), _text((cx - 33, cy), "dodge", 9, align="right")]
    parts["dodge"] = {"centre": [cx, cy], "length": 24, "shaft": 5, "head": 11, "fill": k["dodge"],
                      "forward": "dodgeForward", "strafe": "dodgeStrage"}

    # Face buttons: jump at the bottom, boost on the right, handbrake on the left, the top one unused.
    fx, fy, step, radius = 332, 108, 24, 11
    static.append(_circle((fx, fy - step), radius, k["well"], k["wellEdge"], 1.5))
    buttons = {}
    for name, (bx, by), label in (
            ("jump", (fx, fy + step), _text((fx + 16, fy + step + 4), "jump", 10, align="left")),
            ("boost", (fx + step, fy), _text((fx + step + 16, fy), "boost", 10, align="left")),
            ("handBrake", (fx - step, fy), _text((fx - step - 16, fy), "handbrake", 10, align="right"))):
        static += [_circle((bx, by), radius, k["well"], k["wellEdge"], 1.5), label]
        buttons[name] = {"centre": [bx, by], "r": radius, "lit": k[name], "label": label}
    parts["buttons"] = buttons

    # A caption sits on a dark band of its own so it reads over any video.
    parts["caption"] = {"band": {**_polygon(rounded_rect(40, 274, 400, 22, 11), k["captionBox"]), "alpha": 0.85},
                        "text": _text((240, 285), "", 11, k["caption"])}

    return {"size": [WIDTH, HEIGHT], "colours": dict(COLOURS), "font": "DejaVu Sans, sans-serif", "dim": DIM,
            "captions": dict(CAPTIONS), "static": static, "parts": parts}


SHAPES = build()


def _value(inputs, column):
    value = inputs.get(column) if column else 0.0
    return math.nan if value is None else float(value)


def _clamp(value):
    """Where a value is drawn: within the controller's travel; nan has no place (None)."""
    if math.isnan(value):
        return None
    return max(-1.0, min(1.0, value))


def moving(shapes, state):
    """The primitives that show the state's inputs, drawn over shapes["static"], in order.
    A value beyond -1..1 (inf included) is drawn at the end of its travel; a nan
    axis leaves its part unlit, and a stick with a nan axis shows a hollow knob.
    The labels are static; a lit part draws its label again, over its light."""
    inputs = state.get("inputs")
    if not inputs:
        return []
    parts = shapes["parts"]
    out = []
    throttle = _clamp(_value(inputs, "throttle"))
    roll = _clamp(_value(inputs, "roll"))
    for side, sign in (("left", -1), ("right", 1)):
        trigger = parts["triggers"][side]
        if throttle is not None and throttle * sign > 0:
            x, y, w, h = trigger["box"]
            level = abs(throttle)
            out += [{**_polygon(trigger["points"], trigger["lit"]), "clip": [x, _r(y + h * (1 - level)), w, h]},
                    trigger["label"]]
        bumper = parts["bumpers"][side]
        if roll is not None and roll * sign > 0:
            out += [{**_polygon(bumper["points"], bumper["lit"]), "alpha": _r(abs(roll))}, bumper["label"]]

    for name in ("leftStick", "rightStick"):
        stick = parts[name]
        x = _clamp(_value(inputs, stick["x"]))
        y = _clamp(_value(inputs, stick["y"])) if stick["y"] else 0.0
        knob = stick["knob"]
        centre = (stick["centre"][0] + (x or 0.0) * stick["travel"], stick["centre"][1] - (y or 0.0) * stick["travel"])
        known = x is not None and y is not None
        out.append(_circle(centre, knob["r"], knob["fill"] if known else None,
                           knob["stroke"] if known else knob["fill"], knob["width"]))

    dodge = parts["dodge"]
    forward = _clamp(_value(inputs, dodge["forward"]))
    strafe = _clamp(_value(inputs, dodge["strafe"]))
    dx, dy = (strafe or 0.0), -(forward or 0.0)
    size = math.hypot(dx, dy)
    if size > 0.01:
        length = dodge["length"] * min(size, 1.0)
        out.append(_polygon(_arrow(dodge["centre"], dx / size, dy / size, length, dodge["shaft"], dodge["head"]),
                            dodge["fill"]))

    for name, button in parts["buttons"].items():
        if inputs.get(name):
            out += [_circle(button["centre"], button["r"], button["lit"], "#ffffff", 1.5),
                    {**button["label"], "fill": button["lit"]}]
    return out


def _arrow(centre, ux, uy, length, shaft, head):
    """An arrow from centre, length long along (ux, uy): a shaft and a head as one polygon."""
    cx, cy = centre
    nx, ny = -uy, ux
    neck = max(length - head, 0.0)
    half, wing = shaft / 2, head * 0.6
    points = [(cx + nx * half, cy + ny * half), (cx + ux * neck + nx * half, cy + uy * neck + ny * half),
              (cx + ux * neck + nx * wing, cy + uy * neck + ny * wing), (cx + ux * length, cy + uy * length),
              (cx + ux * neck - nx * wing, cy + uy * neck - ny * wing),
              (cx + ux * neck - nx * half, cy + uy * neck - ny * half), (cx - nx * half, cy - ny * half)]
    return _pts(points)


def caption(shapes, state):
    """The caption's primitives, drawn last and never dimmed: none without a text, else
    its band and the text, in the no-row colour when dimmed."""
    text = state.get("caption")
    if not text:
        return []
    part = shapes["parts"]["caption"]
    colour = shapes["colours"]["captionNoRow" if state.get("dim") else "caption"]
    return [part["band"], {**part["text"], "text": text, "fill": colour}]
