"""Bridge-invariant escalation: the generator behind the agent switch, its
events, the Lean step, the bridge decision and the halt reasons."""
import sys
import types

import pytest

from formal_harness import (GATE_AT5, GATE_OK, FakeSec, bridge_reply, make_bundle, refinement_reply, result)

REFUTED = {"sec_miter.full_match": "REFUTED"}
OPEN = {"sec_miter.full_match": "INCONCLUSIVE"}
ASSUMED = ("k-induction closed under assume-property bridge {label}, but the bridge invariant is ASSUMED and "
           "UNPROVEN (no kernel theorem; Lean discharge: {kind}). Equivalence is NOT established -- failing "
           "closed to INCONCLUSIVE (BMC initial verdict: {bmc}).")


def cand(label="inv_a", expr="gold.q == gate.q", ref=None):
    return types.SimpleNamespace(label=label, sv_expression=expr, rationale="r", proves_obligation=ref)


def ig(closed=False, chosen=None, attempts=(), halt=""):
    return types.SimpleNamespace(closed=closed, chosen=chosen, attempts=[types.SimpleNamespace(candidate=c)
                                                                         for c in attempts], halt_reason=halt)


@pytest.fixture
def generator(fc, monkeypatch):
    """generator(answer) puts a generator in place that answers `answer`
    (or raises it) and records its calls."""
    def install(answer):
        calls = []

        def generate(**kwargs):
            calls.append(kwargs)
            if isinstance(answer, BaseException):
                raise answer
            return answer
        monkeypatch.setattr(fc, "generate_invariant", generate)
        return calls
    return install


def bridge_events(obs):
    return [(n, p) for n, _s, p in obs.events if n == "bridge_invariant_proposed" or
            (n == "verify_attempt" and p["engine"] in ("ebmc_kinduction", "claim_writer"))]


def test_switched_off_nothing_runs(formal, generator):
    calls = generator(ig())
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))
    assert calls == [] and bridge_events(obs) == []
    assert out["outcome_reason"] == "BMC FAIL/INCONCLUSIVE; escalation pending"


def test_the_generator_call(formal, generator, bridge_on, tmp_path):
    calls = generator(None)
    b = make_bundle(tmp_path / "b")
    out, obs, _b = formal(bundle=b, verify_sec_fn=FakeSec(verdicts=REFUTED), bound=11, timeout_sec=45)
    assert calls == [{"bundle_path": b.path, "target_property": "sec_miter.full_match", "bound": 11,
                      "timeout_sec": 45}]
    assert list(calls[0]) == ["bundle_path", "target_property", "bound", "timeout_sec"]
    # None: nothing changes and no event.
    assert bridge_events(obs) == [] and out["outcome_reason"] == "BMC FAIL/INCONCLUSIVE; escalation pending"


def test_a_generator_that_raises(formal, generator, bridge_on):
    generator(KeyError("reset_port"))
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == ("Bridge-invariant generator raised KeyError before producing a closeable "
                                     "candidate; verifier did not get a chance to discharge this iteration. Re-run "
                                     "may close it.")
    assert bridge_events(obs) == []


def test_three_attempts_exhausted(formal, generator, bridge_on):
    generator(ig(attempts=[cand("a1"), cand("a2"), cand("a3")], halt="max_attempts"))
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))
    events = bridge_events(obs)
    assert [n for n, _p in events] == ["bridge_invariant_proposed"] * 3 + ["verify_attempt"]
    assert events[0][1] == {"iteration_index": 3, "parent_run_id": "run-7", "bridge_label": "a1",
                            "bridge_text": "gold.q == gate.q", "proposer_model": "proposer-model",
                            "lean_theorem_ref": None}
    assert events[3][1] == {"iteration_index": 3, "parent_run_id": "run-7", "engine": "ebmc_kinduction", "bound": 8,
                            "result": "INCONCLUSIVE", "diagnostic_class": "kinduction_inconclusive",
                            "elapsed_sec": 0.0}
    assert out["outcome_reason"] == (
        "Bridge proposer exhausted retry budget without producing an invariant that closes k-induction. The "
        "proposed transformation may be closeable with a stronger bridge or a different proposer prompt. "
        "(BMC initial verdict: FAIL)")
    assert out["bridges_used"] == []


def test_no_attempts_still_reports_the_kinduction_result(formal, generator, bridge_on):
    generator(ig(halt="max_attempts"))
    _out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))
    assert [n for n, _p in bridge_events(obs)] == ["verify_attempt"]


