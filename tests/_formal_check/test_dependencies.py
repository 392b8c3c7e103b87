"""Clocked blocks whose gold and gate instantiate modules of the block's
dependency files: a submodule, a parameterised submodule, and a submodule
whose width comes from a header in another folder. Each block is laid out
as the host lays it out (signature "dep_files", the iteration bundle), and
goes through the whole path in both ways the host hands it over: the bundle's
files with their dependency files ("as given"), and the elaborated copies
without them ("elaborated"). Right gates are accepted at the bound, wrong
ones refuted with a replayed trace in the cycle that a simulation from reset
(run here, independently of the engine) shows; a wrong gate repaired by a
scripted refinement is accepted on the retry; CEGAR and ACL2 are handed
designs that read alone; the bridge generator's engine runs read the block.
None is refused for a module it was given."""
import json
import pathlib
import subprocess
import types

import pytest

from formal_harness import (Observer, TClass, bridge_reply, refinement_reply, rtl, simulate_mismatch)
from orvane.sec.closed_loop._acl2_discharge import Acl2Result
from orvane.sec.sec_verify import verify_sec_fn
from orvane.sv.cegar import CegarResult

BOUND = 8
PORTS = [{"name": "clk", "direction": "input", "width": 1}, {"name": "rst_n", "direction": "input", "width": 1},
         {"name": "en", "direction": "input", "width": 1}]


def ports(width):
    return PORTS + [{"name": "q", "direction": "output", "width": width}]


# A counter that steps through a submodule of the dependency files.
def stepper(name, width, body):
    w = width - 1
    return ("module %s(input clk, input rst_n, input en, output [%d:0] q);\n"
            "  reg [%d:0] c;\n"
            "  wire [%d:0] n;\n"
            "%s\n"
            "  always @(posedge clk) if (!rst_n) c <= 0; else if (en) c <= n;\n"
            "  assign q = c;\n"
            "endmodule\n" % (name, w, w, w, body))


BLOCKS = {
    "submodule": dict(
        width=4,
        deps={"lib/inc5.v": "module inc5(input [3:0] a, output [3:0] y);\n  assign y = a + 4'd5;\nendmodule\n"},
        gold=stepper("acc", 4, "  inc5 u_inc(.a(c), .y(n));"),
        # The count kept inverted: ~(~c + 5) + 1 ... computed through inc5 all the same.
        right=rtl("""
            module acc_gate(input clk, input rst_n, input en, output [3:0] q);
              reg [3:0] nc;
              wire [3:0] n;
              inc5 u_inc(.a(~nc), .y(n));
              always @(posedge clk) if (!rst_n) nc <= 4'hf; else if (en) nc <= ~n;
              assign q = ~nc;
            endmodule
        """),
        # Wraps from 10 to 0 instead of stepping to 15.
        wrong=stepper("acc_gate", 4, "  wire [3:0] m;\n  inc5 u_inc(.a(c), .y(m));\n"
                                     "  assign n = (c == 4'd10) ? 4'd0 : m;")),
    "parameterised submodule": dict(
        width=6,
        deps={"lib/addk.v": "module addk #(parameter W = 4, parameter K = 1) (input [W-1:0] a, output [W-1:0] y);\n"
                            "  assign y = a + K;\nendmodule\n"},
        gold=stepper("acc", 6, "  addk #(.W(6), .K(3)) u_add(.a(c), .y(n));"),
        right=stepper("acc_gate", 6, "  wire [5:0] m;\n  addk #(.W(6), .K(1)) u_one(.a(c), .y(m));\n"
                                     "  addk #(.W(6), .K(2)) u_two(.a(m), .y(n));"),
        wrong=stepper("acc_gate", 6, "  wire [5:0] m;\n  addk #(.W(6), .K(1)) u_one(.a(c), .y(m));\n"
                                     "  addk #(.W(6), .K(3)) u_two(.a(m), .y(n));")),
    "submodule and header": dict(
        width=5,
        deps={"include/widths.vh": "`ifndef WIDTHS_VH\n`define WIDTHS_VH\n`define WIDTH 5\n`endif\n",
              "lib/incw.v": "`include \"widths.vh\"\nmodule incw(input [`WIDTH-1:0] a, output [`WIDTH-1:0] y);\n"
                            "  assign y = a + 1'b1;\nendmodule\n"},
        gold="`include \"widths.vh\"\n" + stepper("acc", 5, "  incw u_inc(.a(c), .y(n));"),
        right="`include \"widths.vh\"\n" + stepper("acc_gate", 5, "  wire [`WIDTH-1:0] m;\n"
                                                               "  incw u_inc(.a(c), .y(m));\n  assign n = m;"),
        # Stuck at 3 once it gets there.
        wrong="`include \"widths.vh\"\n" + stepper("acc_gate", 5, "  wire [`WIDTH-1:0] m;\n"
                                                               "  incw u_inc(.a(c), .y(m));\n"
                                                               "  assign n = (c == 5'd3) ? c : m;")),
}
FLOWS = ["as given", "elaborated"]


