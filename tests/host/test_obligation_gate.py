"""The obligation-gate stand-in: it accepts only a complete proof resting on nothing unproven."""
import pytest

from orvane.proof_obligation import ProofObligation
from orvane.sec.closed_loop import obligation_gate as og


@pytest.fixture(autouse=True)
def no_assumptions():
    og.clear_assumptions()
    yield
    og.clear_assumptions()


def test_accepts_a_proof_of_a_known_engine():
    ok, ob = og.gate_acceptance(property_name="abc_dsec_equivalence", engine_verdict="PROVED", engine_name="abc_dsec")
    assert ok is True and isinstance(ob, ProofObligation)
    assert (ob.status, ob.evidence_type, ob.engine_receipt, ob.assumption_detail) == \
        ("discharged", "engine_proof", "abc_dsec: PROVED", None)


def test_refuses_while_an_assumption_is_open_and_accepts_once_discharged():
    og.assume("kinduction_equivalence", "bridge_a", "gold.cnt == gate.cnt")
    og.assume("kinduction_equivalence", "bridge_b")
    ok, ob = og.gate_acceptance(property_name="kinduction_equivalence", engine_verdict="PROVED",
                                engine_name="ebmc_kinduction")
    assert ok is False and ob.status == "assumed"
    assert ob.assumption_detail == "proof rests on unproven assumption(s): bridge_a (gold.cnt == gate.cnt); bridge_b"
    # Another property is not affected.
    assert og.gate_acceptance(property_name="abc_dsec_equivalence", engine_name="abc_dsec")[0] is True
    og.discharge("kinduction_equivalence", "bridge_a")
    og.discharge("kinduction_equivalence", "bridge_b")
    assert og.open_assumptions("kinduction_equivalence") == {}
    assert og.gate_acceptance(property_name="kinduction_equivalence", engine_name="ebmc_kinduction")[0] is True


@pytest.mark.parametrize("verdict, engine, status", [("REFUTED", "abc_dsec", "refuted"),
                                                     ("INCONCLUSIVE", "abc_dsec", "undischarged"),
                                                     (None, "abc_dsec", "undischarged"),
                                                     ("PROVED", "lean_hint", "undischarged")])
def test_refuses_what_is_no_complete_proof(verdict, engine, status):
    ok, ob = og.gate_acceptance(property_name="p_equivalence", engine_verdict=verdict, engine_name=engine)
    assert ok is False and ob.status == status and ob.assumption_detail


def test_lower_case_proved_counts():
    assert og.gate_acceptance(property_name="p", engine_verdict="proved", engine_name="ebmc_bmc")[0] is True


def test_bad_arguments():
    with pytest.raises(TypeError):
        og.gate_acceptance("p", "PROVED", "abc_dsec")
    with pytest.raises(TypeError, match="property_name must be str"):
        og.gate_acceptance(property_name=3, engine_name="abc_dsec")
    with pytest.raises(ValueError, match="engine_name must not be empty"):
        og.gate_acceptance(property_name="p", engine_name="")


def test_obligations_to_ledger():
    obs = [og.gate_acceptance(property_name="a", engine_name="abc_dsec")[1],
           og.gate_acceptance(property_name="b", engine_verdict="REFUTED", engine_name="abc_dsec")[1]]
    ledger = og.obligations_to_ledger(obs)
    assert [e["property"] for e in ledger] == ["a", "b"] and [e["status"] for e in ledger] == ["discharged", "refuted"]
    assert og.obligations_to_ledger([]) == [] and og.obligations_to_ledger(None) == []
