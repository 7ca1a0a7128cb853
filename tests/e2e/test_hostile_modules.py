"""Hostile modules: each breaks one promise a plugin module makes to the host (a null or empty
handle, a text that is missing or never ends, a pointer into nowhere, an object without type
information, an exception out of the module, a record changed after loading, a crash or a call
that never returns). Each case loads in a zandrel-host process of its own, as plugin validators
do, so that a crash of the host is reported as that case's failure and the other cases still run.

What no check can foresee, the module crashing or hanging inside a plugin call, ends the host
with exactly one line naming the call, and exit status 1. Under Wine the crash is a structured
exception, named as Windows names it."""

import resource
import signal
from pathlib import Path

import pytest

from conftest import HOST, HOSTILE, MODULE, START, STOP, WINDOWS_HOST, shown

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
    ("onload-throws-nothing-standard", 1, "onLoad failed with an exception of type int (not a std::exception)"),
    ("onunload-throws", 1, "onUnload failed: the plugin refuses to unload"),
    ("destroy-throws", 1, "destroyFunc failed: the plugin refuses to go"),
    ("share-count-read-only", 1, "the share count of the module's plugin handle lies in read-only memory"),
    ("create-func-in-data", 1, "its `exports` record points createFunc at the module's data, not its code"),
    ("type-information-zeros", 1, "the plugin object's run-time type information is not sound (it names no type)"),
    ("what-wild-pointer", 1, "onLoad failed: (its message lies in unreadable memory)"),
    ("tick-throws-int", 1, "a tick failed with an exception of type int (not a std::exception)"),
    ("tick-throws-module-type", 1, "a tick failed: the tick went wrong"),
    # The host relies only on the record it checked; a change to it is reported at unloading.
    ("exports-rewritten", 1, "its `exports` record changed while the module was loaded (destroyFunc)"),
    ("name-loses-terminator", 1, "its `exports` record's pluginName changed while the module was loaded"),
    # Not hostile, merely without a settings page: the run-time cast finds none, and the session plays.
    ("no-settings-page", 0, "the module has no settings page to type into"),
    # Its code would be unmapped under a thread of its own that still runs: it stays mapped.
    ("thread-outlives-unload", 1, "the module left 1 thread running after destroyFunc"),
]
# What only a POSIX process can do to itself: never built for Windows.
POSIX_ONLY = {"thread-outlives-unload", "crash-signal-ignored", "signals-blocked", "alternate-stack-disabled",
              "fork-in-onload", "descriptors-used-up"}

# Crashes and hangs inside a plugin call: (module, the host's one line on Linux, under Wine).
CALL_TIMEOUT = 1
CRASHES = [
    ("create-recurses", "the module crashed in createFunc (SIGSEGV)",
     "the module crashed in createFunc (EXCEPTION_STACK_OVERFLOW)"),
    ("tick-recurses", "the module crashed in a tick (SIGSEGV)",
     "the module crashed in a tick (EXCEPTION_STACK_OVERFLOW)"),
    ("onunload-slot-overwritten", "the module crashed in onUnload (SIGSEGV)",
     "the module crashed in onUnload (EXCEPTION_ACCESS_VIOLATION)"),
    ("destructor-throws", "the module crashed in the plugin object's destructor (SIGABRT)", None),
    ("create-blocks", f"the module did not return from createFunc within {CALL_TIMEOUT} s", None),
    # Whatever the module does to the process, the supervisor sees from outside how it ended.
    ("exit-in-onload", "the module ended the process in onLoad (exit status 0)", None),
    ("exit-in-tick", "the module ended the process in a tick (exit status 0)", None),
    ("quick-exit-in-tick", "the module ended the process in a tick (exit status 3)", None),
    ("own-crash-handler", "the module crashed in a tick (SIGSEGV)",
     "the module crashed in a tick (EXCEPTION_ACCESS_VIOLATION)"),
    ("crash-signal-ignored", "the module crashed in a tick (SIGSEGV)", None),
    ("signals-blocked", "the module crashed in a tick (SIGSEGV)", None),
    ("alternate-stack-disabled", "the module crashed in a tick (SIGSEGV)", None),
    ("tick-breakpoint", "the module crashed in a tick (SIGTRAP)", "the module crashed in a tick (EXCEPTION_BREAKPOINT)"),
    ("thread-crashes-later", "a thread the module started crashed outside any plugin call (SIGSEGV)",
     "a thread the host did not start crashed outside any plugin call (EXCEPTION_ACCESS_VIOLATION)"),
]

# A thread's crash comes when the system runs it: the session lasts until then, however busy the
# machine (the crash ends it).
LONGER_SESSIONS = {"thread-crashes-later": "at 60 end\n"}


def describe_status(returncode):
    if returncode < 0:
        return f"killed by {signal.Signals(-returncode).name}"
    return f"exit status {returncode}"


