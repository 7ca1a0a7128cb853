// The viewer page's first screen and its routing: what to do when nothing is
// open yet, the keys in one place, and where a dropped or chosen file goes
// (recordings to the charts, many of them or a folder to the table, a video to
// the clip). page.js draws; folder.js, clip.js, align.js and share.js add
// to it through window.kinetraceView and window.kinetraceFeatures.
"use strict";

window.kinetraceFeatures = window.kinetraceFeatures || {};

(function () {
  const $ = (id) => document.getElementById(id);
  const features = window.kinetraceFeatures;

  // The welcome stays until something is on show: recordings, a folder or a clip.
  function showWelcome() {
    const state = document.body.dataset.state;
    const busy = state === "reading" || state === "ready" || $("charts").childElementCount > 0
      || !$("folder").hidden || !$("clip").hidden;
    $("welcome").hidden = busy;
  }
  new MutationObserver(showWelcome).observe(document.body, { attributes: true, attributeFilter: ["data-state"] });
  for (const id of ["folder", "clip"]) {
    new MutationObserver(showWelcome).observe($(id), { attributes: true, attributeFilter: ["hidden"] });
  }
  features.showWelcome = showWelcome;

  // The big buttons of the first screen open the bar's own file inputs.
  for (const button of document.querySelectorAll("[data-opens]")) {
    button.addEventListener("click", () => $(button.dataset.opens).click());
  }

  // The keys' list closes as menus do: Escape, or a click elsewhere.
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape") $("keys").open = false;
  });
  document.addEventListener("click", function (event) {
    if (!$("keys").contains(event.target)) $("keys").open = false;
  });

  // ---- where files go ---------------------------------------------------------

  const VIDEO = /\.(webm|mp4|m4v|mkv|mov|ogv)$/i;
  const isVideo = (file) => (file.type || "").startsWith("video/") || VIDEO.test(file.name);

  // files: File objects chosen or dropped together; folder: whether they came as a folder.
  function route(files, folder) {
    const videos = files.filter(isVideo);
    const logs = files.filter((file) => !isVideo(file));
    if (folder || logs.length > 2) {
      features.folder.open(logs, folder);
    } else if (logs.length) {
      window.kinetraceView.open(logs.map((file) => ({ name: file.name, file })));
    }
    if (videos.length) features.clip.open(videos[0]);
  }

  // The first file input (recordings) and the folder's: taken here, before page.js's own listener.
  window.addEventListener("change", function (event) {
    const input = event.target;
    if (!(input instanceof HTMLInputElement) || input.type !== "file") return;
    if (input.id !== "open" && input.id !== "open-folder") return;
    event.stopImmediatePropagation();
    const files = Array.from(input.files);
    input.value = "";          // the same files may be chosen again
    if (files.length) route(files, input.id === "open-folder");
    if (document.activeElement === input) input.blur();
  }, true);

  // A folder dropped is walked for its files; files dropped go as chosen ones do.
  async function filesOf(entry, out) {
    if (entry.isFile) {
      out.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const child of batch) await filesOf(child, out);
      }
    }
    return out;
  }

  let dragDepth = 0;
  window.addEventListener("dragenter", function () {
    dragDepth++;
    document.body.classList.add("dragging");
  }, true);
  window.addEventListener("dragleave", function () {
    if (--dragDepth <= 0) { dragDepth = 0; document.body.classList.remove("dragging"); }
  }, true);
  window.addEventListener("dragover", (event) => event.preventDefault(), true);
  window.addEventListener("drop", function (event) {
    event.preventDefault();
    event.stopImmediatePropagation();
    dragDepth = 0;
    document.body.classList.remove("dragging");
    const items = Array.from(event.dataTransfer.items || []);
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    const files = Array.from(event.dataTransfer.files);
    if (entries.some((entry) => entry && entry.isDirectory)) {
      Promise.all(entries.filter(Boolean).map((entry) => filesOf(entry, [])))
        .then((lists) => route([].concat(...lists), true), function (error) {
          $("error").textContent = `cannot read the folder dropped here (${error.message || error}): `
            + "open it with \u201cOpen a folder\u201d instead";
        });
    } else {
      route(files, false);
    }
  }, true);

  showWelcome();
})();
