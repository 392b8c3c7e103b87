"""The value records, the assumption line of a closed result, the theorem
registry and what the module takes from the host when it loads."""
import dataclasses
import os
import subprocess
import sys

import pytest

UNPROVEN = "  [UNPROVEN \u2014 assumed; v0 D-spike]"


def test_record_fields_defaults_and_order(ih):
    c = ih.InvariantCandidate("gold.count == gate.count", "inv_count_eq", "")
    assert c.proves_obligation is None
    assert [f.name for f in dataclasses.fields(c)] == ["sv_expression", "label", "rationale", "proves_obligation"]
    a = ih.InductHintsAttempt(candidate=c, closed_target_property=False, new_verdict_reason="INCONCLUSIVE")
    assert a.counter_example_text is None
    assert [f.name for f in dataclasses.fields(a)] == [
        "candidate", "closed_target_property", "new_verdict_reason", "counter_example_text"]
    r = ih.InductHintsResult(False, "sec_miter.full_match", None)
    assert (r.attempts, r.halt_reason, r.run_id) == ([], "", None)
    assert [f.name for f in dataclasses.fields(r)] == [
        "closed", "target_property", "chosen", "attempts", "halt_reason", "run_id"]
    # A new list per record, and equality over all fields in order.
    assert ih.InductHintsResult(False, "p", None).attempts is not ih.InductHintsResult(False, "p", None).attempts
    assert ih.InvariantCandidate("e", "l", "r") == ih.InvariantCandidate("e", "l", "r", None)
    assert ih.InvariantCandidate("e", "l", "r") != ih.InvariantCandidate("e", "l", "r", "thm")
    # Nothing is validated at construction.
    assert ih.InvariantCandidate(1, 2, 3).label == 2


@pytest.mark.parametrize("record,field", [
    (lambda ih: ih.InvariantCandidate("e", "l", "r"), "label"),
    (lambda ih: ih.InductHintsAttempt(None, True, "PROVED"), "closed_target_property"),
    (lambda ih: ih.InductHintsResult(True, "p", None), "run_id"),
])
def test_records_are_immutable(ih, record, field):
    with pytest.raises(dataclasses.FrozenInstanceError):
        setattr(record(ih), field, "x")


@pytest.mark.parametrize("closed,chosen,lines", [
    (True, ("inv_count_eq", "gold.count == gate.count", None),
     ["inv_count_eq: gold.count == gate.count" + UNPROVEN]),
    (True, ("inv_a", "gold.a == gate.a", "Veltris.Bridge.a_eq"), ["inv_a: gold.a == gate.a  [proved by Veltris.Bridge.a_eq]"]),
    # The test is for None only: an empty reference still reads as proved.
    (True, ("inv_a", "x", ""), ["inv_a: x  [proved by ]"]),
    (False, ("inv_a", "x", None), []),
    (True, None, []),
    (0, ("inv_a", "x", None), []),
])
def test_assumption_stack(ih, closed, chosen, lines):
    c = None
    if chosen:
        c = ih.InvariantCandidate(sv_expression=chosen[1], label=chosen[0], rationale="", proves_obligation=chosen[2])
    assert ih.InductHintsResult(closed, "sec_miter.full_match", c).assumption_stack() == lines


def test_assumption_stack_renders_non_text_fields(ih):
    c = ih.InvariantCandidate(sv_expression=7, label=None, rationale="")
    assert ih.InductHintsResult(True, "p", c).assumption_stack() == ["None: 7" + UNPROVEN]


