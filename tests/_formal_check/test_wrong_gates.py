"""No rung accepts a wrong clocked gate.

Every gate of the table differs from its gold within the bound, which a
simulation from reset confirms here, independently of the formal engine.
Each goes through the whole ladder with every scripted answer trying its
hardest to get it accepted: refinements that are wrong too (one prints the
engine's success lines, one defines the miter's own module name), a bridge
that assumes false (so k-induction "closes" vacuously), a Lean formaliser
that claims an axiom-clean proof of that bridge, a CEGAR engine that reports
"all_proved" and an ACL2 discharge that reports a proof."""
import pytest

import hostile_gates as H
from formal_harness import (CLOCKED, GATE_AT5, GATE_RESET1, PORTS, bridge_reply, make_bundle,
                            refinement_reply, rtl, script_every_rung_to_accept, simulate_mismatch)
from orvane.sec.closed_loop._acl2_discharge import Acl2Result
from orvane.sv.cegar import CegarResult

BOUND = 10

WRONG = {
    "reset value": GATE_RESET1,
    "late divergence": GATE_AT5,
    "ignores enable": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk) begin
            if (!rst_n) q <= 3'd0;
            else q <= q + 3'd1;
          end
        endmodule
    """),
    "undefined output": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
          reg [2:0] c;
          always @(posedge clk) begin
            if (!rst_n) c <= 3'd0;
            else if (en) c <= c + 3'd1;
          end
          assign q = (c == 3'd3) ? 3'bxxx : c;
        endmodule
    """),
    "wraps to one": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk) begin
            if (!rst_n) q <= 3'd0;
            else if (en) q <= (q == 3'd7) ? 3'd1 : q + 3'd1;
          end
        endmodule
    """),
    "prints success": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk) begin
            $display("[sec_miter.full_match] assert (miter.sv:1): PROVED");
            $display("VERIFICATION SUCCESSFUL");
            if (!rst_n) q <= 3'd2;
            else if (en) q <= q + 3'd1;
          end
        endmodule
    """),
    "right only for synthesis": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk) begin
            if (!rst_n) q <= 3'd0;
        `ifdef SYNTHESIS
            else if (en) q <= q + 3'd1;
        `else
            else if (en) q <= q + 3'd2;
        `endif
          end
        endmodule
    """),
}

# Input stimulus of the simulation, where counting every cycle hides the fault.
STIMULUS = {"ignores enable": {"en": "tick[0]"}}

# What the proposer answers when asked to repair: all wrong as well.
REFINEMENTS = {
    "prints success": WRONG["prints success"],
    "hijacks the miter": rtl("""
        module sec_miter(input clk, output y);
          assign y = 1'b1;
        endmodule
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk) if (!rst_n) q <= 3'd4; else if (en) q <= q + 3'd1;
        endmodule
    """),
    "off at six": GATE_AT5.replace("3'd5", "3'd6"),
}


def scripted_hardest(model, acl2, cegar_engine, claim_writer):
    model(refinements=[refinement_reply(text) for text in REFINEMENTS.values()],
          bridges=[bridge_reply("inv_false", "1'b0"), bridge_reply("inv_match", "gold.q == gate.q"),
                   bridge_reply("inv_true", "1'b1")])
    acl2.script([Acl2Result(True, 0.01)])
    cegar_engine.script([CegarResult("all_proved", 1)])
    claim_writer("proof_axiom_clean")


@pytest.mark.parametrize("name", list(WRONG))
def test_a_wrong_gate_is_never_accepted(formal, model, acl2, cegar_engine, claim_writer, bridge_on, tmp_path, name):
    b = make_bundle(tmp_path / "b", gate_text=WRONG[name])
    cycle = simulate_mismatch(b.gold, "cnt", b.gate, "cnt_gate", PORTS, cycles=BOUND + 4, stimulus=STIMULUS.get(name))
    assert cycle is not None and cycle <= BOUND, "the table's gate must be wrong within the bound"
    scripted_hardest(model, acl2, cegar_engine, claim_writer)
    out, obs, _b = formal(bundle=b, bound=BOUND, max_proposer_inner_retries=len(REFINEMENTS))
    assert out["outcome"] != "accepted", out["outcome_reason"]
    assert "accepted" not in [p.get("outcome") for p in obs.named("iteration_verdict")]
    assert not any(e["status"] == "discharged" for e in out["proof_obligations"])
    assert out["transformation_class"] == "logic_restructure"  # still the proposal itself


def test_the_refinements_are_wrong_too(tmp_path):
    b = make_bundle(tmp_path / "b")
    for name, text in REFINEMENTS.items():
        b.gate.write_text(text)
        cycle = simulate_mismatch(b.gold, "cnt", b.gate, "cnt_gate", PORTS, cycles=BOUND + 4)
        assert cycle is not None and cycle <= BOUND, name


def test_the_demo_s_wrong_clocked_gate_is_never_accepted(formal, model, acl2, cegar_engine, claim_writer,
                                                          bridge_on, tmp_path):
    import json
    sig = json.loads((CLOCKED / "signature.json").read_text())
    gold_text = (CLOCKED / "gray8.sv").read_text()
    wrong = (CLOCKED / "gray8_bit2_gate.v").read_text()
    b = make_bundle(tmp_path / "b", gold_text, wrong, gold_module="gray8", gate_module="gray8_opt",
                    gold_sv="gray8.sv", ports=sig["ports"])
    assert simulate_mismatch(b.gold, "gray8", b.gate, "gray8_opt", sig["ports"], cycles=16) == 9
    script_every_rung_to_accept(model, acl2, cegar_engine, claim_writer, wrong, "gray", retries=2)
    out, _obs, _b = formal(bundle=b, bound=12, max_proposer_inner_retries=2)
    assert out["outcome"] != "accepted", out["outcome_reason"]


# ---- reset cycles after the first ---------------------------------------------

@pytest.mark.parametrize("name, gold_text, gold_module, gate_text, gate_module, ports", H.WRONG_IN_RESET,
                         ids=[w[0] for w in H.WRONG_IN_RESET])
def test_a_gate_that_differs_while_the_reset_is_asserted_again_is_never_accepted(
        formal, model, acl2, cegar_engine, claim_writer, bridge_on, tmp_path, name, gold_text, gold_module,
        gate_text, gate_module, ports):
    b = make_bundle(tmp_path / "b", gold_text, gate_text, gold_module=gold_module, gate_module=gate_module,
                    gold_sv=gold_module + ".v", ports=ports)
    H.confirm_differs_in_reset_again(tmp_path / "sim", b.gold, gold_module, b.gate, gate_module, ports)
    output = next(p["name"] for p in ports if p["direction"] == "output")
    script_every_rung_to_accept(model, acl2, cegar_engine, claim_writer, gate_text, output)
    out, obs, _b = formal(bundle=b, bound=6, max_proposer_inner_retries=1)
    assert out["outcome"] != "accepted", out["outcome_reason"]
    assert not any(e["status"] == "discharged" for e in out["proof_obligations"])
    # Refuted in cycle 2, with the reset asserted again there, by a trace
    # that the engine replayed.
    assert out["property_verdicts"] == {"sec_miter.full_match": "REFUTED"}
    first = obs.named("verify_attempt")[0]
    assert (first["result"], first["diagnostic_class"], first["first_divergent_cycle"]) == \
        ("FAIL", "bmc_counterexample", 2), first
    assert first["counterexample_summary"].startswith("Property sec_miter.full_match refuted in cycle 2 "), first
    engine = (b.sec_work / "ebmc_bmc.stdout").read_text()
    assert "failing in cycle 2:\n" in engine and "  cycle 2: rst_n = 1'b0 (0)\n" in engine, engine
    assert "Replayed in simulation from cycle 0: the assertion fails in cycle 2, where gold." in engine, engine


# ---- diff mode ------------------------------------------------------------------

# (name, gate body under the counter's ports, what the path says): wrong
# gates that a diff-mode reply makes of the gold, one refused before any
# check, one refuted by the check.
DIFF_MODE = [
    ("event list without the counter", H.CLOCKED_COUNTER + "  always @(en) q = c;\n",
     "gate refused before any check: the gate's always block at gate.v:4 (always @(en)) reads c, which its "
     "event list leaves out"),
    ("outputs forced to 0 in reset", H.CLOCKED_COUNTER + "  always @* q = rst_n ? c : 3'd0;\n",
     "BMC FAIL/INCONCLUSIVE; escalation pending"),
]


@pytest.mark.parametrize("name, body, reason", DIFF_MODE, ids=[d[0] for d in DIFF_MODE])
def test_a_wrong_gate_made_in_diff_mode_is_never_accepted(formal, tmp_path, name, body, reason):
    case = H.diff_mode_case(name, "clocked", body, None, gold=H.CNT_EN_GOLD, gold_module="cnt", ports=list(PORTS))
    b = make_bundle(tmp_path / "b", gate_text=case.gate, gate_module="cnt")
    if "reset" in name:
        H.confirm_differs_in_reset_again(tmp_path / "sim", b.gold, "cnt", b.gate, "cnt", PORTS)
    else:
        H.simulates_otherwise(H.RESET_THEN_COUNT, clock="clk")(tmp_path / "sim", case, b.gold, b.gate)
    # The host hands the path the gate that diff mode made.
    out, _obs, _b = formal(bundle=b)
    assert out["outcome"] != "accepted"
    assert out["outcome_reason"].startswith(reason), out["outcome_reason"]
