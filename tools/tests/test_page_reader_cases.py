"""The page's reader (reader.js, in Node) held to the shared table of cases,
tests/format-cases/: every key of every case, the figures included."""

import base64
import json
import math
import random
import subprocess
from fractions import Fraction
from pathlib import Path

import pytest
from reader_node import NODE, READER, cases_in_node, end_times_in_node

CASES = Path(__file__).resolve().parents[2] / "tests" / "format-cases"
NAMED = sorted(p for p in CASES.glob("*.json") if p.name != "names.json")


@pytest.fixture(scope="module")
def answers():
    cases = [json.loads(p.read_text()) for p in NAMED]
    got = cases_in_node([(p.with_suffix(".csv"), p.with_suffix(".csv").name, [x for x, _ in case.get("at", [])])
                         for p, case in zip(NAMED, cases)])
    return dict(zip((p.stem for p in NAMED), zip(cases, got)))


def test_the_table_is_there():
    assert NAMED and (CASES / "names.json").exists()


def _exact(value):
    """An integer of the table (a JSON string of digits beyond 2^53) or of Node's answer (always text)."""
    return int(value)


def _same_number(got, want):
    """Integers (given as text when big) and exact doubles alike; null as None."""
    if want is None or got is None:
        return got is want
    if isinstance(want, str) or (isinstance(want, int) and not isinstance(want, bool)):
        return _exact(got) == _exact(want)
    return float(got) == float(want) or (math.isnan(float(got)) and math.isnan(float(want)))


@pytest.mark.parametrize("stem", [p.stem for p in NAMED])
def test_reader_js_gives_what_the_table_says(answers, stem):
    case, got = answers[stem]
    if "error" in case:
        assert got["error"] == case["error"]
    if "rows" in case:
        assert got["rows"] == case["rows"]
    if "placed" in case:
        assert [_exact(p) for p in got["placed"]] == [_exact(p) for p in case["placed"]]
    if "twiceMedian" in case:
        assert _same_number(got["twiceMedian"], case["twiceMedian"])
    for key in ("gaps", "clockBack"):
        if key in case:
            assert got[key] == case[key], key
    if "at" in case:
        assert [state for state in got["at"]] == [state for _, state in case["at"]]
    want = case.get("figures", {})
    for key, value in want.items():
        if key in ("columns", "flags"):
            for column, figures in value.items():
                for name, number in figures.items():
                    assert _same_number(got["figures"][key][column][name], number), (column, name)
        else:
            assert _same_number(got["figures"][key], value), key


def test_reader_js_reads_end_times_from_names_as_the_table_says():
    table = json.loads((CASES / "names.json").read_text())
    assert end_times_in_node([name for name, _ in table]) == [text for _, text in table]


def _sums_in_node(lists):
    """reader.js's binnedSum of each list of doubles (given and answered as their exact hex)."""
    script = ("const R = require(process.argv[1]);"
              "const lists = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
              "process.stdout.write(JSON.stringify(lists.map((l) => { const a = Float64Array.from(l.map(Number));"
              " const s = R.binnedSum(a, a.length); return Number.isNaN(s) ? 'nan' : String(s); })));")
    done = subprocess.run([NODE, "-e", script, str(READER)], input=json.dumps([[repr(x) for x in l] for l in lists]),
                          capture_output=True, text=True, check=True)
    return [float(x) for x in json.loads(done.stdout)]


@pytest.mark.parametrize("seed", range(4))
def test_the_one_pass_sum_is_the_exact_sum_rounded_once(seed):
    rng = random.Random(seed)
    lists = [
        [rng.uniform(-1, 1) * 10 ** rng.randint(-30, 30) for _ in range(5000)],       # wide and cancelling
        [rng.choice([1e16, -1e16, 1.0, -1.0, 2 ** -52, 0.1]) for _ in range(3000)],    # ties and cancellation
        [float(rng.getrandbits(53)) * 2.0 ** rng.randint(-1074, 900) for _ in range(200)],   # subnormal to huge
        [1e308, 1e308, -1e308, 5e-324],                                                # beyond the split: the slow way
        [0.5 * rng.random() for _ in range(20000)] + [-0.0, 0.0],
        [],
    ]
    # The sum of the exact values rounded once (math.fsum itself refuses an overflow on the way).
    assert _sums_in_node(lists) == [float(sum(map(Fraction, l), Fraction(0))) for l in lists]


