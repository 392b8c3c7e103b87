"""The combinational run's learning-store write-back, into a private store."""
import json
import subprocess
import sys
import time

import pytest

from comb_harness import (GATE_BAD, GATE_OK, GATE_OPAQUE, GOLD, FakeSec, comb, make_bundle, prover,  # noqa: F401
                          proposal, store)

LINE = "[orvane] lesson_store write-back failed: "


def block_files(gold_path):
    from orvane.sec.closed_loop import lesson_store
    d = lesson_store._memory_dir(str(gold_path))
    return {p.name: json.loads(p.read_text()) for p in d.glob("*.json")}


@pytest.fixture
def calls(monkeypatch):
    """Record the store calls instead of making them."""
    from orvane.sec.closed_loop import lesson_store
    seen = []
    monkeypatch.setattr(lesson_store, "record_success", lambda *a, **k: seen.append(("success", a, k)))
    monkeypatch.setattr(lesson_store, "record_refutation", lambda *a, **k: seen.append(("refutation", a, k)))
    return seen


def test_accepted_becomes_a_success(comb, capsys):
    result, _obs, _lines, b = comb(GOLD, GATE_OK)
    assert result["outcome"] == "accepted"
    files = block_files(b.inputs / "gold.v")
    (entry,) = files["successes.json"]
    assert (entry["measured_delta_pct"], entry["gold_cells"], entry["gate_cells"], entry["engine"]) == \
        (-13.0, 100, 87, "comb_prover")
    assert entry["transformation_class"] == "logic_restructure"
    assert files["synthesis_floor.json"]["consecutive_refutations"] == 0
    assert capsys.readouterr().err == ""


def test_success_call(comb, calls):
    t0 = time.monotonic()
    result, _obs, _lines, b = comb(GOLD, GATE_OK)
    took = time.monotonic() - t0
    ((kind, args, kwargs),) = calls
    assert kind == "success" and args == ()
    assert list(kwargs) == ["block_path", "transformation_class", "measured_delta_pct", "gold_cells", "gate_cells",
                            "engine", "elapsed_seconds"]
    assert kwargs["block_path"] == str(b.inputs / "gold.v")
    assert (kwargs["measured_delta_pct"], kwargs["engine"]) == (-13.0, "comb_prover")
    assert type(kwargs["elapsed_seconds"]) is float and 0 < kwargs["elapsed_seconds"] <= took
    assert result["outcome"] == "accepted"


def test_errored_and_inconclusive_become_refutations(comb, tmp_path, calls):
    b = make_bundle(tmp_path / "elab", GOLD, GATE_OK, verify_gate_text=GATE_BAD)
    errored, _obs, _lines, _b = comb(GOLD, GATE_OK, bundle=b)
    inconclusive, _obs, _lines, _b = comb(GOLD, GATE_BAD)
    assert [c[0] for c in calls] == ["refutation", "refutation"]
    for (_kind, _args, kwargs), result in zip(calls, (errored, inconclusive)):
        assert list(kwargs) == ["block_path", "transformation_class", "claimed_delta_pct", "refutation_reason",
                                "elapsed_seconds"]
        assert kwargs["refutation_reason"] == result["outcome_reason"]
        assert (kwargs["transformation_class"], kwargs["claimed_delta_pct"]) == ("logic_restructure", -12.5)


def test_refutation_reaches_the_real_store(comb):
    result, _obs, _lines, b = comb(GOLD, GATE_BAD)
    files = block_files(b.inputs / "gold.v")
    refs = files["refutations.json"]
    assert refs[-1]["refutation_reason"] == result["outcome_reason"]
    assert files["synthesis_floor.json"]["consecutive_refutations"] == 1


def test_reason_is_cut_to_500_characters(comb, prover, calls):
    prover(refuted=True, detail="\u00e9" * 600)
    result, _obs, _lines, _b = comb(GOLD, GATE_BAD)
    reason = calls[0][2]["refutation_reason"]
    assert len(result["outcome_reason"]) > 600 and reason == result["outcome_reason"][:500]


class OutOfTime:
    def __call__(self, **kwargs):
        raise subprocess.TimeoutExpired(["ebmc"], 60)


@pytest.mark.parametrize("over", [dict(gold_cells_pre=None), dict(gate_cells_pre=0), dict(verify_sec_fn=OutOfTime())],
                         ids=["no_gold_count", "zero_gate_count", "single_engine"])
def test_nothing_recorded(comb, calls, capsys, over):
    result, _obs, _lines, _b = comb(GOLD, GATE_OK, **over)
    assert result["outcome"] in ("accepted", "accepted_single_engine")
    assert calls == [] and capsys.readouterr().err == ""


def test_empty_gold_sv_records_nothing(comb, prover, calls, capsys):
    prover(refuted=True)
    result, _obs, _lines, _b = comb(GOLD, GATE_BAD, sig={"gold_sv": ""})
    assert result["outcome"] == "inconclusive"
    assert calls == [] and capsys.readouterr().err == ""


def test_store_error_prints_one_line_and_changes_nothing(comb, capsys):
    bad = proposal(claimed=None)
    result, _obs, _lines, _b = comb(GOLD, GATE_BAD, proposal=bad)
    err = capsys.readouterr().err
    assert err.startswith(LINE + "TypeError: ") and err.endswith("\n") and err.count("\n") == 1
    good, _obs, _lines, _b = comb(GOLD, GATE_BAD)
    for key in ("outcome", "outcome_reason", "property_verdicts", "proof_obligations"):
        assert result[key] == good[key]


def test_missing_store_module(comb, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.lesson_store", None)
    result, _obs, _lines, _b = comb(GOLD, GATE_OPAQUE, verify_sec_fn=None)
    assert capsys.readouterr().err.startswith(LINE + "ModuleNotFoundError: ")
    assert result["outcome"] == "inconclusive"
