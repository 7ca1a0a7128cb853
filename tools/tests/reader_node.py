"""The page's reader (kinetrace_view/reader.js) run in Node, for comparing it with log.py and summary.py."""

import base64
import json
import subprocess
from pathlib import Path

NODE = "/usr/bin/node"
READER = Path(__file__).resolve().parents[1] / "kinetrace_view" / "reader.js"

# Reads [[{"log": base64, "name": name}, ...], ...] on stdin: groups of logs.
# Writes per group the rows of its first log ([time, bits, value...] per row,
# values as text) or {"error": [line, message]} for the first bad log, and
# the summary of the group's logs side by side.
SCRIPT = r"""
const R = require(process.argv[1]);
const text = (v) => (Object.is(v, -0) ? "-0" : String(v));
const out = JSON.parse(require("fs").readFileSync(0, "utf8")).map(function (group) {
  const recs = [];
  for (const item of group) {
    try {
      recs.push(R.readLog(new Uint8Array(Buffer.from(item.log, "base64"))));
    } catch (error) {
      if (!(error instanceof R.LogError)) throw error;
      return { error: [error.line, error.message] };
    }
  }
  const rec = recs[0], rows = [];
  for (let i = 0; i < rec.n; i++) {
    const time = rec.bigTimes && rec.bigTimes.has(i) ? rec.bigTimes.get(i) : BigInt(rec.ticks[i]);
    rows.push([time.toString(), rec.flags[i], ...R.FLOAT_COLUMNS.map((c) => text(rec.values[c][i]))]);
  }
  const summary = R.summaryText(recs.map((r, k) => ({ name: group[k].name, figures: R.figures(r) })));
  return { rows, summary };
});
process.stdout.write(JSON.stringify(out));
"""


def _run(groups):
    items = [[{"log": base64.b64encode(data).decode(), "name": name} for name, data in group] for group in groups]
    done = subprocess.run([NODE, "-e", SCRIPT, str(READER)], input=json.dumps(items), capture_output=True,
                          text=True, timeout=300, check=True)
    return json.loads(done.stdout)


def read_in_node(logs):
    """What reader.js makes of each log (bytes): ("rows", rows) or ("error", (line, message))."""
    results = []
    for item in _run([[("log.csv", data)] for data in logs]):
        if "error" in item:
            results.append(("error", tuple(item["error"])))
        else:
            results.append(("rows", [(int(r[0]), r[1], *(float(v) for v in r[2:])) for r in item["rows"]]))
    return results


def summaries_in_node(groups):
    """The summary reader.js prints for each group of (name, bytes): one log, or several side by side."""
    results = _run(groups)
    for item in results:
        if "error" in item:
            raise ValueError(f"reader.js rejected a log: {item['error']}")
    return [item["summary"] for item in results]


# Runs reader.js over cases of the shared table (tests/format-cases/): per case,
# everything the table can ask of it, big integers as text.
CASES_SCRIPT = r"""
const R = require(process.argv[1]);
const fs = require("fs");
const big = (v) => (v === null ? null : v.toString());
const out = JSON.parse(fs.readFileSync(0, "utf8")).map(function ({ log, name, at }) {
  let { rec, error } = R.readKeeping(new Uint8Array(fs.readFileSync(log)));
  // A bad header: no rows, with every rule's answer for no rows.
  if (!rec) rec = R.readLog(new TextEncoder().encode(R.HEADER + "\n"));
  const result = {
    error: error === null ? null : `${name}${error.line === null ? "" : ":" + error.line}: ${error.message}`,
    rows: rec.n,
  };
  const lay = R.layout(rec);
  result.placed = lay.exact ? lay.exact.map(big) : Array.from(lay.placed, (p) => big(BigInt(p)));
  result.twiceMedian = big(lay.twice);
  result.gaps = Array.from(lay.gaps);
  result.clockBack = Array.from(lay.backs);
  result.at = at.map(function (text) {
    const x = BigInt(text);
    return lay.exact ? R.rowInForce(lay.exact, lay.kind, lay.n, lay.twice, x)
      : R.rowInForce(lay.placed, lay.kind, lay.n, lay.twice === null ? null : Number(lay.twice), Number(x));
  });
  const f = R.figures(rec, lay);
  const columns = {}, flags = {};
  for (const [column, c] of Object.entries(f.columns)) columns[column] = c;
  for (const [column, g] of Object.entries(f.flags)) flags[column] = { held2: big(g.held2), presses: g.presses };
  result.figures = {
    durationTicks: big(f.duration), timeWithRows2: big(f.timeWithRows2), timeWithoutRows2: big(f.timeWithoutRows2),
    clockBackCount: f.clockBackCount, clockBackMostTicks: big(f.clockBackMostTicks), columns, flags,
  };
  return result;
});
process.stdout.write(JSON.stringify(out));
"""

NAMES_SCRIPT = r"""
const R = require(process.argv[1]);
const names = JSON.parse(require("fs").readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(names.map((name) => R.endTimeText(name))));
"""


def cases_in_node(cases):
    """What reader.js gives for each case: (fixture path, name as the error line gives it, moments as ints)."""
    items = [{"log": str(log), "name": name, "at": [str(x) for x in at]} for log, name, at in cases]
    done = subprocess.run([NODE, "-e", CASES_SCRIPT, str(READER)], input=json.dumps(items), capture_output=True,
                          text=True, timeout=300, check=True)
    return json.loads(done.stdout)


def end_times_in_node(names):
    """reader.js's end time for each file name, or None."""
    done = subprocess.run([NODE, "-e", NAMES_SCRIPT, str(READER)], input=json.dumps(names), capture_output=True,
                          text=True, timeout=60, check=True)
    return json.loads(done.stdout)
