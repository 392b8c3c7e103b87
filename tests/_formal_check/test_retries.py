"""Counterexample-feedback retries: the proposer repairs a refuted gate from
its counterexample, within the budget, and each refined gate is checked
before any tool reads it and re-checked like the first."""
import logging
import sys
import types

import pytest

from formal_harness import (GATE_AT5, GATE_OK, GATE_RESET1, PORTS, FakeSec, make_bundle, refinement_reply, result,
                            rtl)
from orvane.model_client import Response

REFUTED = {"sec_miter.full_match": "REFUTED"}
BOUNDED = " (k=8: cycles 0 to 8 checked; nothing past the bound is proved)"
# Wrong like GATE_AT5, but at 6.
GATE_AT6 = GATE_AT5.replace("3'd5", "3'd6")


@pytest.fixture
def feedbacks(monkeypatch):
    """The feedback records the refinement service receives, in order."""
    from orvane.sec.closed_loop import refine_after_refutation as rar
    seen = []
    real = rar.refine_proposal_after_refutation

    def recording(**kwargs):
        seen.append(kwargs)
        return real(**kwargs)
    monkeypatch.setattr(rar, "refine_proposal_after_refutation", recording)
    return seen


def test_no_budget_means_no_retry(formal, monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.refine_after_refutation", None)
    out, _obs, _b = formal(GATE_AT5)  # a real refutation; the module is never imported
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", "BMC FAIL/INCONCLUSIVE; escalation pending")


def test_an_inconclusive_first_check_is_not_retried(formal, model, feedbacks):
    sec = FakeSec(verdicts={"sec_miter.full_match": "INCONCLUSIVE"})
    model(refinements=[refinement_reply(GATE_OK)])
    formal(GATE_OK, verify_sec_fn=sec, max_proposer_inner_retries=3)
    assert feedbacks == [] and len(sec.calls) == 1


def test_a_repaired_gate_is_accepted_through_the_gate(formal, model, feedbacks, acl2, cegar_engine):
    m = model(refinements=[refinement_reply(GATE_OK, claimed=-25.0, tclass="retiming")])
    out, obs, b = formal(GATE_AT5, max_proposer_inner_retries=3)
    (call,) = feedbacks
    assert list(call) == ["bundle_path", "target_module", "feedback", "model", "max_proposals", "timeout_sec"]
    assert (call["bundle_path"], call["target_module"], call["model"], call["max_proposals"], call["timeout_sec"]) \
        == (b.inputs, "cnt", "proposer-model", 1, 30)
    fb = call["feedback"]
    assert fb.refuted_gate_sv == GATE_AT5 and fb.refuted_at_property == "sec_miter.full_match"
    assert fb.counterexample_summary.startswith("Counterexample for [sec_miter.full_match], failing in cycle 6:")
    assert len(fb.counterexample_summary) == 300 and fb.prior_attempt_index == 0 and fb.prior_attempts == ()
    assert fb.ebmc_log_path == "" and fb.refuted_class.value == "logic_restructure"
    # The model saw the gold and the counterexample.
    (prompt,) = m.prompts("refine")
    assert "module cnt(" in prompt and "failing in cycle 6" in prompt

    assert out["outcome"] == "accepted"
    assert out["outcome_reason"] == ("EBMC BMC verifier proved equivalence at bound k after 1 counterexample-feedback "
                                     "retry attempt(s)" + BOUNDED)
    # The record describes the refined proposal; the cells stay as measured.
    assert (out["transformation_class"], out["claimed_area_delta_pct"]) == ("retiming", -25.0)
    assert (out["gold_cells"], out["gate_cells"]) == (100, 80)
    assert out["property_verdicts"] == {"sec_miter.full_match": "PROVED"}
    (entry,) = out["proof_obligations"]
    assert (entry["property"], entry["engine_receipt"]) == ("bmc_retry_equivalence", "ebmc_bmc: PROVED up to bound 8")
    assert (b.path / "retry_gate.v").read_text() == GATE_OK
    # No event, no capture for a retry; no later rung.
    assert obs.names == ["verify_attempt", "iteration_verdict"]
    assert cegar_engine.calls == [] and acl2.calls == []


def test_two_counterexamples_then_a_pass(formal, model, feedbacks):
    model(refinements=[refinement_reply(GATE_AT6), refinement_reply(GATE_RESET1), refinement_reply(GATE_OK)])
    out, _obs, _b = formal(GATE_AT5, max_proposer_inner_retries=3)
    assert out["outcome_reason"].startswith("EBMC BMC verifier proved equivalence at bound k after 3 "
                                            "counterexample-feedback retry attempt(s)")
    third = feedbacks[2]["feedback"]
    assert third.prior_attempt_index == 2
    assert [p.refuted_gate_sv for p in third.prior_attempts] == [GATE_AT5, GATE_AT6]
    assert third.refuted_gate_sv == GATE_RESET1 and third.refuted_class.value == "retiming"
    # The summary follows the latest counterexample: GATE_RESET1 fails in cycle 1.
    assert "failing in cycle 1:" in third.counterexample_summary


def test_a_retry_pass_that_the_gate_rejects_stops_the_retries(formal, model, feedbacks, monkeypatch):
    from orvane.proof_obligation import ProofObligation
    from orvane.sec.closed_loop import obligation_gate
    rejected = ProofObligation("bmc_retry_equivalence", status="assumed", assumption_detail="")
    monkeypatch.setattr(obligation_gate, "gate_acceptance", lambda **k: (False, rejected))
    model(refinements=[refinement_reply(GATE_OK), refinement_reply(GATE_OK)])
    out, _obs, _b = formal(GATE_AT5, max_proposer_inner_retries=3)
    assert len(feedbacks) == 1
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive",
                                                       "BMC retry PASS but obligation gate rejected: undischarged")
    (entry,) = out["proof_obligations"]
    assert entry["property"] == "bmc_retry_equivalence"


