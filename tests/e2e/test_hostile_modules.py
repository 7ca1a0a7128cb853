"""Hostile modules: each breaks one promise a plugin module makes to the host (a null or empty
handle, a text that is missing or never ends, a pointer into nowhere, an object without type
information, an exception out of the module). Each case loads in a zandrel-host process of its
own, as plugin validators do, so that a crash of the host is reported as that case's failure and
the other cases still run."""

import signal
from pathlib import Path

import pytest

from conftest import HOSTILE, MODULE, shown

SUFFIX = Path(MODULE).suffix

CASES = [
    # (module, exit status, text the host's standard error must hold)
    ("no-object", 1, "the module gave no plugin object"),
    ("empty-handle", 1, "the module gave no plugin object"),
    ("create-throws", 1, "createFunc failed: no plugin today"),
    ("handle-nowhere", 1, "createFunc gave an address that holds no plugin handle"),
    ("handle-misaligned", 1, "createFunc gave an address that holds no plugin handle"),
    ("no-share-count", 1, "the module's handle to its plugin object carries no share count"),
    ("object-nowhere", 1, "the plugin object lies in unreadable memory"),
    ("no-virtual-table", 1, "the plugin object has no table of virtual operations"),
    ("no-type-information", 1, "the plugin object carries no run-time type information"),
    ("null-source-file-name", 1, "its `exports` record leaves sourceFileName empty (a null pointer)"),
    ("null-class-name", 1, "its `exports` record leaves className empty (a null pointer)"),
    ("null-plugin-name", 1, "its `exports` record leaves pluginName empty (a null pointer)"),
    ("empty-plugin-name", 1, "its `exports` record leaves pluginName empty (an empty text)"),
    ("endless-plugin-name", 1, "its `exports` record gives a pluginName longer than 4096 bytes"),
    ("plugin-name-nowhere", 1, "its `exports` record points pluginName at unreadable memory"),
    ("null-plugin-version", 1, "its `exports` record leaves pluginVersion empty (a null pointer)"),
    ("null-create-func", 1, "its `exports` record leaves createFunc empty (a null pointer)"),
    ("create-func-nowhere", 1, "its `exports` record points createFunc outside the module"),
    ("null-destroy-func", 1, "its `exports` record leaves destroyFunc empty (a null pointer)"),
    ("onload-throws-nothing-standard", 1, "onLoad failed with an unknown exception"),
    ("onunload-throws", 1, "onUnload failed: the plugin refuses to unload"),
    ("destroy-throws", 1, "destroyFunc failed: the plugin refuses to go"),
    # Not hostile, merely without a settings page: the run-time cast finds none, and the session plays.
    ("no-settings-page", 0, "the module has no settings page to type into"),
]


def describe_status(returncode):
    if returncode < 0:
        return f"killed by {signal.Signals(-returncode).name}"
    return f"exit status {returncode}"


@pytest.mark.parametrize("name, status, message", CASES, ids=[case[0] for case in CASES])
def test_a_hostile_module_is_refused_or_survived_with_a_message_naming_it(host, name, status, message):
    module = HOSTILE / f"hostile-{name}{SUFFIX}"
    assert module.is_file(), f"{module} was not built"
    run = host("at 0.1 type F8\nat 0.2 end\n", module=module)
    assert run.returncode == status, f"{describe_status(run.returncode)}; standard error:\n{run.stderr}"
    assert message in run.stderr, run.stderr
    assert shown(module) in run.stderr or status == 0, run.stderr
    assert "runtime error" not in run.stderr and "Sanitizer" not in run.stderr, run.stderr
    assert run.stdout == ""
    if "zandrel-host: loaded " in run.stderr:
        # A module that fails only at unloading still gets the session's closing summary.
        assert "new file in" in run.stderr, run.stderr
