"""The shared table of cases (tests/format-cases/): every case's every key, read
by log.py and judged by rules.py, as the C++ and the page are held to the same
table. A case's file is read both whole and in tiny chunks, so the chunked
reader's seams cannot hide a difference."""

import json
import math
from pathlib import Path

import numpy as np
import pytest

from kinetrace_view import log, rules

CASES = Path(__file__).resolve().parents[2] / "tests" / "format-cases"
NAMES = sorted(p.stem for p in CASES.glob("*.csv"))


def _int(value):
    """A table's integer: a JSON number, or a string of digits beyond what JavaScript holds."""
    return None if value is None else int(value)


def _read(path, chunk_bytes, monkeypatch):
    monkeypatch.setattr(log, "CHUNK_BYTES", chunk_bytes)
    try:
        return log.open_log(path), None
    except log.LogError as err:
        where = path.name if err.line is None else f"{path.name}:{err.line}"
        return err.recording, f"{where}: {err.message}"


def _same_float(got, expected):
    if expected is None:
        return got is None
    return got is not None and (got == expected or (math.isnan(got) and math.isnan(expected)))


def test_the_table_has_every_case_it_promises():
    assert len(NAMES) >= 20
    for name in NAMES:
        assert (CASES / f"{name}.json").is_file(), name


@pytest.mark.parametrize("chunk_bytes", [log.CHUNK_BYTES, 64], ids=["whole", "chunked"])
@pytest.mark.parametrize("name", NAMES)
def test_case(name, chunk_bytes, monkeypatch):
    case = json.loads((CASES / f"{name}.json").read_text())
    rec, error = _read(CASES / f"{name}.csv", chunk_bytes, monkeypatch)
    if "error" in case:
        assert error == case["error"]
    if rec is None:
        assert case.get("rows", 0) == 0
        return
    tl = rules.Timeline(rec.times)
    if "rows" in case:
        assert len(rec) == case["rows"]
    if "placed" in case:
        assert [int(p) for p in tl.placed] == [_int(p) for p in case["placed"]]
    if "twiceMedian" in case:
        assert tl.twice_median == _int(case["twiceMedian"])
    if "gaps" in case:
        assert np.flatnonzero(tl.gaps).tolist() == case["gaps"]
    if "clockBack" in case:
        assert np.flatnonzero(tl.back).tolist() == case["clockBack"]
    if "at" in case:
        named = {rules.NONE: "none", rules.BEFORE: "before", rules.AFTER: "after"}
        moments = [_int(x) for x, _ in case["at"]]
        got = [named.get(i, i) for i in tl.at(np.array(moments, dtype=object)).tolist()]
        assert got == [v for _, v in case["at"]]
        # The same moments as int64, where they fit: the fast path must agree.
        if all(log.INT64_MIN <= x <= log.INT64_MAX for x in moments):
            fast = [named.get(i, i) for i in tl.at(np.array(moments, dtype=np.int64)).tolist()]
            assert fast == got
    if "figures" in case:
        expected = case["figures"]
        got = rules.figures(rec, tl)
        for key in ("durationTicks", "timeWithRows2", "timeWithoutRows2", "clockBackCount", "clockBackMostTicks"):
            if key in expected:
                assert got[key] == _int(expected[key]), key
        for column, want in expected.get("columns", {}).items():
            have = got["columns"][column]
            for key in ("min", "max", "mean"):
                if key in want:
                    assert _same_float(have[key], want[key]), (column, key, have[key], want[key])
            if "nonFinite" in want:
                assert have["nonFinite"] == want["nonFinite"], column
        for flag, want in expected.get("flags", {}).items():
            have = got["flags"][flag]
            if "held2" in want:
                assert have["held2"] == _int(want["held2"]), flag
            if "presses" in want:
                assert have["presses"] == want["presses"], flag


def test_end_times_from_names():
    for name, text in json.loads((CASES / "names.json").read_text()):
        assert rules.end_time_text(name) == text, name
