// Reading Kinetrace input logs where kinetrace-view is not: in the page (in a
// worker, off the page's thread) and in Node (the tests). It accepts and
// rejects exactly what log.py does, names the same first bad line with the
// same message, and computes the summary's figures as summary.py prints them,
// digit for digit.
//
// Sections: [format] the columns and the messages' wording; [rows] the reader
// (a fast loop over the bytes, and a line-by-line parser that decides whenever
// the fast loop is unsure); [figures] gaps, median step and the summary table;
// [worker] the glue when this file runs as the page's worker.
"use strict";

const KinetraceReader = (function () {
  // ---- [format] -----------------------------------------------------------

  const HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw";
  const COLUMNS = HEADER.split(";");
  const FLAG_COLUMNS = ["jump", "boost", "handBrake"];
  const FLOAT_COLUMNS = COLUMNS.slice(1).filter((c) => !FLAG_COLUMNS.includes(c));
  const TICKS_PER_SECOND = 10000000;
  const GAP_FACTOR = 3;
  const INT64_MAX = 9223372036854775807n;
  // log.py reads the header with readline(len(HEADER) + 3): never more of line 1 than this.
  const HEADER_READ = HEADER.length + 3;

  // The field patterns of log.py, and what its messages say a field should be.
  const INT = "-?[0-9]+", FLAG = "[01]", FLOAT = "-?(?:[0-9]+(?:\\.[0-9]+)?|nan|inf)";
  const PATTERN = (c) => (c === "time" ? INT : FLAG_COLUMNS.includes(c) ? FLAG : FLOAT);
  const FIELD_RE = COLUMNS.map((c) => new RegExp("^(?:" + PATTERN(c) + ")$"));
  const ROW_RE = new RegExp("^" + COLUMNS.map((c) => "(" + PATTERN(c) + ")").join(";") + "$");
  const EXPECTED = (c) => (c === "time" ? "a decimal integer" : FLAG_COLUMNS.includes(c) ? "0 or 1"
    : "a decimal number, nan or inf");
  // Field kinds in file order, for the fast loop: 0 time, 1 flag, 2 float.
  const KIND = COLUMNS.map((c) => (c === "time" ? 0 : FLAG_COLUMNS.includes(c) ? 1 : 2));
  const FLOAT_SLOT = COLUMNS.map((c) => FLOAT_COLUMNS.indexOf(c));
  const FLAG_BIT = COLUMNS.map((c) => FLAG_COLUMNS.indexOf(c));

  class LogError extends Error {
    // line: 1-based, or null when no line is to blame.
    constructor(line, message) {
      super(message);
      this.line = line;
    }
  }

  // Python's repr() of an ASCII string, as log.py's messages quote a field.
  function pyRepr(text) {
    const quote = text.includes("'") && !text.includes('"') ? '"' : "'";
    let out = quote;
    for (const ch of text) {
      const code = ch.charCodeAt(0);
      if (ch === quote || ch === "\\") out += "\\" + ch;
      else if (ch === "\t") out += "\\t";
      else if (ch === "\n") out += "\\n";
      else if (ch === "\r") out += "\\r";
      else if (code < 0x20 || code === 0x7f) out += "\\x" + code.toString(16).padStart(2, "0");
      else out += ch;
    }
    return out + quote;
  }

  const shorten = (text) => pyRepr(text.length <= 60 ? text : text.slice(0, 60) + "...");
  const digitsText = (text) => (text.length <= 60 ? text : `${text.slice(0, 60)}... (${text.length} characters)`);

  // A name shown to a person: control characters as escapes (\t, \n, \r,
  // \xHH), so a name cannot break a line or drive a terminal; the rest as is.
  function displayName(name) {
    return name.replace(/[\x00-\x1f\x7f]/g, (c) => (c === "\t" ? "\\t" : c === "\n" ? "\\n" : c === "\r" ? "\\r"
      : "\\x" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")));
  }

  function ascii(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return text;
  }

  function checkAscii(bytes, line) {
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] >= 0x80) {
        throw new LogError(line, `non-ASCII byte 0x${bytes[i].toString(16).padStart(2, "0")} at column ${i + 1}`);
      }
    }
  }

  // ---- [rows] -------------------------------------------------------------

  // 10^k for the fast float path: exact doubles up to 10^22.
  const POW10 = Array.from({ length: 23 }, (_, k) => Number("1e" + k));

  // Where fastFloat stopped: just past the float's separator, or -1 when it was unsure.
  let after = 0;

  // The float at b[i] as the plugin writes it ("%f", nan, inf), then ';' or, for
  // the last field, a line end. The digits make one integer N and the value is
  // N / 10^k: both exact below 2^53, so the one division rounds correctly, as
  // Python's float() does. Anything else (more than 15 digits, "1.", "1e5")
  // sets after to -1, and the line goes to slowRow.
  function fastFloat(b, i, end, last) {
    let c = b[i];
    const negative = c === 45;
    if (negative) c = b[++i];
    let value;
    if (c >= 48 && c <= 57) {
      let whole = c - 48, count = 1, fraction = 0;
      c = b[++i];
      while (c >= 48 && c <= 57) { whole = whole * 10 + (c - 48); count++; c = b[++i]; }
      if (c === 46) {
        c = b[++i];
        while (c >= 48 && c <= 57) { whole = whole * 10 + (c - 48); count++; fraction++; c = b[++i]; }
        if (fraction === 0) { after = -1; return 0; }
      }
      if (count > 15) { after = -1; return 0; }
      value = whole / POW10[fraction];
    } else if (c === 110 && b[i + 1] === 97 && b[i + 2] === 110) {
      value = NaN; i += 3; c = b[i];
    } else if (c === 105 && b[i + 1] === 110 && b[i + 2] === 102) {
      value = Infinity; i += 3; c = b[i];
    } else {
      after = -1; return 0;
    }
    if (!last) {
      if (c !== 59) { after = -1; return 0; }
      after = i + 1;
    } else if (i >= end || c === 10) {
      after = i + 1;
    } else if (c === 13 && (i + 1 >= end || b[i + 1] === 10)) {
      after = i + 2;
    } else {
      after = -1; return 0;
    }
    return negative ? -value : value;
  }

  // Reads one log from its bytes, a stretch at a time (step), so that a caller
  // can report progress between stretches. Throws LogError at the first bad line.
  class Reader {
    constructor(bytes) {
      this.bytes = bytes;
      const newline = bytes.indexOf(10);
      const first = bytes.subarray(0, Math.min(HEADER_READ, newline < 0 ? bytes.length : newline + 1));
      if (first.length === 0) throw new LogError(1, "empty file: expected the header line");
      let end = first.length;
      if (first[end - 1] === 10) end--;
      if (end > 0 && first[end - 1] === 13) end--;
      const line = first.subarray(0, end);
      checkAscii(line, 1);
      const text = ascii(line);
      if (text !== HEADER) {
        throw new LogError(1, `not a Kinetrace log: header is ${shorten(text)}, expected ${pyRepr(HEADER)}`);
      }
      this.pos = first.length;
      this.number = 2;                  // the line number of the next row
      this.n = 0;
      // The plugin's rows take 73 bytes or more; shorter ones make the columns grow.
      this.allocate(Math.ceil((bytes.length - this.pos) / 70) + 16);
      // Times beyond 2^53 ticks (285 years) do not fit a double exactly; their
      // exact values stay here, by row, for the figures.
      this.bigTimes = null;
      this.previous = 0;                // the last row's time (0 before the first row) ...
      this.previousBig = null;          // ... exactly, when it is beyond 2^53
    }

    allocate(capacity) {
      const grown = (Type, old) => { const a = new Type(capacity); if (old) a.set(old.subarray(0, this.n)); return a; };
      this.capacity = capacity;
      this.ticks = grown(Float64Array, this.ticks);
      this.values = FLOAT_COLUMNS.map((_, k) => grown(Float64Array, this.values && this.values[k]));
      this.flags = grown(Uint8Array, this.flags);
    }

    get done() {
      return this.pos >= this.bytes.length;
    }

    // Read rows until `budget` more bytes have gone by, or the end.
    step(budget) {
      const b = this.bytes, end = b.length, stop = Math.min(end, this.pos + budget);
      let pos = this.pos;
      while (pos < stop) {
        if (this.n + 1 >= this.capacity) this.allocate(Math.ceil(this.capacity * 1.5) + 16);
        const n = this.n, next = this.fastRow(b, pos, end, n);
        if (next < 0) {
          pos = this.slowRow(pos);
        } else {
          this.n = n + 1;
          this.number++;
          pos = next;
        }
      }
      this.pos = Math.min(pos, end);
      return this.done;
    }

    // The row at b[i] in the plugin's own spelling, stored as row n; returns where
    // the next line starts, or -1 to leave the line to slowRow.
    fastRow(b, i, end, n) {
      let c = b[i], time = 0;
      const negative = c === 45;
      if (negative) c = b[++i];
      if (!(c >= 48 && c <= 57)) return -1;
      const timeStart = i;
      while (c >= 48 && c <= 57) { time = time * 10 + (c - 48); c = b[++i]; }
      if (i - timeStart > 15 || c !== 59 || (negative && time !== 0) || time < this.previous) return -1;
      c = b[++i];
      if ((c !== 48 && c !== 49) || b[i + 1] !== 59) return -1;
      let bits = c - 48;
      c = b[i += 2];
      if ((c !== 48 && c !== 49) || b[i + 1] !== 59) return -1;
      bits |= (c - 48) << 1;
      const values = this.values;
      const dodgeForward = fastFloat(b, i + 2, end, false);
      if (after < 0) return -1;
      const dodgeStrafe = fastFloat(b, after, end, false);
      if (after < 0) return -1;
      i = after;
      c = b[i];
      if ((c !== 48 && c !== 49) || b[i + 1] !== 59) return -1;
      bits |= (c - 48) << 2;
      const pitch = fastFloat(b, i + 2, end, false);
      if (after < 0) return -1;
      const roll = fastFloat(b, after, end, false);
      if (after < 0) return -1;
      const steer = fastFloat(b, after, end, false);
      if (after < 0) return -1;
      const throttle = fastFloat(b, after, end, false);
      if (after < 0) return -1;
      const yaw = fastFloat(b, after, end, true);
      if (after < 0) return -1;
      this.ticks[n] = time;
      this.flags[n] = bits;
      values[0][n] = dodgeForward;
      values[1][n] = dodgeStrafe;
      values[2][n] = pitch;
      values[3][n] = roll;
      values[4][n] = steer;
      values[5][n] = throttle;
      values[6][n] = yaw;
      this.previous = time;
      this.previousBig = null;
      return after;
    }

    // The line at pos as log.py's line-by-line parser reads it: the row is
    // stored, or LogError names what is wrong. Returns where the next line starts.
    slowRow(pos) {
      const b = this.bytes;
      if (this.n + 1 >= this.capacity) this.allocate(Math.ceil(this.capacity * 1.5) + 16);
      let next = b.indexOf(10, pos);
      next = next < 0 ? b.length : next + 1;
      let end = next;
      if (end > pos && b[end - 1] === 10) end--;
      if (end > pos && b[end - 1] === 13) end--;
      const number = this.number;
      const raw = b.subarray(pos, end);
      checkAscii(raw, number);
      const line = ascii(raw);
      const match = ROW_RE.exec(line);
      if (!match) throw new LogError(number, explain(line));

      const text = match[1];
      const digits = text.replace(/^-/, "").replace(/^0+/, "") || "0";
      let exact = digits.length <= 19 ? BigInt(digits) : null;
      if (exact !== null && text.startsWith("-")) exact = -exact;
      if (exact === null || exact > INT64_MAX || exact < -INT64_MAX - 1n) {
        throw new LogError(number, `field 1 (time): ${digitsText(text)} does not fit in 64 bits`);
      }
      const previous = this.previousBig !== null ? this.previousBig : BigInt(this.previous);
      if (exact < 0n) throw new LogError(number, `field 1 (time): ${exact} is below 0, the recording's start`);
      if (exact < previous) {
        throw new LogError(number, `field 1 (time): ${exact} is below ${previous}, the previous row's time`);
      }
      const n = this.n;
      let bits = 0;
      for (let field = 1; field < 11; field++) {
        const field_text = match[field + 1];
        if (KIND[field] === 1) { bits |= Number(field_text) << FLAG_BIT[field]; continue; }
        const unsigned = field_text.replace(/^-/, "");
        let value = unsigned === "nan" ? NaN : unsigned === "inf" ? Infinity : Number(unsigned);
        if (value === Infinity && unsigned !== "inf") {
          throw new LogError(number, `field ${field + 1} (${COLUMNS[field]}): ${digitsText(field_text)} `
            + "does not fit in a 64-bit float");
        }
        this.values[FLOAT_SLOT[field]][n] = field_text.startsWith("-") ? -value : value;
      }
      const time = Number(exact);
      if (exact > 9007199254740992n) {
        if (!this.bigTimes) this.bigTimes = new Map();
        this.bigTimes.set(n, exact);
        this.previousBig = exact;
      } else {
        this.previousBig = null;
      }
      this.ticks[n] = time;
      this.flags[n] = bits;
      this.previous = time;
      this.n = n + 1;
      this.number++;
      return next;
    }

    // The recording: times in ticks, a Float64Array per float column, flags as bits (jump 1, boost 2, handbrake 4).
    result() {
      const n = this.n;
      const values = {};
      FLOAT_COLUMNS.forEach((c, k) => { values[c] = this.values[k].subarray(0, n); });
      return { n, ticks: this.ticks.subarray(0, n), values, flags: this.flags.subarray(0, n), bigTimes: this.bigTimes };
    }
  }

  function explain(line) {
    const fields = line.split(";");
    if (fields.length !== COLUMNS.length) {
      return `expected ${COLUMNS.length} fields separated by ';', got ${fields.length}`;
    }
    for (let k = 0; k < fields.length; k++) {
      if (!FIELD_RE[k].test(fields[k])) {
        return `field ${k + 1} (${COLUMNS[k]}): expected ${EXPECTED(COLUMNS[k])}, got ${shorten(fields[k])}`;
      }
    }
    return "malformed row";
  }

  // The whole log at once (Node, and small logs).
  function readLog(bytes) {
    const reader = new Reader(bytes);
    while (!reader.step(1 << 24)) { /* all of it */ }
    return reader.result();
  }

  // ---- [figures] ----------------------------------------------------------

  // A row's exact time, as a BigInt.
  const exactTime = (rec, i) => (rec.bigTimes && rec.bigTimes.has(i) ? rec.bigTimes.get(i) : BigInt(rec.ticks[i]));

  // Steps between rows, sorted, and their twice median (the two middle ones
  // added, exactly), as log.py has them; null below two rows.
  function twiceMedian(rec) {
    const n = rec.n;
    if (n < 2) return null;
    if (rec.bigTimes) {
      const sorted = new BigInt64Array(n - 1);
      let last = exactTime(rec, 0);
      for (let i = 1; i < n; i++) { const t = exactTime(rec, i); sorted[i - 1] = t - last; last = t; }
      sorted.sort();
      const m = n - 1;
      return sorted[(m - 1) >> 1] + sorted[m >> 1];
    }
    const steps = new Float64Array(n - 1);
    for (let i = 1; i < n; i++) steps[i - 1] = rec.ticks[i] - rec.ticks[i - 1];
    const m = n - 1, k = (m - 1) >> 1;
    const low = select(steps, k);
    // The other middle step, when m is even, is the least of those above the k-th.
    let high = low;
    if (m % 2 === 0) {
      high = Infinity;
      for (let i = k + 1; i < m; i++) if (steps[i] < high) high = steps[i];
    }
    return BigInt(low) + BigInt(high);
  }

  // The k-th smallest of a (rearranged in place so that a[k] holds it, smaller
  // ones before it, larger or equal after): Hoare's selection, linear on average
  // where sorting a million steps would take several times longer.
  function select(a, k) {
    let left = 0, right = a.length - 1;
    while (left < right) {
      const pivot = a[(left + right) >> 1];
      let i = left, j = right;
      while (i <= j) {
        while (a[i] < pivot) i++;
        while (a[j] > pivot) j--;
        if (i <= j) { const t = a[i]; a[i] = a[j]; a[j] = t; i++; j--; }
      }
      if (k <= j) right = j;
      else if (k >= i) left = i;
      else break;
    }
    return a[k];
  }

  // Indices of the rows after which a gap follows: a step more than
  // GAP_FACTOR median steps (compared in whole ticks: 2 step > 3 twice-median).
  function gapsOf(rec, twice) {
    const out = [];
    if (twice === null || twice <= 0n) return new Uint32Array(0);
    const limit = BigInt(GAP_FACTOR) * twice;
    if (!rec.bigTimes && limit <= 9007199254740992n) {
      const bound = Number(limit), t = rec.ticks;
      for (let i = 0; i + 1 < rec.n; i++) if (2 * (t[i + 1] - t[i]) > bound) out.push(i);
    } else {
      for (let i = 0; i + 1 < rec.n; i++) if (2n * (exactTime(rec, i + 1) - exactTime(rec, i)) > limit) out.push(i);
    }
    return Uint32Array.from(out);
  }

  // np.mean's sum, so that a mean comes out to the same last bit: numpy adds
  // blocks of 8192 values (its buffer) one after another, each by pairwise summation.
  function numpySum(a, n) {
    let sum = 0;
    for (let start = 0; start < n; start += 8192) sum += pairwiseSum(a, start, Math.min(8192, n - start));
    return sum;
  }

  function pairwiseSum(a, start, n) {
    if (n < 8) {
      let sum = 0;
      for (let i = 0; i < n; i++) sum += a[start + i];
      return sum;
    }
    if (n <= 128) {
      const r = [a[start], a[start + 1], a[start + 2], a[start + 3], a[start + 4], a[start + 5], a[start + 6],
        a[start + 7]];
      let i = 8;
      for (; i < n - (n % 8); i += 8) for (let j = 0; j < 8; j++) r[j] += a[start + i + j];
      let sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
      for (; i < n; i++) sum += a[start + i];
      return sum;
    }
    let half = Math.floor(n / 2);
    half -= half % 8;
    return pairwiseSum(a, start, half) + pairwiseSum(a, start + half, n - half);
  }

  // What the summary and the charts need of a recording: its gaps, its median
  // step, and per column min, max, mean and non-finite count.
  function figures(rec) {
    const twice = twiceMedian(rec);
    const gaps = gapsOf(rec, twice);
    const stats = {};
    let finite = null;
    for (const column of FLOAT_COLUMNS) {
      const data = rec.values[column];
      let count = 0, low = Infinity, high = -Infinity;
      for (let i = 0; i < rec.n; i++) {
        const v = data[i];
        if (v - v === 0) {
          count++;
          if (v < low) low = v;
          if (v > high) high = v;
        }
      }
      let values = data;
      if (count < rec.n) {
        // The mean is of the finite values only, added in their order.
        values = finite || (finite = new Float64Array(rec.n));
        for (let i = 0, j = 0; i < rec.n; i++) if (data[i] - data[i] === 0) values[j++] = data[i];
      }
      stats[column] = count ? { min: low, max: high, mean: numpySum(values, count) / count, nonFinite: rec.n - count }
        : { min: null, max: null, mean: null, nonFinite: rec.n };
    }
    const set = FLAG_COLUMNS.map(() => 0);
    for (let i = 0; i < rec.n; i++) for (let k = 0; k < set.length; k++) set[k] += (rec.flags[i] >> k) & 1;
    return {
      rows: rec.n,
      duration: rec.n ? exactTime(rec, rec.n - 1) - exactTime(rec, 0) : null,
      twiceMedian: twice,
      gaps,
      stats,
      flagsSet: set,
    };
  }

  // Python's format(x, ".Nf"): correctly rounded, ties to even.
  function pyFixed(x, places) {
    if (Number.isNaN(x)) return "nan";
    if (!Number.isFinite(x)) return x > 0 ? "inf" : "-inf";
    if (Math.abs(x) >= 1e21) return BigInt(x).toString() + (places ? "." + "0".repeat(places) : "");
    const scaled = x * 2 ** (places + 1);          // exact: a power of two
    if (Number.isInteger(scaled)) {
      // x has at most places + 1 decimals: exactly scaled * 5^(places+1) / 10^(places+1).
      const whole = BigInt(scaled) * 5n ** BigInt(places + 1);
      const magnitude = whole < 0n ? -whole : whole;
      if (magnitude % 10n === 5n) {
        let q = magnitude / 10n;
        if (q % 2n === 1n) q += 1n;
        const digits = q.toString().padStart(places + 1, "0");
        const sign = whole < 0n ? "-" : "";
        return sign + digits.slice(0, digits.length - places) + (places ? "." + digits.slice(digits.length - places) : "");
      }
    }
    return x.toFixed(places);
  }

  // summary.py's seconds_text: ticks (or half ticks) as seconds, six decimals, ties to even.
  function secondsText(ticks, halves) {
    if (ticks === null) return "-";
    const unit = halves ? 20n : 10n;                     // to microseconds
    const negative = ticks < 0n;
    const magnitude = negative ? -ticks : ticks;
    let q = magnitude / unit;
    const r = magnitude % unit;
    if (2n * r > unit || (2n * r === unit && q % 2n === 1n)) q += 1n;
    const digits = q.toString().padStart(7, "0");
    const sign = negative && q !== 0n ? "-" : "";
    return `${sign}${digits.slice(0, -6)}.${digits.slice(-6)} s`;
  }

  // summary.py's end_time_text: the end of the recording from a "<N>.csv" name, or null.
  function endTimeText(name) {
    const dot = name.lastIndexOf(".");
    const stem = dot > 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
    if (!/^-?[0-9]{1,20}$/.test(stem)) return null;
    const ticks = BigInt(stem);
    if (ticks > INT64_MAX || ticks < -INT64_MAX - 1n) return null;
    const floorDiv = (a, b) => (a >= 0n ? a / b : -((-a + b - 1n) / b));
    const date = new Date(Number(floorDiv(ticks, 10000n)));
    const year = date.getUTCFullYear();
    if (year < 1 || year > 9999) return null;
    const two = (v) => String(v).padStart(2, "0");
    return `${year}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())} ${two(date.getUTCHours())}:`
      + `${two(date.getUTCMinutes())}:${two(date.getUTCSeconds())}.${String(date.getUTCMilliseconds()).padStart(3, "0")} UTC`;
  }

  function titleFor(name) {
    const end = endTimeText(name);
    return end === null ? name : `${name} \u2014 ended ${end}`;
  }

  const width = (text) => [...text].length;

  function table(rows, left) {
    const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => width(row[i]))));
    return rows.map((row) => row.map((cell, i) => {
      const pad = " ".repeat(widths[i] - width(cell));
      return i < left ? cell + pad : pad + cell;
    }).join("  ").replace(/\s+$/, ""));
  }

  const numberText = (v) => pyFixed(v + 0, 6);

  // summary.py's summary_text: one recording, or several side by side. recs:
  // [{name, figures}], names as the summary shows them.
  function summaryText(recs) {
    const parts = recs.map(function ({ name, figures: f }) {
      const end = endTimeText(name);
      const facts = [
        ["recording", name],
        ["ended", end !== null ? end : "-"],
        ["rows", String(f.rows)],
        ["duration", secondsText(f.duration, false)],
        ["median step", secondsText(f.twiceMedian, true)],
        ["gaps", f.rows ? String(f.gaps.length) : "-"],
      ];
      const axes = FLOAT_COLUMNS.map(function (column) {
        const s = f.stats[column];
        const cells = s.min === null ? ["-", "-", "-"] : [numberText(s.min), numberText(s.max), numberText(s.mean)];
        return [column, ...cells, String(s.nonFinite)];
      });
      const flags = FLAG_COLUMNS.map((column, k) => [column, f.rows ? pyFixed(100.0 * (f.flagsSet[k] / f.rows), 1) + "%" : "-"]);
      return { facts, axes, flags };
    });
    const single = recs.length === 1;
    const facts = parts[0].facts.map(([key], i) => [key, ...parts.map((p) => p.facts[i][1])]);
    if (single && facts[1][1] === "-") facts.splice(1, 1);
    const out = table(facts, facts[0].length);
    out.push("");
    const stats = ["min", "max", "mean", "non-finite"];
    const blank = ["", "", ""];
    const rows = single ? [] : [["", ...parts.flatMap((p) => [p.facts[0][1], ...blank])]];
    rows.push(["column", ...parts.flatMap(() => stats)]);
    FLOAT_COLUMNS.forEach((column, i) => rows.push([column, ...parts.flatMap((p) => p.axes[i].slice(1))]));
    rows.push(["flag", ...parts.flatMap(() => ["set", ...blank])]);
    FLAG_COLUMNS.forEach((column, i) => rows.push([column, ...parts.flatMap((p) => [p.flags[i][1], ...blank])]));
    return out.concat(table(rows, 1)).join("\n") + "\n";
  }

  // What the page's worker does with a log: read it (reporting progress), work
  // out its figures, and turn times into seconds since the start for the charts.
  function readForPage(bytes, progress) {
    const reader = new Reader(bytes);
    while (!reader.step(1 << 21)) progress(reader.pos, bytes.length);
    return forPage(reader);
  }

  function forPage(reader) {
    const rec = reader.result();
    const f = figures(rec);
    const seconds = rec.ticks;
    for (let i = 0; i < rec.n; i++) seconds[i] /= TICKS_PER_SECOND;
    return {
      n: rec.n, seconds, values: rec.values, flags: rec.flags, gaps: f.gaps,
      hold: f.twiceMedian === null || f.twiceMedian <= 0n ? 0 : Number(f.twiceMedian) / 2 / TICKS_PER_SECOND,
      figures: Object.assign({}, f, { gaps: { length: f.gaps.length } }),
    };
  }

  return {
    HEADER, COLUMNS, FLAG_COLUMNS, FLOAT_COLUMNS, LogError, Reader, readLog, figures, summaryText, titleFor,
    endTimeText, secondsText, pyFixed, displayName, readForPage, forPage,
  };
})();