TRANSIENT = ("Bridge generation interrupted by transient LLM provider availability; retry budget exhausted without "
             "producing a closeable invariant. Re-run may close this iteration accept-or-refute. (BMC initial "
             "verdict: FAIL)")
EXHAUSTED = ("Bridge proposer exhausted retry budget without producing an invariant that closes k-induction. The "
             "proposed transformation may be closeable with a stronger bridge or a different proposer prompt. (BMC "
             "initial verdict: FAIL)")
PARSE = ("Bridge proposer LLM returned malformed JSON; parser fail-closed without injecting an invariant. Re-run may "
         "produce a parseable candidate. (BMC initial verdict: FAIL)")


@pytest.mark.parametrize("halt, outcome, reason", [
    ("hard_refute", "refuted", "k-induction hard_refute under bridge attempts: semantic divergence (BMC initial "
                               "verdict: FAIL)"),
    ("HARD_REFUTE", "inconclusive", "Bridge generation halted: HARD_REFUTE (BMC initial verdict: FAIL)"),
    ("llm_error: Request TIMED OUT", "inconclusive", TRANSIENT),
    ("llm_error: status 429", "inconclusive", TRANSIENT),
    ("max_attempts after timeout", "inconclusive", TRANSIENT),
    ("exhausted; parse failure", "inconclusive", EXHAUSTED),
    ("parse_failure", "inconclusive", PARSE),
    ("all_candidates_ebmc_run_failure", "inconclusive",
     "Bridge generation halted: all_candidates_ebmc_run_failure (BMC initial verdict: FAIL)"),
    ("llm_error: empty", "inconclusive", "Bridge generation halted: llm_error: empty (BMC initial verdict: FAIL)"),
    ("closed", "inconclusive", "Bridge generation halted: closed (BMC initial verdict: FAIL)"),
    (None, "inconclusive", "Bridge generation halted:  (BMC initial verdict: FAIL)"),
    ("", "inconclusive", "Bridge generation halted:  (BMC initial verdict: FAIL)"),
    ("h" * 80, "inconclusive", "Bridge generation halted: " + "h" * 80 + " (BMC initial verdict: FAIL)"),
    ("h" * 81, "inconclusive", "Bridge generation halted: " + "h" * 80 + "... (BMC initial verdict: FAIL)"),
])
def test_halt_reasons(formal, generator, bridge_on, halt, outcome, reason):
    generator(ig(closed=(halt == "closed"), halt=halt))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))
    assert (out["outcome"], out["outcome_reason"]) == (outcome, reason)
    assert out["bridges_used"] == [] and out["proof_obligations"] == []


def test_a_halt_reason_without_lower_case_form_ends_the_entry(formal, generator, bridge_on):
    generator(ig(halt=42))
    with pytest.raises(AttributeError):
        formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))


@pytest.mark.parametrize("kind, shown, lean_event", [(None, "unavailable", False), ("claim_only", "claim_only", True)])
def test_an_assumed_bridge_never_accepts(formal, generator, bridge_on, claim_writer, monkeypatch, kind, shown,
                                         lean_event):
    if kind is None:
        monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop._claim_writer", None)  # the Lean step fails
    else:
        claim_writer(kind)
    generator(ig(closed=True, chosen=cand("inv_a"), attempts=[cand("inv_a")], halt="closed"))
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    names = [(n, p.get("engine")) for n, p in bridge_events(obs)]
    assert names == [("bridge_invariant_proposed", None), ("verify_attempt", "ebmc_kinduction")] + (
        [("verify_attempt", "claim_writer")] if lean_event else [])
    assert bridge_events(obs)[1][1]["result"] == "PASS" and bridge_events(obs)[1][1]["diagnostic_class"] is None
    if lean_event:
        assert bridge_events(obs)[2][1] == {"iteration_index": 3, "parent_run_id": "run-7", "engine": "claim_writer",
                                            "result": "claim_only", "elapsed_sec": 0.0}
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == ASSUMED.format(label="inv_a", kind=shown, bmc="INCONCLUSIVE")
    assert out["bridges_used"] == ["inv_a"] and out["proof_obligations"] == []


