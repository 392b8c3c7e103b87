"""What an acceptance needs beyond a bounded check that passed: no engine run
of the iteration (the audit captures included) may hold a replayed
counterexample, and the check must have compared at least one cycle.

Every wrong gate here is confirmed wrong by a simulation from reset run in
the test itself, independently of the engine."""
import dataclasses
import pathlib

import pytest

import hostile_gates as H
from formal_harness import (GATE_OK, PORTS, FakeSec, make_bundle, refinement_reply, result, rtl,
                            script_every_rung_to_accept, simulate_mismatch)

REPO = pathlib.Path(__file__).resolve().parents[2]
SEQ = REPO / "examples" / "seq"
LATE_PORTS = [{"name": "clk", "direction": "input", "width": 1}, {"name": "rst_n", "direction": "input", "width": 1},
              {"name": "q", "direction": "output", "width": 5}]


def late14(root):
    """late14_gold against late14_gate, which first differ in cycle 14."""
    gold = (SEQ / "late14_gold.v").read_text()
    gate = (SEQ / "late14_gate.v").read_text()
    return make_bundle(root, gold, gate, gold_module="late14_gold", gate_module="late14_gate",
                       gold_sv="late14_gold.v", ports=LATE_PORTS)


# ---- a counterexample of an audit capture is final --------------------------------

def test_a_gate_the_k_induction_capture_refutes_is_not_accepted(formal, tmp_path):
    b = late14(tmp_path / "b")
    assert simulate_mismatch(b.gold, "late14_gold", b.gate, "late14_gate", LATE_PORTS, cycles=20) == 14
    # The bounded check covers cycles 0 to 13 and passes; the k-induction
    # capture at the same bound looks one cycle further and replays the failure.
    out, obs, _b = formal(bundle=b, bound=13)
    assert out["outcome"] == "inconclusive"
    assert out["property_verdicts"] == {"sec_miter.full_match": "PROVED"}  # the check's own verdicts
    reason = out["outcome_reason"]
    assert reason.startswith("BMC FAIL/INCONCLUSIVE; escalation pending (the EBMC audit capture kinduction_bare "
                             "refuted the gate: [sec_miter.full_match] fails in cycle 14 (replayed in simulation "
                             "from cycle 0: the assertion fails in cycle 14, where gold.q = 5'b01101 and gate.q = "
                             "5'b00000"), reason
    assert reason.endswith("though the bounded check at bound 13 found no counterexample; a refutation is final)")
    (event,) = obs.named("verify_attempt")
    assert (event["result"], event["diagnostic_class"]) == ("FAIL", "audit_capture_refuted")
    assert event["audit_refutation"] == reason[len("BMC FAIL/INCONCLUSIVE; escalation pending ("):-1]
    assert out["proof_obligations"] == []


def test_no_later_rung_accepts_it(formal, model, acl2, cegar_engine, claim_writer, bridge_on, tmp_path):
    b = late14(tmp_path / "b")
    script_every_rung_to_accept(model, acl2, cegar_engine, claim_writer, b.gate.read_text(), "q")
    out, _obs, _b = formal(bundle=b, bound=13, max_proposer_inner_retries=1)
    assert out["outcome"] != "accepted", out["outcome_reason"]
    assert not any(e["status"] == "discharged" for e in out["proof_obligations"])
    assert acl2.calls == []


def test_the_retry_is_told_the_capture_s_counterexample(formal, model, tmp_path, monkeypatch):
    from orvane.sec.closed_loop import refine_after_refutation as rar
    seen = []
    real = rar.refine_proposal_after_refutation
    monkeypatch.setattr(rar, "refine_proposal_after_refutation", lambda **kw: seen.append(kw) or real(**kw))
    b = late14(tmp_path / "b")
    repaired = (SEQ / "late14_gold.v").read_text().replace("module late14_gold", "module late14_gate")
    model(refinements=[refinement_reply(repaired)])
    out, _obs, _b = formal(bundle=b, bound=13, max_proposer_inner_retries=1)
    (call,) = seen
    feedback = call["feedback"]
    assert feedback.refuted_gate_sv == b.gate.read_text()
    assert feedback.counterexample_summary.startswith("Counterexample for [sec_miter.full_match], failing in cycle 14:")
    # The repaired gate is checked anew and accepted at the bound.
    assert out["outcome"] == "accepted", out["outcome_reason"]
    assert "after 1 counterexample-feedback retry attempt(s)" in out["outcome_reason"]


