"""FlowAdvice, SAFETY_INVARIANTS and validate_flow on run settings."""
import dataclasses
import types

import pytest

from orvane.sec.closed_loop import run_sentry as sentry
from orvane.sec.closed_loop.run_sentry import SAFETY_INVARIANTS, FlowAdvice, validate_flow
from orvane.sec.closed_loop.run_settings import RunSettings

R1_ERR = ("REJECTED: structural_gate_enabled=False. The structural gate (reject gate_cells >= gold_cells) MUST be "
          "enabled. Without it, proposals that increase area pass verification and waste customer resources.")
R1_FIX = ("Set structural_gate_enabled=True (default). The gate runs in <1s and catches 100% of "
          "cosmetic/zero-delta proposals.")
R2_ERR = ("REJECTED: require_multi_engine=False. At least 2 independent verification engines MUST agree before "
          "declaring PROVED. Single-engine verification has blind spots.")
R2_FIX = "Set require_multi_engine=True (default). Dual-engine verification catches tool-specific blind spots."
R3_WARN = ("WARNING: elaborate_gold=False. Parameterized blocks may measure with wrong default parameters (the "
           "-76.4% fake result bug). Consider elaborate_gold=True.")


def r4_warn(v):
    return ("WARNING: max_cost_usd=%s. A typical optimization run costs $1-5. Budget >$50 may indicate a "
            "configuration error." % v)


def r5_warn(v):
    return "WARNING: k_induction_bound=%s. Low bounds may miss bugs. Recommended: 32+ per founder directive." % v


def r6_warn(v):
    return ("WARNING: max_inner_retries=%s. High retry counts waste tokens on impossible optimizations. "
            "Recommended: 3-5." % v)


def r7_err(v):
    return ("REJECTED: verification_timeout_sec=%s. Timeouts below 30s cause false INCONCLUSIVE on blocks that "
            "would otherwise PROVE. Minimum: 30s." % v)


R7_FIX = "Set verification_timeout_sec >= 30 or 0 (adaptive)."


def r8_err(v):
    return "REJECTED: proposer_mode='%s' is not valid. Must be one of: full, preserve_datapath, diff." % v


R8_FIX = "Use proposer_mode='full' for maximum flexibility."


def r9_err(v):
    return ("REJECTED: cegar_escalation=True with k_induction_bound=%s. CEGAR needs meaningful BMC depth to find "
            "useful counterexamples. Minimum: 5." % v)


R9_FIX = "Set k_induction_bound >= 5 when using CEGAR."


def settings(**changes):
    """A default record with fields changed after construction (unchecked)."""
    r = RunSettings()
    for k, v in changes.items():
        setattr(r, k, v)
    return r


def test_exports_and_public_names():
    assert sentry.__all__ == ["validate_flow", "validate_prompt_adjustments", "advise_flow"]
    for name in ("validate_proposal", "FlowAdvice", "SAFETY_INVARIANTS"):
        assert hasattr(sentry, name) and name not in sentry.__all__
    assert sentry.RunSettings is RunSettings


def test_safety_invariants_table():
    assert list(SAFETY_INVARIANTS) == ["verify_before_ship", "measure_matches_verify", "multi_engine_minimum",
                                       "structural_gate_required"]
    assert SAFETY_INVARIANTS["verify_before_ship"] == (
        "Every optimization MUST be formally verified before shipping. Disabling verification produces "
        "unverified results that could break the customer's design.")
    assert SAFETY_INVARIANTS["measure_matches_verify"] == (
        "The measured artifact MUST be the same artifact that was verified. Measuring a different file produces "
        "fake area/power numbers.")
    assert R2_ERR.endswith(SAFETY_INVARIANTS["multi_engine_minimum"])
    assert R1_ERR.endswith(SAFETY_INVARIANTS["structural_gate_required"])


def test_flow_advice_is_a_frozen_record():
    a = FlowAdvice(True, [], [])
    assert a.config is None
    assert [f.name for f in dataclasses.fields(FlowAdvice)] == ["valid", "errors", "suggestions", "config"]
    assert a == FlowAdvice(valid=True, errors=[], suggestions=[], config=None)
    assert a != FlowAdvice(False, [], [])
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.valid = False
    with pytest.raises(TypeError):
        FlowAdvice(True, [])
    assert FlowAdvice.__module__ == "orvane.sec.closed_loop.run_sentry"


def test_defaults_are_valid_and_carry_the_same_record():
    r = RunSettings()
    v = validate_flow(r)
    assert v == FlowAdvice(True, [], [], r)
    assert v.config is r
    assert validate_flow(config=r).config is r


