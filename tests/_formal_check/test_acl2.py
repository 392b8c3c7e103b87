"""ACL2 algebraic discharge: tried once for an iteration still inconclusive,
on the gate the outcome record describes, accepted only through the
obligation gate, and never for a gate that bounded model checking refuted."""
import sys
import types

import pytest

from formal_harness import GATE_AT5, GATE_OK, FakeSec, make_bundle, refinement_reply, result
from orvane.proof_obligation import ProofObligation
from orvane.sec.closed_loop._acl2_discharge import Acl2Result

OPEN = {"sec_miter.full_match": "INCONCLUSIVE"}
REFUTED = {"sec_miter.full_match": "REFUTED"}


def acl2_events(obs):
    return [p for p in obs.named("verify_attempt") if p.get("engine") == "acl2_discharge"]


def test_a_proof_after_an_open_first_check_is_accepted_through_the_gate(formal, acl2, tmp_path):
    b = make_bundle(tmp_path / "b")
    acl2.script([Acl2Result(True, 1.25)])
    out, obs, _b = formal(bundle=b, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert acl2.calls == [{"gold_sv": str(b.gold), "gate_v": str(b.gate), "gold_module": "cnt",
                           "gate_module": "cnt_gate", "timeout_sec": 60}]
    (event,) = acl2_events(obs)
    assert event == {"iteration_index": 3, "parent_run_id": "run-7", "engine": "acl2_discharge", "result": "PASS",
                     "elapsed_sec": 1.25}
    assert out["outcome"] == "accepted"
    assert out["outcome_reason"] == ("ACL2 algebraic discharge PROVED equivalence (EBMC was INCONCLUSIVE, "
                                     "induct_hints was inconclusive)")
    assert out["bridges_used"] == ["acl2_algebraic_discharge"]
    (entry,) = out["proof_obligations"]
    assert (entry["property"], entry["status"], entry["engine_receipt"]) == \
        ("acl2_equivalence", "discharged", "acl2_discharge: PROVED")


def test_after_a_rejected_pass(formal, acl2, monkeypatch):
    from orvane.sec.closed_loop import obligation_gate
    real = obligation_gate.gate_acceptance
    answers = iter([(False, ProofObligation("bmc_equivalence", status="assumed", assumption_detail="open env")),
                    None])

    def gate(**kwargs):
        a = next(answers)
        return a if a is not None else real(**kwargs)
    monkeypatch.setattr(obligation_gate, "gate_acceptance", gate)
    acl2.script([Acl2Result(True, 0.5)])
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec())
    assert out["outcome_reason"] == ("ACL2 algebraic discharge PROVED equivalence (EBMC was PASS, induct_hints was "
                                     "inconclusive)")
    assert [e["property"] for e in out["proof_obligations"]] == ["bmc_equivalence", "acl2_equivalence"]


def test_a_proof_the_gate_rejects(formal, acl2, monkeypatch):
    from orvane.sec.closed_loop import obligation_gate
    monkeypatch.setattr(obligation_gate, "gate_acceptance",
                        lambda **k: (False, ProofObligation(k["property_name"], status="assumed")))
    acl2.script([Acl2Result(True, 0.5)])
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive",
                                                       "ACL2 discharge but obligation gate rejected: undischarged")
    assert out["bridges_used"] == ["acl2_algebraic_discharge"]


def test_no_proof(formal, acl2):
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))  # the stand-in proves nothing
    (event,) = acl2_events(obs)
    assert (event["result"], event["elapsed_sec"]) == ("INCONCLUSIVE", 0.0)
    assert "does NOT translate RTL to ACL2" in acl2.__doc__
    assert (out["outcome"], out["bridges_used"], out["proof_obligations"]) == ("inconclusive", [], [])


@pytest.mark.parametrize("answer", [RuntimeError("acl2 crashed"), types.SimpleNamespace(proved=True)])
def test_trouble_is_silent(formal, acl2, answer):
    acl2.script([answer])
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert acl2_events(obs) == [] and out["outcome"] == "inconclusive" and out["bridges_used"] == []