class Block:
    """One block laid out as the host lays it out, ready for the path."""

    def __init__(self, root, name, gate_text, flow):
        from orvane.sec.closed_loop import proof_stages as ps
        spec = BLOCKS[name]
        self.spec, self.width = spec, spec["width"]
        self.inputs = root / "inputs"
        for rel, text in spec["deps"].items():
            (self.inputs / rel).parent.mkdir(parents=True, exist_ok=True)
            (self.inputs / rel).write_text(text)
        (self.inputs / "acc.v").write_text(spec["gold"])
        self.sig = {"gold_sv": "acc.v", "target_module": "acc", "gate_module": "acc_gate", "clock_port": "clk",
                    "reset_port": "rst_n", "reset_active_low": True, "ports": ports(self.width),
                    "dep_files": list(spec["deps"])}
        self.gate_text = gate_text
        self.bundle, deps = ps.prepare_iteration_bundle(sig=self.sig, inputs_dir=self.inputs, work_dir=root / "work",
                                                        iteration_index=0, proposed_gate_text=gate_text)
        self.sig = json.loads((self.bundle / "signature.json").read_text())
        self.deps = [pathlib.Path(d) for d in deps]
        self.gold, self.gate, self.verify_deps = self.bundle / "acc.v", self.bundle / "gate.v", list(self.deps)
        if flow == "elaborated":
            elab = ps.elaborate_for_verification(sig=self.sig, iter_bundle=self.bundle, dep_files_iter=list(deps),
                                                 gold_for_verify=self.gold, gate_for_verify=self.gate,
                                                 gold_module="acc", gate_module="acc_gate", timeout_sec=60)
            assert not elab.get("errored"), elab
            self.gold, self.gate, self.verify_deps = elab["gold_path"], elab["gate_path"], elab["deps"]

    @property
    def sec_work(self):
        return self.bundle / "_sec_work"

    def run(self, **over):
        from orvane.sec.closed_loop import _formal_check
        obs = Observer()
        args = dict(obs=obs, iteration_index=0, proposal=types.SimpleNamespace(
                        gate_sv=self.gate_text, transformation_class=TClass.RESTRUCTURE, claimed_area_delta_pct=-5.0),
                    parent_run_id="deps", sig=self.sig, inputs_dir=self.inputs, iter_bundle=self.bundle,
                    gold_for_verify=self.gold, gate_for_verify=self.gate, gold_module="acc", gate_module="acc_gate",
                    deps_for_verify=self.verify_deps, ports=ports(self.width), bound=BOUND, timeout_sec=60,
                    gold_cells_pre=20, gate_cells_pre=18, max_proposer_inner_retries=0, proposer_model="proposer",
                    proposer_timeout_sec=30, verify_sec_fn=verify_sec_fn, log_fn=None)
        args.update(over)
        return _formal_check.run_formal_check_path(**args), obs

    def mismatch(self, gate_path=None):
        """The first cycle in which the gate's simulation from reset differs from the gold's."""
        gate = pathlib.Path(self.bundle / "cmp_gate.v")
        gate.write_text(pathlib.Path(gate_path).read_text() if gate_path else self.gate_text)
        return simulate_mismatch(self.bundle / "acc.v", "acc", gate, "acc_gate", ports(self.width),
                                 cycles=BOUND + 4, deps=self.deps)


def reads_alone(path, module):
    """yosys reads and elaborates the file on its own (no dependency file, no include folder)."""
    r = subprocess.run(["yosys", "-q", "-p", "read_verilog -sv %s; hierarchy -check -top %s" % (path, module)],
                       capture_output=True, text=True, timeout=60)
    return r.returncode == 0


def assert_nothing_refused(out):
    reason = out["outcome_reason"]
    assert "refused" not in reason and "not part of the design" not in reason and "errored" != out["outcome"], reason


def captures_ran(block):
    for label in ("bmc", "kinduction_bare"):
        code = (block.sec_work / ("ebmc_%s.exitcode" % label)).read_text()
        assert code in ("0\n", "5\n", "10\n"), (block.sec_work / ("ebmc_%s.stderr" % label)).read_text()


