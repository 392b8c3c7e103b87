"""Fixtures of the measurement tests: designs on disk, a clean synthesis
cache, the module's warnings, and a recording wrapper around the real yosys."""
import logging
import os
import shutil
import stat
import textwrap

import pytest

from orvane import ebmc_cache

from measure_designs import LIBERTY  # noqa: F401


@pytest.fixture(autouse=True)
def fresh_cache():
    ebmc_cache.get_synth_cache().clear()
    yield ebmc_cache.get_synth_cache()
    ebmc_cache.get_synth_cache().clear()


@pytest.fixture
def write(tmp_path):
    def make(name, text):
        p = tmp_path / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(textwrap.dedent(text))
        return p
    return make


@pytest.fixture
def warnings(caplog):
    """The warning lines logged on orvane.measurement during the test."""
    caplog.set_level(logging.DEBUG, logger="orvane.measurement")

    def lines():
        return [r.getMessage() for r in caplog.records
                if r.name == "orvane.measurement" and r.levelno == logging.WARNING]
    return lines


@pytest.fixture
def yosys_recorder(tmp_path, monkeypatch):
    """Put a `yosys` first on PATH that records its arguments and runs the real one.

    Returns a function giving the recorded argument lists (one per run).
    """
    real = shutil.which("yosys")
    assert real, "yosys must be installed"
    d = tmp_path / "recbin"
    d.mkdir()
    log = tmp_path / "yosys_calls.txt"
    script = d / "yosys"
    script.write_text(
        "#!/usr/bin/python3\n"
        "import json, os, sys\n"
        "with open(%r, 'a') as f:\n"
        "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n"
        "os.execv(%r, [%r] + sys.argv[1:])\n" % (str(log), real, real))
    script.chmod(script.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    monkeypatch.setenv("PATH", str(d) + os.pathsep + os.environ.get("PATH", ""))

    def calls():
        import json
        if not log.exists():
            return []
        return [json.loads(l) for l in log.read_text().splitlines()]
    return calls