def test_a_right_gate_whose_captures_find_nothing_is_accepted(formal, tmp_path):
    b = late14(tmp_path / "b")
    b.gate.write_text((SEQ / "late14_gold.v").read_text().replace("module late14_gold", "module late14_gate"))
    out, obs, _b = formal(bundle=b, bound=13)
    assert out["outcome"] == "accepted", out["outcome_reason"]
    (event,) = obs.named("verify_attempt")
    assert "audit_refutation" not in event


ENGINE_REFUTED = """EBMC stand-in: yosys sat (/usr/bin/yosys), top module sec_miter

** Results:
[sec_miter.full_match] assert (miter.sv:18): REFUTED
Counterexample for [sec_miter.full_match], failing in cycle 3:
  cycle 0: rst_n = 1'b0 (0)
  cycle 3: rst_n = 1'b1 (1)
Replayed in simulation from cycle 0: the assertion fails in cycle 3

VERIFICATION FAILED
"""


@pytest.mark.parametrize("stdout, code, refuted", [
    (ENGINE_REFUTED, "10\n", True),
    # The same lines with an exit status that does not go with them.
    (ENGINE_REFUTED, "0\n", False),
    # A counterexample the engine did not replay.
    (ENGINE_REFUTED.replace("Replayed in simulation from cycle 0: the assertion fails in cycle 3\n", ""), "10\n",
     False),
    # Lines before the results section are no verdict.
    ("[sec_miter.full_match] assert (x): REFUTED\nCounterexample for [sec_miter.full_match], failing in cycle 1:\n"
     "Replayed in simulation from cycle 0: x\nVERIFICATION FAILED\n", "10\n", False),
    # A run that ended otherwise.
    (ENGINE_REFUTED.replace("VERIFICATION FAILED", "VERIFICATION INCONCLUSIVE"), "10\n", False),
    ("", "-1\n", False),
])
def test_only_the_engine_s_own_replayed_refutation_counts(formal, tmp_path, monkeypatch, stdout, code, refuted):
    from orvane.sec.closed_loop import _formal_check

    def capture(*, work_dir, label, **_kw):
        base = pathlib.Path(work_dir) / ("ebmc_" + label)
        for suffix, text in (("cmdline", "ebmc\n"), ("stdout", stdout if label == "kinduction_bare" else ""),
                             ("stderr", ""), ("exitcode", code if label == "kinduction_bare" else "0\n")):
            pathlib.Path(str(base) + "." + suffix).write_text(text)
    monkeypatch.setattr(_formal_check, "_capture_ebmc_subprocess", capture)
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(write_miter=True))
    assert (out["outcome"] == "accepted") is not refuted, out["outcome_reason"]
    assert ("refuted the gate: [sec_miter.full_match] fails in cycle 3" in out["outcome_reason"]) is refuted


def test_a_gate_that_prints_a_refutation_is_not_refuted_by_it(formal):
    # Right, but it prints the engine's refutation lines in every cycle: the
    # engine copies nothing a design prints, so its output holds no such line.
    lines = "".join('      $display("%s");\n' % line.replace('"', '\\"') for line in ENGINE_REFUTED.splitlines() if line)
    gate = GATE_OK.replace("    if (!rst_n) n <= 3'd7;", lines + "    if (!rst_n) n <= 3'd7;")
    assert lines in gate
    out, _obs, _b = formal(gate)
    assert out["outcome"] == "accepted", out["outcome_reason"]


# ---- an acceptance needs a compared cycle ------------------------------------------

