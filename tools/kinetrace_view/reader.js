// Reading Kinetrace input logs where kinetrace-view is not: in the page (in a
// worker, off the page's thread) and in Node (the tests). This file is the
// page's one home of the log's rules (docs/format.md): reading, placement on
// the time axis, gaps, the row in force, the end time from the name and the
// figures by time. Every reader is held to the same table of cases
// (tests/format-cases/), so it accepts and rejects what the others do, names
// the same first bad line with the same message, and gives the same figures.
//
// Times: a row's own time is any signed 64-bit integer. Doubles hold integers
// exactly up to 2^53, and a recording's times are far below that (an hour is
// 3.6e10 ticks), so times are kept in a Float64Array; the rare time beyond
// 2^53 keeps its exact value as a BigInt beside it (bigTimes), and whenever
// any time or placed time goes beyond 2^50 the rules run on BigInts
// throughout, so that no rule ever decides on a rounded number.
//
// Sections: [format] the columns and the messages' wording; [rows] the reader
// (a fast loop over the bytes, and a line-by-line parser that decides whenever
// the fast loop is unsure); [rules] placement, gaps, the row in force, the
// figures and the summary table; [worker] the glue when this file runs as the
// page's worker.
"use strict";

const KinetraceReader = (function () {
  // ---- [format] -----------------------------------------------------------

  const HEADER = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw";
  const COLUMNS = HEADER.split(";");
  const FLAG_COLUMNS = ["jump", "boost", "handBrake"];
  const FLOAT_COLUMNS = COLUMNS.slice(1).filter((c) => !FLAG_COLUMNS.includes(c));
  const TICKS_PER_SECOND = 10000000;
  const INT64_MAX = 9223372036854775807n;
  // A line longer than any row can be: a time of 20 characters, three flags,
  // seven floats of 47 characters (%f of a float's largest value, signed), ten ';'.
  const LONGEST_ROW = 362;
  const TOO_LONG = `line longer than any row can be (more than ${LONGEST_ROW} bytes)`;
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

  // A name shown to a person: \t, \n and \r, other C0 controls and DEL as
  // \xHH, C1 controls and the bidirectional controls (overrides, isolates,
  // marks) as \uHHHH; so a name can neither break a line or a terminal nor
  // turn the text around it. The rest as is.
  function displayName(name) {
    return name.replace(/[\x00-\x1f\x7f-\x9f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, function (c) {
      const code = c.charCodeAt(0);
      if (c === "\t") return "\\t";
      if (c === "\n") return "\\n";
      if (c === "\r") return "\\r";
      if (code < 0x20 || code === 0x7f) return "\\x" + code.toString(16).toUpperCase().padStart(2, "0");
      return "\\u" + code.toString(16).toUpperCase().padStart(4, "0");
    });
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

  const BIG = 9007199254740992n;     // 2^53: integers up to it are exact doubles

  // 10^k for the fast float path: exact doubles up to 10^22.
  const POW10 = Array.from({ length: 23 }, (_, k) => Number("1e" + k));

  // The float at b[i] as the plugin writes it ("%f", nan, inf), then ';' or, for
  // the last field, a line end, stored as out[n]; returns where the next field
  // starts, or -1 when unsure. The digits make one integer N and the value is
  // N / 10^k: both exact below 2^53, so the one division rounds correctly, as
  // Python's float() does. Anything else (more than 15 digits, "1.", "1e5")
  // gives -1, and the line goes to slowRow (which stores the whole row again).
  // The value goes straight into its column rather than being returned: a
  // double handed back from a call the engine does not inline is a number
  // object made on the heap, seven per row.
  function fastFloat(b, i, end, last, out, n) {
    let c = b[i];
    const negative = c === 45;
    if (negative) c = b[++i];
    let value;
    if (c >= 48 && c <= 57) {
      let whole = c - 48, count = 1, fraction = 0;
      c = b[++i];
      while (c >= 48 && c <= 57 && count <= 15) { whole = whole * 10 + (c - 48); count++; c = b[++i]; }
      if (c === 46) {
        c = b[++i];
        while (c >= 48 && c <= 57 && count <= 15) { whole = whole * 10 + (c - 48); count++; fraction++; c = b[++i]; }
        if (fraction === 0) return -1;
      }
      if (count > 15) return -1;
      value = whole / POW10[fraction];
    } else if (c === 110 && b[i + 1] === 97 && b[i + 2] === 110) {
      value = NaN; i += 3; c = b[i];
    } else if (c === 105 && b[i + 1] === 110 && b[i + 2] === 102) {
      value = Infinity; i += 3; c = b[i];
    } else {
      return -1;
    }
    let next;
    if (!last) {
      if (c !== 59) return -1;
      next = i + 1;
    } else if (i >= end || c === 10) {
      next = i + 1;
    } else if (c === 13 && (i + 1 >= end || b[i + 1] === 10)) {
      next = i + 2;
    } else {
      return -1;
    }
    out[n] = negative ? -value : value;
    return next;
  }

  // Reads one log from its bytes, a stretch at a time (step), so that a caller
  // can report progress between stretches. Throws LogError at the first bad line.
  class Reader {
    // part: the bytes are lines after the header (a later part of a log,
    // starting at a line's start), numbered from 1. room: the size of the
    // whole log when these bytes are its first part, so that the columns
    // have room for the rest's rows too (joinParts puts them there).
    constructor(bytes, part, room) {
      this.bytes = bytes;
      if (part) {
        this.pos = 0;
        this.number = 1;
        this.n = 0;
        this.allocate(Math.ceil(bytes.length / 70) + 16);
        this.bigTimes = null;
        return;
      }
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
      this.allocate(Math.ceil((Math.max(bytes.length, room || 0) - this.pos) / 70) + 16);
      // Times beyond 2^53 ticks (285 years) do not fit a double exactly; their
      // exact values stay here, by row, for the rules.
      this.bigTimes = null;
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
      while (c >= 48 && c <= 57 && i - timeStart <= 15) { time = time * 10 + (c - 48); c = b[++i]; }
      if (i - timeStart > 15 || c !== 59) return -1;
      if (negative) time = 0 - time;       // and "-0" is 0, not a negative zero
      c = b[++i];
      if ((c !== 48 && c !== 49) || b[i + 1] !== 59) return -1;
      let bits = c - 48;
      c = b[i += 2];
      if ((c !== 48 && c !== 49) || b[i + 1] !== 59) return -1;
      bits |= (c - 48) << 1;
      const values = this.values;
      // A line the fast path gives up on part way leaves row n half written;
      // slowRow writes all of it again.
      i = fastFloat(b, i + 2, end, false, values[0], n);
      if (i < 0) return -1;
      i = fastFloat(b, i, end, false, values[1], n);
      if (i < 0) return -1;
      c = b[i];
      if ((c !== 48 && c !== 49) || b[i + 1] !== 59) return -1;
      bits |= (c - 48) << 2;
      i = fastFloat(b, i + 2, end, false, values[2], n);
      if (i < 0) return -1;
      i = fastFloat(b, i, end, false, values[3], n);
      if (i < 0) return -1;
      i = fastFloat(b, i, end, false, values[4], n);
      if (i < 0) return -1;
      i = fastFloat(b, i, end, false, values[5], n);
      if (i < 0) return -1;
      i = fastFloat(b, i, end, true, values[6], n);
      if (i < 0) return -1;
      this.ticks[n] = time;
      this.flags[n] = bits;
      return i;
    }

    // The line at pos as log.py's line-by-line parser reads it: the row is
    // stored, or LogError names what is wrong. Returns where the next line starts.
    slowRow(pos) {
      const b = this.bytes;
      if (this.n + 1 >= this.capacity) this.allocate(Math.ceil(this.capacity * 1.5) + 16);
      const number = this.number;
      // Never more of a line than a row can hold plus its line end: a line of
      // hundreds of megabytes is refused without being looked at whole.
      const window = Math.min(b.length, pos + LONGEST_ROW + 2);
      let next = b.subarray(pos, window).indexOf(10);
      if (next < 0 && window < b.length) throw new LogError(number, TOO_LONG);
      next = next < 0 ? window : pos + next + 1;
      let end = next;
      if (end > pos && b[end - 1] === 10) end--;
      if (end > pos && b[end - 1] === 13) end--;
      if (end - pos > LONGEST_ROW) throw new LogError(number, TOO_LONG);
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
      if (exact > BIG || exact < -BIG) {
        if (!this.bigTimes) this.bigTimes = new Map();
        this.bigTimes.set(n, exact);
      }
      this.ticks[n] = Number(exact);
      this.flags[n] = bits;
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

  // The whole log at once (Node, and small logs); throws LogError at the first bad line.
  function readLog(bytes) {
    const reader = new Reader(bytes);
    while (!reader.step(1 << 24)) { /* all of it */ }
    return reader.result();
  }

  // The same, keeping what a damaged log holds: {rec: the rows before the
  // first bad line (null when even the header is bad), error: LogError or null}.
  function readKeeping(bytes, progress, room) {
    let reader = null;
    try {
      reader = new Reader(bytes, false, room);
      while (!reader.step(1 << 21)) if (progress) progress(reader.pos, bytes.length);
      return { rec: reader.result(), error: null };
    } catch (error) {
      if (!(error instanceof LogError)) throw error;
      return { rec: reader ? reader.result() : null, error };
    }
  }

  // The lines of a later part of a log (see Reader), kept up to a bad one:
  // {rec, error}, the error's line counted within the part.
  function readPart(bytes) {
    const reader = new Reader(bytes, true);
    try {
      while (!reader.step(1 << 21)) { /* all of it */ }
      return { rec: reader.result(), error: null };
    } catch (error) {
      if (!(error instanceof LogError)) throw error;
      return { rec: reader.result(), error };
    }
  }

  // Where a log may be cut in two for two readers: the start of the first line
  // at or after its middle, or -1 (a small log, or no line end near the middle:
  // a line too long, which one reader names as such). near: bytes from the middle on.
  function splitPoint(size, near) {
    const k = near.indexOf(10);
    return size < SPLIT_FROM || k < 0 ? -1 : Math.floor(size / 2) + k + 1;
  }
  const SPLIT_FROM = 1 << 22;       // below 4 MB, starting a second reader costs more than it saves

  // A log read as two parts: the first as readKeeping reads it, the second
  // from readPart. The rows and the first bad line are those of one reading:
  // the second part's rows follow the first's, its lines are numbered after
  // the header and the first part's rows, and it counts only when the first
  // part is whole.
  function joinParts(first, second) {
    if (first.error || !first.rec) return first;
    const a = first.rec, b = second.rec, n = a.n + b.n;
    // Into the first part's columns when they have room (see Reader), else new ones.
    const cat = function (Type, x, y) {
      const out = x.byteOffset === 0 && x.buffer.byteLength >= n * Type.BYTES_PER_ELEMENT
        ? new Type(x.buffer, 0, n) : new Type(n);
      if (out.buffer !== x.buffer) out.set(x);
      out.set(y, a.n);
      return out;
    };
    const values = {};
    for (const c of FLOAT_COLUMNS) values[c] = cat(Float64Array, a.values[c], b.values[c]);
    let bigTimes = a.bigTimes;
    if (b.bigTimes) {
      bigTimes = new Map(a.bigTimes || []);
      for (const [i, t] of b.bigTimes) bigTimes.set(a.n + i, t);
    }
    const rec = { n, ticks: cat(Float64Array, a.ticks, b.ticks), values, flags: cat(Uint8Array, a.flags, b.flags), bigTimes };
    const error = second.error ? new LogError(second.error.line + a.n + 1, second.error.message) : null;
    return { rec, error };
  }

  // Base64 text of deflated bytes (as page.py embeds a log) to the bytes: an ArrayBuffer.
  async function inflate(text) {
    text = text.trim();
    const packed = Uint8Array.fromBase64 ? Uint8Array.fromBase64(text)
      : new Uint8Array(await (await fetch("data:application/octet-stream;base64," + text)).arrayBuffer());
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate"));
    return new Response(stream).arrayBuffer();
  }

  // ---- [rules] ------------------------------------------------------------

  const EXACT = 2 ** 50;           // below this, sums of a few times stay exact doubles
  const GAP_LEAST = 1000000;       // a gap is longer than 100 ms as well as three median steps

  // A row's own time, exactly, as a BigInt.
  const exactTime = (rec, i) => (rec.bigTimes && rec.bigTimes.has(i) ? rec.bigTimes.get(i) : BigInt(rec.ticks[i]));

  // Where the rows lie on the time axis, and what the rules make of the steps
  // between them:
  //   placed    every row's placed time (ticks, a double: exact unless `exact`)
  //   exact     null, or the placed times as BigInts when doubles would round
  //   twice     M2, twice the median forward step (BigInt), or null
  //   kind      per step i (row i to i+1): 0, GAP or BACK
  //   gaps, backs   the indices of those steps
  //   backMost  the largest step back of the own times (BigInt)
  const GAP = 1, BACK = 2;

  function layout(rec) {
    return (!rec.bigTimes && layoutDoubles(rec)) || layoutBig(rec);
  }

  // The two middle values of steps[0, m), for the median.
  function twiceMiddle(steps, m) {
    const k = (m - 1) >> 1;
    const low = select(steps, k, m);
    let high = low;
    if (m % 2 === 0) {
      high = steps[k + 1];
      for (let i = k + 2; i < m; i++) if (steps[i] < high) high = steps[i];
    }
    return [low, high];
  }

  // With every time and placed time within 2^50: all in doubles, every sum
  // and difference exact. Returns null when a time or a placed time is beyond.
  function layoutDoubles(rec) {
    const n = rec.n, t = rec.ticks;
    // The forward steps, for their median, in the memory the placed times take next.
    const placed = new Float64Array(n);
    const steps = placed;
    let m = 0, backMost = 0;
    if (n && Math.abs(t[0]) > EXACT) return null;
    for (let i = 1; i < n; i++) {
      if (Math.abs(t[i]) > EXACT) return null;
      const d = t[i] - t[i - 1];
      if (d >= 0) steps[m++] = d;
      else if (-d > backMost) backMost = -d;
    }
    let twice = null;
    if (m) { const [low, high] = twiceMiddle(steps, m); twice = low + high; }
    const S = twice === null ? 0 : Math.floor(twice / 2);
    const kind = new Uint8Array(Math.max(n - 1, 0));
    const gaps = [], backs = [];
    if (n) placed[0] = t[0];
    for (let i = 1; i < n; i++) {
      const d = t[i] - t[i - 1];
      if (d < 0) {
        kind[i - 1] = BACK; backs.push(i - 1); placed[i] = placed[i - 1] + S;
      } else {
        placed[i] = placed[i - 1] + d;
        // Its placed length is its own (placed times are exact): a gap or not by that.
        if (twice !== null && 2 * d > 3 * twice && d > GAP_LEAST) { kind[i - 1] = GAP; gaps.push(i - 1); }
      }
      if (Math.abs(placed[i]) > EXACT) return null;
    }
    return { n, placed, exact: null, twice: twice === null ? null : BigInt(twice), kind,
             gaps: Uint32Array.from(gaps), backs: Uint32Array.from(backs), backMost: BigInt(backMost) };
  }

  // The same rules on BigInts, for times anywhere in 64 bits (and placed times beyond).
  function layoutBig(rec) {
    const n = rec.n;
    const own = Array.from({ length: n }, (_, i) => exactTime(rec, i));
    const steps = [];
    let backMost = 0n;
    for (let i = 1; i < n; i++) {
      const d = own[i] - own[i - 1];
      if (d >= 0n) steps.push(d);
      else if (-d > backMost) backMost = -d;
    }
    steps.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    const m = steps.length;
    const twice = m ? steps[(m - 1) >> 1] + steps[m >> 1] : null;
    const S = twice === null ? 0n : twice / 2n;
    const exact = new Array(n), kind = new Uint8Array(Math.max(n - 1, 0)), gaps = [], backs = [];
    if (n) exact[0] = own[0];
    for (let i = 1; i < n; i++) {
      const d = own[i] - own[i - 1];
      if (d < 0n) { kind[i - 1] = BACK; backs.push(i - 1); exact[i] = exact[i - 1] + S; }
      else exact[i] = exact[i - 1] + d;
    }
    if (twice !== null) {
      for (let i = 0; i + 1 < n; i++) {
        const d = exact[i + 1] - exact[i];
        if (kind[i] !== BACK && 2n * d > 3n * twice && d > BigInt(GAP_LEAST)) { kind[i] = GAP; gaps.push(i); }
      }
    }
    return { n, placed: Float64Array.from(exact, Number), exact, twice, kind,
             gaps: Uint32Array.from(gaps), backs: Uint32Array.from(backs), backMost };
  }

  // The k-th smallest of a[0, m) (rearranged in place so that a[k] holds it,
  // smaller ones before it, larger or equal after): Hoare's selection, linear
  // on average where sorting a million steps would take several times longer.
  function select(a, k, m) {
    let left = 0, right = m - 1;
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

  // First index whose placed time is above x (placed times never go back).
  function upper(p, x, n) {
    let lo = 0, hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (p[mid] <= x) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  const NONE = "none", BEFORE = "before", AFTER = "after";

  // The row in force at x on the placed axis: a row index, or NONE, BEFORE,
  // AFTER. `placed` and `twice` in one unit (ticks as doubles or BigInts, or
  // the page's seconds) and x in the same: the last row at or before x holds
  // for one median step (H = twice / 2) when a gap or the end follows it.
  function rowInForce(placed, kind, n, twice, x) {
    if (!n) return NONE;
    const i = upper(placed, x, n) - 1;
    if (i < 0) return BEFORE;
    if (i + 1 < n && kind[i] !== GAP) return i;
    const two = typeof x === "bigint" ? 2n : 2, zero = typeof x === "bigint" ? 0n : 0;
    if ((x - placed[i]) * two <= (twice === null ? zero : twice)) return i;
    return i + 1 === n ? AFTER : NONE;
  }

  // The exactly rounded sum of doubles: Shewchuk's algorithm, as Python's
  // math.fsum has it (the partials, then a half-even correction across them),
  // so that the sum is the one double nearest the true sum in every reader.
  // Infinities and nan are summed apart, as there; an overflow of the sum of
  // finite values gives an infinity of its sign.
  function exactSum(values, count) {
    // Non-overlapping partials, smallest first; finite doubles never need
    // more than about 40 of them (2098 bits of exponent range / 53).
    const partials = new Float64Array(64);
    let used = 0, special = 0, infinities = 0;
    for (let k = 0; k < count; k++) {
      let x = values[k];
      const saved = x;
      let i = 0;
      for (let j = 0; j < used; j++) {
        let y = partials[j];
        if (Math.abs(x) < Math.abs(y)) { const t = x; x = y; y = t; }
        const hi = x + y;
        const lo = y - (hi - x);
        if (lo !== 0) partials[i++] = lo;
        x = hi;
      }
      used = i;
      if (x !== 0) {
        if (!Number.isFinite(x)) {
          // Finite values whose running sum overflowed: the same sum a 2^64th the
          // size, which cannot overflow, then scaled back (an infinity only
          // when the exact sum is beyond a double's range).
          if (Number.isFinite(saved)) return exactSum(Array.from(values.subarray ? values.subarray(0, count)
            : values.slice(0, count), (v) => v * 2 ** -64), count) * 2 ** 64;
          if (!Number.isNaN(saved)) infinities += saved;
          special += saved;
          used = 0;
        } else {
          partials[used++] = x;
        }
      }
    }
    if (special !== 0 || Number.isNaN(special)) return Number.isNaN(infinities) ? NaN : special;
    let n = used, hi = 0;
    if (n > 0) {
      hi = partials[--n];
      let lo = 0;
      while (n > 0) {
        const x = hi, y = partials[--n];
        hi = x + y;
        lo = y - (hi - x);
        if (lo !== 0) break;
      }
      if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
        const y = lo * 2, x = hi + y;
        if (y === x - hi) hi = x;
      }
    }
    return hi;
  }

  // The same exactly rounded sum, in one pass that costs a few operations per
  // value rather than a walk over the partials: each value is split (Veltkamp)
  // into two halves of at most 26 significant bits, and the halves are added
  // up in bins by the value's exponent. A bin holds multiples of one power of
  // two within 2^52 of each other for up to 2^26 values, so its double sums
  // stay exact; the bins' sums, few and exact, then go through exactSum, which
  // rounds once. Values the split cannot take (non-finite, subnormal, beyond
  // 2^876) and longer columns go to exactSum as they are.
  const SPLIT = 134217729;                   // 2^27 + 1
  const word = new Float64Array(1);
  const wordHigh = new Uint32Array(word.buffer);
  const HIGH = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1 ? 1 : 0;   // the exponent's half
  const BINNED_MOST = 2 ** 26;

  function binnedSum(values, count) {
    if (count >= BINNED_MOST) return exactSum(values, count);
    const highs = new Float64Array(2048), lows = new Float64Array(2048);
    for (let k = 0; k < count; k++) {
      const x = values[k];
      word[0] = x;
      const e = (wordHigh[HIGH] >>> 20) & 0x7ff;
      if (e === 0 || e > 1900) {
        if (x === 0) continue;
        return exactSum(values, count);
      }
      const c = SPLIT * x, high = c - (c - x);
      highs[e] += high;
      lows[e] += x - high;
    }
    const bins = new Float64Array(4096);
    let used = 0;
    for (let e = 0; e < 2048; e++) {
      if (highs[e] !== 0) bins[used++] = highs[e];
      if (lows[e] !== 0) bins[used++] = lows[e];
    }
    return exactSum(bins, used);
  }

  // What the summary and the charts need of a recording, by time: each row
  // weighs the time it is in force, in half ticks (M2 for a row a gap or the
  // end follows). When every weight is 0 (one row, no forward step) each row
  // weighs 1 for the means and the shares; the times stay what they are, 0.
  // The loops over every row are small functions of doubles only, which the
  // engine compiles well; BigInts come in only where doubles would round.
  function figures(rec, lay) {
    lay = lay || layout(rec);
    const weighed = weigh(lay);
    return Object.assign(facts(lay, weighed, lay.gaps), sums(rec.values, rec.flags, lay.n, lay.kind, weighed));
  }

  // The figures of the rows' placement: all but the columns' and the flags'.
  function facts(lay, weighed, gaps) {
    return {
      rows: lay.n,
      duration: weighed.duration,
      twiceMedian: lay.twice,
      gaps,
      timeWithRows2: weighed.total, timeWithoutRows2: weighed.withoutRows,
      clockBackCount: lay.backs.length, clockBackMostTicks: lay.backMost,
    };
  }

  // The rows' weights and the figures that need the placed times (which the
  // page turns into seconds once these are taken).
  function weigh(lay) {
    const n = lay.n, twice = lay.twice, M2 = twice === null ? 0n : twice;
    const w = new Float64Array(n);
    let exactW = null, total;
    if (lay.exact) {
      exactW = Array.from({ length: n }, (_, i) => weightOf(lay.exact, lay.kind, n, M2, i));
      exactW.forEach((v, i) => { w[i] = Number(v); });
      total = exactW.reduce((a, b) => a + b, 0n);
    } else {
      total = BigInt(fillWeights(w, lay.placed, lay.kind, n, Number(M2)));
    }
    let withoutRows = 0n;
    for (const i of lay.gaps) {
      withoutRows += (lay.exact ? 2n * (lay.exact[i + 1] - lay.exact[i])
        : BigInt(2 * (lay.placed[i + 1] - lay.placed[i]))) - M2;
    }
    const duration = n ? (lay.exact ? lay.exact[n - 1] - lay.exact[0] : BigInt(lay.placed[n - 1] - lay.placed[0]))
      : null;
    return { w, exactW, total, withoutRows, duration };
  }

  // The columns' and the flags' figures, from the steps' kinds and the weights:
  // of the float columns named (all by default), and of the flags unless
  // flagBits is null.
  function sums(values, flagBits, n, kind, weighed, only = FLOAT_COLUMNS) {
    const { w, exactW, total } = weighed;
    const unweighted = total === 0n;
    const shareW = unweighted ? new Float64Array(n).fill(1) : w;
    const shareTotal = unweighted ? BigInt(n) : total;
    // The exact sum of the share weights of the rows where keep(i) holds.
    const exactShare = (keep) => {
      let sum = 0n;
      for (let i = 0; i < n; i++) if (keep(i)) sum += unweighted ? 1n : exactW[i];
      return sum;
    };

    const columns = {};
    const products = new Float64Array(n);
    for (const column of only) {
      const data = values[column];
      const c = columnSums(data, shareW, n, products);
      let weight;
      if (c.count === n) weight = shareTotal;
      else if (exactW) weight = exactShare((i) => data[i] - data[i] === 0);
      else weight = BigInt(c.weight);
      columns[column] = {
        min: c.count ? c.low : null, max: c.count ? c.high : null,
        mean: c.count && weight !== 0n ? binnedSum(products, c.count) / Number(weight) : null,
        nonFinite: n - c.count,
      };
    }

    if (!flagBits) return { columns, flags: null };
    const flags = {};
    FLAG_COLUMNS.forEach(function (column, bit) {
      const g = flagSums(flagBits, bit, w, shareW, kind, n);
      const held = exactW ? exactShare((i) => (flagBits[i] >> bit) & 1) : BigInt(g.held);
      const shared = unweighted ? BigInt(g.shared) : held;
      flags[column] = { held2: unweighted ? 0n : held, share: n ? ratio(shared, shareTotal) : null,
                        presses: g.presses };
    });

    return { columns, flags };
  }

  // a / b for BigInts a >= 0, b > 0, rounded once to the nearest double:
  // a quotient of 56 bits or more with a sticky last bit for any remainder,
  // which BigInt-to-Number then rounds correctly, then scaled by a power of two.
  function ratio(a, b) {
    if (a <= BIG && b <= BIG) return Number(a) / Number(b);
    const k = 56 - (a.toString(2).length - b.toString(2).length);
    const top = k >= 0 ? a << BigInt(k) : a, bottom = k >= 0 ? b : b << BigInt(-k);
    let q = top / bottom;
    if (q * bottom !== top) q = (q << 1n) | 1n;
    else q <<= 1n;
    return Number(q) * 2 ** -(k + 1);
  }

  // Row i's weight in half ticks, exactly.
  function weightOf(p, kind, n, M2, i) {
    return i + 1 === n || kind[i] === GAP ? M2 : 2n * (p[i + 1] - p[i]);
  }

  // The weights as doubles (placed times within 2^50: exact), and their sum.
  function fillWeights(w, p, kind, n, m2) {
    let sum = 0;
    for (let i = 0; i < n; i++) {
      const wi = i + 1 === n || kind[i] === GAP ? m2 : 2 * (p[i + 1] - p[i]);
      w[i] = wi;
      sum += wi;
    }
    return sum;
  }

  // One column: its finite values' extremes, their products with the weights
  // (into products, in row order) and the weights' sum.
  function columnSums(data, w, n, products) {
    let count = 0, low = Infinity, high = -Infinity, weight = 0;
    for (let i = 0; i < n; i++) {
      const v = data[i];
      if (v - v !== 0) continue;
      if (v < low) low = v;
      if (v > high) high = v;
      products[count++] = v * w[i];
      weight += w[i];
    }
    return { count, low, high, weight };
  }

  // One flag: its time held, its share weight, and its presses (set where the
  // row before is not, or no row before is in force: the first, after a gap).
  function flagSums(flags, bit, w, shareW, kind, n) {
    let held = 0, shared = 0, presses = 0;
    for (let i = 0; i < n; i++) {
      if (!((flags[i] >> bit) & 1)) continue;
      held += w[i];
      shared += shareW[i];
      if (i === 0 || kind[i - 1] === GAP || !((flags[i - 1] >> bit) & 1)) presses++;
    }
    return { held, shared, presses };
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

  // The end of the recording from its name: "N.csv", N within signed 64 bits,
  // ClockTicks since 1970-01-01 00:00 UTC, shown to the millisecond (rounded
  // toward the past) in the years 0001-9999; null for any other name.
  function endTimeText(name) {
    const match = /^(-?[0-9]+)\.csv$/.exec(name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1));
    if (!match) return null;
    const ticks = BigInt(match[1]);
    if (ticks > INT64_MAX || ticks < -INT64_MAX - 1n) return null;
    const millis = ticks >= 0n ? ticks / 10000n : -((-ticks + 9999n) / 10000n);
    const date = new Date(Number(millis));
    const year = date.getUTCFullYear();
    if (year < 1 || year > 9999) return null;
    const two = (v) => String(v).padStart(2, "0");
    return `${String(year).padStart(4, "0")}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())} `
      + `${two(date.getUTCHours())}:${two(date.getUTCMinutes())}:${two(date.getUTCSeconds())}.`
      + `${String(date.getUTCMilliseconds()).padStart(3, "0")} UTC`;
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

  // The summary table, as kinetrace-view --summary prints it: one recording,
  // or several side by side. recs: [{name, figures}], names as shown.
  function summaryText(recs) {
    const parts = recs.map(function ({ name, figures: f }) {
      const end = endTimeText(name);
      const any = f.rows > 0;
      const back = f.clockBackCount === 0 ? "0"
        : `${f.clockBackCount} times, at most ${secondsText(f.clockBackMostTicks, false)}`;
      const facts = [
        ["recording", name],
        ["ended", end !== null ? end : "-"],
        ["rows", String(f.rows)],
        ["duration", any ? secondsText(f.duration, false) : "-"],
        ["median step", secondsText(f.twiceMedian, true)],
        ["gaps", any ? String(f.gaps.length) : "-"],
        ["time with rows", any ? secondsText(f.timeWithRows2, true) : "-"],
        ["time without rows", any ? secondsText(f.timeWithoutRows2, true) : "-"],
        ["clock set back", any ? back : "-"],
      ];
      const axes = FLOAT_COLUMNS.map(function (column) {
        const s = f.columns[column];
        const cells = [s.min, s.max, s.mean].map((v) => (v === null ? "-" : numberText(v)));
        return [column, ...cells, String(s.nonFinite)];
      });
      const flags = FLAG_COLUMNS.map((column) => {
        const g = f.flags[column];
        return [column, g.share === null ? "-" : pyFixed(100.0 * g.share, 1) + "%", any ? String(g.presses) : "-"];
      });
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
    rows.push(["flag", ...parts.flatMap(() => ["held", "presses", "", ""])]);
    FLAG_COLUMNS.forEach((column, i) => rows.push([column, ...parts.flatMap((p) => [...p.flags[i].slice(1), "", ""])]));
    return out.concat(table(rows, 1)).join("\n") + "\n";
  }

  // What the page's worker does with a log: read it (reporting progress),
  // lay it out and work out its figures, with the placed times in seconds
  // for the charts. A damaged log gives what it holds before its first bad
  // line, and the error.
  function readForPage(bytes, progress) {
    const { rec, error } = readKeeping(bytes, progress);
    return { recording: rec ? forPage(rec) : null, error };
  }

  // lay: the recording's layout, when made already; f: its figures, worked
  // out here when not given (null: worked out elsewhere).
  // here: the float columns whose blocks' extremes are made here (the others'
  // are made where their figures are).
  function forPage(rec, lay, f, here = FLOAT_COLUMNS) {
    lay = lay || layout(rec);
    if (f === undefined) f = figures(rec, lay);
    const n = rec.n;
    // Placed times in seconds, for the charts; each row's own time from the
    // file stays in ticks (and beyond 2^53 as text), for the line of values.
    const seconds = lay.placed;
    for (let i = 0; i < n; i++) seconds[i] /= TICKS_PER_SECOND;
    const own = rec.ticks;
    const bigOwn = rec.bigTimes ? Array.from(rec.bigTimes, ([i, t]) => [i, t.toString()]) : null;
    const blocks = {};
    for (const c of here) blocks[c] = extremes(rec.values[c], n);
    const hold = lay.twice === null ? 0 : Number(lay.twice) / 2 / TICKS_PER_SECOND;
    return {
      n, seconds, own, bigOwn, values: rec.values, flags: rec.flags, kind: lay.kind, gaps: lay.gaps, backs: lay.backs,
      extremes: blocks, heldSums: heldSums(seconds, rec.flags, lay.kind, n, hold),
      twice: lay.twice === null ? null : Number(lay.twice) / TICKS_PER_SECOND,
      hold, figures: f && figuresForPage(f),
    };
  }

  // The figures as the page keeps them: the count of the gaps for their list.
  function figuresForPage(f) {
    return Object.assign({}, f, { gaps: { length: f.gaps.length } });
  }

  // Running sums over the rows (times t in seconds) of the time each is in
  // force (to the next row, or `hold` before a gap and at the end) and of that
  // time where each flag is held: the page's flag strips take a pixel
  // column's share as two subtractions. Kept at every 16th row only, a 16th
  // of the memory of a sum per row; heldAt goes on from there to any row,
  // adding in the same order, so it gives the very sums a running sum per row
  // would hold.
  const HELD_BITS = 4;
  function heldSums(t, flags, kind, n, hold) {
    const count = (n >> HELD_BITS) + 1;
    const all = new Float64Array(count), held = FLAG_COLUMNS.map(() => new Float64Array(count));
    const [h0, h1, h2] = held, mask = (1 << HELD_BITS) - 1;
    let a = 0, s0 = 0, s1 = 0, s2 = 0;
    for (let j = 0; j < n; j++) {
      const w = j + 1 === n || kind[j] === GAP ? hold : t[j + 1] - t[j], bits = flags[j];
      a += w;
      if (bits & 1) s0 += w;
      if (bits & 2) s1 += w;
      if (bits & 4) s2 += w;
      if (((j + 1) & mask) === 0) {
        const b = (j + 1) >> HELD_BITS;
        all[b] = a; h0[b] = s0; h1[b] = s1; h2[b] = s2;
      }
    }
    return { all, held };
  }

  // The running sums of heldSums up to row k (over the rows before it) of the
  // time in force and of the time flag `bit` was held: [all, held].
  function heldAt(sums, t, flags, kind, n, hold, bit, k) {
    const b = k >> HELD_BITS, flag = 1 << bit;
    let a = sums.all[b], h = sums.held[bit][b];
    for (let j = b << HELD_BITS; j < k; j++) {
      const w = j + 1 === n || kind[j] === GAP ? hold : t[j + 1] - t[j];
      a += w;
      if (flags[j] & flag) h += w;
    }
    return [a, h];
  }

  // Per block of 2^BLOCK_BITS rows of a column: the first row of its lowest
  // value and of its highest, or -1 in lowest when a value in it is not
  // finite (the page's thinning takes a block whole by these two rows).
  const BLOCK_BITS = 6;

  function extremes(y, n) {
    const count = n >> BLOCK_BITS, size = 1 << BLOCK_BITS;
    const lowest = new Int32Array(count), highest = new Int32Array(count);
    for (let b = 0; b < count; b++) {
      let lowAt = b * size, highAt = lowAt, low = y[lowAt], high = low;
      let finite = low - low === 0;
      const end = lowAt + size;
      for (let j = lowAt + 1; finite && j < end; j++) {
        const v = y[j];
        if (v - v !== 0) finite = false;
        else if (v < low) { lowAt = j; low = v; } else if (v > high) { highAt = j; high = v; }
      }
      lowest[b] = finite ? lowAt : -1;
      highest[b] = highAt;
    }
    return { lowest, highest };
  }

  // A time in ticks as seconds, every digit: "-12.3456789".
  function ticksText(ticks) {
    const negative = ticks < 0n, magnitude = negative ? -ticks : ticks;
    const digits = magnitude.toString().padStart(8, "0");
    return `${negative ? "-" : ""}${digits.slice(0, -7)}.${digits.slice(-7)}`;
  }

  return {
    HEADER, COLUMNS, FLAG_COLUMNS, FLOAT_COLUMNS, LONGEST_ROW, TOO_LONG, LogError, Reader, readLog, readKeeping, readPart, splitPoint, joinParts, inflate,
    layout, rowInForce, GAP, BACK, NONE, BEFORE, AFTER, exactSum, binnedSum, figures, summaryText, titleFor, endTimeText,
    secondsText, ticksText, pyFixed, displayName, readForPage, forPage, figuresForPage, weigh, facts, sums, extremes, heldSums, heldAt, BLOCK_BITS,
  };
})();

// ---- [worker] ---------------------------------------------------------------

if (typeof module !== "undefined" && module.exports) {
  module.exports = KinetraceReader;
} else if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  // Asked for {logs: [{name, file} or {name, bytes}]}; answers {progress}, then
  // {recordings, error}: the recordings read, a damaged one with the rows
  // before its first bad line, and error {index, line, message} or null. Every
  // failure, whatever it is and wherever it happens, is such an answer.
  //
  // A large log is read by two workers at once, on two cores: this one reads
  // the first half, a helper (this same file, given a port by {serve}) the
  // rest, from a line's start; the rows are joined here (joinParts). Without
  // a helper (none could be started, or it stopped) this worker reads the
  // rest itself.
  const R = KinetraceReader;
  const post = (message, transfer) => self.postMessage(message, transfer || []);
  const failure = (index, error) => ({
    index, line: error instanceof R.LogError ? error.line : null,
    message: error instanceof R.LogError ? error.message : `cannot read: ${(error && error.message) || error}`,
  });
  const columnsOf = (rec) => [rec.ticks.buffer, rec.flags.buffer, ...R.FLOAT_COLUMNS.map((c) => rec.values[c].buffer)];

  // Bytes [from, to) of a file, or a view of the bytes handed over.
  async function bytesOf(log, from, to) {
    if (log.file) {
      try {
        return new Uint8Array(await log.file.slice(from, to).arrayBuffer());
      } catch (error) {
        throw new R.LogError(null, `cannot read: ${error.message || error}`);
      }
    }
    return new Uint8Array(log.bytes).subarray(from, to);
  }

  // The helper: a second worker running this file, reached through the port
  // the page hands over with the logs ({helper}); null without one. The page
  // tells this worker when the helper has stopped ({helperStopped}).
  let helper = null, waiting = null;
  let readers = 1;             // how many workers read the logs, for whoever measures the page

  // The rest of a log, from `from` on, read by the helper: a promise of
  // readPart's answer, or of null when the helper could not do it.
  function helperReads(log, from, size) {
    if (!helper) return Promise.resolve(null);
    const answer = new Promise(function (resolve) {
      waiting = resolve;
      helper.onmessage = (event) => resolve(event.data.part);
    }).then(function (part) {
      waiting = null;
      if (!part || part.failed) { helper = null; return null; }
      return { rec: part.rec, error: part.error && new R.LogError(part.error.line, part.error.message) };
    });
    // A file the helper reads itself: were its bytes read here, they could be
    // handed over only once this worker is done reading its own half.
    if (log.file) {
      helper.postMessage({ file: log.file, from, to: size });
    } else {
      const bytes = new Uint8Array(log.bytes).slice(from, size);
      helper.postMessage({ part: bytes }, [bytes.buffer]);
    }
    return answer;
  }

  async function readLogOf(log, index) {
    const size = log.file ? log.file.size : log.bytes.byteLength;
    const progress = (done) => post({ progress: { index, done: Math.min(done, size), total: size } });
    progress(0);
    const middle = Math.floor(size / 2);
    const at = size < 2 ? -1 : R.splitPoint(size, await bytesOf(log, middle, Math.min(middle + 4096, size)));
    if (at < 0) return R.readKeeping(await bytesOf(log, 0, size), progress);
    const rest = helperReads(log, at, size);
    // The first half's progress stands for both: the two go at one pace.
    const first = R.readKeeping(await bytesOf(log, 0, at), (done) => progress(2 * done), size);
    // A damaged first half is the answer; the helper's is not waited for.
    if (first.error || !first.rec) return first;
    let second = await rest;
    if (second === null) second = R.readPart(await bytesOf(log, at, size));
    else readers = 2;
    return R.joinParts(first, second);
  }

  // The figures of a long recording and its charts' columns, made by two
  // workers: the helper (its reading done) takes four of the float columns,
  // whose figures and blocks' extremes it makes and hands back with the
  // columns, and the flags' figures, while this worker places the rows and
  // makes the rest. Without a
  // helper, and for a short recording or one whose times need BigInts, this
  // worker makes all. When the helper stops or fails, the columns it had are
  // lost: the reading fails, and says so.
  const FIGURES_APART = 100000;
  const HELPER_COLUMNS = R.FLOAT_COLUMNS.slice(0, 4), OWN_COLUMNS = R.FLOAT_COLUMNS.slice(4);
  async function forPageInTwo(read) {
    const lay = R.layout(read);
    if (!helper || read.n < FIGURES_APART || lay.exact) return R.forPage(read, lay);
    const n = read.n, weighed = R.weigh(lay);
    const placement = R.facts(lay, weighed, lay.gaps);
    const job = { n, w: weighed.w.slice(), total: weighed.total, flags: read.flags.slice(), kind: lay.kind.slice(),
                  values: {} };
    for (const c of HELPER_COLUMNS) job.values[c] = read.values[c];
    const answer = new Promise(function (resolve) {
      waiting = resolve;
      helper.onmessage = (event) => resolve(event.data.figures ? event.data : null);
    });
    helper.postMessage({ figuresOf: job }, [job.w.buffer, job.flags.buffer, job.kind.buffer,
      ...HELPER_COLUMNS.map((c) => job.values[c].buffer)]);
    const rec = R.forPage(read, lay, null, OWN_COLUMNS);
    const own = R.sums(read.values, null, n, lay.kind, weighed, OWN_COLUMNS);
    const theirs = await answer;
    waiting = null;
    if (!theirs) throw new Error("the second reader stopped");
    const columns = {};
    for (const c of R.FLOAT_COLUMNS) {
      columns[c] = theirs.figures[c] || own.columns[c];
      if (theirs.values[c]) {
        rec.values[c] = theirs.values[c];
        rec.extremes[c] = theirs.extremes[c];
      }
    }
    rec.figures = R.figuresForPage(Object.assign(placement, { columns, flags: theirs.flags }));
    return rec;
  }

  let current = 0;
  // A helper's task: read the lines given, or those of the stretch of the file
  // named, and hand back the columns.
  function serve(port) {
    port.onmessage = async function (event) {
      if (event.data.figuresOf) {
        // Always an answer: the worker that asked waits for it.
        try {
          const { values, flags: bits, kind, n, w, total } = event.data.figuresOf;
          const columns = Object.keys(values), extremes = {};
          const { columns: figures, flags } = R.sums(values, bits, n, kind, { w, exactW: null, total }, columns);
          for (const c of columns) extremes[c] = R.extremes(values[c], n);
          port.postMessage({ figures, flags, values, extremes }, columns.flatMap((c) => [values[c].buffer,
            extremes[c].lowest.buffer, extremes[c].highest.buffer]));
        } catch (error) {
          port.postMessage({ figures: null });
        }
        return;
      }
      try {
        const { file, from, to } = event.data;
        const bytes = file ? new Uint8Array(await file.slice(from, to).arrayBuffer()) : event.data.part;
        const { rec, error } = R.readPart(bytes);
        port.postMessage({ part: { rec, error: error && { line: error.line, message: error.message } } }, columnsOf(rec));
      } catch (error) {
        port.postMessage({ part: { failed: String((error && error.message) || error) } });
      }
    };
  }

  self.onmessage = async function (event) {
    if (event.data.serve) { serve(event.data.serve); return; }
    if (event.data.inflate !== undefined) {
      R.inflate(event.data.inflate).then((bytes) => post({ inflated: bytes }, [bytes]),
        (error) => post({ failed: String((error && error.message) || error) }));
      return;
    }
    if (event.data.helperStopped) { helper = null; if (waiting) waiting(null); return; }
    if (event.data.helper) { helper = event.data.helper; return; }
    const recordings = [], transfer = [];
    readers = 1;
    const keep = async (read) => {
      const rec = await forPageInTwo(read);
      recordings.push(rec);
      transfer.push(rec.seconds.buffer, rec.own.buffer, rec.flags.buffer, rec.kind.buffer, rec.gaps.buffer,
        rec.backs.buffer, ...R.FLOAT_COLUMNS.map((c) => rec.values[c].buffer),
        ...R.FLOAT_COLUMNS.flatMap((c) => [rec.extremes[c].lowest.buffer, rec.extremes[c].highest.buffer]),
        rec.heldSums.all.buffer, ...rec.heldSums.held.map((h) => h.buffer));
    };
    try {
      for (let index = 0; index < event.data.logs.length; index++) {
        current = index;
        const { rec, error } = await readLogOf(event.data.logs[index], index);
        if (rec) await keep(rec);
        if (error) {
          post({ recordings, error: failure(index, error), readers }, transfer);
          return;
        }
      }
      post({ recordings, error: null, readers }, transfer);
    } catch (error) {
      post({ recordings: [], error: failure(current, error) });
    }
  };
  // Whatever escapes the handler above still reaches the page as its error.
  self.onunhandledrejection = (event) => { event.preventDefault(); post({ recordings: [], error: failure(current, event.reason) }); };
  self.onerror = (message, source, line, column, error) => { post({ recordings: [], error: failure(current, error || message) }); return true; };
}