def hostile(name):
    if WINDOWS_HOST and name in POSIX_ONLY:
        pytest.skip("a POSIX case")
    return HOSTILE / f"hostile-{name}{SUFFIX}"


@pytest.mark.parametrize("name, status, message", CASES, ids=[case[0] for case in CASES])
def test_a_hostile_module_is_refused_or_survived_with_a_message_naming_it(host, name, status, message):
    module = hostile(name)
    assert module.is_file(), f"{module} was not built"
    run = host("at 0.1 type F8\nat 0.2 end\n", module=module)
    assert run.returncode == status, f"{describe_status(run.returncode)}; standard error:\n{run.stderr}"
    assert message in run.stderr, run.stderr
    assert shown(module) in run.stderr or status == 0, run.stderr
    assert "runtime error" not in run.stderr and "Sanitizer" not in run.stderr, run.stderr
    assert run.stdout == ""
    if "zandrel-host: loaded " in run.stderr:
        # A module that fails in a tick or at unloading still gets unloaded and the session's
        # closing summary.
        assert "new file in" in run.stderr, run.stderr


@pytest.mark.parametrize("name, line, windows_line", CRASHES, ids=[case[0] for case in CRASHES])
def test_a_module_that_crashes_or_hangs_in_a_call_ends_the_host_with_one_line_naming_the_call(
        host, name, line, windows_line):
    module = hostile(name)
    assert module.is_file(), f"{module} was not built"
    run = host(LONGER_SESSIONS.get(name, "at 0.1 type F8\nat 0.2 end\n"), module=module,
               args=["--call-timeout", str(CALL_TIMEOUT)])
    assert run.returncode == 1, f"{describe_status(run.returncode)}; standard error:\n{run.stderr}"
    expected = "zandrel-host: " + (windows_line if WINDOWS_HOST and windows_line else line)
    # Exactly one such line, and the last: nothing of the host's runs after it. (A module's own
    # runtime may speak before it: a Windows module carries its own C++ runtime.)
    lines = run.stderr.splitlines()
    assert lines and lines[-1] == expected, run.stderr
    verdicts = ("zandrel-host: the module", "zandrel-host: a thread", "zandrel-host: the session")
    assert sum(text.startswith(verdicts) for text in lines) == 1, run.stderr
    # The session's process and whatever it started are gone, a hung one included.
    if not WINDOWS_HOST:
        assert processes_mapping(module) == []
    assert "Sanitizer" not in run.stderr, run.stderr
    assert run.stdout == ""


# Whether the host is a sanitizer build (UndefinedBehaviorSanitizer's own checks of an object's type
# read its memory through a pipe).
SANITIZED = b"__ubsan_handle" in Path(HOST[-1]).read_bytes()


def processes_mapping(path):
    """The processes that have `path` mapped: those still running the module's code."""
    found = []
    for maps in Path("/proc").glob("[0-9]*/maps"):
        try:
            if str(path) in maps.read_text():
                found.append(int(maps.parent.name))
        except OSError:
            pass
    return found


def test_a_process_the_module_forks_never_plays_the_session_and_nothing_it_started_is_left(host):
    # The module forks in onLoad; the new process forks again and leaves one behind that holds the
    # host's output for ever. The host's lines come once, and the session ends with nothing left.
    module = hostile("fork-in-onload")
    run = host("at 0.1 input boost=1\nat 0.2 end\n", module=module)
    assert run.returncode == 0, f"{describe_status(run.returncode)}; standard error:\n{run.stderr}"
    lines = run.stderr.splitlines()
    for start in ("zandrel-host: loaded ", "zandrel-host: playing ", "zandrel-host: unloaded "):
        assert sum(text.startswith(start) for text in lines) == 1, run.stderr
    assert processes_mapping(module) == []


@pytest.mark.parametrize("how", ["module", "limit"])
def test_without_descriptors_to_spare_the_checks_still_tell_the_truth(host, how):
    # A module that uses up the descriptors in onLoad, or a host started with only one to spare:
    # the loader's memory checks need none, and nothing is blamed on the module's record.
    if WINDOWS_HOST:
        pytest.skip("a POSIX case")
    if SANITIZED:
        pytest.skip("the sanitizers check memory through a pipe of their own, which needs a descriptor")
    if how == "module":
        run = host("at 0.1 input boost=1\nat 0.2 end\n", module=hostile("descriptors-used-up"))
        # Nor does the summary guess: the folder could not be read.
        assert f"zandrel-host: cannot list {run.data / 'inputLogs'}: Too many open files" in run.stderr, run.stderr
    else:
        run = host("at 0.5 tap F9\nat 0.6 tap F9\nat 0.7 end\n",
                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4)))
        assert run.console[:2] == [START, STOP], run.stderr
    assert run.returncode == 0, run.stderr
    assert "exports" not in run.stderr and "lies outside" not in run.stderr, run.stderr
    assert "zandrel-host: unloaded " in run.stderr, run.stderr
