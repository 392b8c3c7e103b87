"""The main job runs end to end on the bundled example."""
import os
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]


def run_road(*args):
    env = dict(os.environ)
    env.setdefault("ORVANE_BUILD_DIR", str(pathlib.Path(env["PYTHONPATH"].split(os.pathsep)[0]).parent))
    return subprocess.run([sys.executable, str(REPO / "scripts" / "demo_road.py"), "--no-build", *args],
                          capture_output=True, text=True, env=env, timeout=300)


def test_the_bundled_proposal_is_accepted():
    r = run_road()
    assert r.returncode == 0, r.stderr
    assert "outcome: accepted" in r.stdout
    assert "cells:   gold 46, gate 15, delta -67.39%" in r.stdout


def test_a_wrong_proposal_is_not_accepted():
    r = run_road("--gate", str(REPO / "examples" / "road" / "eq8_drops_msb_gate.v"))
    assert r.returncode == 2, r.stderr  # the road ran; the proposal was not accepted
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