# Against the counter: always 7.
GATE_SEVEN = rtl("""
    module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
      assign q = 3'd7;
    endmodule
""")
NO_CYCLE = ("BMC PASS at bound 0 compared no cycle: it checks cycle 0 alone, the reset cycle, where the outputs are "
            "not compared, so nothing was proved; an acceptance needs at least one compared cycle (a bound of 1 or "
            "more)")


# What the path says of a check that compared nothing, in the engine's words.
ENGINE_COMPARED_NOTHING = ("BMC FAIL/INCONCLUSIVE; escalation pending (the engine gave no verdict: %s)"
                           % H.NOTHING_COMPARED_AT_BOUND_0)


def refuted_by_the_k_induction_capture(cycle, replay):
    return ("BMC FAIL/INCONCLUSIVE; escalation pending (the EBMC audit capture kinduction_bare refuted the gate: "
            "[sec_miter.full_match] fails in cycle %d (replayed in simulation from cycle 0: the assertion fails in "
            "cycle %d, where %s), though the bounded check at bound 0 found no counterexample; a refutation is final)"
            % (cycle, cycle, replay))


def test_bound_zero_accepts_nothing(formal, tmp_path):
    b = make_bundle(tmp_path / "b", gate_text=GATE_SEVEN)
    assert simulate_mismatch(b.gold, "cnt", b.gate, "cnt_gate", PORTS) == 1
    out, _obs, _b = formal(bundle=b, bound=0)
    # Not accepted: the check at bound 0 compares nothing, and the k-induction
    # capture, which looks one cycle further, refutes it in cycle 1.
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == refuted_by_the_k_induction_capture(
        1, "gold.q = 3'b000 and gate.q = 3'b111: bits 2, 1 and 0, defined in the gold, differ")
    # A right gate is not accepted at bound 0 either, and the reason says why.
    out, _obs, _b = formal(GATE_OK, bound=0)
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", ENGINE_COMPARED_NOTHING)
    assert out["property_verdicts"] == {"sec_miter.full_match": "INCONCLUSIVE"}
    # Bound 1 compares cycle 1, where it differs.
    out, _obs, _b = formal(GATE_SEVEN, bound=1)
    assert out["outcome"] == "inconclusive" and out["property_verdicts"] == {"sec_miter.full_match": "REFUTED"}


@pytest.mark.parametrize("wrong", [True, False], ids=["wrong", "right"])
def test_a_gold_with_power_up_values_compares_nothing_at_bound_zero(formal, tmp_path, wrong):
    # Its outputs are defined in cycle 0 already, where the reset is held and
    # nothing is compared; against it a gate that is 8'hff from power-up.
    gate = H.GRAY8_GATE_CONSTANT if wrong else H.GRAY8_GATE
    b = make_bundle(tmp_path / "b", H.GRAY8_POWER_UP, gate, gold_module="gray8", gate_module="gray8_opt",
                    gold_sv="gray8.sv", ports=H.GRAY8_PORTS)
    H.confirm_power_up(tmp_path / "sim", b.gold, b.gate, wrong)
    out, _obs, _b = formal(bundle=b, bound=0)
    assert out["outcome"] == "inconclusive" and out["proof_obligations"] == []
    assert out["outcome_reason"] == (refuted_by_the_k_induction_capture(
        1, "gold.gray = 8'b00000000 and gate.gray = 8'b11111111: bits 7, 6, 5, 4, 3, 2, 1 and 0, defined in the gold, differ")
        if wrong else ENGINE_COMPARED_NOTHING)
    # From bound 1 on cycle 1 is compared.
    out, _obs, _b = formal(bundle=b, bound=1)
    assert out["outcome"] == ("inconclusive" if wrong else "accepted"), out["outcome_reason"]
    assert out["property_verdicts"] == {"sec_miter.full_match": "REFUTED" if wrong else "PROVED"}