def test_the_table_holds_right_and_wrong_gates(tmp_path):
    for name, spec in BLOCKS.items():
        right = Block(tmp_path / name.replace(" ", "_") / "r", name, spec["right"], "as given")
        assert right.mismatch() is None, name
        wrong = Block(tmp_path / name.replace(" ", "_") / "w", name, spec["wrong"], "as given")
        cycle = wrong.mismatch()
        assert cycle is not None and 1 <= cycle <= BOUND, (name, cycle)


@pytest.mark.parametrize("flow", FLOWS)
@pytest.mark.parametrize("name", list(BLOCKS))
def test_a_right_gate_is_accepted_at_the_bound(tmp_path, store, knowledge, name, flow):
    b = Block(tmp_path, name, BLOCKS[name]["right"], flow)
    out, obs = b.run()
    assert_nothing_refused(out)
    assert out["outcome"] == "accepted", out["outcome_reason"]
    assert out["outcome_reason"].startswith("EBMC BMC verifier proved equivalence at bound k (k=%d:" % BOUND)
    captures_ran(b)


@pytest.mark.parametrize("flow", FLOWS)
@pytest.mark.parametrize("name", list(BLOCKS))
def test_a_wrong_gate_is_refuted_with_a_replayed_trace(tmp_path, store, knowledge, name, flow):
    b = Block(tmp_path, name, BLOCKS[name]["wrong"], flow)
    cycle = b.mismatch()
    out, obs = b.run()
    assert_nothing_refused(out)
    assert out["outcome"] != "accepted"
    (event,) = obs.named("verify_attempt")
    assert event["result"] == "FAIL" and event["first_divergent_cycle"] == cycle
    assert out["property_verdicts"] == {"sec_miter.full_match": "REFUTED"}
    stdout = (b.sec_work / "ebmc_bmc.stdout").read_text()
    assert "failing in cycle %d:" % cycle in stdout and "Replayed in simulation from cycle 0: " in stdout
    captures_ran(b)


@pytest.mark.parametrize("flow", FLOWS)
@pytest.mark.parametrize("name", list(BLOCKS))
def test_every_rung_reads_the_dependency_files(tmp_path, store, knowledge, model, acl2, cegar_engine, bridge_on,
                                               name, flow):
    spec = BLOCKS[name]
    # A wrong gate: the first refinement is wrong too, the second is right
    # (the retries elaborate each with the dependency files); then again with
    # both refinements wrong, so that CEGAR and the bridge run.
    b = Block(tmp_path / "retry", name, spec["wrong"], flow)
    model(refinements=[refinement_reply(spec["wrong"]), refinement_reply(spec["right"])])
    out, _obs = b.run(max_proposer_inner_retries=2)
    assert out["outcome"] == "accepted", out["outcome_reason"]
    assert "after 2 counterexample-feedback retry attempt(s)" in out["outcome_reason"]

    b = Block(tmp_path / "ladder", name, spec["wrong"], flow)
    model(refinements=[refinement_reply(spec["wrong"])], bridges=[bridge_reply("inv_same", "gold.q == gate.q")])
    cegar_engine.script([CegarResult("unavailable", 0)])
    out, obs = b.run(max_proposer_inner_retries=1)
    assert out["outcome"] != "accepted"
    assert_nothing_refused(out)
    (call,) = cegar_engine.calls
    assert [reads_alone(f, m) for f, m in zip(call["extra_files"], ("acc", "acc_gate"))] == [True, True]
    # The bridge's engine run read the block: the bridge (which assumes what
    # it should prove) closes k-induction, an assumption never accepted.
    (bridge,) = obs.named("bridge_invariant_proposed")
    assert bridge["bridge_label"] == "inv_same"
    assert out["bridges_used"] == ["inv_same"]
    assert "bridge invariant is ASSUMED and UNPROVEN" in out["outcome_reason"]

    # ACL2 is tried on a right gate whose pass the obligation gate did not take.
    from orvane.sec.closed_loop import obligation_gate
    obligation_gate.assume("bmc_equivalence", "test", "held open by the test")
    try:
        b = Block(tmp_path / "acl2", name, spec["right"], flow)
        acl2.script([Acl2Result(False, 0.1)])
        out, _obs = b.run()
    finally:
        obligation_gate.clear_assumptions("bmc_equivalence")
    (call,) = acl2.calls
    assert reads_alone(call["gold_sv"], "acc") and reads_alone(call["gate_v"], "acc_gate")