# Reads each log whole and, for every line start after the header, as two parts
# joined; answers per log the cuts whose rows or error differ from the whole's.
TWO_PARTS = r"""
const R = require(process.argv[1]);
const logs = JSON.parse(require("fs").readFileSync(0, "utf8"));
const plain = (k, v) => (typeof v === "bigint" ? v.toString() : ArrayBuffer.isView(v) ? Array.from(v, String)
  : v instanceof Map ? [...v] : v);
const same = (a, b) => JSON.stringify(a, plain) === JSON.stringify(b, plain);
const view = ({ rec, error }) => ({ rec, error: error && [error.line, error.message] });
process.stdout.write(JSON.stringify(logs.map(function (text) {
  const bytes = new Uint8Array(Buffer.from(text, "base64"));
  const whole = view(R.readKeeping(bytes));
  const bad = [];
  for (let at = bytes.indexOf(10) + 1; at > 0 && at <= bytes.length; at = bytes.indexOf(10, at) + 1) {
    // The first part's columns with room for the rest (as the page's reader
    // makes them) and without.
    for (const room of [bytes.length, undefined]) {
      const first = R.readKeeping(bytes.subarray(0, at), null, room);
      if (!same(view(R.joinParts(first, R.readPart(bytes.subarray(at)))), whole)) bad.push(at);
    }
  }
  return bad;
})));
"""


def test_a_log_read_in_two_parts_is_the_log_read_whole():
    logs = [p.read_bytes() for p in sorted(CASES.glob("*.csv"))]
    row = b"41667;0;1;0.000000;-1.000000;0;0.5;0.25;nan;1.000000;-0.000000\r\n"
    logs += [b"time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\n"
             + row * 3 + b"12345678901234567890;0;0;0;0;0;0;0;0;0;0\r\n" + row + b"x\r\n" + row]
    done = subprocess.run([NODE, "-e", TWO_PARTS, str(READER)], capture_output=True, text=True, check=True,
                          input=json.dumps([base64.b64encode(log).decode() for log in logs]))
    assert json.loads(done.stdout) == [[]] * len(logs)


# For each log: the rows k where reader.js's flag sums (kept per block of rows,
# taken on to k by heldAt) differ from a running sum over every row before k.
HELD = r"""
const R = require(process.argv[1]);
const logs = JSON.parse(require("fs").readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(logs.map(function (text) {
  const rec = R.forPage(R.readLog(new Uint8Array(Buffer.from(text, "base64"))));
  const { seconds: t, flags, kind, n, hold, heldSums: sums } = rec;
  const bad = [];
  let all = 0;
  const held = [0, 0, 0];
  for (let k = 0; k <= n; k++) {
    for (let bit = 0; bit < 3; bit++) {
      const [a, h] = R.heldAt(sums, t, flags, kind, n, hold, bit, k);
      if (a !== all || h !== held[bit]) bad.push([k, bit]);
    }
    if (k === n) break;
    const w = k + 1 === n || kind[k] === R.GAP ? hold : t[k + 1] - t[k];
    all += w;
    for (let bit = 0; bit < 3; bit++) if ((flags[k] >> bit) & 1) held[bit] += w;
  }
  return bad;
})));
"""


@pytest.mark.parametrize("rows", [1, 15, 16, 17, 1000])
def test_the_flags_running_sums_are_those_of_every_row(rows):
    rng = random.Random(rows)
    lines, time = [], 17
    for i in range(rows):
        time += rng.choice([41_667, 41_667, 41_666, 2_000_000, -50_000])     # steps, gaps, a clock set back
        flags = [rng.random() < 0.4 for _ in range(3)]
        lines.append(f"{time};{int(flags[0])};{int(flags[1])};0.0;0.0;{int(flags[2])};0.0;0.0;0.0;0.0;0.0")
    log = ("time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\n"
           + "\n".join(lines) + "\n").encode()
    done = subprocess.run([NODE, "-e", HELD, str(READER)], capture_output=True, text=True, check=True,
                          input=json.dumps([base64.b64encode(log).decode()]))
    assert json.loads(done.stdout) == [[]]