def test_a_missing_module_is_silent(formal, monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop._acl2_discharge", None)
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert out["outcome"] == "inconclusive" and obs.names == ["verify_attempt", "iteration_verdict"]


@pytest.mark.parametrize("sec", [FakeSec(), FakeSec(raises=RuntimeError("down"))])
def test_accepted_or_errored_is_never_reconsidered(formal, acl2, sec):
    acl2.script([Acl2Result(True, 0.1)])
    formal(GATE_OK, verify_sec_fn=sec)
    assert acl2.calls == []


@pytest.mark.parametrize("make_gate", [lambda p: p / "missing.v", lambda p: p])
def test_a_gate_that_is_no_regular_file(formal, acl2, tmp_path, make_gate):
    b = make_bundle(tmp_path / "b")
    formal(bundle=b, verify_sec_fn=FakeSec(verdicts=OPEN), gate_for_verify=make_gate(b.path))
    assert acl2.calls == []


def test_a_refuted_gate_is_never_discharged(formal, acl2):
    """BMC found a counterexample for the proposal's gate: an ACL2 'proof' of
    it cannot stand, so the discharge is not even tried."""
    acl2.script([Acl2Result(True, 0.1)])
    out, _obs, _b = formal(GATE_AT5)
    assert acl2.calls == [] and out["outcome"] == "inconclusive"


def test_it_proves_the_gate_the_record_describes(formal, acl2, model, tmp_path):
    """A retry's refined gate left the check open: the record still describes
    the refuted proposal, so ACL2 is not asked about the refined gate."""
    acl2.script([Acl2Result(True, 0.1)])
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    model(refinements=[refinement_reply(GATE_OK)])
    sec = FakeSec(answers=[result(REFUTED), result(OPEN)])
    out, _obs, _b = formal(bundle=b, verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert acl2.calls == [] and out["outcome"] == "inconclusive"
    assert out["transformation_class"] == "logic_restructure"


def test_after_a_rejected_retry_pass_it_proves_the_refined_gate(formal, acl2, model, monkeypatch, tmp_path):
    from orvane.sec.closed_loop import obligation_gate
    real = obligation_gate.gate_acceptance

    def gate(**kwargs):
        if kwargs["property_name"] == "bmc_retry_equivalence":
            return False, ProofObligation("bmc_retry_equivalence", status="assumed", assumption_detail="env")
        return real(**kwargs)
    monkeypatch.setattr(obligation_gate, "gate_acceptance", gate)
    acl2.script([Acl2Result(True, 0.1)])
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    model(refinements=[refinement_reply(GATE_OK)])
    out, _obs, _b = formal(bundle=b, max_proposer_inner_retries=1)
    (call,) = acl2.calls
    assert call["gate_v"] == str(b.path / "retry_gate.v")
    assert out["outcome"] == "accepted" and out["transformation_class"] == "retiming"
    assert out["outcome_reason"].startswith("ACL2 algebraic discharge PROVED equivalence (EBMC was PASS")


def test_what_the_acceptance_completed_before_an_error_stays(formal, acl2, monkeypatch):
    """A rejection whose obligation has no assumption_detail: the obligation
    is collected and the outcome set, the reason keeps its text and no label
    is added; the error itself goes no further."""
    from orvane.sec.closed_loop import obligation_gate

    class Bare:
        def to_ledger_entry(self):
            return {"property": "acl2_equivalence", "status": "assumed"}
    monkeypatch.setattr(obligation_gate, "gate_acceptance", lambda **k: (False, Bare()))
    acl2.script([Acl2Result(True, 0.2)])
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(verdicts=OPEN))
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", "BMC FAIL/INCONCLUSIVE; escalation pending")
    assert out["proof_obligations"] == [{"property": "acl2_equivalence", "status": "assumed"}]
    assert out["bridges_used"] == [] and len(acl2_events(obs)) == 1
