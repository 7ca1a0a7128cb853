// The viewer page of kinetrace-view: one or two recordings as charts over a
// shared time axis, the values at the cursor and the summary table. A person
// opens logs with the file input or by dropping them on the page; a page
// written with recordings inside (kinetrace-view LOG -o page.html) opens those
// the same way. reader.js reads the logs in a worker; page.py writes the
// settings (panels, labels, colours) into the page.
//
// Sections: [open] getting logs to the worker and the answers back; [thin]
// rows for a stretch; [charts] the dygraphs and their shared zoom; [cursor]
// the values under the cursor; [player] the controller drawing of the row in
// force, playing and stepping; [address] the view in the page's address.
"use strict";

(function () {
  const settings = JSON.parse(document.getElementById("settings").textContent);
  const R = KinetraceReader;
  const colours = settings.colours;
  const PATTERNS = { solid: null, dashed: [7, 3], dotted: [2, 2] };
  // The mark of a clock set back during the recording.
  const BACK_COLOUR = "#c0392b";
  const CLOCK_BACK = "clock set back: the rows after it keep their distances";
  const $ = (id) => document.getElementById(id);
  // A page saved to share carries its view and moment; its own address, when it has one, wins.
  if (!location.hash && settings.address) history.replaceState(null, "", "#" + settings.address);

  // ---- [open] ---------------------------------------------------------------

  let generation = 0;          // a newer open makes an older one's answers stale
  let worker = null;
  let helper = null;           // the worker that reads the second half of a large log
  let shownSources = [];       // what the recordings on show were opened from (for saving a page)

  function stopWorkers() {
    if (worker) { worker.terminate(); worker = null; }
    if (helper) { helper.terminate(); helper = null; }
  }

  function setState(state) {
    document.body.dataset.state = state;
  }

  const MOST_BYTES = 1e9;

  function megabytes(bytes) {
    return (bytes / 1e6).toFixed(1) + " MB";
  }

  // The worker runs reader.js, which is inlined in this page: a Blob of its text
  // works from a page opened from disk, where a worker file could not be fetched.
  function startWorker() {
    const source = $("reader").textContent;
    return new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  }

  // The reader, and a second worker that reads the second half of a large log
  // beside it, which it talks to directly; without one, the first reads it all.
  function readers() {
    const first = startWorker();
    let second = null;
    try {
      const channel = new MessageChannel();
      second = startWorker();
      second.postMessage({ serve: channel.port2 }, [channel.port2]);
      first.postMessage({ helper: channel.port1 }, [channel.port1]);
    } catch (error) {
      if (second) second.terminate();
      second = null;
    }
    return { worker: first, helper: second };
  }

  // Readers started ahead, while the page waits for a file (when it loads,
  // and when it is idle after a reading), so that a file chosen does not wait
  // for them to start.
  let spare = null;
  function readersAhead() {
    if (spare) return;
    try {
      spare = readers();
    } catch (error) {
      spare = null;
    }
  }
  function readersLater() {
    if (window.requestIdleCallback) requestIdleCallback(readersAhead);
    else setTimeout(readersAhead, 200);
  }

  // sources: [{name, file} or {name, bytes}]; names as given by the browser or the page.
  function openLogs(sources) {
    const mine = ++generation;
    stopWorkers();
    $("error").textContent = "";
    if (sources.length === 0) return;
    if (sources.length > 2) {
      fail(mine, `expected one log, or two to compare, got ${sources.length}`);
      return;
    }
    const names = sources.map((s) => R.displayName(s.name));
    // What a tab can hold: reading takes about 2.4 bytes of memory per byte of
    // log (the bytes, the columns, the placed times, the figures' weights), and
    // a tab gets a few GB at most. Beyond that the page says so at once rather
    // than running out of memory part way.
    const sizes = sources.map((s) => (s.file ? s.file.size : s.bytes.byteLength));
    const total = sizes.reduce((a, b) => a + b, 0);
    if (total > MOST_BYTES) {
      const k = sizes.indexOf(Math.max(...sizes));
      fail(mine, `${names[k]}: too large for this page: ${megabytes(total)} to read, and a browser tab holds `
        + `${megabytes(MOST_BYTES)} of logs (about ${Math.floor(MOST_BYTES / 85e6)} hours at 240 Hz)`);
      return;
    }
    setState("reading");
    const started = performance.now();
    const progress = (index, done, total) => {
      $("progress").textContent = `Reading ${names[index]}: ${Math.floor(100 * done / Math.max(total, 1))}% `
        + `of ${megabytes(total)}` + (sources.length > 1 ? ` (file ${index + 1} of ${sources.length})` : "");
    };
    progress(0, 0, sources[0].file ? sources[0].file.size : sources[0].bytes.byteLength);
    const done = (answer) => {
      if (mine !== generation) return;
      if (answer.progress) { progress(answer.progress.index, answer.progress.done, answer.progress.total); return; }
      stopWorkers();
      $("progress").textContent = "";
      const e = answer.error;
      const line = e ? `${names[e.index]}${e.line === null ? "" : ":" + e.line}: ${e.message}` : "";
      const recs = answer.recordings || [];
      if (!recs.length) {
        fail(mine, line);
        return;
      }
      // For whoever measures the page: how long reading and drawing took.
      const read = performance.now();
      shownSources = sources;
      // A damaged log shows the rows before its first bad line, the error above them.
      try {
        display(recs, names.slice(0, recs.length));
      } catch (error) {
        // A page that cannot show what it read still says so, rather than reading forever.
        fail(mine, `${names[0]}: cannot show: ${error.message || error}`);
        throw error;
      }
      $("error").textContent = line;
      // The keys (Space, the arrows) go to the page, not to the file input just used.
      if (document.activeElement === $("open")) $("open").blur();
      document.body.dataset.readMs = Math.round(read - started);
      document.body.dataset.readers = answer.readers || 1;
      document.body.dataset.drawMs = Math.round(performance.now() - read);
      if (e) $("open").value = "";      // the same file may be chosen again
      setState(e ? "error" : "ready");
      readersLater();
    };
    let pair;
    try {
      pair = spare || readers();
    } catch (error) {
      // No worker (a browser that refuses one here): read on the page, a stretch at a time.
      readOnPage(sources, done);
      return;
    }
    spare = null;
    const w = worker = pair.worker;
    helper = pair.helper;
    if (helper) helper.onerror = (event) => { event.preventDefault(); if (w === worker) w.postMessage({ helperStopped: true }); };
    w.onmessage = (event) => done(event.data);
    w.onerror = (event) => {
      event.preventDefault();
      fail(mine, `${names[0]}: cannot read: ${event.message || "the reader stopped"}`);
    };
    w.onmessageerror = () => fail(mine, `${names[0]}: cannot read: the reader's answer did not arrive`);
    w.postMessage({ logs: sources }, sources.filter((s) => s.bytes).map((s) => s.bytes));
  }

  async function readOnPage(sources, done) {
    const recordings = [];
    for (let index = 0; index < sources.length; index++) {
      let reader = null;
      try {
        const s = sources[index];
        const bytes = new Uint8Array(s.bytes || await s.file.arrayBuffer());
        reader = new R.Reader(bytes);
        while (!reader.step(1 << 21)) {
          done({ progress: { index, done: reader.pos, total: bytes.length } });
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
        recordings.push(R.forPage(reader.result()));
      } catch (error) {
        const known = error instanceof R.LogError;
        if (known && reader) recordings.push(R.forPage(reader.result()));
        done({ recordings, error: { index, line: known ? error.line : null,
                                    message: known ? error.message : `cannot read: ${error.message || error}` } });
        return;
      }
    }
    done({ recordings });
  }

  function fail(mine, line) {
    if (mine !== generation) return;
    stopWorkers();
    clear();
    shownSources = [];
    // Nothing is shown: the heading and the tab say so, not the files shown before.
    document.title = $("title").textContent = "Kinetrace viewer";
    $("progress").textContent = "";
    $("error").textContent = line;
    setState("error");
    $("open").value = "";      // the same file may be chosen again
    readersLater();
  }

  // The rows of a page written with recordings inside: deflated, base64, one
  // element each, or for a large log one per part (meta.parts), inflated each
  // in a worker of its own, all at once, and put together.
  async function embedded(meta) {
    const texts = meta.parts ? Array.from({ length: meta.parts }, (_, p) => $(`${meta.id}-${p}`).textContent)
      : [$(meta.id).textContent];
    const pieces = await Promise.all(texts.map(inflated));
    // The element(s) stay named, for a page saved with the recordings (share.js).
    const source = { name: meta.name, id: meta.id, parts: meta.parts };
    if (pieces.length === 1) return Object.assign(source, { bytes: pieces[0] });
    const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.byteLength, 0));
    let at = 0;
    for (const piece of pieces) { bytes.set(new Uint8Array(piece), at); at += piece.byteLength; }
    return Object.assign(source, { bytes: bytes.buffer });
  }

  // One deflated piece (base64) inflated by a worker; on the page when no worker can be had.
  async function inflated(text) {
    let w;
    try {
      w = startWorker();
    } catch (error) {
      return R.inflate(text);
    }
    try {
      return await new Promise(function (resolve, reject) {
        w.onmessage = (event) => (event.data.inflated ? resolve(event.data.inflated) : reject(new Error(event.data.failed)));
        w.onerror = (event) => { event.preventDefault(); reject(new Error(event.message || "the worker stopped")); };
        w.postMessage({ inflate: text });
      });
    } finally {
      w.terminate();
    }
  }

  // ---- [thin] -------------------------------------------------------------

  // First index whose time is above x, as in a binary search (placed times never go back).
  function upper(t, x) {
    let lo = 0, hi = t.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (t[mid] <= x) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // Rows [i0, i1) to draw for [lo, hi], with a row beyond each edge so lines reach them.
  function rowsFor(rec, lo, hi) {
    return [Math.max(upper(rec.t, lo) - 1, 0), Math.min(upper(rec.t, hi) + 1, rec.n)];
  }

  // Rows of [x, y...] for the given series of one recording over [lo, hi]: every
  // row when few enough, else per pixel column its extremes (thinSeries). A NaN
  // row breaks the line after a gap or around a non-finite value. `slot` places
  // the series among all the chart's.
  function lineRows(rec, columns, slot, total, lo, hi, width) {
    const [i0, i1] = rowsFor(rec, lo, hi);
    const out = [];
    const blank = new Array(total + 1).fill(null);
    const make = (x) => { const row = blank.slice(); row[0] = x; return row; };
    const ys = columns.map((c) => rec.values[c]);
    const k = ys.length;
    const gapRow = (x) => { const row = make(x); for (let s = 0; s < k; s++) row[1 + slot + s] = NaN; return row; };
    if (i1 - i0 <= 2 * width) {
      for (let i = i0; i < i1; i++) {
        const row = make(rec.t[i]);
        for (let s = 0; s < k; s++) row[1 + slot + s] = Number.isFinite(ys[s][i]) ? ys[s][i] : NaN;
        out.push(row);
        if (i + 1 < rec.n && rec.kind[i]) out.push(gapRow((rec.t[i] + rec.t[i + 1]) / 2));
      }
      return out;
    }
    // Thinned, each series on its own (as decimate.py thins each line of a
    // picture); each series' points come in time order, so the rows are the
    // series merged, at one time the first series' first (as a stable sort).
    const span = (hi - lo) / width;
    const xs = [], vs = [];
    for (let s = 0; s < k; s++) {
      const x = [], v = [];
      thinSeries(rec, ys[s], i0, i1, lo, hi, span, width, function (at, y) { x.push(at); v.push(y); });
      xs.push(x);
      vs.push(v);
    }
    const next = new Array(k).fill(0);
    for (;;) {
      let s = -1;
      for (let q = 0; q < k; q++) {
        if (next[q] < xs[q].length && (s < 0 || xs[q][next[q]] < xs[s][next[s]])) s = q;
      }
      if (s < 0) break;
      const row = blank.slice();
      row[0] = xs[s][next[s]];
      row[1 + slot + s] = vs[s][next[s]++];
      out.push(row);
    }
    return out;
  }

  // First index in [a, b) whose time is at or above x, or b.
  function firstAtOrAbove(t, x, a, b) {
    while (a < b) {
      const mid = (a + b) >> 1;
      if (t[mid] < x) a = mid + 1; else b = mid;
    }
    return a;
  }

  // First index in [a, b) whose time is above x, or b.
  function firstAbove(t, x, a, b) {
    while (a < b) {
      const mid = (a + b) >> 1;
      if (t[mid] <= x) a = mid + 1; else b = mid;
    }
    return a;
  }

  // The rows of [i0, i1) that share row i's pixel column of `span` seconds from
  // lo: [i, end). The last column takes the right edge and the row beyond it.
  function columnEnd(t, i, i1, lo, span, width) {
    const c = Math.floor((t[i] - lo) / span);
    return c >= width - 1 ? i1 : firstAtOrAbove(t, lo + (c + 1) * span, i + 1, i1);
  }

  // One series' rows [i0, i1) cut into pixel columns: per column the lowest
  // and the highest row at their own times, so a one-row spike keeps its
  // height. A non-finite value puts a NaN point at its row, which breaks the
  // line there. The line breaks between two columns where the step between
  // them is a gap or a clock-back break (a NaN point halfway along it); a
  // break within a column is narrower than a pixel, where the shading of the
  // stretch without rows shows it, and the column's extremes take the rows
  // on both sides of it. The rows beyond the right edge are not in a column
  // (a gap before one would be wider than a pixel), but points of their own.
  // The loops keep to plain locals: this runs over every row of an hour on each zoom.
  function thinSeries(rec, y, i0, i1, lo, hi, span, width, put) {
    const t = rec.t, kind = rec.kind, n = rec.n;
    const { lowest, highest } = blocksOf(rec, y);
    const inside = firstAbove(t, hi, i0, i1);
    let i = i0;
    while (i < i1) {
      const end = i < inside ? columnEnd(t, i, inside, lo, span, width) : i + 1;
      let lowAt = -1, highAt = -1, low = 0, high = 0;
      for (let j = i; j < end; j++) {
        // A whole block of finite values at once: its first lowest and highest
        // rows, taken only when strictly beyond, as row by row.
        if ((j & BLOCK_MASK) === 0 && j + BLOCK <= end && lowest[j >> BLOCK_BITS] >= 0) {
          const a = lowest[j >> BLOCK_BITS], b = highest[j >> BLOCK_BITS];
          if (lowAt < 0) {
            lowAt = a; low = y[a]; highAt = b; high = y[b];
          } else {
            if (y[a] < low) { lowAt = a; low = y[a]; }
            if (y[b] > high) { highAt = b; high = y[b]; }
          }
          j += BLOCK - 1;
          continue;
        }
        const v = y[j];
        if (v - v !== 0) {
          if (lowAt >= 0) putExtremes(put, t, y, lowAt, highAt);
          lowAt = -1;
          put(t[j], NaN);
        } else if (lowAt < 0) {
          lowAt = highAt = j; low = high = v;
        } else if (v < low) {
          lowAt = j; low = v;
        } else if (v > high) {
          highAt = j; high = v;
        }
      }
      if (lowAt >= 0) putExtremes(put, t, y, lowAt, highAt);
      if (end < n && kind[end - 1] !== 0) put((t[end - 1] + t[end]) / 2, NaN);
      i = end;
    }
  }

  // Per block of rows of a series, its first lowest and highest rows
  // (reader.js's extremes, made by the worker as it reads, else here once),
  // so that thinning an hour looks at a block's two rows rather than its every row.
  const BLOCK_BITS = R.BLOCK_BITS, BLOCK = 1 << BLOCK_BITS, BLOCK_MASK = BLOCK - 1;

  function blocksOf(rec, y) {
    if (!rec.blocks) rec.blocks = new Map();
    let blocks = rec.blocks.get(y);
    if (!blocks) {
      const column = R.FLOAT_COLUMNS.find((c) => rec.values[c] === y);
      blocks = (rec.extremes && column && rec.extremes[column]) || R.extremes(y, rec.n);
      rec.blocks.set(y, blocks);
    }
    return blocks;
  }

  function putExtremes(put, t, y, lowAt, highAt) {
    const a = Math.min(lowAt, highAt), b = Math.max(lowAt, highAt);
    put(t[a], y[a]);
    if (b !== a) put(t[b], y[b]);
  }

  // reader.js's running sums of the time in force and held (made by the
  // worker as it reads, else here once).
  function heldSums(rec) {
    if (!rec.heldSums) rec.heldSums = R.heldSums(rec.t, rec.flags, rec.kind, rec.n, rec.hold);
    return rec.heldSums;
  }

  // Rows of [x, height] for a flag, as a step line. Row by row: the level from
  // its row to the next, or for one median step before a gap and at the end.
  // Thinned, per pixel column: the share of the column's time the flag was
  // held (of its time with rows, or of the column when rows fill less of it),
  // so an hour's strip shows how much each flag was held, not whether it was
  // pressed at all.
  function flagRows(rec, bit, level, slot, total, lo, hi, width) {
    const [i0, i1] = rowsFor(rec, lo, hi);
    const out = [];
    const push = (x, y) => { const row = new Array(total + 1).fill(null); row[0] = x; row[1 + slot] = y; out.push(row); };
    const t = rec.t, flags = rec.flags, kind = rec.kind, n = rec.n, hold = rec.hold;
    if (i1 - i0 > 2 * width) {
      const span = (hi - lo) / width, sums = heldSums(rec);
      let i = i0, [allStart, heldStart] = R.heldAt(sums, t, flags, kind, n, hold, bit, i0);
      while (i < i1) {
        const end = columnEnd(t, i, i1, lo, span, width);
        const [allEnd, heldEnd] = R.heldAt(sums, t, flags, kind, n, hold, bit, end);
        const all = allEnd - allStart, held = heldEnd - heldStart;
        allStart = allEnd;
        heldStart = heldEnd;
        // At the column's left edge, never before the point before it (dygraphs wants x in order).
        const column = Math.floor((t[i] - lo) / span);
        const x = Math.max(lo + column * span, t[i0], out.length ? out[out.length - 1][0] : -Infinity);
        push(x, all > 0 ? level * held / Math.max(all, span) : 0);
        // No rows after the column's last (a gap, or the end): nothing held there.
        if (end === n || kind[end - 1] === 1) push(t[end - 1] + hold, 0);
        i = end;
      }
    } else {
      for (let i = i0; i < i1; i++) {
        push(t[i], (flags[i] >> bit) & 1 ? level : 0);
        if (i + 1 === n || kind[i] === 1) push(t[i] + hold, 0);
      }
    }
    // A step line needs only its changes (and its last point): a flag held for
    // minutes is two points, not one per pixel column.
    return out.filter((row, k) => k === 0 || k === out.length - 1 || row[1 + slot] !== out[k - 1][1 + slot]);
  }

  // Rows from several recordings, in time order (dygraphs wants x sorted), rows
  // at one time joined where their series do not overlap: flat series share
  // their columns' times, and dygraphs' work grows with rows times series.
  function merged(parts) {
    const all = [].concat(...parts);
    if (parts.length > 1) all.sort((a, b) => a[0] - b[0]);
    const out = [];
    for (const row of all) {
      const last = out[out.length - 1];
      if (last && last[0] === row[0] && row.every((v, s) => s === 0 || v === null || last[s] === null)) {
        for (let s = 1; s < row.length; s++) if (row[s] !== null) last[s] = row[s];
      } else {
        out.push(row);
      }
    }
    return out;
  }

  // ---- [charts] -------------------------------------------------------------

  let charts = [];
  let recordings = [];
  let full = [0, 1];           // the whole recording: what a double-click shows
  let view = [0, 1];           // the stretch on show
  let syncing = false;
  let opened = false;          // the page's address applies to the first recordings shown

  function legendItem(item) {
    const outer = document.createElement("span");
    const mark = document.createElement("span");
    if (item.box) {
      mark.className = "box";
      mark.style.background = item.colour;
    } else {
      mark.className = "swatch";
      mark.style.borderTopColor = item.colour;
      mark.style.borderTopStyle = item.dashed || "solid";
    }
    outer.append(mark, item.label);
    return outer;
  }

  // The page draws its own legends (legend "never" below), and dygraphs' legend
  // plugin would still measure a text's width on every redraw of every chart,
  // a layout of the whole page each time: the charts go without it.
  Dygraph.PLUGINS = Dygraph.PLUGINS.filter((plugin) => plugin !== Dygraph.Plugins.Legend);

  function makeChart(spec) {
    const box = document.createElement("div");
    box.className = "panel";
    const legend = document.createElement("div");
    legend.className = "legend";
    legend.append(...spec.legend.map(legendItem));
    const chart = document.createElement("div");
    chart.className = "chart";
    chart.style.height = spec.height + "px";
    const cursor = document.createElement("div");
    cursor.className = "cursor";
    box.append(legend, chart, cursor);
    $("charts").append(box);
    const entry = { spec, cursor, chart, graph: null, width: chart.clientWidth };
    const model = Object.assign({}, Dygraph.defaultInteractionModel, {
      dblclick: function () { show(full[0], full[1]); },
    });
    entry.graph = new Dygraph(chart, rowsOf(spec, view[0], view[1], width(chart)), Object.assign({
      labels: spec.labels,
      colors: spec.colours,
      series: spec.series,
      dateWindow: view.slice(),
      connectSeparatedPoints: true,
      legend: "never",
      axisLabelWidth: 50,
      yAxisLabelWidth: 50,
      xlabel: spec.xAxis ? "time since start (s)" : undefined,
      xLabelHeight: 16,
      interactionModel: model,
      drawCallback: function (g, initial) { if (!initial && !syncing) follow(g); },
      underlayCallback: shadeGaps,
    }, spec.options));
    // The cursor follows the mouse itself, not the nearest point of the thinned rows,
    // except while the recording plays: then it is the play's.
    chart.addEventListener("mousemove", function (event) {
      if (playing) return;
      mouse = { entry, x: event.clientX - chart.getBoundingClientRect().left };
      render();
    });
    chart.addEventListener("mouseleave", function () { mouse = null; render(); });
    // A click (a press and release in one place, not a zoom's drag) puts the cursor there,
    // where it stays when the mouse leaves: the moment Play and the arrow keys start from.
    let pressed = null;
    chart.addEventListener("mousedown", function (event) { pressed = [event.clientX, event.clientY]; });
    chart.addEventListener("click", function (event) {
      const moved = pressed ? Math.abs(event.clientX - pressed[0]) + Math.abs(event.clientY - pressed[1]) : Infinity;
      if (moved > 3 || event.shiftKey) return;
      cursorX = entry.graph.toDataXCoord(event.clientX - chart.getBoundingClientRect().left);
      render();
    });
    chart.dataset.rows = entry.graph.numRows();
    charts.push(entry);
    sizes.observe(chart);
  }

  // Every chart keeps to its box's width whatever changes it (a scrollbar, the
  // controller's column), so that one time lies at one x in every panel; and
  // then each draws its rows for its new width.
  const sizes = new ResizeObserver(function () {
    let changed = false;
    for (const entry of charts) {
      if (entry.width !== entry.chart.clientWidth) {
        entry.width = entry.chart.clientWidth;
        entry.graph.resize();
        changed = true;
      }
    }
    if (changed) show(view[0], view[1]);
  });

  // A chart needs a row; with none in the window, two empty ones keep its axes.
  function rowsOf(spec, lo, hi, columns) {
    const rows = spec.rows(lo, hi, columns);
    if (rows.length) return rows;
    const empty = (x) => [x].concat(new Array(spec.labels.length - 1).fill(null));
    return [empty(lo), empty(hi)];
  }

  function width(element) {
    return Math.max(Math.floor(element.clientWidth || 800), 100);
  }

  // One chart was zoomed or panned: bring every chart to its time window.
  let pending = null;
  function follow(g) {
    pending = g.xAxisRange();
    requestAnimationFrame(function () {
      if (pending) { const r = pending; pending = null; show(r[0], r[1]); }
    });
  }

  function show(lo, hi) {
    syncing = true;
    view = [lo, hi];
    document.body.dataset.window = `${lo},${hi}`;
    try {
      const widths = charts.map((entry) => width(entry.chart));      // read all before any redraw
      for (const [k, entry] of charts.entries()) {
        entry.graph.updateOptions({ file: rowsOf(entry.spec, lo, hi, widths[k]), dateWindow: [lo, hi] });
        entry.chart.dataset.rows = entry.graph.numRows();
      }
    } finally {
      syncing = false;
    }
    // The values under a resting mouse have changed with the view.
    render();
  }

  // The stretches without rows, each recording in its own band of the chart,
  // and a mark where its clock was set back.
  function shadeGaps(ctx, area, g) {
    const [lo, hi] = g.xAxisRange();
    // g.toDomXCoord's own sum, without asking the chart for its range at each of thousands of gaps.
    const toX = (x) => area.x + (x - lo) / (hi - lo) * area.w;
    const shades = colours.gaps[recordings.length === 1 ? 0 : 1];
    recordings.forEach(function (rec, k) {
      const top = area.y + area.h * k / recordings.length, height = area.h / recordings.length;
      ctx.fillStyle = shades[k];
      const start = Math.max(upper(rec.t, lo) - 1, 0);
      let lastEnd = -Infinity;
      for (let j = upper(rec.gaps, start - 1); j < rec.gaps.length; j++) {
        const i = rec.gaps[j];
        if (rec.t[i] > hi) break;
        const x0 = toX(rec.t[i]), x1 = toX(rec.t[i + 1]);
        if (x1 < area.x || x0 > area.x + area.w) continue;
        // Thousands of gaps may fall in one pixel column of an hour: one rectangle will do.
        if (x1 - lastEnd < 0.5) continue;
        ctx.fillRect(x0, top, Math.max(x1 - x0, 0.5), height);
        lastEnd = x1;
      }
      // A clock set back: a dashed line where the rows after it start.
      ctx.save();
      ctx.strokeStyle = BACK_COLOUR;
      ctx.lineWidth = 1.5;
      ctx.setLineDash([4, 3]);
      let lastAt = -Infinity;
      for (let j = upper(rec.backs, start - 1); j < rec.backs.length; j++) {
        const i = rec.backs[j];
        if (rec.t[i] > hi) break;
        const at = Math.round(toX(rec.t[i + 1])) + 0.5;
        if (at < area.x || at > area.x + area.w || at - lastAt < 3) continue;
        ctx.beginPath();
        ctx.moveTo(at, top);
        ctx.lineTo(at, top + height);
        ctx.stroke();
        lastAt = at;
      }
      ctx.restore();
    });
  }

  function clear() {
    pause();
    sizes.disconnect();
    for (const entry of charts) entry.graph.destroy();
    charts = [];
    recordings = [];
    mouse = null;
    cursorX = null;
    pads = [];
    $("pads").textContent = "";
    $("clock").textContent = "";
    $("player").hidden = true;
    for (const id of ["charts", "legend", "readout", "summary", "figures"]) $(id).textContent = "";
    $("figures-box").hidden = true;
  }

  // Names on the charts must differ: the same file twice is told apart by a number.
  function distinct(names) {
    return new Set(names).size === names.length ? names : names.map((name, k) => `${name} (${k + 1})`);
  }

  function display(recs, names) {
    clear();
    const labelNames = distinct(names);
    recordings = recs.map(function (rec, k) {
      return Object.assign(rec, { t: rec.seconds, name: labelNames[k] });
    });
    const title = recs.length === 1 ? R.titleFor(names[0]) : names.join(" vs ");
    document.title = title;
    $("title").textContent = title;
    recs.forEach(function (rec, k) {
      const f = rec.figures;
      const line = document.createElement("div");
      const end = R.endTimeText(names[k]);
      const back = f.clockBackCount ? `, clock set back ${f.clockBackCount} time${f.clockBackCount === 1 ? "" : "s"} `
        + `(by ${R.secondsText(f.clockBackMostTicks, false)} at most)` : "";
      line.textContent = `${names[k]}: ` + (f.rows ? `${f.rows} rows, ${R.secondsText(f.duration, false)} long, `
        + `median step ${R.secondsText(f.twiceMedian, true)}, ${f.gaps.length} gaps, `
        + `${R.secondsText(f.timeWithoutRows2, true)} without rows${back}` : "no rows, nothing to show")
        + (end ? `, ended ${end}` : "");
      $("summary").append(line);
    });
    $("figures").textContent = R.summaryText(recs.map((rec, k) => ({ name: names[k], figures: rec.figures })));
    $("figures-box").hidden = false;

    const spans = recordings.filter((r) => r.n).map((r) => [r.t[0], r.t[r.n - 1]]);
    full = spans.length ? [Math.min(...spans.map((s) => s[0])), Math.max(...spans.map((s) => s[1]))] : [0, 1];
    if (full[1] <= full[0]) full[1] = full[0] + Math.max(Math.abs(full[0]) * 1e-9, 1e-3);
    view = full.slice();
    if (!opened && settings.window) view = settings.window.slice();
    buildPads();        // first: the charts take the width the controllers leave them
    buildCharts();
    render();
    if (!opened) applyAddress();
    opened = true;
    addressLater();
  }

  function buildCharts() {
    const single = recordings.length === 1;
    const labels = settings.labels;
    const gapShades = colours.gaps[single ? 0 : 1];
    const total = (perRecording) => perRecording * recordings.length;
    if (!single) {
      $("legend").append(...recordings.map((rec, k) => legendItem({ label: rec.name, colour: colours.recordings[k], box: true }))
        .concat(recordings.map((rec, k) => legendItem({ label: "no row in " + rec.name, colour: gapShades[k], box: true }))));
    }
    let colour = 0;
    settings.panels.forEach(function (columns) {
      const seriesLabels = ["time"], lineColours = [], series = {}, legend = [];
      recordings.forEach(function (rec, k) {
        columns.forEach(function (column, s) {
          const label = single ? labels[column] : `${labels[column]} (${rec.name})`;
          seriesLabels.push(label);
          lineColours.push(single ? colours.axes[colour + s] : colours.recordings[k]);
          series[label] = single ? {} : { strokePattern: PATTERNS[settings.styles[s]] };
        });
      });
      columns.forEach(function (column, s) {
        legend.push({ label: labels[column], colour: single ? colours.axes[colour + s] : "#333",
                      dashed: single ? "solid" : settings.styles[s] });
      });
      if (single && colour === 0 && recordings[0].gaps.length) {
        legend.push({ label: settings.noRow, colour: gapShades[0], box: true });
      }
      if (colour === 0 && recordings.some((rec) => rec.backs.length)) {
        legend.push({ label: CLOCK_BACK, colour: BACK_COLOUR, dashed: "dashed" });
      }
      colour += columns.length;
      // As in the pictures: a controller's full travel, -1 to 1, always shows,
      // so that a small or absent movement reads as such; values beyond it
      // widen the range.
      let low = -1.05, high = 1.05;
      recordings.forEach(function (rec) {
        columns.forEach(function (column) {
          const s = rec.figures.columns[column];
          if (s.min !== null) { low = Math.min(low, s.min - 0.05); high = Math.max(high, s.max + 0.05); }
        });
      });
      makeChart({
        height: 170, labels: seriesLabels, colours: lineColours, series, legend, xAxis: false,
        options: { strokeWidth: 1.2, valueRange: [low, high], axes: { x: { drawAxis: false } } },
        rows: (lo, hi, w) => merged(recordings.map((rec, k) =>
          lineRows(rec, columns, k * columns.length, total(columns.length), lo, hi, w))),
      });
    });
    settings.flags.forEach(function (column, f) {
      const seriesLabels = ["time"], lineColours = [];
      recordings.forEach(function (rec, k) {
        seriesLabels.push(single ? labels[column] : `${labels[column]} (${rec.name})`);
        lineColours.push(single ? colours.flags[column] : colours.recordings[k]);
      });
      const last = f === settings.flags.length - 1;
      makeChart({
        height: last ? 62 : 42, labels: seriesLabels, colours: lineColours, series: {}, xAxis: last,
        legend: [{ label: labels[column] + " held" + (single ? "" : " (first recording full height, second half)"),
                   colour: single ? colours.flags[column] : "#333", box: true }],
        options: { stepPlot: true, fillGraph: true, fillAlpha: 0.6, strokeWidth: 1, valueRange: [0, 1.05],
                   // A y axis without ticks keeps the strips' left edge under the panels'.
                   axes: { x: { drawAxis: last }, y: { drawGrid: false, ticker: () => [] } } },
        rows: (lo, hi, w) => merged(recordings.map((rec, k) =>
          flagRows(rec, f, 1 - 0.5 * k, k, recordings.length, lo, hi, w))),
      });
    });
  }

  // ---- [cursor] ---------------------------------------------------------------

  let mouse = null;            // {entry, x}: the mouse over a chart, x in pixels from its left
  let cursorX = null;          // the cursor's time when the mouse is not over a chart, or null

  // What the page shows: the time under the mouse, else the cursor's.
  function shownAt() {
    return mouse && !playing ? mouse.entry.graph.toDataXCoord(mouse.x) : cursorX;
  }

  function fixed(value) {
    return R.pyFixed(value + 0, 6);
  }

  function signed(value) {
    return (value < 0 ? "\u2212" : "+") + R.pyFixed(Math.abs(value), 3);
  }

  const NO_ROW = R.NONE, BEFORE = R.BEFORE, AFTER = R.AFTER;

  // The row in force at time x (placed seconds), by reader.js's one rule.
  function rowAt(rec, x) {
    return R.rowInForce(rec.t, rec.kind, rec.n, rec.twice, x);
  }

  // A row's own time from the file, in seconds, every digit.
  function ownText(rec, i) {
    const big = rec.bigOwn && rec.bigOwn.find(([j]) => j === i);
    return R.ticksText(big ? BigInt(big[1]) : BigInt(rec.own[i]));
  }

  function rowText(rec, x) {
    const i = rowAt(rec, x);
    if (i === BEFORE) return "before the first row";
    if (i === AFTER) return "after the last row";
    if (i === NO_ROW) return settings.noRow;
    // A value stays with its name when the line wraps.
    const label = (column) => settings.labels[column].replace(/ /g, "\u00a0") + "\u00a0";
    const parts = [];
    for (const columns of settings.panels) {
      for (const column of columns) parts.push(label(column) + fixed(rec.values[column][i]));
    }
    settings.flags.forEach((column, bit) => parts.push(label(column) + ((rec.flags[i] >> bit) & 1)));
    // After the clock was set back, a row's place differs from its own time: both are given.
    const own = rec.backs.length && i > rec.backs[0] ? ` (its own time ${ownText(rec, i)} s)` : "";
    return `row ${i + 2} at ${fixed(rec.t[i])} s${own}: ` + parts.join("  ");
  }

  // Put the cursor at time x (null: none), as the address, the keys and scripts do.
  function pointAt(x) {
    cursorX = x;
    mouse = null;
    render();
  }

  // Show the shown time's line on every chart, its values, and the controllers.
  function render() {
    const x = shownAt();
    for (const entry of charts) {
      const at = x === null ? null : entry.graph.toDomXCoord(x);
      if (at === null || at < 0 || at > entry.chart.offsetWidth) { entry.cursor.style.display = "none"; continue; }
      entry.cursor.style.display = "block";
      entry.cursor.style.left = (entry.chart.offsetLeft + at) + "px";
      entry.cursor.style.top = entry.chart.offsetTop + "px";
      entry.cursor.style.height = entry.chart.offsetHeight + "px";
    }
    const readout = $("readout");
    if (x === null || !recordings.length) readout.textContent = "";
    else readout.textContent = `${fixed(x)} s\n` + recordings.map((rec) =>
      (recordings.length === 1 ? "" : rec.name + (rec.shift ? ` (shifted ${signed(rec.shift)} s)` : "") + ": ")
      + rowText(rec, x)).join("\n");
    drawPads(x);
    addressLater();
  }

  // ---- [player] -------------------------------------------------------------------

  const shapes = settings.controller;
  // The parts that never move are painted once per size into a layer of their own
  // (plain and dimmed); a frame is that layer and the moving parts over it, which
  // costs a fraction of painting the whole drawing.
  const movingOnly = Object.assign({}, shapes, { static: [] });
  let pads = [];               // per recording: {rec, canvas, drawn, layers}
  let playing = null;          // {frame, last}: the animation frame asked for, the time of the last
  let speed = 1;

  function buildPads() {
    const two = recordings.length > 1;
    $("player").classList.toggle("two", two);
    pads = recordings.map(function (rec, k) {
      const box = document.createElement("div");
      box.className = "pad";
      if (two) {
        const legend = document.createElement("div");
        legend.className = "legend";
        legend.append(legendItem({ label: rec.name, colour: colours.recordings[k], box: true }));
        box.append(legend);
      }
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = shapes.size;
      canvas.setAttribute("role", "img");
      canvas.dataset.inputs = "";
      box.append(canvas);
      $("pads").append(box);
      return { rec, canvas, drawn: null, layers: {} };
    });
    $("player").hidden = false;
    sizePads();
  }

  // The canvases draw at the screen's own pixels, however wide the column is.
  function sizePads() {
    const ratio = window.devicePixelRatio || 1;
    for (const pad of pads) {
      const w = Math.max(Math.round(pad.canvas.clientWidth * ratio), 1);
      const h = Math.round(w * shapes.size[1] / shapes.size[0]);
      if (pad.canvas.width !== w || pad.canvas.height !== h) {
        pad.canvas.width = w;
        pad.canvas.height = h;
        pad.drawn = null;
        pad.layers = {};
      }
    }
  }

  // One row's inputs as the drawing takes them: the file's column names.
  function inputsOf(rec, i) {
    const inputs = {};
    for (const columns of settings.panels) for (const column of columns) inputs[column] = rec.values[column][i];
    settings.flags.forEach((column, bit) => { inputs[column] = (rec.flags[i] >> bit) & 1; });
    return inputs;
  }

  // What a controller shows at time x: a row in force plainly; anything else
  // (no row in force, before the first row, after the last) as the bare
  // controller, dimmed, with a caption. In a stretch without rows the inputs
  // were at the reference snapshot, which the file does not hold: nothing is
  // drawn rather than something invented.
  function padState(rec, x) {
    const captions = shapes.captions;
    if (!rec.n) return { name: "empty", i: null, inputs: null, dim: true, caption: captions.empty };
    if (x === null) return { name: "none", i: null, inputs: null, dim: true, caption: "click a chart, or press Play" };
    const i = rowAt(rec, x);
    if (i === BEFORE) return { name: "before", i: null, inputs: null, dim: true, caption: captions.before };
    if (i === AFTER) return { name: "after", i: null, inputs: null, dim: true, caption: captions.after };
    if (i === NO_ROW) return { name: "no-row", i: null, inputs: null, dim: true, caption: captions.noRow };
    return { name: "row", i, inputs: inputsOf(rec, i), dim: false, caption: "" };
  }

  // A float as the file writes it ("%f": six decimals, nan, inf, a sign kept on zero).
  function fileFloat(v) {
    if (Number.isNaN(v)) return "nan";
    if (Object.is(v, -0)) return "-0.000000";
    return R.pyFixed(v, 6);
  }

  // The ten values a controller draws, in the file's column order after time,
  // as the file writes them; "" when it draws none.
  function inputsText(rec, i) {
    if (i === null) return "";
    return R.COLUMNS.slice(1).map((column) => (R.FLAG_COLUMNS.includes(column)
      ? String((rec.flags[i] >> R.FLAG_COLUMNS.indexOf(column)) & 1) : fileFloat(rec.values[column][i]))).join(";");
  }

  // A controller is drawn again only when what it shows changes: while playing,
  // most frames fall on the row of the frame before.
  function drawPads(x) {
    $("clock").textContent = x === null ? "" : `${x.toFixed(3)} s`;
    for (const pad of pads) {
      const state = padState(pad.rec, x);
      const key = `${state.name} ${state.i}`;
      if (key === pad.drawn) continue;
      pad.drawn = key;
      const ctx = pad.canvas.getContext("2d");
      ctx.clearRect(0, 0, pad.canvas.width, pad.canvas.height);
      ctx.drawImage(layer(pad, state.dim), 0, 0);
      drawController(ctx, movingOnly, state);
      // For scripts and tests: what the canvas shows (the row as the line of values numbers it).
      pad.canvas.dataset.state = state.name;
      pad.canvas.dataset.row = state.i === null ? "" : state.i + 2;
      pad.canvas.dataset.inputs = inputsText(pad.rec, state.i);
      pad.canvas.setAttribute("aria-label", state.caption || `row ${state.i + 2}`);
    }
  }

  function layer(pad, dim) {
    if (!pad.layers[dim]) {
      const canvas = document.createElement("canvas");
      canvas.width = pad.canvas.width;
      canvas.height = pad.canvas.height;
      drawController(canvas.getContext("2d"), shapes, { inputs: null, dim, caption: "" });
      pad.layers[dim] = canvas;
    }
    return pad.layers[dim];
  }

  // Playing stops at the end of the stretch on show, or of the recordings.
  function playEnd() {
    return Math.min(view[1], full[1]);
  }

  function play() {
    if (playing || !recordings.length) return;
    let x = shownAt();
    if (x === null || x < view[0] || x >= playEnd()) x = Math.max(view[0], full[0]);
    cursorX = x;
    mouse = null;
    playing = { frame: requestAnimationFrame(tick), last: null };
    playButton();
    render();
  }

  function pause() {
    if (!playing) return;
    cancelAnimationFrame(playing.frame);
    playing = null;
    playButton();
  }

  // The cursor advances by the real time since the last frame times the speed,
  // so 1x is the recording's own pace. A frame long in coming (a hidden tab)
  // counts as a quarter of a second, so coming back does not leap ahead.
  function tick(now) {
    if (!playing) return;
    if (cursorX === null) {          // the cursor was taken away (kinetraceView.pointAt(null))
      pause();
      return;
    }
    if (playing.last !== null) {
      const end = playEnd();
      cursorX = Math.min(cursorX + Math.min(now - playing.last, 250) / 1000 * speed, end);
      if (cursorX >= end) {
        pause();
        render();
        return;
      }
    }
    playing.last = now;
    playing.frame = requestAnimationFrame(tick);
    render();
  }

  function playButton() {
    $("play").textContent = playing ? "\u275a\u275a Pause" : "\u25b6 Play";
    $("player").dataset.playing = playing ? "true" : "false";
  }

  function setSpeed(value) {
    speed = value;
    for (const button of $("speeds").children) {
      button.setAttribute("aria-pressed", String(Number(button.dataset.speed) === value));
    }
  }

  // Rows of all recordings count: a step goes to the nearest row time of any of them.
  function stepRow(direction) {
    if (!recordings.length) return;
    pause();
    const x = shownAt();
    let to = null;
    if (direction > 0) {
      for (const rec of recordings) {
        const i = x === null ? firstAtOrAbove(rec.t, view[0], 0, rec.n) : upper(rec.t, x);
        if (i < rec.n && (to === null || rec.t[i] < to)) to = rec.t[i];
      }
    } else {
      // Back to the latest row time at which something else was in force: from
      // the middle of a row, the row before it, not that row's own start.
      const here = x === null ? null : recordings.map((rec) => rowAt(rec, x)).join();
      let from = x === null ? view[1] : x;
      for (;;) {
        let below = null;
        for (const rec of recordings) {
          const i = firstAtOrAbove(rec.t, from, 0, rec.n) - 1;
          if (i >= 0 && (below === null || rec.t[i] > below)) below = rec.t[i];
        }
        if (below === null) break;
        if (recordings.map((rec) => rowAt(rec, below)).join() !== here) { to = below; break; }
        from = below;
      }
    }
    if (to === null) return;
    cursorX = to;
    mouse = null;
    // A row outside the stretch on show brings the stretch to it.
    if (to < view[0] || to > view[1]) {
      const half = (view[1] - view[0]) / 2;
      show(to - half, to + half);
    } else {
      render();
    }
  }

  // Keys belong to whatever takes typing; on a button Space and Enter press it.
  function typing(target) {
    return target instanceof Element && (target.closest("input, textarea, select, [contenteditable]") !== null
      || target.isContentEditable);
  }

  document.addEventListener("keydown", function (event) {
    if (!recordings.length || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    if (event.key === " " || event.code === "Space") {
      if (event.target instanceof Element && event.target.closest("button")) return;
      event.preventDefault();          // and the page does not scroll
      if (playing) pause(); else play();
    } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      stepRow(event.key === "ArrowLeft" ? -1 : 1);
    }
  });

  $("play").addEventListener("click", () => (playing ? pause() : play()));
  $("back").addEventListener("click", () => stepRow(-1));
  $("forward").addEventListener("click", () => stepRow(1));
  $("speeds").addEventListener("click", function (event) {
    const button = event.target.closest("button");
    if (button) setSpeed(Number(button.dataset.speed));
  });
  // A click on a control leaves the keyboard with the page, so Space plays
  // afterwards rather than pressing that control again.
  $("controls").addEventListener("mousedown", (event) => event.preventDefault());
  setSpeed(1);
  playButton();
  window.addEventListener("resize", function () {
    if (!pads.length) return;
    sizePads();
    drawPads(shownAt());
  });

  // ---- [address] --------------------------------------------------------------

  // A page address can name a stretch and a moment: page.html#from=60&to=90&at=75.
  function applyAddress() {
    const params = new URLSearchParams(location.hash.slice(1));
    const number = (name) => (params.has(name) && params.get(name) !== "" && Number.isFinite(Number(params.get(name)))
      ? Number(params.get(name)) : null);
    const lo = number("from"), hi = number("to"), at = number("at");
    if (lo !== null || hi !== null) {
      const a = lo !== null ? lo : view[0], b = hi !== null ? hi : view[1];
      if (a < b) show(a, b);
    }
    if (at !== null) pointAt(at);
  }

  // The address follows the view, so that it can be copied at any moment. Browsers
  // refuse a flood of history changes, so it changes at most a few times a second.
  let addressTimer = null;
  const addressExtras = [];    // the features' own parts of the address: () => ["name=value", ...]
  function addressLater() {
    if (addressTimer === null) addressTimer = setTimeout(writeAddress, 120);
  }

  // The view as an address's fragment, without its "#".
  function addressText() {
    const text = (x) => String(Number(x.toFixed(6)));
    const parts = [`from=${text(view[0])}`, `to=${text(view[1])}`];
    const at = shownAt();
    if (at !== null) parts.push(`at=${text(at)}`);
    for (const extra of addressExtras) parts.push(...extra());
    return parts.join("&");
  }

  function writeAddress() {
    addressTimer = null;
    if (!recordings.length) return;
    const address = "#" + addressText();
    if (location.hash !== address) history.replaceState(null, "", address);
  }

  window.addEventListener("hashchange", function () {
    if (recordings.length) applyAddress();
  });

  // The second recording moved on the time axis by `seconds` from where its own
  // start puts it, so that two attempts at the same thing line up.
  function shiftRecording(k, seconds) {
    const rec = recordings[k];
    if (!rec || !Number.isFinite(seconds)) return;
    const by = seconds - (rec.shift || 0);
    if (by === 0) return;
    for (let i = 0; i < rec.n; i++) rec.t[i] += by;
    rec.shift = seconds;
    const spans = recordings.filter((r) => r.n).map((r) => [r.t[0], r.t[r.n - 1]]);
    if (spans.length) full = [Math.min(...spans.map((s) => s[0])), Math.max(...spans.map((s) => s[1]))];
    for (const pad of pads) pad.drawn = null;
    show(view[0], view[1]);
  }

  // ---- start --------------------------------------------------------------------

  // For scripts and the browser's console: the charts, and what a user does.
  window.kinetraceView = {
    graphs: () => charts.map((entry) => entry.graph), show, pointAt, play, pause, setSpeed,
    cursor: shownAt,
    // For the features beside this file (folder, clip, alignment, sharing).
    open: openLogs, recordings: () => recordings, sources: () => shownSources, view: () => view.slice(),
    full: () => full.slice(), playing: () => playing !== null, speed: () => speed, stepRow, shiftRecording,
    addressLater, addressText, addToAddress: (extra) => addressExtras.push(extra), settings,
  };

  $("open").addEventListener("change", function () {
    openLogs(Array.from(this.files, (file) => ({ name: file.name, file })));
  });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", function (event) {
    event.preventDefault();
    openLogs(Array.from(event.dataTransfer.files, (file) => ({ name: file.name, file })));
  });

  readersAhead();
  if (settings.recordings.length) {
    setState("reading");
    const unpacking = performance.now();
    Promise.all(settings.recordings.map(embedded)).then(function (sources) {
      // For whoever measures the page: how long inflating the recordings took.
      document.body.dataset.unpackMs = Math.round(performance.now() - unpacking);
      openLogs(sources);
    }, function (error) {
      fail(generation, `cannot unpack the recordings in this page: ${error}`);
    });
  } else {
    setState("waiting");
  }
})();
