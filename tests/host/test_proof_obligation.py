"""Obligation records, the classifier, the obligation surface and the coverage closure."""
import dataclasses

import pytest

from orvane.assumption_surface import classify_verification_output
from orvane.coverage_closure import build_coverage_closure
from orvane.proof_obligation import ProofObligation, classify_obligation

LEDGER_KEYS = ["property", "status", "evidence_type", "lean_artifact", "engine_receipt",
               "accepted_invariant_count", "assumption_detail"]


def test_record_and_ledger_entry():
    ob = ProofObligation(property_name="p", status="discharged", evidence_type="engine_proof", lean_artifact="p.lean",
                         engine_receipt="r", accepted_invariant_count=2, assumption_detail=None)
    entry = ob.to_ledger_entry()
    assert list(entry) == LEDGER_KEYS
    assert entry == {"property": "p", "status": "discharged", "evidence_type": "engine_proof",
                     "lean_artifact": "p.lean", "engine_receipt": "r", "accepted_invariant_count": 2,
                     "assumption_detail": None}
    assert ProofObligation.from_ledger_entry(entry) == ob
    with pytest.raises(dataclasses.FrozenInstanceError):
        ob.status = "refuted"


@pytest.mark.parametrize("verdict, status, evidence", [
    ("PROVED", "discharged", "engine_proof"),
    ("proved", "discharged", "engine_proof"),
    ("REFUTED", "refuted", "engine_counterexample"),
    ("INCONCLUSIVE", "undischarged", "none"),
    ("timeout_or_error", "undischarged", "none"),
    ("not_run", "undischarged", "none"),
    (None, "undischarged", "none"),
])
def test_classify_obligation(verdict, status, evidence):
    ob = classify_obligation(property_name="combo_equiv", engine_verdict=verdict, engine_name="comb_prover")
    entry = ob.to_ledger_entry()
    assert (entry["property"], entry["status"], entry["evidence_type"]) == ("combo_equiv", status, evidence)
    assert ob.discharged == (status == "discharged")
    if status == "undischarged":
        assert entry["engine_receipt"] is None and "comb_prover" in entry["assumption_detail"]
    else:
        assert entry["engine_receipt"].startswith("comb_prover")


def test_classify_obligation_is_keyword_only():
    with pytest.raises(TypeError):
        classify_obligation("p", "PROVED", "e")


def test_surface():
    obs = [ProofObligation("a", "discharged"), ProofObligation("b", "refuted"), ProofObligation("c"),
           ProofObligation("d", "undischarged"), ProofObligation("e", "weird")]
    s = classify_verification_output(obs)
    assert s and s.as_dict() == {"total": 5, "discharged": ["a"], "refuted": ["b"], "undischarged": ["d"],
                                 "assumed": ["c", "e"], "fully_discharged": False}
    assert not classify_verification_output([])
    assert classify_verification_output([ProofObligation("a", "discharged")]).as_dict()["fully_discharged"]


def test_coverage_closure():
    c = build_coverage_closure(property_verdicts={"iter_0_x": "PROVED", "iter_1_y": "refuted"},
                               obligations=None, engine_name="closed_loop_orchestrator")
    assert c.as_dict() == {"engine": "closed_loop_orchestrator", "properties_total": 2, "properties_proved": 1,
                           "verdict_counts": {"PROVED": 1, "REFUTED": 1}, "obligations_total": 0,
                           "obligations_discharged": 0, "closed": False}
    closed = build_coverage_closure(property_verdicts={"p": "PROVED"},
                                    obligations=[ProofObligation("p", "discharged")], engine_name="e")
    assert closed.as_dict()["closed"]
    assumed = build_coverage_closure(property_verdicts={"p": "PROVED-with-assume"}, obligations=None,
                                     engine_name="e")
    assert not assumed.as_dict()["closed"]
