"""No tool run of the layer writes into the user's home: yosys 0.23 appends
its command history to $HOME/.yosys_history on every run unless HOME is
unset, so every place that starts yosys (directly, through yosys-abc or
through the engine stand-in) gives it an environment without HOME.

Each case runs one kind of tool run with HOME pointing at an empty private
directory, which must still be empty afterwards."""
import os
import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SEQ = REPO / "examples" / "seq"
COMB = REPO / "examples" / "comb_small"

ADD4 = COMB / "add4_gold.v"
COUNTER = SEQ / "counter_gold.v"


def _bin():
    return pathlib.Path(os.environ.get("ORVANE_BIN_DIR", REPO / "build" / "bin"))


def measure(tmp):
    from orvane.sec.closed_loop import measurement
    assert measurement.measure_synthesis(ADD4, "add4_gold", use_cache=False) > 0


def conditions(tmp):
    from orvane.sec.closed_loop import measurement
    assert measurement.measurement_conditions(None)["yosys_version"].startswith("Yosys")


def equivalence(tmp):
    from orvane.sec.closed_loop.comb_prover import verify_combo_equiv
    r = verify_combo_equiv(gold_path=ADD4, gate_path=COMB / "add4_gate.v", gold_module="add4_gold",
                           gate_module="add4_gate", timeout_sec=60)
    assert r.proved


def engine(tmp):
    r = subprocess.run([str(_bin() / "ebmc"), str(SEQ / "counter_miter.sv"), str(COUNTER), str(SEQ / "counter_gate.v"),
                        "--module", "counter_miter", "--bound", "3", "--reset", "!rst_n"], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode in (0, 5, 10), r.stderr


def capture(tmp):
    from orvane.sec.closed_loop import proof_stages
    proof_stages.capture_ebmc_subprocess(
        miter_path=SEQ / "counter_miter.sv", gold_path=COUNTER, gate_path=SEQ / "counter_gate.v", work_dir=tmp,
        mode="bmc", bound=3, top_module="counter_miter", reset_expr="!rst_n", timeout_sec=120, label="bmc")
    assert (tmp / "ebmc_bmc.exitcode").read_text() == "0\n", (tmp / "ebmc_bmc.stderr").read_text()


def sec_check(tmp):
    from orvane.sec.sec_verify import verify_sec_fn
    gate = tmp / "gate.v"
    # A backtick makes the stand-in read the gate with yosys before the check.
    gate.write_text("`define ONE 1'b1\n" + (COMB / "add4_gate.v").read_text())
    ports = [{"name": "a", "direction": "input", "width": 4}, {"name": "b", "direction": "input", "width": 4},
             {"name": "cin", "direction": "input", "width": 1}, {"name": "sum", "direction": "output", "width": 5}]
    r = verify_sec_fn(ADD4, gate, "add4_gold", "add4_gate", ports, bound=1, work_dir=tmp / "w")
    assert r.proved


def elaborate(tmp):
    from orvane.sec.preprocess import yosys_elaborate_to_verilog
    yosys_elaborate_to_verilog(rtl_path=COUNTER, top_module="counter_gold", dep_files=[], output_path=tmp / "e.v",
                               log_dir=tmp, timeout_sec=60, parameter_overrides=None)


def timing(tmp):
    from orvane.sec.closed_loop import proof_stages
    assert proof_stages.check_timing_gate(ADD4, COMB / "add4_gate.v", "add4_gold", "add4_gate")[0] in (True, False)


def toggle(tmp):
    from orvane.sec.closed_loop import toggle_power
    ports = [{"name": "clk", "direction": "input", "width": 1}, {"name": "rst_n", "direction": "input", "width": 1},
             {"name": "en", "direction": "input", "width": 1}, {"name": "q", "direction": "output", "width": 4}]
    toggle_power.measure_toggle_power(gold_files=[COUNTER], gate_files=[SEQ / "counter_gate.v"],
                                      gold_module="counter_gold", gate_module="counter_gate", ports=ports,
                                      clock_port="clk", reset_port="rst_n", reset_active_low=True, sim_cycles=20,
                                      work_dir=tmp / "toggle")


def resynthesis(tmp):
    from orvane.sec.closed_loop import parity_factor
    parity_factor._abc_optimize_block(gold_path=ADD4, target_module="add4_gold")


CASES = [measure, conditions, equivalence, engine, capture, sec_check, elaborate, timing, toggle, resynthesis]


@pytest.mark.parametrize("run", CASES, ids=[c.__name__ for c in CASES])
def test_tool_runs_leave_home_untouched(run, tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    work = tmp_path / "work"
    work.mkdir()
    run(work)
    assert sorted(p.name for p in home.iterdir()) == []
