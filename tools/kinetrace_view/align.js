// Two attempts aligned: with two recordings on show, the second one can be
// moved along the time axis (its strip above the charts dragged, or [ ] by one
// of its steps and { } by a second) until the two attempts at the same thing
// line up. The shift is in the address (`shift=`) and in the line of values.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const view = window.kinetraceView;
  let fromAddress = true;      // the address's shift applies to the first two recordings shown

  const second = () => (view.recordings().length === 2 ? view.recordings()[1] : null);
  const shift = () => (second() && second().shift) || 0;

  function number(name) {
    const text = new URLSearchParams(location.hash.slice(1)).get(name);
    return text !== null && text !== "" && Number.isFinite(Number(text)) ? Number(text) : null;
  }

  function setShift(seconds) {
    if (!second()) return;
    view.shiftRecording(1, Math.round(seconds * 1e6) / 1e6);
    document.body.dataset.shift = String(shift());
    draw();
    view.addressLater();
  }

  // The strip spans the charts' plot area; its bar is where the second recording lies.
  function draw() {
    const strip = $("shift-strip");
    const rec = second();
    const graph = view.graphs()[0];
    strip.hidden = !rec || !rec.n || !graph;
    if (strip.hidden) return;
    const area = graph.getArea();
    const [lo, hi] = view.view();
    strip.style.marginLeft = area.x + "px";
    strip.style.width = area.w + "px";
    const x = (t) => Math.max(0, Math.min(area.w, (t - lo) / (hi - lo) * area.w));
    const bar = $("shift-bar");
    bar.style.left = x(rec.t[0]) + "px";
    bar.style.width = Math.max(x(rec.t[rec.n - 1]) - x(rec.t[0]), 2) + "px";
    bar.style.background = view.settings.colours.recordings[1];
    const s = shift();
    $("shift-label").textContent = `${rec.name}: ${s === 0 ? "not shifted" : `shifted ${s < 0 ? "\u2212" : "+"}`
      + `${Math.abs(s).toFixed(3)} s`} \u2014 drag to shift`;
  }

  // New recordings on show, or the stretch on show changed.
  new MutationObserver(function () {
    if (document.body.dataset.state === "ready" && second() && fromAddress) {
      fromAddress = false;
      const s = number("shift");
      if (s !== null) setShift(s);
    }
    if (document.body.dataset.state === "ready" && second()) document.body.dataset.shift = String(shift());
    draw();
  }).observe(document.body, { attributes: true, attributeFilter: ["data-state", "data-window"] });
  window.addEventListener("resize", draw);
  window.addEventListener("hashchange", function () {
    const s = number("shift");
    if (second() && s !== null && s !== shift()) setShift(s);
  });

  // Dragging the strip moves the second recording with the pointer.
  let drag = null;
  $("shift-strip").addEventListener("pointerdown", function (event) {
    if (!second()) return;
    event.preventDefault();
    this.setPointerCapture(event.pointerId);
    const [lo, hi] = view.view();
    drag = { x: event.clientX, from: shift(), perPixel: (hi - lo) / view.graphs()[0].getArea().w };
  });
  $("shift-strip").addEventListener("pointermove", function (event) {
    if (drag) setShift(drag.from + (event.clientX - drag.x) * drag.perPixel);
  });
  const stop = () => { drag = null; };
  $("shift-strip").addEventListener("pointerup", stop);
  $("shift-strip").addEventListener("pointercancel", stop);

  window.addEventListener("keydown", function (event) {
    const rec = second();
    if (!rec || event.ctrlKey || event.metaKey || event.altKey) return;
    const typing = "input:not([type=range]):not([type=checkbox]), textarea, select";
    if (event.target instanceof Element && event.target.closest(typing)) return;
    const step = rec.hold > 0 ? rec.hold : 0.01;
    const by = { "[": -step, "]": step, "{": -1, "}": 1 }[event.key];
    if (by === undefined) return;
    event.preventDefault();
    setShift(shift() + by);
  });

  view.addToAddress(() => (shift() !== 0 ? [`shift=${shift()}`] : []));
  window.kinetraceFeatures.align = { setShift, shift };
})();