def test_the_lean_step_writes_a_witness_into_the_bundle(formal, generator, bridge_on, claim_writer, tmp_path):
    w = claim_writer("claim_only")
    b = make_bundle(tmp_path / "b")
    generator(ig(closed=True, chosen=cand("inv_a", "gold.q == ~gate.n"), halt="closed"))
    formal(bundle=b, verify_sec_fn=FakeSec(verdicts=OPEN), bound=9, timeout_sec=33)
    ((witness, output_dir, verify, timeout),) = w.calls
    assert (witness.property_label, witness.engine, witness.bound) == ("inv_a", "ebmc_kinduction", 9)
    assert witness.claim_text == ("assumed bridge invariant inv_a: gold.q == ~gate.n; k-induction closes "
                                  "sec_miter.full_match of sec_miter under it (the invariant itself is not proved)")
    assert witness.log_path == str(b.sec_work / "miter_with_inv_a.sv")
    assert (output_dir, verify, timeout) == (b.sec_work, True, 33)
    assert (b.sec_work / "inv_a.lean").is_file()


def test_a_lean_kind_that_is_no_text_is_swallowed(formal, generator, bridge_on, claim_writer):
    claim_writer(kind=7)
    generator(ig(closed=True, chosen=cand(), halt="closed"))
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert "claim_writer" not in [p.get("engine") for _n, p in bridge_events(obs)]
    assert out["outcome_reason"] == ASSUMED.format(label="inv_a", kind="unavailable", bmc="INCONCLUSIVE")


@pytest.mark.parametrize("ref, kind, reason", [
    ("Bridge.cnt_thm", "claim_only",
     "k-induction PASS, bridge inv_a discharged by kernel-checked theorem Bridge.cnt_thm (BMC initial verdict: "
     "INCONCLUSIVE)"),
    (None, "proof_axiom_clean",
     "k-induction PASS, bridge inv_a discharged by Lean (axiom-clean) (BMC initial verdict: INCONCLUSIVE)"),
])
def test_a_discharged_bridge_is_accepted_only_through_the_gate(formal, generator, bridge_on, claim_writer,
                                                               monkeypatch, ref, kind, reason):
    from orvane.sec.closed_loop import obligation_gate
    claim_writer(kind)
    generator(ig(closed=True, chosen=cand(ref=ref), halt="closed"))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert (out["outcome"], out["outcome_reason"]) == ("accepted", reason)
    assert out["bridges_used"] == ["inv_a"]
    (entry,) = out["proof_obligations"]
    assert (entry["property"], entry["engine_receipt"]) == ("kinduction_equivalence", "ebmc_kinduction: PROVED")
    # The same with a gate that refuses: inconclusive, the same reason, the obligation kept.
    obligation_gate.assume("kinduction_equivalence", "env", "open")
    try:
        out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    finally:
        obligation_gate.clear_assumptions("kinduction_equivalence")
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", reason)
    assert [e["property"] for e in out["proof_obligations"]] == ["kinduction_equivalence"]


def test_a_discharged_bridge_never_accepts_a_refuted_gate(formal, generator, bridge_on, claim_writer):
    claim_writer("proof_axiom_clean")
    generator(ig(closed=True, chosen=cand(ref="Bridge.thm"), halt="closed"))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=REFUTED))
    assert out["outcome"] == "inconclusive" and out["proof_obligations"] == []
    assert out["outcome_reason"].endswith("-- not accepted: bounded model checking refuted this gate with a "
                                          "counterexample, and a refutation is final")


def test_an_accepted_retry_reads_the_switch_module_but_not_the_switch(formal, model, fc, monkeypatch):
    import orvane.config_resolver as cr
    monkeypatch.setattr(cr, "is_agent_enabled", lambda name: pytest.fail("the switch was consulted"))
    monkeypatch.setattr(fc, "generate_invariant", lambda **k: pytest.fail("the generator ran"))
    model(refinements=[refinement_reply(GATE_OK)])
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "PROVED"})])
    out, _obs, _b = formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert out["outcome"] == "accepted"
    monkeypatch.setitem(sys.modules, "orvane.config_resolver", None)
    model(refinements=[refinement_reply(GATE_OK)])
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "PROVED"})])
    with pytest.raises(ImportError):
        formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=1)


def test_an_event_sink_that_raises_on_a_proposed_bridge_ends_the_entry(formal, generator, bridge_on):
    class Obs:
        def emit(self, name, **kwargs):
            if name == "bridge_invariant_proposed":
                raise RuntimeError("sink down")
    generator(ig(attempts=[cand()], halt="max_attempts"))
    with pytest.raises(RuntimeError, match="sink down"):
        formal(GATE_OK, obs=Obs(), verify_sec_fn=FakeSec(verdicts=REFUTED))


