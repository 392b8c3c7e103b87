"""The closure soundness gates: a closure that rests on an assumed bridge or
on environmental invariants nobody proved is never discharged."""
import dataclasses
import itertools
import types

import pytest

ASSUMED = ("k-induction closed under assume-property bridge inv_a, but the bridge invariant is ASSUMED and "
           "UNPROVEN (no kernel theorem; Lean discharge: {kind}). Equivalence is NOT established -- failing "
           "closed to INCONCLUSIVE (BMC initial verdict: FAIL).")


def cand(label="inv_a", ref=None):
    return types.SimpleNamespace(label=label, proves_obligation=ref)


def test_the_decision_record(fc):
    d = fc._BridgeDecision("accepted", "why", True)
    assert (d.outcome, d.reason, d.discharged) == ("accepted", "why", True)
    assert d == fc._BridgeDecision(outcome="accepted", reason="why", discharged=True)
    assert hash(d) == hash(fc._BridgeDecision("accepted", "why", True))
    with pytest.raises(dataclasses.FrozenInstanceError):
        d.outcome = "inconclusive"
    assert [f.name for f in dataclasses.fields(d)] == ["outcome", "reason", "discharged"]


@pytest.mark.parametrize("chosen, kind, outcome, reason", [
    (cand(ref="Bridge.thm"), None, "accepted",
     "k-induction PASS, bridge inv_a discharged by kernel-checked theorem Bridge.thm (BMC initial verdict: FAIL)"),
    (cand(ref="Bridge.thm"), "proof_axiom_clean", "accepted",
     "k-induction PASS, bridge inv_a discharged by kernel-checked theorem Bridge.thm (BMC initial verdict: FAIL)"),
    (cand(), "proof_axiom_clean", "accepted",
     "k-induction PASS, bridge inv_a discharged by Lean (axiom-clean) (BMC initial verdict: FAIL)"),
    (cand(), None, "inconclusive", ASSUMED.format(kind="unavailable")),
    (cand(), "", "inconclusive", ASSUMED.format(kind="unavailable")),
    (cand(), "claim_only", "inconclusive", ASSUMED.format(kind="claim_only")),
    (cand(), "PROOF_AXIOM_CLEAN", "inconclusive", ASSUMED.format(kind="PROOF_AXIOM_CLEAN")),
    (object(), None, "inconclusive", ASSUMED.format(kind="unavailable").replace("inv_a", "<unknown>")),
])
def test_bridge_decision(fc, chosen, kind, outcome, reason):
    d = fc._bridge_acceptance_decision(chosen, kind, bmc_verdict="FAIL")
    assert (d.outcome, d.reason, d.discharged) == (outcome, reason, outcome == "accepted")


@pytest.mark.parametrize("ref", ["", "   ", 0, 1.5, ["thm"]])
def test_a_theorem_reference_that_names_no_theorem_discharges_nothing(fc, ref):
    d = fc._bridge_acceptance_decision(cand(ref=ref), "claim_only", bmc_verdict="INCONCLUSIVE")
    assert (d.outcome, d.discharged) == ("inconclusive", False)


def test_only_a_proof_or_an_axiom_clean_lean_kind_discharges_a_bridge(fc):
    """Every combination the decision can see: discharged exactly when a
    theorem is named or Lean reports an axiom-clean proof."""
    refs = [None, "", "Bridge.thm"]
    kinds = [None, "", "claim_only", "proof_axiom_clean", "unavailable"]
    for ref, kind, verdict in itertools.product(refs, kinds, ["FAIL", "INCONCLUSIVE", "PASS"]):
        d = fc._bridge_acceptance_decision(cand(ref=ref), kind, bmc_verdict=verdict)
        expected = ref == "Bridge.thm" or kind == "proof_axiom_clean"
        assert d.discharged is expected and (d.outcome == "accepted") is expected, (ref, kind, verdict)
        assert d.reason.endswith("(BMC initial verdict: %s)" % verdict) or d.reason.endswith(
            "(BMC initial verdict: %s)." % verdict)


@pytest.mark.parametrize("call, message", [
    (lambda f: f(cand(), None, bmc_verdict=None), "Argument 'bmc_verdict' has incorrect type (expected str, got NoneType)"),
    (lambda f: f(cand(), 3, bmc_verdict="FAIL"), "Argument 'lean_kind' has incorrect type (expected str, got int)"),
    (lambda f: f(cand(), None), "_bridge_acceptance_decision() missing 1 required keyword-only argument: "
                                "'bmc_verdict'"),
    (lambda f: f(cand(), None, "FAIL"), "_bridge_acceptance_decision() takes 2 positional arguments but 3 were given"),
])
def test_bridge_decision_arguments(fc, call, message):
    with pytest.raises(TypeError) as e:
        call(fc._bridge_acceptance_decision)
    assert str(e.value) == message


def test_an_attribute_error_of_another_kind_propagates(fc):
    class Bad:
        @property
        def proves_obligation(self):
            raise ValueError("broken")
    with pytest.raises(ValueError, match="broken"):
        fc._bridge_acceptance_decision(Bad(), None, bmc_verdict="FAIL")


def res(reason="all_proved", iterations=2):
    return types.SimpleNamespace(terminated_reason=reason, iterations=iterations)


@pytest.mark.parametrize("result, flag, outcome, reason", [
    (res("max_iter"), False, "inconclusive", "CEGAR did not close (terminated_reason=max_iter)"),
    (res("proved"), False, "inconclusive", "CEGAR did not close (terminated_reason=proved)"),
    (object(), False, "inconclusive", "CEGAR did not close (terminated_reason=None)"),
    (res(), True, "inconclusive", "CEGAR closed after 2 iterations but under auto-accepted (assumed, undischarged) "
                                  "environmental invariants; equivalence is NOT established -- failing closed to "
                                  "INCONCLUSIVE."),
    (res(), "yes", "inconclusive", None),
    (types.SimpleNamespace(terminated_reason="all_proved"), False, "accepted",
     "CEGAR closed proof after ? iterations with no auto-accepted environmental assumptions"),
    (res(), [], "accepted", "CEGAR closed proof after 2 iterations with no auto-accepted environmental assumptions"),
])
def test_cegar_decision(fc, result, flag, outcome, reason):
    d = fc._cegar_acceptance_decision(result, auto_accept_environmental=flag)
    assert (d.outcome, d.discharged) == (outcome, outcome == "accepted")
    if reason is not None:
        assert d.reason == reason


def test_cegar_decision_arguments(fc):
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'auto_accept_environmental'"):
        fc._cegar_acceptance_decision(res())
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        fc._cegar_acceptance_decision(res(), True)


def test_the_decisions_build_the_record_type_the_module_holds_now(fc, monkeypatch):
    """Both decisions build `_BridgeDecision` as the module holds it when
    they run (from three values in field order), so a host patch applies."""
    built = []

    def record(*values):
        built.append(values)
        return types.SimpleNamespace(outcome=values[0], reason=values[1], discharged=values[2])
    monkeypatch.setattr(fc, "_BridgeDecision", record)
    d = fc._bridge_acceptance_decision(cand(), "claim_only", bmc_verdict="FAIL")
    c = fc._cegar_acceptance_decision(res("max_iter"), auto_accept_environmental=False)
    assert built == [("inconclusive", ASSUMED.format(kind="claim_only"), False),
                     ("inconclusive", "CEGAR did not close (terminated_reason=max_iter)", False)]
    assert (d.discharged, c.discharged) == (False, False)