def test_an_inconclusive_recheck_stops_the_retries(formal, model, feedbacks):
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "INCONCLUSIVE"})])
    model(refinements=[refinement_reply(GATE_OK)] * 3)
    out, _obs, _b = formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=3)
    assert len(feedbacks) == 1 and len(sec.calls) == 2
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", "BMC FAIL/INCONCLUSIVE; escalation pending")


@pytest.mark.parametrize("reply", [
    RuntimeError("provider down"), Response(content="", error="overloaded"), "no json here",
    "```json\n{\"rationale\": \"no gate\"}\n```",
])
def test_a_refinement_that_fails_ends_the_retries(formal, model, feedbacks, reply):
    model(refinements=[reply, refinement_reply(GATE_OK)])
    out, _obs, _b = formal(GATE_AT5, max_proposer_inner_retries=3)
    assert len(feedbacks) == 1 and out["outcome"] == "inconclusive"


@pytest.mark.parametrize("halt, proposals", [("OK", ["p"]), ("ok", []), ("ok", ())])
def test_a_halt_other_than_ok_or_no_proposal_ends_the_retries(formal, monkeypatch, halt, proposals):
    from orvane.sec.closed_loop import refine_after_refutation as rar
    calls = []
    monkeypatch.setattr(rar, "refine_proposal_after_refutation",
                        lambda **k: calls.append(k) or types.SimpleNamespace(halt_reason=halt, proposals=proposals))
    formal(GATE_AT5, max_proposer_inner_retries=3)
    assert len(calls) == 1


@pytest.mark.parametrize("error, propagates", [(RuntimeError("service down"), False), (KeyboardInterrupt(), True)])
def test_a_refinement_service_that_raises_ends_the_retries(formal, monkeypatch, error, propagates):
    from orvane.sec.closed_loop import refine_after_refutation as rar
    calls = []

    def refine(**kwargs):
        calls.append(kwargs)
        raise error
    monkeypatch.setattr(rar, "refine_proposal_after_refutation", refine)
    sec = FakeSec(verdicts=REFUTED)
    if propagates:
        with pytest.raises(type(error)):
            formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=3)
        return
    out, _obs, b = formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=3)
    assert len(calls) == 1 and len(sec.calls) == 1
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", "BMC FAIL/INCONCLUSIVE; escalation pending")
    assert (b.path / "retry_gate.v").read_text() == GATE_AT5


