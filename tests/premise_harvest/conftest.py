"""Fixtures for the assumption-mining tests: the module, a copy of the
example bundle, a `claude` command on the client's PATH, a scripted model
client, an open observe session, and a scripted verifier for the attempt
sequences real bounded checks cannot be made to give."""
import os
import pathlib
import shutil
import stat
import sys
import textwrap

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from premise_helpers import EXAMPLE_BUNDLE, ScriptedVerify  # noqa: E402


@pytest.fixture
def ph():
    import orvane.sec.closed_loop.premise_harvest as mod
    return mod


@pytest.fixture
def bundle(tmp_path):
    """A copy of the example bundle (gold fifo_ctrl, two gates, a reply)."""
    d = tmp_path / "bundle"
    shutil.copytree(EXAMPLE_BUNDLE, d)
    return d


@pytest.fixture(autouse=True)
def _isolated(tmp_path, monkeypatch):
    """Every test runs with its own temporary directory (attempt directories
    land there), no `claude` on PATH, and a model client with no script."""
    tmp = tmp_path / "systmp"
    tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    import tempfile
    monkeypatch.setattr(tempfile, "tempdir", None)
    bindir = tmp_path / "nobin"
    bindir.mkdir()
    keep = [p for p in os.environ.get("PATH", "").split(os.pathsep) if p and not (pathlib.Path(p) / "claude").exists()]
    monkeypatch.setenv("PATH", os.pathsep.join([str(bindir)] + keep))
    import orvane.model_client
    orvane.model_client.reset()
    yield tmp
    orvane.model_client.reset()


@pytest.fixture
def systmp(_isolated):
    """The system temporary directory of the test."""
    return _isolated


@pytest.fixture
def claude(tmp_path, monkeypatch):
    """Put a `claude` script (a shell body) first on PATH; returns its path.

    The script sees the same arguments the real client would; it may write
    them to "$ARGS_OUT" for the test to read.
    """
    d = tmp_path / "claudebin"
    d.mkdir(exist_ok=True)

    def make(body):
        p = d / "claude"
        p.write_text("#!/bin/sh\n" + textwrap.dedent(body))
        p.chmod(p.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        monkeypatch.setenv("PATH", str(d) + os.pathsep + os.environ["PATH"])
        return p

    return make


@pytest.fixture
def model_client():
    import orvane.model_client
    return orvane.model_client


@pytest.fixture
def session():
    """An open observe session; yields the list of events it receives."""
    import orvane.observe as observe
    with observe.observe(run_type="test") as s:
        yield s.events


@pytest.fixture
def scripted_verify(monkeypatch):
    """orvane.ebmc.verify answering from a script (see ScriptedVerify)."""
    import orvane.ebmc
    sv = ScriptedVerify()
    monkeypatch.setattr(orvane.ebmc, "verify", sv)
    return sv
