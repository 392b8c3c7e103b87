"""The re-check of one candidate on real engine runs: a copy of the bundle's
miter with the candidate assumed, k-induction on it with the gold and gate
sources, and the target property's verdict."""
import json
import os
import re

import pytest

from conftest import FALSE_BRIDGE, TARGET, TRUE_BRIDGE


def recheck(ih, bundle, target, expr=TRUE_BRIDGE, label="inv_a", **kw):
    args = dict(bundle_path=bundle, candidate=ih.InvariantCandidate(expr, label, ""), target_property=TARGET,
                target=target, timeout_sec=60, bound=12)
    args.update(kw)
    return ih._verify_with_assume(**args)


@pytest.mark.parametrize("expr,verdict", [
    (TRUE_BRIDGE, "PROVED"),
    (FALSE_BRIDGE, "INCONCLUSIVE"),
    ("gate.down + 4'd0 == gate.down", "INCONCLUSIVE"),   # true, but says nothing about the pair
])
def test_verdict_of_the_target_under_the_assumption(ih, make_bundle, target, expr, verdict):
    b = make_bundle("updown")
    assert recheck(ih, b, target, expr) == (verdict, None)


def test_refuted_target_keeps_its_counterexample(ih, make_bundle, target):
    # The gate differs in cycle 14; an invariant that holds on both designs
    # cannot hide that.
    b = make_bundle("late14")
    verdict, cex = recheck(ih, b, target, "gold.q == gate.c", bound=20)
    assert verdict == "REFUTED"
    assert cex.startswith("Counterexample for [sec_miter.full_match], failing in cycle 14:")


def test_copy_holds_only_this_candidate(ih, make_bundle, target):
    b = make_bundle("updown")
    miter = (b / "_sec_work" / "miter.sv").read_text()
    recheck(ih, b, target, FALSE_BRIDGE, label="inv_a")
    recheck(ih, b, target, TRUE_BRIDGE, label="inv_a")
    copy = (b / "_sec_work" / "miter_with_inv_a.sv").read_text()
    assert TRUE_BRIDGE in copy and FALSE_BRIDGE not in copy
    assert copy.count("assume") == 1
    assert copy.replace("  always @(*) if (!$initstate) inv_a: assume (%s);\n" % TRUE_BRIDGE, "") == miter
    assert (b / "_sec_work" / "miter.sv").read_text() == miter


def test_missing_miter_is_a_verdict(ih, tmp_path, target):
    assert recheck(ih, tmp_path, target) == ("ERROR: miter.sv not found in _sec_work/", None)
    assert list(tmp_path.iterdir()) == []


def test_target_not_reported_is_missing(ih, make_bundle, target):
    b = make_bundle("updown")
    assert recheck(ih, b, target, target_property="sec_miter.nosuch") == ("MISSING", None)


def test_engine_failure_is_a_verdict_cut_to_300_characters(ih, make_bundle, target):
    b = make_bundle("updown")
    name = "n" * 900
    verdict, cex = recheck(ih, b, target, "gold.%s == 1'b0" % name)
    assert cex is None
    assert verdict.startswith("ERROR: ebmc_run_failure: hierarchical name 'gold.nnn")
    assert len(verdict) == len("ERROR: ebmc_run_failure: ") + 300


def test_engine_timeout_is_a_verdict(ih, make_bundle, target):
    b = make_bundle("updown")
    assert recheck(ih, b, target, timeout_sec=0) == ("ERROR: ebmc_run_timeout: ebmc timed out after 0s", None)