@pytest.mark.parametrize("changes, errors, suggestions", [
    ({"structural_gate_enabled": False}, [R1_ERR], [R1_FIX]),
    ({"structural_gate_enabled": 0}, [R1_ERR], [R1_FIX]),
    ({"structural_gate_enabled": None}, [R1_ERR], [R1_FIX]),
    ({"structural_gate_enabled": ""}, [R1_ERR], [R1_FIX]),
    ({"require_multi_engine": False}, [R2_ERR], [R2_FIX]),
    ({"elaborate_gold": False}, [], [R3_WARN]),
    ({"max_cost_usd": 50.0}, [], []),
    ({"max_cost_usd": 50}, [], []),
    ({"max_cost_usd": 50.5}, [], [r4_warn("50.5")]),
    ({"max_cost_usd": 1e16}, [], [r4_warn("1e+16")]),
    ({"k_induction_bound": 10}, [], []),
    ({"k_induction_bound": 9}, [], [r5_warn(9)]),
    ({"k_induction_bound": 5}, [], [r5_warn(5)]),
    ({"k_induction_bound": 4}, [r9_err(4)], [r5_warn(4), R9_FIX]),
    ({"k_induction_bound": 4, "cegar_escalation": False}, [], [r5_warn(4)]),
    ({"k_induction_bound": 4, "cegar_escalation": 0}, [], [r5_warn(4)]),
    ({"max_inner_retries": 10}, [], []),
    ({"max_inner_retries": 11}, [], [r6_warn(11)]),
    ({"verification_timeout_sec": 0}, [], []),
    ({"verification_timeout_sec": 30}, [], []),
    ({"verification_timeout_sec": 29}, [r7_err(29)], [R7_FIX]),
    ({"verification_timeout_sec": -5}, [r7_err(-5)], [R7_FIX]),
    ({"verification_timeout_sec": 12.5}, [r7_err(12.5)], [R7_FIX]),
    # A NaN timeout compares false with every bound; it must not pass as "at least 30 s".
    ({"verification_timeout_sec": float("nan")}, [r7_err("nan")], [R7_FIX]),
    ({"verification_timeout_sec": float("inf")}, [], []),
    ({"proposer_mode": "Full"}, [r8_err("Full")], [R8_FIX]),
    ({"proposer_mode": None}, [r8_err("None")], [R8_FIX]),
    ({"proposer_mode": "diff"}, [], []),
])
def test_each_rule(changes, errors, suggestions):
    r = settings(**changes)
    v = validate_flow(r)
    assert v.errors == errors
    assert v.suggestions == suggestions
    assert v.valid is (not errors)
    assert v.config is (r if not errors else None)


def test_gate_and_engine_rules_together_keep_rule_order():
    v = validate_flow(settings(structural_gate_enabled=False, require_multi_engine=False, elaborate_gold=False))
    assert v.errors == [R1_ERR, R2_ERR]
    assert v.suggestions == [R1_FIX, R2_FIX, R3_WARN]
    assert v.valid is False and v.config is None


def test_every_rule_at_once():
    v = validate_flow(settings(structural_gate_enabled=False, require_multi_engine=False, elaborate_gold=False,
                               max_cost_usd=99, k_induction_bound=2, max_inner_retries=12,
                               verification_timeout_sec=10, proposer_mode="turbo", cegar_escalation=True))
    assert v.errors == [R1_ERR, R2_ERR, r7_err(10), r8_err("turbo"), r9_err(2)]
    assert v.suggestions == [R1_FIX, R2_FIX, R3_WARN, r4_warn(99), r5_warn(2), r6_warn(12), R7_FIX, R8_FIX,
                             R9_FIX]


def test_warnings_alone_keep_the_verdict_valid():
    r = settings(elaborate_gold=False, max_cost_usd=80.0, max_inner_retries=20)
    v = validate_flow(r)
    assert v.valid is True and v.errors == [] and len(v.suggestions) == 3 and v.config is r


def test_any_object_with_the_fields_is_checked_and_left_unchanged():
    obj = types.SimpleNamespace(structural_gate_enabled=True, require_multi_engine=True, elaborate_gold=True,
                                max_cost_usd=1, k_induction_bound=32, max_inner_retries=3,
                                verification_timeout_sec=0, proposer_mode="full", cegar_escalation=True)
    before = dict(vars(obj))
    assert validate_flow(obj).config is obj
    assert vars(obj) == before


def test_the_invariant_texts_are_read_on_each_call(monkeypatch):
    monkeypatch.setitem(SAFETY_INVARIANTS, "structural_gate_required", "Keep the gate on.")
    v = validate_flow(settings(structural_gate_enabled=False))
    assert v.errors == ["REJECTED: structural_gate_enabled=False. Keep the gate on."]


def test_missing_field_and_uncomparable_values_raise():
    with pytest.raises(AttributeError):
        validate_flow(object())
    with pytest.raises(TypeError):
        validate_flow(settings(max_cost_usd="10"))
    with pytest.raises(TypeError):
        validate_flow(settings(k_induction_bound=None))


@pytest.mark.parametrize("call, message", [
    (lambda: validate_flow(), "validate_flow() missing 1 required positional argument: 'config'"),
    (lambda: validate_flow(RunSettings(), RunSettings()),
     "validate_flow() takes 1 positional argument but 2 were given"),
    (lambda: validate_flow(settings=RunSettings()), "validate_flow() got an unexpected keyword argument 'settings'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message