def test_a_checker_that_raises_drops_that_attempt_only(formal, model, feedbacks, caplog, tmp_path):
    caplog.set_level(logging.WARNING, logger="orvane._formal_check")
    sec = FakeSec(answers=[result(REFUTED, "first cex"), RuntimeError("engine down"), result(REFUTED, "third cex")])
    model(refinements=[refinement_reply(GATE_AT6), refinement_reply(GATE_RESET1)])
    out, _obs, b = formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=2)
    second = feedbacks[1]["feedback"]
    assert second.prior_attempts == ()
    assert second.counterexample_summary == "first cex" and second.refuted_class.value == "logic_restructure"
    # The gate that "first cex" refuted, not the one the failed attempt never checked.
    assert second.refuted_gate_sv == GATE_AT5
    # The failure is said: in the log and in the reason.
    assert "retry 1 of iteration 3 was dropped: RuntimeError: engine down" in caplog.text
    assert out["outcome_reason"].endswith("; refined gates never checked (the attempt failed): "
                                          "retry 1: RuntimeError: engine down")
    # The retry gate file holds the last gate that was checked.
    assert (b.path / "retry_gate.v").read_text() == GATE_RESET1


@pytest.mark.parametrize("cex, summary", [("c" * 1000, "c" * 300), (None, "<no counterexample text>"),
                                          ("", "<no counterexample text>")])
def test_the_counterexample_passed_on(formal, model, feedbacks, cex, summary):
    model(refinements=[refinement_reply(GATE_OK)])
    sec = FakeSec(answers=[result(REFUTED, cex), result({"sec_miter.full_match": "PROVED"})])
    formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert feedbacks[0]["feedback"].counterexample_summary == summary


def test_dependencies_make_each_refined_gate_elaborated(formal, model, monkeypatch, tmp_path):
    from orvane.sec import preprocess
    calls = []
    real = preprocess.yosys_elaborate_to_verilog

    def elaborate(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)
    monkeypatch.setattr(preprocess, "yosys_elaborate_to_verilog", elaborate)
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5, parameter_overrides={})
    dep = tmp_path / "defs.vh"
    dep.write_text("// no definitions\n")
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "PROVED"})])
    model(refinements=[refinement_reply(GATE_OK)])
    out, _obs, _b = formal(bundle=b, deps_for_verify=[dep], verify_sec_fn=sec, max_proposer_inner_retries=1)
    (call,) = calls
    assert list(call) == ["rtl_path", "top_module", "dep_files", "output_path", "log_dir", "timeout_sec",
                          "parameter_overrides"]
    assert call["rtl_path"] == b.path / "retry_gate.v" and call["parameter_overrides"] is None
    assert call["log_dir"] == b.path / "_retry_elab"
    assert str(sec.calls[1]["gate_v"]) == str(b.path / "_retry_elab" / "gate_elab.v")
    assert out["outcome"] == "accepted"


