"""Gate admission before the first check: a gate that is no circuit, whose
ports differ, that reads otherwise under other defines or that hijacks a
name of the miter never reaches the verifier, and the iteration says why."""
import pytest

from formal_harness import FakeSec, block_file, rtl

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