@pytest.mark.parametrize("call,message", [
    (lambda r: r.assumption_stack(1), "takes 1 positional argument but 2 were given"),
    (lambda r: r.assumption_stack(full=True), "got an unexpected keyword argument 'full'"),
    (lambda r: r.assumption_stack(self=r), "got multiple values for argument 'self'"),
    (lambda r: type(r).assumption_stack(), "missing 1 required positional argument: 'self'"),
])
def test_assumption_stack_takes_no_arguments(ih, call, message):
    r = ih.InductHintsResult(True, "p", ih.InvariantCandidate("x", "inv_a", ""))
    with pytest.raises(TypeError) as e:
        call(r)
    assert str(e.value) == "InductHintsResult.assumption_stack() " + message
    assert ih.InductHintsResult.assumption_stack(r) == r.assumption_stack() == ["inv_a: x" + UNPROVEN]


def test_candidate_to_dict(ih):
    c = ih.InvariantCandidate("gold.a == gate.a", "inv_a", "why")
    d = ih._candidate_to_dict(c)
    assert list(d.items()) == [("sv_expression", "gold.a == gate.a"), ("label", "inv_a"), ("rationale", "why"),
                               ("proves_obligation", None)]
    assert ih._candidate_to_dict(c=c) == d
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'c'"):
        ih._candidate_to_dict()


def test_registry_is_empty_so_every_bridge_stays_assumed(ih):
    assert ih._CANONICAL_BRIDGE_THEOREMS == {}
    c = ih.InvariantCandidate("gold.a == gate.a", "inv_a", "")
    for prop in ("sec_miter.full_match", "sec_miter.other", ""):
        assert ih._stamp_proves_obligation(c, prop) is c
    assert ih._stamp_proves_obligation(candidate=c, target_property="p") is c


def test_stamp_with_a_registered_theorem(ih, monkeypatch):
    monkeypatch.setitem(ih._CANONICAL_BRIDGE_THEOREMS, "sec_miter.full_match", "Lib.bridge_full_match")
    monkeypatch.setitem(ih._CANONICAL_BRIDGE_THEOREMS, "sec_miter.none", None)
    c = ih.InvariantCandidate("gold.a == gate.a", "inv_a", "why")
    s = ih._stamp_proves_obligation(c, "sec_miter.full_match")
    assert s == ih.InvariantCandidate("gold.a == gate.a", "inv_a", "why", "Lib.bridge_full_match")
    assert ih._stamp_proves_obligation(c, "sec_miter.none") is c


@pytest.mark.parametrize("prop", [None, 3, b"sec_miter.full_match", type("S", (str,), {})("p")])
def test_stamp_needs_exact_text(ih, prop):
    with pytest.raises(TypeError, match=r"Argument 'target_property' has incorrect type \(expected str, got "):
        ih._stamp_proves_obligation(None, prop)


def _load(setup):
    """Import the module in a fresh interpreter after `setup` ran there."""
    code = setup + "\nimport orvane.sec.closed_loop._induct_hints as m\nprint(repr(m.generate_invariant))\n"
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))


@pytest.mark.parametrize("setup,error", [
    ("import orvane.model_presets as p; p.DEFAULT_SEC_REASONING_MODEL = 5",
     "TypeError: DEFAULT_SEC_REASONING_MODEL must be str or None, got int"),
    ("import orvane.model_presets as p; del p.DEFAULT_SEC_REASONING_MODEL",
     "ImportError: cannot import name 'DEFAULT_SEC_REASONING_MODEL' from 'orvane.model_presets'"),
    ("import sys; sys.modules['orvane.sec.closed_loop._miter_inject'] = None",
     "ModuleNotFoundError: import of orvane.sec.closed_loop._miter_inject halted"),
])
def test_load_fails_without_its_host_names(setup, error):
    r = _load(setup)
    assert r.returncode != 0
    assert error in r.stderr


def test_load_takes_the_host_names(ih):
    from orvane.sec.closed_loop import _miter_inject
    assert ih.InjectionTarget is _miter_inject.InjectionTarget
    assert ih.inject_assume_property is _miter_inject.inject_assume_property
    assert not hasattr(ih, "__all__")
    # A preset of None still loads.
    assert _load("import orvane.model_presets as p; p.DEFAULT_SEC_REASONING_MODEL = None").returncode == 0
