"""Obligation-gated acceptance of a first check that passed."""
import types

import pytest

from formal_harness import GATE_OK, FakeSec

BOUNDED = " (k=8: cycles 0 to 8 checked; nothing past the bound is proved)"


class Gate:
    """The host's obligation gate answering with `answer`; records its calls."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []
        self.ledger_calls = []

    def gate_acceptance(self, **kwargs):
        self.calls.append(kwargs)
        return self.answer

    def obligations_to_ledger(self, obligations):
        self.ledger_calls.append(list(obligations))
        return ["ledger of %d" % len(obligations)]


@pytest.fixture
def gate(monkeypatch):
    from orvane.sec.closed_loop import obligation_gate

    def install(answer):
        g = Gate(answer)
        monkeypatch.setattr(obligation_gate, "gate_acceptance", g.gate_acceptance)
        monkeypatch.setattr(obligation_gate, "obligations_to_ledger", g.obligations_to_ledger)
        return g
    return install


def ob(detail=None):
    return types.SimpleNamespace(assumption_detail=detail)


def test_a_pass_is_accepted_only_through_the_gate(formal, gate):
    g = gate((True, ob()))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec())
    assert g.calls == [{"property_name": "bmc_equivalence", "engine_verdict": "PROVED", "engine_name": "ebmc_bmc"}]
    assert list(g.calls[0]) == ["property_name", "engine_verdict", "engine_name"]
    assert out["outcome"] == "accepted"
    assert out["outcome_reason"] == "EBMC BMC verifier proved equivalence at bound k" + BOUNDED
    assert out["bridges_used"] == [] and len(g.ledger_calls[0]) == 1
    assert out["proof_obligations"] == ["ledger of 1"]  # the host's ledger form, stored as it came


@pytest.mark.parametrize("answer, outcome, reason", [
    ((False, ob("open bridge inv_a")), "inconclusive", "BMC PASS but obligation gate rejected: open bridge inv_a"),
    ((False, ob(None)), "inconclusive", "BMC PASS but obligation gate rejected: undischarged"),
    ((False, ob("")), "inconclusive", "BMC PASS but obligation gate rejected: undischarged"),
    ((0, ob(7)), "inconclusive", "BMC PASS but obligation gate rejected: 7"),
    (["yes", ob()], "accepted", "EBMC BMC verifier proved equivalence at bound k" + BOUNDED),
    (iter([1, ob()]), "accepted", "EBMC BMC verifier proved equivalence at bound k" + BOUNDED),
])
def test_the_gate_decides(formal, gate, answer, outcome, reason):
    gate(answer)
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec())
    assert (out["outcome"], out["outcome_reason"]) == (outcome, reason)


@pytest.mark.parametrize("answer, error", [
    ((True, ob(), 3), ValueError),
    ((True,), ValueError),
    (None, TypeError),
])
def test_an_answer_that_is_not_two_items_ends_the_entry(formal, gate, answer, error):
    gate(answer)
    with pytest.raises(error):
        formal(GATE_OK, verify_sec_fn=FakeSec())


def test_a_missing_gate_module_ends_the_entry(formal, monkeypatch):
    import sys
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.obligation_gate", None)
    with pytest.raises(ImportError):
        formal(GATE_OK, verify_sec_fn=FakeSec())


def test_an_open_assumption_makes_the_real_gate_refuse(formal):
    from orvane.sec.closed_loop import obligation_gate
    obligation_gate.assume("bmc_equivalence", "env_en_high", "en assumed always high")
    try:
        out, _obs, _b = formal(GATE_OK)
    finally:
        obligation_gate.clear_assumptions("bmc_equivalence")
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == ("BMC PASS but obligation gate rejected: proof rests on unproven "
                                     "assumption(s): env_en_high (en assumed always high)")
    (entry,) = out["proof_obligations"]
    assert (entry["status"], entry["engine_receipt"]) == ("assumed", "ebmc_bmc: PROVED up to bound 8")
