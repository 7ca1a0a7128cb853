// The interactive page of kinetrace-view: charts of one or two recordings over
// a shared time axis. page.py writes the settings (names, panels, where each
// array lies) and the rows (deflated typed arrays, base64) into the page.
//
// Sections: [rows] unpacking, [thin] rows for a stretch, [charts] the dygraphs
// and their shared zoom, [cursor] the values under the cursor.
"use strict";

(function () {
  const settings = JSON.parse(document.getElementById("settings").textContent);
  const single = settings.recordings.length === 1;
  // matplotlib's first colours, so that the page and the pictures agree.
  const AXIS_COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2"];
  const FLAG_COLOURS = { jump: "#d62728", boost: "#ff7f0e", handBrake: "#2ca02c" };
  const RECORDING_COLOURS = ["#1f77b4", "#d62728"];
  const AXIS_PATTERNS = [null, [7, 3], [2, 2]];
  const GAP_COLOURS = single ? ["rgba(0,0,0,0.12)"] : ["rgba(31,119,180,0.18)", "rgba(214,39,40,0.18)"];

  // ---- [rows] -------------------------------------------------------------

  async function unpack() {
    const text = document.getElementById("rows").textContent.trim();
    const response = await fetch("data:application/octet-stream;base64," + text);
    const inflated = response.body.pipeThrough(new DecompressionStream("deflate"));
    const buffer = await new Response(inflated).arrayBuffer();
    return settings.recordings.map(function (meta) {
      const view = (Type, place) => new Type(buffer, place.offset, place.length);
      const steps = view(Float64Array, meta.steps);
      const n = meta.values.throttle.length;
      const t = new Float64Array(n);
      // Steps in seconds are sums of whole ticks, so adding them in ticks is exact.
      let ticks = 0;
      for (let i = 0; i < n; i++) {
        if (i > 0) ticks += Math.round(steps[i - 1] * 1e7);
        t[i] = meta.first + ticks / 1e7;
      }
      const values = {};
      for (const column in meta.values) values[column] = view(Float32Array, meta.values[column]);
      const breaks = new Uint8Array(n);
      const gaps = view(Uint32Array, meta.gaps);
      for (const i of gaps) breaks[i] = 1;
      let sorted = true;
      for (let i = 1; i < n && sorted; i++) sorted = t[i] >= t[i - 1];
      return { meta, n, t, values, flags: view(Uint8Array, meta.flags), breaks, gaps, sorted };
    });
  }

  // ---- [thin] -------------------------------------------------------------

  // First index whose time is above x (times sorted), as in a binary search.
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
    if (!rec.sorted) return [0, rec.n];
    return [Math.max(upper(rec.t, lo) - 1, 0), Math.min(upper(rec.t, hi) + 1, rec.n)];
  }

  // Rows of [x, y...] for the given series of one recording over [lo, hi]: every
  // row when few enough, else per pixel column and run the first and last times
  // with the extremes between them. A NaN row breaks the line after a gap or
  // around a non-finite value. `slot` places the series among all the chart's.
  function lineRows(rec, columns, slot, total, lo, hi, width) {
    const [i0, i1] = rowsFor(rec, lo, hi);
    const out = [];
    const make = (x) => { const row = new Array(total + 1).fill(null); row[0] = x; return row; };
    const ys = columns.map((c) => rec.values[c]);
    const k = ys.length;
    const gapRow = (x) => { const row = make(x); for (let s = 0; s < k; s++) row[1 + slot + s] = NaN; return row; };
    if (i1 - i0 <= 2 * width) {
      for (let i = i0; i < i1; i++) {
        const row = make(rec.t[i]);
        for (let s = 0; s < k; s++) row[1 + slot + s] = Number.isFinite(ys[s][i]) ? ys[s][i] : NaN;
        out.push(row);
        if (rec.breaks[i] && i + 1 < rec.n) out.push(gapRow((rec.t[i] + rec.t[i + 1]) / 2));
      }
      return out;
    }
    const span = (hi - lo) / width;
    let column = null;
    const lowAt = new Int32Array(k), highAt = new Int32Array(k);
    // Each series keeps, per column, its lowest and its highest row at their own
    // times; a row carries one series' value and null for the others.
    const flush = () => {
      if (column === null) return;
      for (let s = 0; s < k; s++) {
        for (const i of lowAt[s] === highAt[s] ? [lowAt[s]] : [Math.min(lowAt[s], highAt[s]), Math.max(lowAt[s], highAt[s])]) {
          const row = make(rec.t[i]);
          row[1 + slot + s] = ys[s][i];
          out.push(row);
        }
      }
      column = null;
    };
    for (let i = i0; i < i1; i++) {
      let finite = true;
      for (let s = 0; s < k; s++) finite = finite && Number.isFinite(ys[s][i]);
      if (!finite) {
        // A row with a hole: draw it alone, so every series keeps its other rows.
        flush();
        const row = make(rec.t[i]);
        for (let s = 0; s < k; s++) row[1 + slot + s] = Number.isFinite(ys[s][i]) ? ys[s][i] : NaN;
        out.push(row);
        continue;
      }
      const c = rec.t[i] === hi ? width - 1 : Math.floor((rec.t[i] - lo) / span);
      if (c !== column) {
        flush();
        column = c;
        lowAt.fill(i);
        highAt.fill(i);
      }
      for (let s = 0; s < k; s++) {
        if (ys[s][i] < ys[s][lowAt[s]]) lowAt[s] = i;
        if (ys[s][i] > ys[s][highAt[s]]) highAt[s] = i;
      }
      if (rec.breaks[i] && i + 1 < rec.n) { flush(); out.push(gapRow((rec.t[i] + rec.t[i + 1]) / 2)); }
    }
    flush();
    out.sort((a, b) => a[0] - b[0]);
    return out;
  }

  // Rows of [x, level or 0] for a flag, as a step line: set from its row to the
  // next row, or for one median step before a gap and at the end. Thinned per
  // pixel column, a column that has the flag set anywhere shows it set.
  function flagRows(rec, bit, level, slot, total, lo, hi, width) {
    const [i0, i1] = rowsFor(rec, lo, hi);
    const out = [];
    const push = (x, y) => { const row = new Array(total + 1).fill(null); row[0] = x; row[1 + slot] = y; out.push(row); };
    const set = (i) => (rec.flags[i] >> bit) & 1 ? level : 0;
    const ends = (i) => rec.breaks[i] || i + 1 === rec.n;
    const thin = i1 - i0 > 2 * width;
    const span = (hi - lo) / width;
    let column = null, any = 0, first = 0, last = 0;
    const flush = () => {
      if (column === null) return;
      push(rec.t[first], any);
      if (last !== first) push(rec.t[last], set(last));
      if (ends(last)) push(rec.t[last] + rec.meta.hold, 0);
      column = null;
    };
    for (let i = i0; i < i1; i++) {
      const c = thin ? Math.floor((rec.t[i] - lo) / span) : i;
      if (c !== column) { flush(); column = c; first = i; any = 0; }
      last = i;
      any = Math.max(any, set(i));
      if (ends(i)) flush();
    }
    flush();
    return out;
  }

  // Rows from several recordings, in time order (dygraphs wants x sorted).
  function merged(parts) {
    const all = [].concat(...parts);
    if (parts.length > 1) all.sort((a, b) => a[0] - b[0]);
    return all;
  }

  // ---- [charts] -------------------------------------------------------------

  const charts = [];
  let recordings = [];
  // The whole recording (what a double-click shows) and the stretch the page opens on.
  const full = settings.whole.slice();
  const first = settings.window.slice();
  let syncing = false;

  function legendHtml(items) {
    return items.map(function (item) {
      const style = item.box ? `class="box" style="background:${item.colour}"`
        : `class="swatch" style="border-top-color:${item.colour};border-top-style:${item.dashed || "solid"}"`;
      return `<span><span ${style}></span>${item.label}</span>`;
    }).join("");
  }

  function escape(text) {
    return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  }

  function makeChart(spec) {
    const box = document.createElement("div");
    box.className = "panel";
    const legend = document.createElement("div");
    legend.className = "legend";
    legend.innerHTML = legendHtml(spec.legend);
    const chart = document.createElement("div");
    chart.className = "chart";
    chart.style.height = spec.height + "px";
    const cursor = document.createElement("div");
    cursor.className = "cursor";
    box.append(legend, chart, cursor);
    document.getElementById("charts").append(box);
    const entry = { spec, cursor, chart, graph: null };
    const model = Object.assign({}, Dygraph.defaultInteractionModel, {
      dblclick: function () { show(full[0], full[1]); },
    });
    entry.graph = new Dygraph(chart, rowsOf(spec, first[0], first[1], chart), Object.assign({
      labels: spec.labels,
      colors: spec.colours,
      series: spec.series,
      dateWindow: first.slice(),
      connectSeparatedPoints: true,
      legend: "never",
      axisLabelWidth: 50,
      yAxisLabelWidth: 50,
      xlabel: spec.xAxis ? "time since start (s)" : undefined,
      xLabelHeight: 16,
      interactionModel: model,
      drawCallback: function (g, initial) { if (!initial && !syncing) follow(g); },
      underlayCallback: shadeGaps,
      highlightCallback: function (event, x) { pointAt(x); },
      unhighlightCallback: function () { pointAt(null); },
    }, spec.options));
    chart.dataset.rows = entry.graph.numRows();
    charts.push(entry);
  }

  // A chart needs a row; with none in the window, two empty ones keep its axes.
  function rowsOf(spec, lo, hi, element) {
    const rows = spec.rows(lo, hi, width(element));
    if (rows.length) return rows;
    const empty = (x) => [x].concat(new Array(spec.labels.length - 1).fill(null));
    return [empty(lo), empty(hi)];
  }

  function width(element) {
    return Math.max(Math.floor(element.clientWidth || 800), 100);
  }

  // Another chart was zoomed or panned: bring every chart to its time window.
  let pending = null;
  function follow(g) {
    const range = g.xAxisRange();
    pending = range;
    requestAnimationFrame(function () {
      if (pending) { const r = pending; pending = null; show(r[0], r[1]); }
    });
  }

  function show(lo, hi) {
    syncing = true;
    document.body.dataset.window = `${lo},${hi}`;
    try {
      for (const entry of charts) {
        entry.graph.updateOptions({
          file: rowsOf(entry.spec, lo, hi, entry.chart),
          dateWindow: [lo, hi],
        });
        entry.chart.dataset.rows = entry.graph.numRows();
      }
    } finally {
      syncing = false;
    }
  }

  // The stretches without rows, each recording in its own band of the chart.
  function shadeGaps(ctx, area, g) {
    const [lo, hi] = g.xAxisRange();
    recordings.forEach(function (rec, k) {
      const top = area.y + area.h * k / recordings.length, height = area.h / recordings.length;
      ctx.fillStyle = GAP_COLOURS[k];
      let start = rec.sorted ? Math.max(upper(rec.t, lo) - 1, 0) : 0;
      let lastEnd = -Infinity;
      for (let j = 0; j < rec.gaps.length; j++) {
        const i = rec.gaps[j];
        if (rec.sorted && i < start) continue;
        if (rec.sorted && rec.t[i] > hi) break;
        const x0 = g.toDomXCoord(rec.t[i]), x1 = g.toDomXCoord(rec.t[i + 1]);
        if (x1 < area.x || x0 > area.x + area.w) continue;
        // Thousands of gaps may fall in one pixel column of an hour: one rectangle will do.
        if (x1 - lastEnd < 0.5) continue;
        ctx.fillRect(x0, top, Math.max(x1 - x0, 0.5), height);
        lastEnd = x1;
      }
    });
  }

  function buildCharts() {
    const labels = settings.labels;
    const names = recordings.map((r) => r.meta.name);
    const total = (perRecording) => perRecording * recordings.length;
    const top = document.getElementById("legend");
    if (!single) {
      top.innerHTML = legendHtml(names.map((name, k) => ({ label: escape(name), colour: RECORDING_COLOURS[k], box: true }))
        .concat(names.map((name, k) => ({ label: "no row in " + escape(name), colour: GAP_COLOURS[k], box: true }))));
    }
    let colour = 0;
    settings.panels.forEach(function (columns) {
      const seriesLabels = ["time"], colours = [], series = {}, legend = [];
      recordings.forEach(function (rec, k) {
        columns.forEach(function (column, s) {
          const label = single ? labels[column] : `${labels[column]} (${rec.meta.name})`;
          seriesLabels.push(label);
          colours.push(single ? AXIS_COLOURS[colour + s] : RECORDING_COLOURS[k]);
          series[label] = single ? {} : { strokePattern: AXIS_PATTERNS[s] };
        });
      });
      columns.forEach(function (column, s) {
        legend.push({ label: labels[column], colour: single ? AXIS_COLOURS[colour + s] : "#333",
                      dashed: ["solid", "dashed", "dotted"][single ? 0 : s] });
      });
      if (single && colour === 0 && recordings[0].gaps.length) {
        legend.push({ label: "no row: inputs at reference", colour: GAP_COLOURS[0], box: true });
      }
      colour += columns.length;
      // As in the pictures: a controller's full travel, -1 to 1, always shows,
      // so that a small or absent movement reads as such; values beyond it
      // widen the range.
      let low = -1.05, high = 1.05;
      recordings.forEach(function (rec) {
        columns.forEach(function (column) {
          for (const v of rec.values[column]) {
            if (Number.isFinite(v)) {
              if (v - 0.05 < low) low = v - 0.05;
              if (v + 0.05 > high) high = v + 0.05;
            }
          }
        });
      });
      makeChart({
        height: 170, labels: seriesLabels, colours, series, legend, xAxis: false,
        options: { strokeWidth: 1.2, valueRange: [low, high], axes: { x: { drawAxis: false } } },
        rows: (lo, hi, w) => merged(recordings.map((rec, k) =>
          lineRows(rec, columns, k * columns.length, total(columns.length), lo, hi, w))),
      });
    });
    settings.flags.forEach(function (column, f) {
      const seriesLabels = ["time"], colours = [];
      recordings.forEach(function (rec, k) {
        seriesLabels.push(single ? labels[column] : `${labels[column]} (${rec.meta.name})`);
        colours.push(single ? FLAG_COLOURS[column] : RECORDING_COLOURS[k]);
      });
      const last = f === settings.flags.length - 1;
      makeChart({
        height: last ? 62 : 42, labels: seriesLabels, colours, series: {}, xAxis: last,
        legend: [{ label: labels[column] + " set" + (single ? "" : " (first recording full height, second half)"),
                   colour: single ? FLAG_COLOURS[column] : "#333", box: true }],
        options: { stepPlot: true, fillGraph: true, fillAlpha: 0.6, strokeWidth: 1, valueRange: [0, 1.05],
                   // A y axis without ticks keeps the strips' left edge under the panels'.
                   axes: { x: { drawAxis: last }, y: { drawGrid: false, ticker: () => [] } } },
        rows: (lo, hi, w) => merged(recordings.map((rec, k) =>
          flagRows(rec, settings.flags.indexOf(column), 1 - 0.5 * k, k, recordings.length, lo, hi, w))),
      });
    });
  }

  // ---- [cursor] ---------------------------------------------------------------

  function fixed(value) {
    if (Number.isNaN(value)) return "nan";
    if (!Number.isFinite(value)) return value > 0 ? "inf" : "-inf";
    return (value === 0 ? 0 : value).toFixed(6);
  }

  // The row in force at time x: the last row at or before it, unless a gap
  // followed that row and more than a median step has passed.
  function rowAt(rec, x) {
    let i = -1;
    if (rec.sorted) {
      i = upper(rec.t, x) - 1;
    } else {
      for (let j = 0; j < rec.n; j++) if (rec.t[j] <= x && (i < 0 || rec.t[j] >= rec.t[i])) i = j;
    }
    if (i < 0) return { text: "before the first row" };
    if ((rec.breaks[i] || i + 1 === rec.n) && x > rec.t[i] + rec.meta.hold) {
      return { text: i + 1 === rec.n ? "after the last row" : "no row: inputs at reference" };
    }
    const parts = [];
    for (const columns of settings.panels) {
      for (const column of columns) parts.push(`${settings.labels[column]} ${fixed(rec.values[column][i])}`);
    }
    settings.flags.forEach((column, bit) => parts.push(`${settings.labels[column]} ${(rec.flags[i] >> bit) & 1}`));
    return { text: `row ${i + 2} at ${rec.t[i].toFixed(6)} s: ` + parts.join("  ") };
  }

  function pointAt(x) {
    const readout = document.getElementById("readout");
    for (const entry of charts) {
      if (x === null) { entry.cursor.style.display = "none"; continue; }
      entry.cursor.style.display = "block";
      entry.cursor.style.left = (entry.chart.offsetLeft + entry.graph.toDomXCoord(x)) + "px";
      entry.cursor.style.top = entry.chart.offsetTop + "px";
      entry.cursor.style.height = entry.chart.offsetHeight + "px";
    }
    if (x === null) { readout.textContent = ""; return; }
    readout.textContent = `${x.toFixed(6)} s\n` + recordings.map((rec) =>
      (single ? "" : rec.meta.name + ": ") + rowAt(rec, x).text).join("\n");
  }

  // A page address can name a stretch and a moment: page.html#from=60&to=90&at=75.
  function applyFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    const number = (name) => (params.has(name) && Number.isFinite(Number(params.get(name))) ? Number(params.get(name)) : null);
    const lo = number("from"), hi = number("to"), at = number("at");
    if (lo !== null || hi !== null) {
      const a = lo !== null ? lo : first[0], b = hi !== null ? hi : first[1];
      if (a < b) show(a, b);
    }
    if (at !== null) pointAt(at);
  }

  function fail(error) {
    document.getElementById("status").textContent = "Could not show the recording: " + error;
    document.body.dataset.state = "failed";
    console.error(error);
  }

  // For scripts and the browser's console: the charts, and the two things a user does.
  window.kinetraceView = { graphs: () => charts.map((entry) => entry.graph), show, pointAt };

  unpack().then(function (recs) {
    recordings = recs;
    buildCharts();
    applyFragment();
    // For whoever measures how long a page takes to open: from navigation to charts drawn.
    document.body.dataset.readyMs = Math.round(performance.now());
    document.body.dataset.state = "ready";
  }).catch(fail);
})();
