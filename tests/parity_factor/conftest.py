"""Fixtures of the ABC resynthesis tests: a private temporary directory for
the gate files, and a yosys on PATH that records every script it is given
before it runs the real yosys (optionally breaking the resynthesised
netlist, which the real tools never do, to reach the SAT proof with a wrong
gate)."""
import os
import shutil
import stat
import tempfile

import pytest


@pytest.fixture
def gate_dir(tmp_path, monkeypatch):
    """The system temporary directory, for this test only."""
    d = tmp_path / "tmp"
    d.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(d))
    monkeypatch.setenv("TMPDIR", str(d))
    return d


def gate_files(d):
    return sorted(p.name for p in d.iterdir() if p.name.startswith("abc_"))


_WRAPPER = """#!/usr/bin/python3
import re, subprocess, sys
script = sys.argv[2]
with open(%(log)r, "a") as f:
    f.write(script + "\\n")
rc = subprocess.call([%(real)r] + sys.argv[1:])
out = re.search(r"write_verilog -noattr (\\S+)$", script)
if %(corrupt)r and rc == 0 and out:
    with open(out.group(1)) as f:
        text = f.read()
    with open(out.group(1), "w") as f:
        f.write(re.sub(r"assign (\\S+) = (.*);", r"assign \\1 = !(\\2);", text, count=1))
sys.exit(rc)
"""


@pytest.fixture
def yosys_log(tmp_path, monkeypatch):
    """Put the recording yosys first on PATH; returns a function giving the
    scripts run so far. `install(corrupt=True)` also inverts the first
    signal of every netlist that yosys writes."""
    real = shutil.which("yosys")
    log = tmp_path / "yosys_scripts.log"
    bin_dir = tmp_path / "wrapbin"
    bin_dir.mkdir()

    def install(corrupt=False):
        p = bin_dir / "yosys"
        p.write_text(_WRAPPER % {"log": str(log), "real": real, "corrupt": corrupt})
        p.chmod(p.stat().st_mode | stat.S_IXUSR)
        monkeypatch.setenv("PATH", str(bin_dir) + os.pathsep + os.environ["PATH"])

    def scripts():
        return log.read_text().splitlines() if log.exists() else []

    scripts.install = install
    install()
    return scripts
