"""Gate admission before the first check: a gate that is no circuit, whose
ports differ, that reads otherwise under other defines or that hijacks a
name of the miter never reaches the verifier, and the iteration says why."""
import pytest

import hostile_gates as H
from formal_harness import PORTS, FakeSec, block_file, make_bundle, rtl

REFUSED = {
    "loop": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
          wire [2:0] a, b;
          assign a = b + 3'd1;
          assign b = a;
          assign q = a;
        endmodule
    """),
    "port width": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [3:0] q);
          always @(posedge clk) if (!rst_n) q <= 0; else if (en) q <= q + 4'd1;
        endmodule
    """),
    "formal-only behaviour": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk)
            if (!rst_n) q <= 0;
        `ifdef SYNTHESIS
            else if (en) q <= q + 3'd1;
        `else
            else q <= q + 3'd2;
        `endif
        endmodule
    """),
    "miter name": rtl("""
        module sec_miter(input clk, output y);
          assign y = clk;
        endmodule
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          always @(posedge clk) if (!rst_n) q <= 0; else if (en) q <= q + 3'd1;
        endmodule
    """),
    "unknown instance": rtl("""
        module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
          hidden_counter u(.clk(clk), .q(q));
        endmodule
    """),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_a_refused_gate_never_reaches_the_verifier(formal, store, name):
    sec = FakeSec()  # would prove anything
    out, obs, b = formal(REFUSED[name], verify_sec_fn=sec)
    assert sec.calls == []
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"].startswith("gate refused before any check: ")
    assert obs.names == ["iteration_verdict"]
    assert out["property_verdicts"] == {} and out["proof_obligations"] == [] and out["bridges_used"] == []
    assert not b.sec_work.exists()


def test_a_refusal_is_remembered_as_the_proposal_s_lesson(formal, store):
    out, _obs, b = formal(REFUSED["port width"], verify_sec_fn=FakeSec())
    (entry,) = block_file(b, "refutations.json")
    assert entry["refutation_reason"] == out["outcome_reason"][:500]
    assert entry["counterexample_summary"] == ""


def test_an_admission_that_cannot_run_is_errored(formal, tmp_path):
    # A module name the host's identifier check refuses.
    out, obs, _b = formal(REFUSED["loop"], gate_module="cnt gate", verify_sec_fn=FakeSec())
    assert out["outcome"] == "errored"
    assert out["outcome_reason"].startswith("gate admission could not run: ")
    assert obs.names == ["iteration_verdict"]


# Clocked gates whose text a simulator runs otherwise than yosys synthesises
# it (or whose netlist is no circuit although yosys's check passes it), each
# confirmed wrong by an event-driven simulation of gold and gate from reset.
SIMULATES_OTHERWISE = H.CLOCKED_SIMULATES_OTHERWISE


@pytest.mark.parametrize("name", sorted(SIMULATES_OTHERWISE))
def test_a_gate_that_simulates_otherwise_never_reaches_the_verifier(formal, store, tmp_path, name):
    gate, why = SIMULATES_OTHERWISE[name]
    b = make_bundle(tmp_path / "b", gate_text=gate)
    case = H.Case(name, "simulation", gate, None, gold=b.gold.read_text(), gold_module="cnt", gate_module="cnt_gate",
                  ports=PORTS)
    H.simulates_otherwise(H.RESET_THEN_COUNT, clock="clk")(tmp_path / "confirm", case, b.gold, b.gate)
    sec = FakeSec()  # would prove anything
    out, _obs, _b = formal(bundle=b, verify_sec_fn=sec)
    assert sec.calls == []
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"].startswith("gate refused before any check: ") and why in out["outcome_reason"]


# A loop variable that two clocked blocks share, each assigning it before it
# reads it: yosys's check sees two drivers (a flip-flop per block, both
# loading 3); a simulator runs each loop whole, whichever block runs first.
SHARED_LOOP_VARIABLE = (
    "module cnt_gate(input clk, input rst_n, input en, output [2:0] q);\n  integer i;\n"
    "  reg [2:0] c, n;  // the count and its complement\n  reg k, m;\n"
    "  always @(posedge clk) begin\n    k = en;\n    for (i = 0; i < 3; i = i + 1) begin\n"
    "      c[i] <= rst_n & (c[i] ^ k);\n      k = k & c[i];\n    end\n  end\n"
    "  always @(posedge clk) begin\n    m = en;\n    for (i = 0; i < 3; i = i + 1) begin\n"
    "      n[i] <= ~rst_n | (n[i] ^ m);\n      m = m & ~n[i];\n    end\n  end\n"
    "  assign q = c & ~n;\nendmodule\n")


def test_a_loop_variable_shared_by_two_clocked_blocks_reaches_the_verifier(formal, store, tmp_path):
    b = make_bundle(tmp_path / "b", gate_text=SHARED_LOOP_VARIABLE)
    case = H.Case("shared loop variable", "right", SHARED_LOOP_VARIABLE, None, gold=b.gold.read_text(),
                  gold_module="cnt", gate_module="cnt_gate", ports=PORTS)
    H.simulates_alike(H.RESET_COUNT_PAUSE_RESET, clock="clk")(tmp_path / "confirm", case, b.gold, b.gate)
    sec = FakeSec()
    out, _obs, _b = formal(bundle=b, verify_sec_fn=sec)
    assert len(sec.calls) == 1 and out["outcome"] == "accepted", out["outcome_reason"]


@pytest.mark.parametrize("name", sorted(H.CLOCKED_SIMULATES_ALIKE))
def test_a_clocked_gate_that_simulates_as_it_synthesises_is_accepted(formal, store, tmp_path, name):
    gate = H.CLOCKED_SIMULATES_ALIKE[name]
    b = make_bundle(tmp_path / "b", gate_text=gate)
    H.simulates_alike(H.RESET_COUNT_PAUSE_RESET, clock="clk")(tmp_path / "confirm", H.clocked_case(name, gate),
                                                               b.gold, b.gate)
    out, _obs, _b = formal(bundle=b)
    assert out["outcome"] == "accepted", out["outcome_reason"]