def test_without_dependencies_the_retry_gate_itself_is_checked(formal, model, tmp_path):
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    sec = FakeSec(answers=[result(REFUTED), result(REFUTED)])
    model(refinements=[refinement_reply(GATE_AT6)])
    formal(bundle=b, deps_for_verify=[], verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert sec.calls[1]["gate_v"] == b.path / "retry_gate.v"
    assert not (b.path / "_retry_elab").exists()


def test_all_attempts_refuted(formal, model, acl2, cegar_engine, tmp_path):
    """Every refined gate is refuted: the proposal stays, and the rest of the
    ladder works on the proposal's own gate, with the first check's result,
    verdicts and miter (the last retry's miter is kept beside it)."""
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    model(refinements=[refinement_reply(GATE_AT6), refinement_reply(GATE_RESET1)])
    out, _obs, _b = formal(bundle=b, max_proposer_inner_retries=2)
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", "BMC FAIL/INCONCLUSIVE; escalation pending")
    assert out["transformation_class"] == "logic_restructure"
    assert out["property_verdicts"] == {"sec_miter.full_match": "REFUTED"}
    assert (b.path / "retry_gate.v").read_text() == GATE_RESET1
    miter = (b.sec_work / "miter.sv").read_text()
    assert "(c == 3'd5)" in miter and "(c == 3'd5)" not in (b.sec_work / "miter_last_retry.sv").read_text()
    (call,) = cegar_engine.calls
    assert call["extra_files"] == [str(b.gold), str(b.gate)]
    assert acl2.calls == []  # the proposal's gate is refuted: no ACL2


REFUSED_REFINEMENTS = [
    (refinement_reply(GATE_OK, claimed=5.0), "claimed_area_delta_pct=5.0%"),
    (refinement_reply(GATE_OK.replace("output [2:0] q", "output [2:0] y").replace("assign q", "assign y")),
     "REJECTED: port 'q' missing from gate Verilog"),
    (refinement_reply(GATE_OK.replace("cnt_gate", "other")), "gate module name does not match target (cnt_gate)"),
    ("```json\n{\"gate_sv\": 42, \"claimed_area_delta_pct\": -3}\n```", "its gate_sv is int, not text"),
]


@pytest.mark.parametrize("reply, why", REFUSED_REFINEMENTS)
def test_a_refined_gate_is_checked_before_any_tool_reads_it(formal, model, tmp_path, reply, why):
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    sec = FakeSec(answers=[result(REFUTED)])
    model(refinements=[reply])
    out, _obs, _b = formal(bundle=b, verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert len(sec.calls) == 1  # the first check only
    assert (b.path / "retry_gate.v").read_text() == GATE_AT5
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"].startswith("BMC FAIL/INCONCLUSIVE; escalation pending; refined gates refused "
                                            "before any check: retry 1: ")
    assert why in out["outcome_reason"]


def test_a_refined_gate_that_is_no_circuit_is_refused_by_the_admission(formal, model, tmp_path):
    loop = rtl("""
        module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
          wire [2:0] a;
          assign a = a + 3'd1;
          assign q = a;
        endmodule
    """)
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "PROVED"})])
    model(refinements=[refinement_reply(loop), refinement_reply(GATE_OK)])
    out, _obs, _b = formal(bundle=b, verify_sec_fn=sec, max_proposer_inner_retries=2)
    # The loop never reached the checker; the next refinement did and passed.
    assert len(sec.calls) == 2 and sec.calls[1]["gate_v"] == b.path / "retry_gate.v"
    assert out["outcome"] == "accepted" and out["transformation_class"] == "retiming"


def test_a_refined_gate_that_simulates_otherwise_is_refused_though_the_check_reads_an_elaborated_copy(
        formal, model, tmp_path):
    # With dependency files the retry gate is checked as yosys elaborates it,
    # where the block that a simulator runs only when en changes is gone.
    import hostile_gates as H
    stale = rtl("""
        module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
          reg [2:0] c;
          always @(posedge clk) if (!rst_n) c <= 3'd0; else if (en) c <= c + 3'd1;
          always @(en) q = c;
        endmodule
    """)
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5, parameter_overrides={})
    (tmp_path / "stale.v").write_text(stale)
    case = H.Case("stale", "simulation", stale, None, gold=b.gold.read_text(), gold_module="cnt",
                  gate_module="cnt_gate", ports=PORTS)
    H.simulates_otherwise([{"rst_n": 0, "en": 1}] + [{"rst_n": 1, "en": 1}] * 4, clock="clk")(
        tmp_path / "confirm", case, b.gold, tmp_path / "stale.v")
    dep = tmp_path / "defs.vh"
    dep.write_text("// no definitions\n")
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "PROVED"})])
    model(refinements=[refinement_reply(stale)])
    out, _obs, _b = formal(bundle=b, deps_for_verify=[dep], verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert len(sec.calls) == 1  # the first check only
    assert out["outcome"] == "inconclusive"
    assert ("refined gates refused before any check: retry 1: the gate's always block at retry_gate.v:4 "
            "(always @(en)) reads c, which its event list leaves out") in out["outcome_reason"]


def test_the_feedback_and_refine_modules_are_unguarded(formal, monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.refine_after_refutation", None)
    with pytest.raises(ImportError):
        formal(GATE_AT5, max_proposer_inner_retries=1)


def test_the_refined_gates_are_wrong_by_simulation(tmp_path):
    from formal_harness import simulate_mismatch
    b = make_bundle(tmp_path / "b")
    for text, cycle in ((GATE_AT6, 7), (GATE_RESET1, 1)):
        b.gate.write_text(text)
        assert simulate_mismatch(b.gold, "cnt", b.gate, "cnt_gate", PORTS) == cycle
