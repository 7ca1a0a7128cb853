// The controller drawing of kinetrace-view on a canvas: one row of a recording
// as a gamepad. The drawing itself is data, made by controller.py (SHAPES) and
// shared with the video, which paints the same primitives in Python; moving()
// and caption() here follow controller.py's line for line, so the page and the
// video show the same controller. No dependencies; one global:
//
//   drawController(ctx2d, shapes, state, options)
//     shapes:  controller.py's SHAPES, as JSON
//     state:   {inputs: {column: value} | null, dim: bool, caption: string}
//              (columns as in the file: steer, pitch, yaw, roll, throttle,
//              dodgeForward, dodgeStrage, jump, boost, handBrake)
//     options: {x, y, width, height}: the box to fit the controller in
//              (default: the whole canvas), and background: a colour to fill
//              the box with first (default: none, the canvas shows through)
//   drawController.moving(shapes, state), drawController.caption(shapes, state):
//     the primitives a state adds to shapes.static, for whoever wants them.
"use strict";

const drawController = (function () {
  // Python's round(v, 2), near enough: the description's numbers carry two decimals.
  const r2 = (v) => Math.round(v * 100) / 100;

  function value(inputs, column) {
    if (!column) return 0;
    const v = inputs[column];
    return v === undefined || v === null ? NaN : Number(v);
  }

  // Where a value is drawn: within the controller's travel; nan has no place (null).
  function clamp(v) {
    return Number.isNaN(v) ? null : Math.max(-1, Math.min(1, v));
  }

  const polygon = (points, fill, stroke, width) =>
    ({ type: "polygon", points, fill, stroke: stroke || null, width: width || 0 });
  const circle = (centre, r, fill, stroke, width) => ({
    type: "circle", centre: [r2(centre[0]), r2(centre[1])], r: r2(r), fill, stroke: stroke || null, width: width || 0,
  });

  function arrow(centre, ux, uy, length, shaft, head) {
    const [cx, cy] = centre;
    const nx = -uy, ny = ux;
    const neck = Math.max(length - head, 0);
    const half = shaft / 2, wing = head * 0.6;
    return [[cx + nx * half, cy + ny * half], [cx + ux * neck + nx * half, cy + uy * neck + ny * half],
      [cx + ux * neck + nx * wing, cy + uy * neck + ny * wing], [cx + ux * length, cy + uy * length],
      [cx + ux * neck - nx * wing, cy + uy * neck - ny * wing],
      [cx + ux * neck - nx * half, cy + uy * neck - ny * half], [cx - nx * half, cy - ny * half]]
      .map(([x, y]) => [r2(x), r2(y)]);
  }

  // The primitives that show the state's inputs, drawn over shapes.static, in order.
  function moving(shapes, state) {
    const inputs = state && state.inputs;
    if (!inputs) return [];
    const parts = shapes.parts;
    const out = [];
    const throttle = clamp(value(inputs, "throttle"));
    const roll = clamp(value(inputs, "roll"));
    for (const [side, sign] of [["left", -1], ["right", 1]]) {
      const trigger = parts.triggers[side];
      if (throttle !== null && throttle * sign > 0) {
        const [x, y, w, h] = trigger.box;
        const level = Math.abs(throttle);
        out.push(Object.assign(polygon(trigger.points, trigger.lit), { clip: [x, r2(y + h * (1 - level)), w, h] }),
          trigger.label);
      }
      const bumper = parts.bumpers[side];
      if (roll !== null && roll * sign > 0) {
        out.push(Object.assign(polygon(bumper.points, bumper.lit), { alpha: r2(Math.abs(roll)) }), bumper.label);
      }
    }

    for (const name of ["leftStick", "rightStick"]) {
      const stick = parts[name];
      const x = clamp(value(inputs, stick.x));
      const y = stick.y ? clamp(value(inputs, stick.y)) : 0;
      const knob = stick.knob;
      const centre = [stick.centre[0] + (x || 0) * stick.travel, stick.centre[1] - (y || 0) * stick.travel];
      const known = x !== null && y !== null;
      out.push(circle(centre, knob.r, known ? knob.fill : null, known ? knob.stroke : knob.fill, knob.width));
    }

    const dodge = parts.dodge;
    const forward = clamp(value(inputs, dodge.forward));
    const strafe = clamp(value(inputs, dodge.strafe));
    const dx = strafe || 0, dy = -(forward || 0);
    const size = Math.hypot(dx, dy);
    if (size > 0.01) {
      const length = dodge.length * Math.min(size, 1);
      out.push(polygon(arrow(dodge.centre, dx / size, dy / size, length, dodge.shaft, dodge.head), dodge.fill));
    }

    for (const name of Object.keys(parts.buttons)) {
      const button = parts.buttons[name];
      if (inputs[name] && Number(inputs[name])) {
        out.push(circle(button.centre, button.r, button.lit, "#ffffff", 1.5),
          Object.assign({}, button.label, { fill: button.lit }));
      }
    }
    return out;
  }

  // The caption's primitives, drawn last and never dimmed.
  function caption(shapes, state) {
    const text = state && state.caption;
    if (!text) return [];
    const part = shapes.parts.caption;
    const colour = shapes.colours[state.dim ? "captionNoRow" : "caption"];
    return [part.band, Object.assign({}, part.text, { text, fill: colour })];
  }

  function path(ctx, points, close) {
    ctx.beginPath();
    points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    if (close) ctx.closePath();
  }

  function paint(ctx, p, alpha, font) {
    ctx.save();
    ctx.globalAlpha = alpha * (p.alpha === undefined ? 1 : p.alpha);
    if (p.clip) {
      ctx.beginPath();
      ctx.rect(p.clip[0], p.clip[1], p.clip[2], p.clip[3]);
      ctx.clip();
    }
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    if (p.type === "text") {
      ctx.font = `${p.bold ? "bold " : ""}${p.size}px ${font}`;
      ctx.textAlign = p.align || "center";
      ctx.textBaseline = "middle";
      ctx.fillStyle = p.fill;
      ctx.fillText(p.text, p.at[0], p.at[1]);
    } else {
      if (p.type === "circle") {
        ctx.beginPath();
        ctx.arc(p.centre[0], p.centre[1], p.r, 0, 2 * Math.PI);
      } else {
        path(ctx, p.points, p.type === "polygon");
      }
      if (p.fill && p.type !== "line") {
        ctx.fillStyle = p.fill;
        ctx.fill();
      }
      if (p.stroke && p.width > 0) {
        ctx.strokeStyle = p.stroke;
        ctx.lineWidth = p.width;
        ctx.stroke();
      }
    }
    ctx.restore();
  }

  function draw(ctx, shapes, state, options) {
    const o = options || {};
    const x = o.x || 0, y = o.y || 0;
    const width = o.width === undefined ? ctx.canvas.width : o.width;
    const height = o.height === undefined ? ctx.canvas.height : o.height;
    const [boxW, boxH] = shapes.size;
    const scale = Math.min(width / boxW, height / boxH);
    ctx.save();
    if (o.background) {
      ctx.fillStyle = o.background;
      ctx.fillRect(x, y, width, height);
    }
    ctx.translate(x + (width - boxW * scale) / 2, y + (height - boxH * scale) / 2);
    ctx.scale(scale, scale);
    // A state that is not a row draws everything but its caption faintly.
    const alpha = state && state.dim ? shapes.dim : 1;
    for (const p of shapes.static) paint(ctx, p, alpha, shapes.font);
    for (const p of moving(shapes, state)) paint(ctx, p, alpha, shapes.font);
    for (const p of caption(shapes, state)) paint(ctx, p, 1, shapes.font);
    ctx.restore();
  }

  draw.moving = moving;
  draw.caption = caption;
  return draw;
})();
