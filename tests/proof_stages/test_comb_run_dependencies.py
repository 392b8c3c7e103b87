"""The combinational run on a pair whose gold and gate instantiate a module
of the block's dependency files, laid out as the host lays it out (signature
"dep_files", the iteration bundle, and either the bundle's files with their
dependency files or the elaborated copies without them). The Yosys step, the
EBMC confirmation and both fallbacks (k-induction on the miter, ABC on the
AIGER conversions) read the dependency files; none refuses the gate for a
module it was given. A wrong gate, confirmed wrong here by yosys `eval` of
both designs, is not accepted."""
import pathlib
import subprocess

import pytest

from comb_harness import Lines, Observer, proposal, store  # noqa: F401
from orvane.sec.sec_verify import verify_sec_fn

pytestmark = pytest.mark.usefixtures("store")

MIX = "module mix(input [7:0] a, input [7:0] b, output [7:0] y);\n  assign y = a & b;\nendmodule\n"
GOLD = """module blk(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
  wire [7:0] t;
  mix u_mix(.a(a), .b(b), .y(t));
  assign y = t;
  assign s = a + b;
endmodule
"""
# Equivalent, and Yosys proves it.
RIGHT = """module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
  wire [7:0] t;
  mix u_mix(.a(a), .b(b), .y(t));
  assign y = t;
  assign s = b + a;
endmodule
"""
# Equivalent, but its wire t (a name the gold also uses) carries another
# function, so that Yosys's equivalence passes leave it unproven and the
# fallbacks decide.
OPAQUE = """module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
  wire [7:0] t, w;
  mix u_mix(.a(a), .b(b), .y(w));
  assign t = ~w;
  assign y = ~t;
  assign s = b + a;
endmodule
"""
# Wrong: s is off by one.
WRONG = OPAQUE.replace("assign s = b + a;", "assign s = b + a + 9'd1;")
PORTS = [{"name": "a", "direction": "input", "width": 8}, {"name": "b", "direction": "input", "width": 8},
         {"name": "y", "direction": "output", "width": 8}, {"name": "s", "direction": "output", "width": 9}]
REFUSED = ("not part of the design", "refused", "could not read")


def layout(root, gate_text, flow):
    from orvane.sec.closed_loop import proof_stages as ps
    inputs = root / "inputs"
    (inputs / "lib").mkdir(parents=True)
    (inputs / "lib" / "mix.v").write_text(MIX)
    (inputs / "blk.v").write_text(GOLD)
    sig = {"gold_sv": "blk.v", "target_module": "blk", "gate_module": "blk_gate", "ports": PORTS,
           "dep_files": ["lib/mix.v"]}
    bundle, deps = ps.prepare_iteration_bundle(sig=sig, inputs_dir=inputs, work_dir=root / "work", iteration_index=0,
                                               proposed_gate_text=gate_text)
    gold, gate, verify_deps = bundle / "blk.v", bundle / "gate.v", list(deps)
    if flow == "elaborated":
        elab = ps.elaborate_for_verification(sig=sig, iter_bundle=bundle, dep_files_iter=list(deps),
                                             gold_for_verify=gold, gate_for_verify=gate, gold_module="blk",
                                             gate_module="blk_gate", timeout_sec=60)
        gold, gate, verify_deps = elab["gold_path"], elab["gate_path"], list(elab["deps"] or [])
    return dict(sig=sig, iter_bundle=bundle, inputs_dir=inputs, gold_for_verify=gold, gate_for_verify=gate,
                gold_module="blk", gate_module="blk_gate", deps_for_verify=verify_deps, timeout_sec=60, bound=12,
                ports=PORTS, iteration_index=0, parent_run_id="deps", proposal=proposal(), gold_cells_pre=30,
                gate_cells_pre=25, obs=Observer(), verify_sec_fn=verify_sec_fn)


def run(root, gate_text, flow, **over):
    from orvane.sec.closed_loop import proof_stages as ps
    args = layout(root, gate_text, flow)
    lines = Lines()
    args.update(log_fn=lines, **over)
    return ps.run_comb_prover_verification(**args), lines


def differs(gate_text, tmp_path):
    """yosys `eval` of gold and gate at a = 3, b = 4: the two values of s."""
    (tmp_path / "mix.v").write_text(MIX)
    values = []
    for name, text in (("blk", GOLD), ("blk_gate", gate_text)):
        (tmp_path / (name + ".v")).write_text(text)
        r = subprocess.run(["yosys", "-q", "-p", "read_verilog %s %s; hierarchy -top %s; proc; flatten; "
                            "tee -o /dev/stdout eval -set a 3 -set b 4 -show s %s"
                            % (tmp_path / "mix.v", tmp_path / (name + ".v"), name, name)],
                           capture_output=True, text=True, check=True)
        values.append([line.split()[-1] for line in r.stdout.splitlines() if "\\s " in line])
    return values[0] != values[1]


@pytest.mark.parametrize("flow", ["as given", "elaborated"])
def test_a_right_gate_is_accepted_by_yosys_and_its_confirmation(tmp_path, flow):
    result, _lines = run(tmp_path, RIGHT, flow)
    assert result["outcome"] == "accepted", result["outcome_reason"]
    assert result["property_verdicts"] == {"combo_equiv": "PROVED", "ebmc_confirmatory": "PROVED"}


@pytest.mark.parametrize("flow", ["as given", "elaborated"])
def test_the_k_induction_fallback_reads_the_dependency_files(tmp_path, flow):
    result, lines = run(tmp_path, OPAQUE, flow)
    assert "  [engine] yosys inconclusive, trying EBMC k-induction on miter" in lines
    assert result["outcome"] == "accepted_single_engine", (result["outcome_reason"], lines)
    assert not any(word in result["outcome_reason"] for word in REFUSED)


@pytest.mark.parametrize("flow", ["as given", "elaborated"])
def test_the_abc_fallback_reads_the_dependency_files(tmp_path, flow):
    # Without ports the host check cannot write a miter: ABC has the last word
    # (in the work folder that the host check leaves otherwise).
    (tmp_path / "work" / "iter_0_bundle" / "_sec_work").mkdir(parents=True)
    result, lines = run(tmp_path, OPAQUE, flow, ports=[])
    assert "  [engine] trying ABC dsec (unbounded sequential equiv)" in lines
    assert result["outcome"] == "accepted", (result["outcome_reason"], lines)
    assert result["outcome_reason"].startswith("yosys+EBMC inconclusive but ABC dsec proved")


@pytest.mark.parametrize("flow", ["as given", "elaborated"])
def test_a_wrong_gate_is_refuted(tmp_path, flow):
    (tmp_path / "eval").mkdir()
    assert differs(WRONG, tmp_path / "eval")
    result, lines = run(tmp_path / "run", WRONG, flow)
    assert result["outcome"] == "inconclusive"
    assert "EBMC refuted" in result["outcome_reason"], (result["outcome_reason"], lines)