// ---- [worker] ---------------------------------------------------------------

if (typeof module !== "undefined" && module.exports) {
  module.exports = KinetraceReader;
} else if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  // Asked for {logs: [{name, file} or {name, bytes}]}; answers {progress}, then
  // {recordings} or {error: {index, line, message}}.
  self.onmessage = async function (event) {
    const recordings = [], transfer = [];
    for (let index = 0; index < event.data.logs.length; index++) {
      const log = event.data.logs[index];
      try {
        self.postMessage({ progress: { index, done: 0, total: log.file ? log.file.size : log.bytes.byteLength } });
        let bytes;
        try {
          bytes = new Uint8Array(log.bytes || await log.file.arrayBuffer());
        } catch (error) {
          throw new KinetraceReader.LogError(null, `cannot read: ${error.message || error}`);
        }
        const rec = KinetraceReader.readForPage(bytes, (done, total) => self.postMessage({ progress: { index, done, total } }));
        bytes = null;
        recordings.push(rec);
        transfer.push(rec.seconds.buffer, rec.flags.buffer, rec.gaps.buffer,
          ...KinetraceReader.FLOAT_COLUMNS.map((c) => rec.values[c].buffer));
      } catch (error) {
        if (!(error instanceof KinetraceReader.LogError)) throw error;
        self.postMessage({ error: { index, line: error.line, message: error.message } });
        return;
      }
    }
    self.postMessage({ recordings }, transfer);
  };
}
