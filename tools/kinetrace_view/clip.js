// A clip with the inputs over it: a video of the same moments plays beside the
// charts, with the first recording's controller drawn over a corner of it. The
// recording's time is the video's time plus an offset (body.dataset.offset, in
// seconds, and `offset=` in the address): while the cursor is on the video's
// moment, Space, the speeds and the arrow keys act on both. A click on a chart
// moves the cursor alone, so that "Sync here" can make the video's moment the
// row at the cursor.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const view = window.kinetraceView;
  const video = $("clip-video");
  let offset = 0;
  let url = null;
  let frame = 1 / 60;          // one frame of the clip, learnt from its frames as it plays
  let loop = null;

  function number(name) {
    const text = new URLSearchParams(location.hash.slice(1)).get(name);
    return text !== null && text !== "" && Number.isFinite(Number(text)) ? Number(text) : null;
  }

  const isOpen = () => !$("clip").hidden;
  const here = () => video.currentTime + offset;
  // The cursor is on the video's moment (to a microsecond, the address's grain).
  const attached = () => view.cursor() !== null && Math.abs(view.cursor() - here()) < 1e-6;

  function setOffset(value) {
    offset = Math.round(value * 1e6) / 1e6;
    document.body.dataset.offset = String(offset);
    const sign = offset < 0 ? "\u2212" : "+";
    $("clip-offset").textContent = `${sign} ${Math.abs(offset).toFixed(3)} s`;
    view.addressLater();
  }

  // The cursor (and so the charts' line, the values and the controllers) to the video's moment.
  function follow() {
    if (!isOpen() || !view.recordings().length) return;
    const x = here();
    const [lo, hi] = view.view();
    // Playing past the stretch on show turns the page, as a reader does.
    if (x < lo || x > hi) {
      const span = hi - lo;
      const full = view.full();
      const start = Math.max(Math.min(x - span * 0.1, full[1] - span), full[0] - span * 0.1);
      view.show(start, start + span);
    }
    view.pointAt(x);
    document.body.dataset.clipAt = String(x);
  }

  function frames(now, meta) {
    if (loop && loop.last && meta.presentedFrames === loop.last.presentedFrames + 1) {
      const step = meta.mediaTime - loop.last.mediaTime;
      if (step > 0.001 && step < 0.5) frame = step;
    }
    if (loop) loop.last = meta;
    follow();
    if (!video.paused && loop) loop.id = video.requestVideoFrameCallback(frames);
  }

  function playing() {
    if (loop) return;
    loop = { id: null, last: null };
    if (video.requestVideoFrameCallback) {
      loop.id = video.requestVideoFrameCallback(frames);
    } else {
      const tick = () => { if (!loop) return; follow(); loop.id = requestAnimationFrame(tick); };
      loop.id = requestAnimationFrame(tick);
    }
    $("play").textContent = "\u275a\u275a Pause";
  }

  function stopped() {
    if (loop && video.cancelVideoFrameCallback && video.requestVideoFrameCallback) {
      video.cancelVideoFrameCallback(loop.id);
    } else if (loop) {
      cancelAnimationFrame(loop.id);
    }
    loop = null;
    $("play").textContent = "\u25b6 Play";
    follow();
  }

  video.addEventListener("play", playing);
  video.addEventListener("pause", stopped);
  video.addEventListener("seeked", follow);
  video.addEventListener("loadeddata", function () {
    document.body.dataset.clip = "ready";
    follow();
  });
  video.addEventListener("error", function () {
    document.body.dataset.clip = "error";
    $("error").textContent = `${$("clip").dataset.name}: this browser cannot play the clip`;
  });

  // ---- the controller over a corner ----------------------------------------------

  function place() {
    const overlay = $("clip-overlay");
    const corner = $("clip-corner").value;
    const size = Number($("clip-size").value);
    overlay.style.width = size + "%";
    overlay.style.top = overlay.style.bottom = overlay.style.left = overlay.style.right = "";
    overlay.style[corner[0] === "t" ? "top" : "bottom"] = "2%";
    overlay.style[corner[1] === "l" ? "left" : "right"] = "2%";
    // The canvas draws at its new size's own pixels.
    window.dispatchEvent(new Event("resize"));
  }

  // The first recording's controller goes over the clip; page.js keeps drawing it.
  function adopt() {
    if (!isOpen()) return;
    const pad = document.querySelector("#pads .pad");
    if (!pad) return;
    $("clip-overlay").textContent = "";
    $("clip-overlay").append(pad);
    place();
    follow();
  }

  function release() {
    const pad = document.querySelector("#clip-overlay .pad");
    if (pad) $("pads").prepend(pad);
    window.dispatchEvent(new Event("resize"));
  }

  // New recordings on show: their controller goes over the clip too. The clip
  // lives in the controller's column, which stays in sight while a clip is open.
  function column() {
    $("player").classList.toggle("with-clip", isOpen());
    if (isOpen()) $("player").hidden = false;
  }

  new MutationObserver(function () {
    column();
    if (document.body.dataset.state === "ready" || document.body.dataset.state === "error") adopt();
  }).observe(document.body, { attributes: true, attributeFilter: ["data-state"] });

  $("clip-corner").addEventListener("change", place);
  $("clip-size").addEventListener("input", place);

  // ---- opening and closing -----------------------------------------------------------

  function open(file) {
    if (url) URL.revokeObjectURL(url);
    url = URL.createObjectURL(file);
    $("clip").dataset.name = file.name;
    document.body.dataset.clip = "loading";
    $("clip").hidden = false;
    column();
    video.src = url;
    adopt();
  }

  function close() {
    video.pause();
    video.removeAttribute("src");
    video.load();
    if (url) URL.revokeObjectURL(url);
    url = null;
    $("clip").hidden = true;
    delete document.body.dataset.clip;
    release();
    column();
    if (!view.recordings().length) $("player").hidden = true;
  }

  $("clip-close").addEventListener("click", close);
  $("open-clip").addEventListener("change", function () {
    if (this.files.length) open(this.files[0]);
    this.value = "";
    this.blur();
  });

  // ---- what a player does ----------------------------------------------------------------

  function toggle() {
    if (video.paused) {
      video.playbackRate = view.speed();
      video.play().catch(() => {});
    } else {
      video.pause();
    }
  }

  // A row back or forward: with the cursor on the video's moment the video comes along.
  function step(direction) {
    const together = attached();
    video.pause();
    view.stepRow(direction);
    if (together && view.cursor() !== null) seek(view.cursor() - offset);
  }

  function seek(seconds) {
    video.currentTime = Math.max(seconds, 0);
  }

  function nudge(seconds) {
    setOffset(offset + seconds);
    follow();
  }

  function syncHere() {
    if (view.cursor() === null) return;
    setOffset(view.cursor() - video.currentTime);
    follow();
  }

  $("clip-sync").addEventListener("click", syncHere);
  $("clip-earlier").addEventListener("click", () => nudge(-frame));
  $("clip-later").addEventListener("click", () => nudge(frame));

  const typing = (target) => target instanceof Element && target.closest("input, textarea, select") !== null
    && !(target instanceof HTMLInputElement && ["range", "checkbox", "file"].includes(target.type));

  window.addEventListener("keydown", function (event) {
    if (!isOpen() || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    const key = event.key;
    if (key === " " && !(event.target instanceof Element && event.target.closest("button"))) {
      toggle();
    } else if (key === "ArrowLeft" || key === "ArrowRight") {
      if (!view.recordings().length) return;
      step(key === "ArrowLeft" ? -1 : 1);
    } else if (key === "," || key === ".") {
      nudge(key === "," ? -frame : frame);
    } else if (key === "<" || key === ">") {
      nudge(key === "<" ? -1 : 1);
    } else {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
  }, true);

  // The player's buttons act on the clip while it is open.
  $("controls").addEventListener("click", function (event) {
    if (!isOpen()) return;
    const button = event.target.closest("button");
    if (!button) return;
    if (button.id === "play") toggle();
    else if (button.id === "back" || button.id === "forward") step(button.id === "back" ? -1 : 1);
    else if (button.dataset.speed) { view.setSpeed(Number(button.dataset.speed)); video.playbackRate = view.speed(); }
    else return;
    event.stopImmediatePropagation();
  }, true);

  view.addToAddress(() => (offset !== 0 || isOpen() ? [`offset=${offset}`] : []));
  window.addEventListener("hashchange", function () {
    const value = number("offset");
    if (value !== null && value !== offset) { setOffset(value); follow(); }
  });
  setOffset(number("offset") || 0);

  window.kinetraceFeatures.clip = { open, close, syncHere, nudge, offset: () => offset };
})();
