"""A folder of recordings at a glance on the viewer page: the table filled by
workers as the files are read, opened through the folder picker, many files
through the first file input, or many files dropped on the page."""

import datetime
import zoneinfo

import pytest
from chromium import Browser
from conftest import log_bytes, row, run

ZONE = "America/Sao_Paulo"     # a zone away from UTC, so that "local" is seen to be local


@pytest.fixture(scope="module")
def browser():
    with Browser(width=1400, height=1000) as chromium:
        yield chromium


@pytest.fixture(scope="module")
def viewer(tmp_path_factory):
    out = tmp_path_factory.mktemp("viewer") / "kinetrace-viewer.html"
    assert run("--viewer-page", out).returncode == 0
    return out


def _uniform(rows, step=10_000_000, **held):
    """Rows `step` ticks apart; held: flag -> the row indices where it is set."""
    out = []
    for i in range(rows):
        flags = {name: int(i in where) for name, where in held.items()}
        out.append(row(i * step, steer=-0.5 if i % 2 else 0.5, throttle=1.0 if i < rows // 2 else 0.0, **flags))
    return out


# name, rows, and what its line must say: length, rows, gaps, jump held and presses, mean throttle and |steer|.
STAMP = 17657856000123456     # 2025-12-15 08:00:00.012 UTC
RECORDINGS = [
    (f"{STAMP}.csv", _uniform(11, jump={2, 3, 7}), ["0:10", "11", "0", "27.3%", "2", "0.455", "0.500"]),
    (f"{STAMP + 36_000_000_000}.csv", _uniform(601, boost=set(range(300))),
     ["10:00", "601", "0", "0.0%", "0", "0.499", "0.500"]),
    (f"{STAMP - 864_000_000_000}.csv",
     [row(0, jump=1, steer=1.0), row(1_000_000, jump=1, steer=1.0), row(50_000_000, steer=-1.0),
      row(51_000_000, jump=1, steer=-1.0), row(52_000_000, jump=1, steer=-1.0)],
     ["0:05", "5", "1", "80.0%", "2", "0.000", "1.000"]),
]
NOT_RECORDINGS = [("notes.txt", b"hello\r\n"), ("broken.csv", log_bytes([row(0), row(10, steer="x")]))]


def _folder(tmp_path):
    folder = tmp_path / "inputLogs"
    folder.mkdir()
    for name, rows, _ in RECORDINGS:
        (folder / name).write_bytes(log_bytes(rows))
    for name, data in NOT_RECORDINGS:
        (folder / name).write_bytes(data)
    return folder


def _local(name):
    ticks = int(name.split(".")[0])
    moment = datetime.datetime.fromtimestamp(ticks // 10_000 / 1000, zoneinfo.ZoneInfo(ZONE))
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def _table(browser):
    """The table's lines as shown: the cells' texts, checkbox cell left out."""
    return browser.evaluate("[...document.querySelectorAll('#folder-table tbody tr')].map(tr =>"
                            " [...tr.cells].slice(1).map(td => td.textContent))")


def _header(browser):
    return browser.evaluate("[...document.querySelectorAll('#folder-table th')].map(th => th.textContent)")


def _column(browser, heading):
    k = _header(browser).index(heading) - 1
    return [line[k] for line in _table(browser) if len(line) > k]


def _opened(browser, viewer, how, folder):
    browser.console.clear()
    browser.open(viewer.as_uri())
    browser.call("Emulation.setTimezoneOverride", session=True, timezoneId=ZONE)
    if how == "folder picker":
        browser.set_files([folder], selector="#open-folder")
    elif how == "many files":
        browser.set_files(sorted(folder.iterdir()))
    else:
        # Chromium's DevTools drop hands over files, not a folder that the page can walk.
        data = {"items": [], "files": [str(p) for p in sorted(folder.iterdir())], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            browser.call("Input.dispatchDragEvent", session=True, type=kind, x=400, y=300, data=data)
    browser.wait("document.body.dataset.folder === 'done'")


@pytest.mark.parametrize("how", ["folder picker", "many files", "many files dropped"])
def test_a_folder_becomes_a_table_of_its_recordings(browser, viewer, tmp_path, how):
    folder = _folder(tmp_path)
    _opened(browser, viewer, how, folder)
    assert browser.evaluate("document.body.dataset.state") == "ready"
    assert browser.evaluate("document.getElementById('welcome').hidden")
    header = _header(browser)
    assert header[1:] == ["ended", "recording", "length", "rows", "gaps", "jump held", "jump presses",
                          "boost held", "boost presses", "handbrake held", "handbrake presses", "mean throttle",
                          "mean |steer|"]
    lines = _table(browser)
    # Newest first; the files that are not recordings last, each with its one line.
    expected = sorted(RECORDINGS, key=lambda r: -int(r[0].split(".")[0]))
    assert [line[:2] for line in lines[:3]] == [[_local(name), name] for name, _, _ in expected]
    for line, (_, _, figures) in zip(lines, expected):
        assert [line[2], line[3], line[4], line[5], line[6], line[11], line[12]] == figures
    errors = {line[1].split(":")[0]: line[1] for line in lines[3:]}
    for name, data in NOT_RECORDINGS:
        said = run(folder / name).stderr.strip()        # kinetrace-view's line, with its path
        assert errors[name] == name + said[len(str(folder / name)):]
    assert "Reading" not in browser.evaluate("document.getElementById('folder-progress').textContent")
    assert browser.console == []


def test_the_table_sorts_filters_opens_and_compares(browser, viewer, tmp_path):
    folder = _folder(tmp_path)
    _opened(browser, viewer, "folder picker", folder)
    click = "document.querySelector('#folder-table th[data-key=\"%s\"]').click()"
    browser.evaluate(click % "rows")
    assert _column(browser, "rows")[:3] == ["5", "11", "601"]
    browser.evaluate(click % "rows")
    assert _column(browser, "rows")[:3] == ["601", "11", "5"]
    browser.evaluate(click % "steer")
    assert _column(browser, "mean |steer|")[:3] == ["0.500", "0.500", "1.000"]

    # The filter keeps the days that match what is typed.
    day = _local(RECORDINGS[2][0])[:10]
    browser.evaluate(f"(() => {{ const f = document.getElementById('folder-filter'); f.value = '{day}';"
                     " f.dispatchEvent(new Event('input')); })()")
    assert _column(browser, "recording") == [RECORDINGS[2][0]]
    browser.evaluate("(() => { const f = document.getElementById('folder-filter'); f.value = '';"
                     " f.dispatchEvent(new Event('input')); })()")

    # A click on a line opens that recording; the table stays.
    name = RECORDINGS[1][0]
    browser.evaluate(f"document.querySelector('#folder-table tr[data-name=\"{name}\"] td[data-key=rows]').click()")
    browser.wait(f"document.body.dataset.state === 'ready' && document.title.startsWith('{name}')")
    assert browser.evaluate("document.getElementById('summary').textContent").startswith(f"{name}: 601 rows")
    assert not browser.evaluate("document.getElementById('folder').hidden")

    # Two ticked, then "compare": the two together, the older first.
    assert browser.evaluate("document.getElementById('folder-compare').disabled")
    for name, _, _ in RECORDINGS[:2]:
        browser.evaluate(f"document.querySelector('#folder-table tr[data-name=\"{name}\"] input').click()")
    browser.evaluate("document.getElementById('folder-compare').click()")
    browser.wait(f"document.title === '{RECORDINGS[0][0]} vs {RECORDINGS[1][0]}'")
    assert browser.evaluate("document.querySelectorAll('.pad canvas').length") == 2
    assert browser.console == []
