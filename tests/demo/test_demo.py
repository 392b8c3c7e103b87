"""The main job runs end to end on the bundled example."""
import os
import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def run_road(*args):
    env = dict(os.environ)
    env.setdefault("ORVANE_BUILD_DIR", str(pathlib.Path(env["PYTHONPATH"].split(os.pathsep)[0]).parent))
    return subprocess.run([sys.executable, str(REPO / "scripts" / "demo_road.py"), "--no-build", *args],
                          capture_output=True, text=True, env=env, timeout=300)


@pytest.fixture(scope="module")
def default_road():
    return run_road()


def test_the_bundled_proposal_is_accepted(default_road):
    r = default_road
    assert r.returncode == 0, r.stderr
    assert "outcome: accepted" in r.stdout
    assert "cells:   gold 46, gate 15, delta -67.39%" in r.stdout


def test_the_gate_comes_from_the_diff_mode_reply(default_road):
    r = default_road
    assert r.returncode == 0, r.stderr
    step0 = r.stdout.split("0. proposal: system prompt and diff-mode reply\n")[1].split("1. iteration bundle")[0]
    assert "block class combo (the FIFO analysis is for FIFOs only); 0 learning-store files so far" in step0
    assert "memory step reached: True" in step0
    heads = [line.strip() for line in step0.splitlines() if line.strip().startswith("## ")]
    assert heads == ["## MANDATORY PORT INTERFACE (copy verbatim)", "## Synthesis baseline (yosys synth_stat on gold)",
                     "## Block-class optimization guidance"]
    assert "diff-mode reply diff_reply.md: 2 hunks at gold lines 1, 5; module named eq8_opt" in step0
    assert "gate: 8 lines, byte for byte examples/demo/gate.v" in step0


def test_a_wrong_proposal_is_not_accepted():
    r = run_road("--gate", str(REPO / "examples" / "road" / "eq8_drops_msb_gate.v"))
    assert r.returncode == 2, r.stderr  # the road ran; the proposal was not accepted
    assert "the road takes" in r.stdout
    assert "outcome: inconclusive" in r.stdout
    assert "accepted" not in r.stdout.split("outcome:")[1]


def test_the_clocked_proposal_is_accepted_at_its_bound():
    r = run_road("--clocked")
    assert r.returncode == 0, r.stderr
    out = r.stdout.split("\noutcome:")[1]
    assert out.startswith(" accepted\n")
    assert "reason:  EBMC BMC verifier proved equivalence at bound k (k=12:" in r.stdout
    assert "bound:   12 " in r.stdout
    assert "cells:   gold 44, gate 30, delta -31.82%" in r.stdout
    assert "_sec_work/ebmc_bmc.stdout" in r.stdout and "_sec_work/miter.sv" in r.stdout


def test_a_wrong_clocked_gate_is_refuted_with_its_failing_cycle():
    r = run_road("--clocked", "--gate", str(REPO / "examples" / "clocked" / "gray8_bit2_gate.v"))
    assert r.returncode == 2, r.stderr
    assert "first check refuted the gate: gray first differs from the gold in cycle 9" in r.stdout
    assert "refuted: gray differs in cycle 9" in r.stdout
    assert "accepted" not in r.stdout.split("outcome:")[1]
