// A folder at a glance: one line per recording, filled as workers read the
// files one at a time. A worker keeps a recording's rows only while it works
// out that recording's line, so a folder of any size costs the page a few
// recordings' memory at once, not the whole folder's. Every column sorts by a
// click, a text box filters by date, a click on a line opens that recording,
// and two ticked lines open together to compare.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const R = KinetraceReader;
  const view = window.kinetraceView;
  const FLAGS = view.settings.flags;
  const LABELS = view.settings.labels;

  // ---- the worker: reader.js, then this ----------------------------------------

  // Runs in a worker after reader.js's text; answers {index, line} or {index, error}.
  function folderWorker() {
    const R = KinetraceReader;
    const FLAGS = ["jump", "boost", "handBrake"];

    // The recording's line, from reader.js's figures (by time, as the summary has them),
    // of the columns the table shows: throttle, and steer turned to its size for the
    // mean of |steer|. The other columns are left at 0, so their sums cost nothing.
    function lineOf(rec) {
      const n = rec.n;
      const size = new Float64Array(n), steer = rec.values.steer, zero = new Float64Array(n);
      for (let i = 0; i < n; i++) size[i] = Math.abs(steer[i]);
      const values = {};
      for (const column of R.FLOAT_COLUMNS) values[column] = zero;
      values.throttle = rec.values.throttle;
      values.steer = size;
      const f = R.figures(Object.assign({}, rec, { values }));
      return {
        rows: n,
        seconds: n ? Number(f.duration) / 1e7 : null,
        gaps: f.gaps.length,
        throttle: f.columns.throttle.mean,
        steer: f.columns.steer.mean,
        flags: FLAGS.map((name) => ({ share: f.flags[name].share, presses: f.flags[name].presses })),
      };
    }

    self.onmessage = async function (event) {
      const { index, file } = event.data;
      try {
        let bytes;
        try {
          // The header first: a file that is not a recording (a video left in the
          // folder) is told apart without reading all of it.
          new R.Reader(new Uint8Array(await file.slice(0, 4096).arrayBuffer()));
          bytes = new Uint8Array(await file.arrayBuffer());
        } catch (error) {
          if (error instanceof R.LogError) throw error;
          throw new R.LogError(null, `cannot read: ${error.message || error}`);
        }
        const reader = new R.Reader(bytes);
        while (!reader.step(1 << 24)) { /* the whole file */ }
        bytes = null;
        self.postMessage({ index, line: lineOf(reader.result()) });
      } catch (error) {
        const known = error instanceof R.LogError;
        const message = known ? error.message : `cannot read: ${error.message || error}`;
        self.postMessage({ index, error: { line: known ? error.line : null, message } });
      }
    };
  }

  function startWorker() {
    const source = $("reader").textContent + "\n;(" + folderWorker.toString() + ")();\n";
    return new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  }

  // ---- the table -------------------------------------------------------------

  const two = (v) => String(v).padStart(2, "0");

  // When the recording ended, from its name, in the player's own time zone.
  function localEnd(name) {
    if (R.endTimeText(name) === null) return null;
    const stem = name.slice(0, name.lastIndexOf(".") > 0 ? name.lastIndexOf(".") : name.length);
    const ticks = BigInt(stem);
    const ms = Number(ticks >= 0n ? ticks / 10000n : -((-ticks + 9999n) / 10000n));
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return null;
    const text = `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())} `
      + `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
    return { ms, text };
  }

  function lengthText(seconds) {
    if (seconds === null) return "\u2013";
    const whole = Math.round(seconds);
    const h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
    return h ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
  }

  const percent = (v) => (v === null || v === undefined ? "\u2013" : (100 * v).toFixed(1) + "%");
  const decimal = (v) => (v === null || v === undefined ? "\u2013" : v.toFixed(3));
  const count = (v) => (v === null || v === undefined ? "\u2013" : String(v));

  // The columns: heading, the value it sorts by, the text it shows, whether it is text.
  const COLUMNS = [
    { key: "pick", heading: "", sort: (e) => (e.picked ? 0 : 1) },
    { key: "ended", heading: "ended", text: true, sort: (e) => (e.end ? e.end.ms : null),
      show: (e) => (e.end ? e.end.text : "\u2013") },
    { key: "name", heading: "recording", text: true, sort: (e) => e.name, show: (e) => e.name },
    { key: "length", heading: "length", sort: (e) => e.line && e.line.seconds,
      show: (e) => lengthText(e.line.seconds) },
    { key: "rows", heading: "rows", sort: (e) => e.line && e.line.rows, show: (e) => count(e.line.rows) },
    { key: "gaps", heading: "gaps", sort: (e) => e.line && e.line.gaps, show: (e) => count(e.line.gaps) },
    ...FLAGS.flatMap((flag, k) => [
      { key: flag + "-held", heading: `${LABELS[flag]} held`, sort: (e) => e.line && e.line.flags[k].share,
        show: (e) => percent(e.line.flags[k].share) },
      { key: flag + "-presses", heading: `${LABELS[flag]} presses`, sort: (e) => e.line && e.line.flags[k].presses,
        show: (e) => count(e.line.flags[k].presses) },
    ]),
    { key: "throttle", heading: "mean throttle", sort: (e) => e.line && e.line.throttle,
      show: (e) => decimal(e.line.throttle) },
    { key: "steer", heading: "mean |steer|", sort: (e) => e.line && e.line.steer, show: (e) => decimal(e.line.steer) },
  ];

  let entries = [];            // per file: {index, name, file, end, line | null, error | null, picked}
  let sortKey = "ended", sortDown = true;
  let workers = [];
  let generation = 0;
  let renderPending = false;

  function heading() {
    const row = document.createElement("tr");
    for (const column of COLUMNS) {
      const th = document.createElement("th");
      th.textContent = column.heading;
      th.dataset.key = column.key;
      if (column.text) th.className = "text";
      if (column.key === sortKey) th.setAttribute("aria-sort", sortDown ? "descending" : "ascending");
      row.append(th);
    }
    const thead = $("folder-table").tHead;
    thead.textContent = "";
    thead.append(row);
  }

  function ordered() {
    const column = COLUMNS.find((c) => c.key === sortKey);
    const filter = $("folder-filter").value.trim();
    const shown = entries.filter((e) => (e.line || e.error) && (!filter || (e.end && e.end.text.includes(filter))));
    const value = (e) => { const v = e.error ? null : column.sort(e); return v === undefined ? null : v; };
    return shown.sort(function (a, b) {
      if (!a.error !== !b.error) return a.error ? 1 : -1;         // the files that are not recordings last
      const va = value(a), vb = value(b);
      if (va === null || vb === null) return va === vb ? a.index - b.index : va === null ? 1 : -1;
      const order = va < vb ? -1 : va > vb ? 1 : a.index - b.index;
      return sortDown ? -order : order;
    });
  }

  function render() {
    renderPending = false;
    heading();
    const body = $("folder-table").tBodies[0];
    body.textContent = "";
    for (const e of ordered()) {
      const tr = document.createElement("tr");
      tr.dataset.index = e.index;
      tr.dataset.name = e.name;
      if (e.open) tr.classList.add("open");
      if (e.error) {
        tr.className = "bad";
        const pick = document.createElement("td");
        const date = document.createElement("td");
        date.className = "text";
        date.textContent = e.end ? e.end.text : "\u2013";
        const message = document.createElement("td");
        message.className = "error";
        message.colSpan = COLUMNS.length - 2;
        message.textContent = e.error;
        tr.append(pick, date, message);
      } else {
        for (const column of COLUMNS) {
          const td = document.createElement("td");
          if (column.text) td.className = "text";
          if (column.key === "pick") {
            const box = document.createElement("input");
            box.type = "checkbox";
            box.checked = e.picked;
            box.setAttribute("aria-label", "compare " + e.name);
            td.append(box);
          } else {
            td.textContent = column.show(e);
          }
          td.dataset.key = column.key;
          tr.append(td);
        }
      }
      body.append(tr);
    }
    $("folder-compare").disabled = entries.filter((e) => e.picked).length !== 2;
  }

  function renderLater() {
    if (renderPending) return;
    renderPending = true;
    requestAnimationFrame(render);
  }

  function megabytes(bytes) {
    return (bytes / 1e6).toFixed(0) + " MB";
  }

  // ---- reading -------------------------------------------------------------------

  function open(files, asFolder) {
    const mine = ++generation;
    for (const w of workers) w.terminate();
    workers = [];
    const displayName = (file) => R.displayName(file.name);
    entries = files.map((file, index) => ({ index, name: displayName(file), file, end: localEnd(file.name),
                                            line: null, error: null, picked: false, open: false }));
    const folderName = files.length && files[0].webkitRelativePath ? files[0].webkitRelativePath.split("/")[0] : "";
    $("folder-name").textContent = asFolder && folderName ? folderName : `${files.length} files`;
    $("folder").hidden = false;
    $("error").textContent = "";
    document.body.dataset.folder = "reading";
    const nothingShown = !view.recordings().length;
    if (nothingShown) document.body.dataset.state = "reading";
    const total = files.reduce((sum, file) => sum + file.size, 0);
    let next = 0, finished = 0, readBytes = 0;
    const started = performance.now();
    const progress = function () {
      const bad = entries.filter((e) => e.error).length;
      if (finished < files.length) {
        $("folder-progress").textContent = `Reading ${finished} of ${files.length} files `
          + `(${megabytes(readBytes)} of ${megabytes(total)})\u2026`;
      } else {
        $("folder-progress").textContent = `${files.length - bad} recordings`
          + (bad ? `, ${bad} other file${bad === 1 ? "" : "s"}` : "")
          + ` \u2014 read in ${((performance.now() - started) / 1000).toFixed(1)} s. Click a line to open it.`;
      }
    };
    progress();
    render();
    if (!files.length) { finish(); return; }

    function finish() {
      for (const w of workers) w.terminate();
      workers = [];
      document.body.dataset.folder = "done";
      document.body.dataset.folderMs = Math.round(performance.now() - started);
      if (nothingShown && !view.recordings().length) document.body.dataset.state = "ready";
      progress();
      render();
    }

    function feed(w) {
      if (next >= files.length) return;
      w.current = next++;
      w.postMessage({ index: w.current, file: files[w.current] });
    }

    function answered(w, index, line, error) {
      if (mine !== generation) return;
      const e = entries[index];
      if (error) e.error = `${e.name}${error.line === null ? "" : ":" + error.line}: ${error.message}`;
      else e.line = line;
      finished++;
      readBytes += e.file.size;
      if (!document.body.dataset.folderFirstMs) {
        document.body.dataset.folderFirstMs = Math.round(performance.now() - started);
      }
      if (finished === files.length) { finish(); return; }
      progress();
      renderLater();
      feed(w);
    }

    // A worker that stops (out of memory on a huge file) names the file it was on,
    // and a new one takes the rest.
    function hire() {
      const w = startWorker();
      w.onmessage = (event) => answered(w, event.data.index, event.data.line, event.data.error);
      w.onerror = function (event) {
        event.preventDefault();
        w.terminate();
        workers = workers.filter((other) => other !== w);
        if (mine !== generation) return;
        const fresh = hire();
        const message = `cannot read: ${event.message || "the reader stopped"}`;
        answered(fresh, w.current, null, { line: null, message });
      };
      workers.push(w);
      return w;
    }

    const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 4, files.length));
    for (let k = 0; k < count; k++) feed(hire());
  }

  // ---- what a player does with it ---------------------------------------------------

  $("folder-table").tHead.addEventListener("click", function (event) {
    const th = event.target.closest("th");
    if (!th || !th.dataset.key) return;
    if (sortKey === th.dataset.key) sortDown = !sortDown;
    else { sortKey = th.dataset.key; sortDown = false; }
    render();
  });

  $("folder-table").tBodies[0].addEventListener("click", function (event) {
    const tr = event.target.closest("tr");
    if (!tr || tr.classList.contains("bad")) return;
    const e = entries[Number(tr.dataset.index)];
    if (event.target instanceof HTMLInputElement && event.target.type === "checkbox") {
      e.picked = event.target.checked;
      $("folder-compare").disabled = entries.filter((x) => x.picked).length !== 2;
      return;
    }
    if (event.target.closest("td") && event.target.closest("td").dataset.key === "pick") return;
    openEntries([e]);
  });

  $("folder-compare").addEventListener("click", function () {
    const picked = entries.filter((e) => e.picked).sort((a, b) => (a.end && b.end ? a.end.ms - b.end.ms : 0));
    if (picked.length === 2) openEntries(picked);
  });

  $("folder-filter").addEventListener("input", render);

  function openEntries(list) {
    for (const e of entries) e.open = list.includes(e);
    for (const tr of $("folder-table").tBodies[0].rows) tr.classList.toggle("open", entries[tr.dataset.index].open);
    view.open(list.map((e) => ({ name: e.file.name, file: e.file })));
    $("title").scrollIntoView({ block: "start" });
  }

  heading();
  window.kinetraceFeatures.folder = { open };
})();
