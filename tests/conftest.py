"""Fixtures shared by every module's tests.

The modules are imported by their real package path from the build tree
(PYTHONPATH is set by ctest). A test that is skipped fails the run: every tool
a test needs is installed by the set-up script, so a skip means something is
missing.
"""
import atexit
import os
import pathlib
import shutil
import stat
import sys
import tempfile
import textwrap

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = REPO / "examples"

# The run works in a temporary directory of its own (TMPDIR of this process
# and of every child it starts), which must be empty again when the run ends:
# a test, a module or a tool that leaves anything in the temporary directory
# fails the run. (pytest's own tmp_path folders are looked after below.)
PRIVATE_TMP = pathlib.Path(tempfile.mkdtemp(prefix="orvane-pytest-"))
os.environ["TMPDIR"] = str(PRIVATE_TMP)
tempfile.tempdir = None
_tmp_clean = []


def _remove_private_tmp():
    # At exit, after pytest's own clean-up of its numbered folders (registered later, run first).
    if _tmp_clean:
        shutil.rmtree(PRIVATE_TMP, ignore_errors=True)


atexit.register(_remove_private_tmp)

_skipped = []


def pytest_runtest_logreport(report):
    if report.skipped:
        _skipped.append(report.nodeid)


def _left_in_tmp():
    home = pathlib.Path(os.environ.get("HOME", "/"))
    return sorted(p.name for p in PRIVATE_TMP.iterdir()
                  if not p.name.startswith("pytest-of-") and p != home)  # the private home goes at exit


def pytest_sessionfinish(session, exitstatus):
    if _skipped and session.exitstatus == 0:
        sys.stderr.write("\nskipped tests count as failures: %s\n" % ", ".join(_skipped))
        session.exitstatus = 1
    left = _left_in_tmp()
    if left and session.exitstatus == 0:
        sys.stderr.write("\nleft in the temporary directory: %s\n" % ", ".join(left))
        session.exitstatus = 1
    if session.exitstatus == 0:
        _tmp_clean.append(True)


@pytest.fixture(scope="session", autouse=True)
def _remove_temporary_files_of_a_passing_run(request, tmp_path_factory):
    """tmp_path folders are kept for inspection when a test failed, and
    removed with everything in them when the whole run passed."""
    yield
    if request.session.testsfailed == 0:
        shutil.rmtree(tmp_path_factory.getbasetemp(), ignore_errors=True)


def bin_dir():
    """Directory of the built tools (the stand-in ebmc)."""
    d = os.environ.get("ORVANE_BIN_DIR")
    if d:
        return pathlib.Path(d)
    return REPO / "build" / "bin"


@pytest.fixture
def fake_tool(tmp_path, monkeypatch):
    """Put a small script named `name` first on PATH; returns its path.

    For outputs a real tool cannot be made to give (a hang, a crash, a
    verdict line that the installed version never prints).
    """
    tool_dir = tmp_path / "fakebin"
    tool_dir.mkdir(exist_ok=True)

    def make(name, body, *, only=False):
        p = tool_dir / name
        p.write_text("#!/bin/sh\n" + textwrap.dedent(body))
        p.chmod(p.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        path = str(tool_dir) if only else str(tool_dir) + os.pathsep + os.environ.get("PATH", "")
        monkeypatch.setenv("PATH", path)
        return p

    return make


@pytest.fixture
def no_tool_path(tmp_path, monkeypatch):
    """A PATH on which no design tool is found (only the shell utilities)."""
    d = tmp_path / "emptybin"
    d.mkdir(exist_ok=True)
    for tool in ("sh", "cat", "sleep", "echo"):
        src = shutil.which(tool)
        if src:
            (d / tool).symlink_to(src)
    monkeypatch.setenv("PATH", str(d))
    return d


class ScriptedResolver:
    """Stands in for the host's resolve_timeout: answers from `values`
    (0 for a field it has no value for) and records every call."""

    def __init__(self, original):
        self.original = original
        self.values = {}
        self.calls = []
        self.error = None

    def __call__(self, field):
        self.calls.append(field)
        if self.error is not None:
            raise self.error
        return self.values.get(field, 0)


@pytest.fixture
def scripted_resolver(monkeypatch):
    """The host's timeout resolver replaced by a ScriptedResolver."""
    import orvane.config_resolver
    r = ScriptedResolver(orvane.config_resolver.resolve_timeout)
    monkeypatch.setattr(orvane.config_resolver, "resolve_timeout", r)
    return r


@pytest.fixture
def clean_engine_registry():
    """The host's engine registry, emptied again of what a test registered."""
    from orvane.sec.closed_loop import engine_registry
    reg = engine_registry.get_registry()
    before = set(reg.names())
    yield reg
    for name in set(reg.names()) - before:
        reg.unregister(name)


_RACE = r'''
import builtins, json, sys, threading, time
{setup}
real_import = builtins.__import__

def slow_import(name, *args, **kwargs):
    # The first import of these names in a worker gives up the GIL for a while,
    # as an import that reads files does.
    if name in {names!r} and threading.current_thread() is not threading.main_thread():
        time.sleep(0.3)
    return real_import(name, *args, **kwargs)

builtins.__import__ = slow_import
barrier = threading.Barrier({threads})
results = [None] * {threads}

def work(i):
    barrier.wait()
    try:
        results[i] = repr({call})
    except BaseException as e:
        results[i] = "error: %r" % e

workers = [threading.Thread(target=work, args=(i,)) for i in range({threads})]
for t in workers:
    t.start()
for t in workers:
    t.join()
builtins.__import__ = real_import
print(json.dumps(results))
'''


def _python_child(code, timeout=60):
    import json
    import subprocess
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout) if r.stdout.strip() else None


@pytest.fixture
def python_child():
    """Run `code` in a fresh interpreter (for what must not touch this one:
    an ignored SIGCHLD, a first call, the process's peak memory); returns what
    it printed as JSON, or None when it printed nothing."""
    return _python_child


@pytest.fixture
def first_calls_at_once():
    """Run `call` in several threads at once as the first call in a fresh
    interpreter, where importing `names` gives up the GIL; returns the reprs
    of the results. A first-use set-up that holds a lock across the import
    while another thread waits on it with the GIL hangs (the run times out)."""
    def run(setup, call, names, threads=8, timeout=30):
        code = _RACE.format(setup=setup, call=call, names=set(names), threads=threads)
        return _python_child(code, timeout)
    return run