@pytest.mark.parametrize("result_text, verdicts, target", [
    ("FAIL", {"a": "PROVED", "b": "Refuted", "c": "REFUTED"}, "b"),
    ("FAIL", {"a": "INCONCLUSIVE"}, "sec_miter.full_match"),
    ("FAIL", {"a": "REFUTED later"}, "sec_miter.full_match"),
    ("INCONCLUSIVE", {"a": "REFUTED", "b": "inconclusive"}, "b"),
    ("INCONCLUSIVE", {}, "sec_miter.full_match"),
])
def test_the_target_property(formal, fc, monkeypatch, bridge_on, generator, result_text, verdicts, target):
    monkeypatch.setattr(fc, "_iteration_outcome_from_bmc_result", lambda r: (result_text, "d"))
    monkeypatch.setattr(fc, "_analyze_bmc_failure", lambda **k: None)
    calls = generator(None)
    formal(GATE_OK, verify_sec_fn=FakeSec(answers=[result(verdicts)]))
    assert [c["target_property"] for c in calls] == [target]


# ---- the real generator, with scripted candidates

def test_a_bridge_that_hides_the_counterexample_only_assumes(formal, model, bridge_on, claim_writer):
    """Assumed, the bridge rules out the very trace that refutes the gate: the
    closure is an assumption, never an acceptance."""
    claim_writer("claim_only")
    model(bridges=[bridge_reply("inv_lsb", "gold.q[0] == gate.q[0]")])
    out, _obs, _b = formal(GATE_AT5)
    assert out["outcome"] == "inconclusive" and out["bridges_used"] == ["inv_lsb"]
    assert out["outcome_reason"] == ASSUMED.format(label="inv_lsb", kind="claim_only", bmc="FAIL")


def test_a_real_refutation_under_the_bridge_attempts_is_refuted(formal, model, bridge_on, claim_writer):
    claim_writer("claim_only")
    m = model(bridges=[bridge_reply("inv_true", "1'b1")])
    out, obs, b = formal(GATE_AT5)
    assert (out["outcome"], out["outcome_reason"]) == (
        "refuted", "k-induction hard_refute under bridge attempts: semantic divergence (BMC initial verdict: FAIL)")
    (prompt,) = m.prompts("bridge")
    assert "(c == 3'd5)" in prompt  # the proposal's own gate
    assert [n for n, _p in bridge_events(obs)] == ["bridge_invariant_proposed", "verify_attempt"]


def test_after_refuted_retries_the_bridge_reads_one_attempt(formal, model, bridge_on, claim_writer, tmp_path):
    """The bridge generator reads the signature's gate (the proposal's) and
    the miter: after the retries that is again the proposal's miter."""
    claim_writer("claim_only")
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    wrong = GATE_AT5.replace("3'd5", "3'd6")
    m = model(refinements=[refinement_reply(wrong)], bridges=[bridge_reply("inv_any", "1'b1")])
    out, _obs, _b = formal(bundle=b, max_proposer_inner_retries=1)
    assert out["outcome"] == "refuted"
    (prompt,) = m.prompts("bridge")
    assert "(c == 3'd5)" in prompt and "(c == 3'd6)" not in prompt
    injected = (b.sec_work / "miter_with_inv_any.sv").read_text()
    assert "(c == 3'd5)" in injected and "(c == 3'd6)" not in injected
    assert "(c == 3'd6)" in (b.sec_work / "miter_last_retry.sv").read_text()


def test_no_bridge_for_a_refined_gate_whose_pass_was_rejected(formal, model, bridge_on, fc, monkeypatch):
    from orvane.proof_obligation import ProofObligation
    from orvane.sec.closed_loop import obligation_gate
    monkeypatch.setattr(obligation_gate, "gate_acceptance",
                        lambda **k: (False, ProofObligation(k["property_name"], status="assumed",
                                                            assumption_detail="env")))
    monkeypatch.setattr(fc, "generate_invariant", lambda **k: pytest.fail("the generator ran"))
    model(refinements=[refinement_reply(GATE_OK)])
    out, _obs, _b = formal(GATE_AT5, max_proposer_inner_retries=1)
    assert out["outcome_reason"] == "BMC retry PASS but obligation gate rejected: env"
