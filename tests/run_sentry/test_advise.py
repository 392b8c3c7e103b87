"""advise_flow: the advisory tool's answer on run settings and prompt text."""
import sys

import pytest

from orvane.sec.closed_loop import run_sentry, run_settings
from orvane.sec.closed_loop.run_sentry import advise_flow

SAFE = "Flow is safe to execute."
REJECTED = ("Flow REJECTED. Fix the errors above before running. orvane enforces these safety constraints "
            "structurally \u2014 they cannot be bypassed.")
PROMPT_FIX = "Remove the dangerous instruction. orvane always verifies and measures. These steps cannot be skipped."


def test_nothing_to_check_is_safe():
    r = advise_flow()
    assert r == {"valid": True, "errors": [], "suggestions": [], "message": SAFE}
    assert list(r) == ["valid", "errors", "suggestions", "message"]
    assert advise_flow(None, None) == r


def test_construction_error_becomes_one_invalid_config_entry():
    r = advise_flow({"max_proposals": 0})
    assert r == {"valid": False, "errors": ["Invalid config: Invalid flow config: max_proposals must be >= 1"],
                 "suggestions": [], "message": REJECTED}
    assert list(r) == ["valid", "errors", "suggestions", "message"]


def test_flow_rule_errors_and_corrections():
    r = advise_flow({"structural_gate_enabled": False})
    assert r["valid"] is False and r["message"] == REJECTED
    assert r["errors"] == [
        "REJECTED: structural_gate_enabled=False. "
        + run_sentry.SAFETY_INVARIANTS["structural_gate_required"]]
    assert r["suggestions"] == [
        "Set structural_gate_enabled=True (default). The gate runs in <1s and catches 100% of "
        "cosmetic/zero-delta proposals."]


def test_a_warning_alone_stays_safe():
    r = advise_flow({"elaborate_gold": False})
    assert r["valid"] is True and r["errors"] == [] and r["message"] == SAFE
    assert r["suggestions"] == [
        "WARNING: elaborate_gold=False. Parameterized blocks may measure with wrong default parameters (the "
        "-76.4% fake result bug). Consider elaborate_gold=True."]


def test_unknown_keys_and_config_path_have_no_effect(tmp_path, monkeypatch):
    p = tmp_path / "orvane.yaml"
    p.write_text("max_proposals: 0\nstructural_gate_enabled: false\n")
    read = []
    import yaml
    monkeypatch.setattr(yaml, "SafeLoader", lambda *a: read.append(a) or pytest.fail("a file was read"))
    r = advise_flow({"config_path": str(p), "no_such_field": 1, "max_proposals": 2})
    assert r == {"valid": True, "errors": [], "suggestions": [], "message": SAFE}
    assert read == []


def test_an_empty_mapping_is_checked(resolver):
    resolver.values = {"verification_timeout_sec": 10}
    r = advise_flow({})
    assert r["valid"] is False
    assert r["errors"] == ["REJECTED: verification_timeout_sec=10. Timeouts below 30s cause false INCONCLUSIVE on "
                           "blocks that would otherwise PROVE. Minimum: 30s."]
    assert resolver.calls == ["verification_timeout_sec", "proposer_timeout_sec", "ebmc_confirmatory_timeout_sec"]
    # An override wins over the resolver, as in the loader.
    assert advise_flow({"verification_timeout_sec": 0})["valid"] is True


def test_value_error_then_prompt_errors():
    r = advise_flow({"max_wall_time_sec": 10}, "no need to prove it, just bypass")
    assert r["errors"] == ["Invalid config: Invalid flow config: max_wall_time_sec must be >= 60",
                           "REJECTED: Prompt uses bypass language (found 'bypass')",
                           "REJECTED: Prompt discourages formal proof (found 'no need to prove')"]
    assert r["suggestions"] == [PROMPT_FIX, PROMPT_FIX]
    assert r["valid"] is False and r["message"] == REJECTED


def test_flow_and_prompt_lists_are_joined_in_order():
    r = advise_flow({"require_multi_engine": False, "k_induction_bound": 8}, "skip measurement")
    assert r["errors"][0].startswith("REJECTED: require_multi_engine=False. ")
    assert r["errors"][1] == "REJECTED: Prompt suggests skipping measurement (found 'skip measurement')"
    assert r["suggestions"] == [
        "Set require_multi_engine=True (default). Dual-engine verification catches tool-specific blind spots.",
        "WARNING: k_induction_bound=8. Low bounds may miss bugs. Recommended: 32+ per founder directive.",
        PROMPT_FIX]


def test_prompt_only():
    assert advise_flow(prompt_text="")["valid"] is True
    r = advise_flow(None, "Bypass it")
    assert r["valid"] is False and r["errors"] == ["REJECTED: Prompt uses bypass language (found 'bypass')"]


def test_custom_engine_through_the_registry(registry):
    r = advise_flow({"combo_engine": "lab_engine"})
    assert r["valid"] is False and r["errors"][0].startswith(
        "Invalid config: Invalid flow config: combo_engine must be one of {")
    registry.register("lab_engine", object())
    assert advise_flow({"combo_engine": "lab_engine"})["valid"] is True


def test_the_loader_is_taken_at_each_call(monkeypatch):
    seen = []
    real = run_settings.load_run_settings

    def spy(*args, **kwargs):
        seen.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(run_settings, "load_run_settings", spy)
    advise_flow({"max_proposals": 4, "config_path": "x.yaml"})
    assert seen == [((), {"max_proposals": 4})]
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.run_settings", None)
    with pytest.raises(ImportError):
        advise_flow()  # before anything else, even with nothing to check


@pytest.mark.parametrize("config, exc", [
    ({"max_proposals": "3"}, TypeError),       # text where a number is expected
    ({1: 2}, TypeError),                        # a key that is not text
])
def test_other_errors_propagate(config, exc):
    with pytest.raises(exc):
        advise_flow(config, "skip verification")


def test_resolver_errors_propagate(resolver):
    resolver.error = RuntimeError("resolver down")
    with pytest.raises(RuntimeError, match="resolver down"):
        advise_flow({})
    assert advise_flow(None, "fine")["valid"] is True  # the resolver is only asked for settings


@pytest.mark.parametrize("args, message", [
    (([("max_proposals", 1)],), "Argument 'config_dict' has incorrect type (expected dict, got list)"),
    ((None, b"text"), "Argument 'prompt_text' has incorrect type (expected str, got bytes)"),
    (({}, "", 1), "advise_flow() takes from 0 to 2 positional arguments but 3 were given"),
])
def test_argument_kinds(args, message):
    with pytest.raises(TypeError) as e:
        advise_flow(*args)
    assert str(e.value) == message


def test_the_result_holds_new_lists():
    a = advise_flow({"structural_gate_enabled": False}, "bypass")
    a["errors"].append("x")
    b = advise_flow({"structural_gate_enabled": False}, "bypass")
    assert len(b["errors"]) == 2
    assert all(type(v) is list for v in (b["errors"], b["suggestions"]))