def test_no_rung_accepts_the_constant_gate_at_bound_zero(formal, model, acl2, cegar_engine, claim_writer, bridge_on,
                                                          tmp_path):
    b = make_bundle(tmp_path / "b", H.GRAY8_POWER_UP, H.GRAY8_GATE_CONSTANT, gold_module="gray8",
                    gate_module="gray8_opt", gold_sv="gray8.sv", ports=H.GRAY8_PORTS)
    H.confirm_power_up(tmp_path / "sim", b.gold, b.gate, wrong=True)
    script_every_rung_to_accept(model, acl2, cegar_engine, claim_writer, H.GRAY8_GATE_CONSTANT, "gray")
    out, _obs, _b = formal(bundle=b, bound=0, max_proposer_inner_retries=1)
    assert out["outcome"] != "accepted", out["outcome_reason"]
    assert not any(e["status"] == "discharged" for e in out["proof_obligations"])
    assert acl2.calls == []


def test_a_retry_checked_past_bound_zero_for_a_capture_s_refutation_compared_a_cycle(formal, model, tmp_path):
    # At bound 0 the k-induction capture refutes the constant gate in cycle 1,
    # so the refined (right) gate is re-checked up to cycle 1, where it is
    # compared: its pass stands on that cycle, not on the first check's bound.
    b = make_bundle(tmp_path / "b", H.GRAY8_POWER_UP, H.GRAY8_GATE_CONSTANT, gold_module="gray8",
                    gate_module="gray8_opt", gold_sv="gray8.sv", ports=H.GRAY8_PORTS)
    H.confirm_power_up(tmp_path / "sim", b.gold, b.gate, wrong=True)
    model(refinements=[refinement_reply(H.GRAY8_GATE)])
    out, _obs, _b = formal(bundle=b, bound=0, max_proposer_inner_retries=1)
    assert out["outcome"] == "accepted", out["outcome_reason"]
    assert "after 1 counterexample-feedback retry attempt(s) (k=1: cycles 0 to 1 checked" in out["outcome_reason"]


def test_a_pass_at_bound_zero_is_not_gated(formal, monkeypatch):
    from orvane.sec.closed_loop import obligation_gate
    asked = []
    monkeypatch.setattr(obligation_gate, "gate_acceptance", lambda **kw: asked.append(kw) or (True, None))
    out, _obs, _b = formal(GATE_OK, bound=0, verify_sec_fn=FakeSec())
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", NO_CYCLE)
    assert asked == [] and out["proof_obligations"] == []


def test_without_a_reset_bound_zero_accepts_nothing_either(formal, tmp_path):
    b = make_bundle(tmp_path / "b", reset_port="")
    out, _obs, _b = formal(bundle=b, bound=0, verify_sec_fn=FakeSec())
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"].startswith("BMC PASS at bound 0 compared no cycle after a clock edge: it checks "
                                            "cycle 0 alone, so nothing was proved")


def test_a_retry_that_passes_at_bound_zero_is_not_accepted(formal, model):
    model(refinements=[refinement_reply(GATE_OK)])
    sec = FakeSec(answers=[result({"sec_miter.full_match": "REFUTED"}), result({"sec_miter.full_match": "PROVED"})])
    out, _obs, _b = formal(GATE_SEVEN, bound=0, verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == NO_CYCLE.replace("BMC PASS", "BMC retry PASS")


def test_an_engine_that_compared_nothing_says_so_in_the_reason(formal):
    # The engine's words where no trace releases the reset within the bound
    # (at bound 0 see above, with the real engine).
    why = ("no cycle was compared: no trace within the bound reaches cycle 4 with the property checked and every "
           "gold output defined (is the reset ever released, and can the assumptions hold?)")
    answer = dataclasses.replace(result({"sec_miter.full_match": "INCONCLUSIVE"}), stdout=(
        "** Results:\n[sec_miter.full_match] assert (miter.sv:18): INCONCLUSIVE\n  reason: %s\n\n"
        "VERIFICATION INCONCLUSIVE\n" % why))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(answers=[answer]))
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == "BMC FAIL/INCONCLUSIVE; escalation pending (the engine gave no verdict: %s)" % why
