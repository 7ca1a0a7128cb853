"""The page's reader (reader.js, in Node) held to the shared table of cases,
tests/format-cases/: every key of every case, the figures included."""

import json
import math
from pathlib import Path

import pytest
from reader_node import cases_in_node, end_times_in_node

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