def test_engine_call(ih, make_bundle, target, monkeypatch):
    import orvane.ebmc
    calls = []
    real = orvane.ebmc.verify

    def spy(files, **kw):
        calls.append((files, kw))
        return real(files, **kw)

    b = make_bundle("updown")
    monkeypatch.setattr(orvane.ebmc, "verify", spy)
    assert recheck(ih, b, target, bound=3.9, timeout_sec=True) == ("PROVED", None)
    files, kw = calls[0]
    assert files == [str(b / "_sec_work" / "miter_with_inv_a.sv"), str(b / "updown_gold.v"), str(b / "gate.v")]
    assert kw == dict(top_module="sec_miter", bound=3, mode="k_induction", reset_expr="!rst_n", timeout_sec=1)
    assert type(kw["bound"]) is int and type(kw["timeout_sec"]) is int


@pytest.mark.parametrize("kw,message", [
    (dict(bound=None), "Argument 'bound' has incorrect type (expected int, got NoneType)"),
    (dict(bound="12"), "Argument 'bound' has incorrect type (expected int, got str)"),
    (dict(timeout_sec="60", bound=None), "Argument 'timeout_sec' has incorrect type (expected int, got str)"),
    (dict(target_property=None), "Argument 'target_property' has incorrect type (expected str, got NoneType)"),
])
def test_argument_errors_come_first(ih, tmp_path, target, kw, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        recheck(ih, tmp_path / "nosuch", target, **kw)
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'bound'"):
        ih._verify_with_assume(bundle_path=tmp_path, candidate=None, target_property=TARGET, target=target,
                               timeout_sec=1)


@pytest.mark.parametrize("key,value", [
    ("gold_sv", "../outside.v"),
    ("gold_sv", "/etc/hostname"),
    ("gate_v", "sub/../../outside.v"),
    ("gate_v", "link.v"),          # a symbolic link that leads out of the bundle
])
def test_signature_files_stay_inside_the_bundle(ih, make_bundle, target, tmp_path, key, value):
    b = make_bundle("updown")
    (tmp_path / "outside.v").write_text("module outside; endmodule\n")
    os.symlink(tmp_path / "outside.v", b / "link.v")
    sig = json.loads((b / "signature.json").read_text())
    sig[key] = value
    (b / "signature.json").write_text(json.dumps(sig))
    with pytest.raises(ValueError, match="_verify_with_assume: the signature's %s .* must name a file inside the "
                                         "bundle" % key):
        recheck(ih, b, target)
    assert not (b / "_sec_work" / "miter_with_inv_a.sv").exists()


def test_signature_errors_propagate(ih, make_bundle, target):
    b = make_bundle("updown")
    sig = json.loads((b / "signature.json").read_text())
    del sig["gate_v"]
    (b / "signature.json").write_text(json.dumps(sig))
    with pytest.raises(KeyError, match="gate_v"):
        recheck(ih, b, target)
    (b / "signature.json").write_text("{not json")
    with pytest.raises(json.JSONDecodeError):
        recheck(ih, b, target)
    (b / "signature.json").unlink()
    with pytest.raises(FileNotFoundError):
        recheck(ih, b, target)


@pytest.mark.parametrize("expr,label", [
    ("gold.up == 4'd1); assume (1'b0", "inv_a"),   # an expression that breaks out
    (TRUE_BRIDGE, "../../escape"),                 # a label that is no label
])
def test_injector_refuses_what_is_not_one_expression_or_label(ih, make_bundle, target, expr, label):
    b = make_bundle("updown")
    before = sorted(p.name for p in (b / "_sec_work").iterdir())
    with pytest.raises(ValueError):
        recheck(ih, b, target, expr, label=label)
    assert sorted(p.name for p in (b / "_sec_work").iterdir()) == before
    assert not (b.parent / "escape.sv").exists()


def test_a_label_the_injector_let_through_still_names_no_path(ih, make_bundle, target, monkeypatch):
    b = make_bundle("updown")
    monkeypatch.setattr(ih, "inject_assume_property", lambda text, expr, *, label, target: text)
    with pytest.raises(ValueError, match=r"label '\.\./x' must match"):
        recheck(ih, b, target, label="../x")
    assert not (b / "x.sv").exists()
