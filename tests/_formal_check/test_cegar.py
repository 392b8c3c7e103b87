"""CEGAR escalation: one engine run within its bounds, judged by the closure
decision; with its environmental candidates auto-accepted it never changes
the outcome."""
import sys

import pytest

from formal_harness import GATE_AT5, GATE_OK, FakeSec, make_bundle, refinement_reply, result
from orvane.sv.cegar import CegarResult

REFUTED = {"sec_miter.full_match": "REFUTED"}


def refuting(**kw):
    return FakeSec(verdicts=REFUTED, write_miter=True, **kw)


def test_the_engine_call(formal, cegar_engine, tmp_path):
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    out, _obs, _b = formal(bundle=b, verify_sec_fn=refuting())
    (call,) = cegar_engine.calls
    assert call == {"spec": str(b.sec_work / "miter.sv"), "top_module": "sec_miter", "bound": 8, "max_iter": 3,
                    "budget_usd": 2.0, "walltime_sec": 60, "auto_accept_environmental": True, "clk": "clk",
                    "extra_files": [str(b.gold), str(b.gate)]}
    assert out["outcome_reason"] == "BMC FAIL/INCONCLUSIVE; escalation pending"


@pytest.mark.parametrize("bound, timeout, want", [(25, 900, (10, 300)), (4, 120, (4, 120))])
def test_its_bounds(formal, cegar_engine, bound, timeout, want):
    formal(GATE_AT5, verify_sec_fn=refuting(), bound=bound, timeout_sec=timeout)
    (call,) = cegar_engine.calls
    assert (call["bound"], call["walltime_sec"]) == want


@pytest.mark.parametrize("clock, want", [("drop", "clk"), ("", ""), ("ck", "ck")])
def test_its_clock(formal, cegar_engine, tmp_path, clock, want):
    b = make_bundle(tmp_path / "b")
    sig = b.sig()
    if clock == "drop":
        del sig["clock_port"]
    else:
        sig["clock_port"] = clock
    formal(bundle=b, sig=sig, verify_sec_fn=refuting())
    assert cegar_engine.calls[0]["clk"] == want


@pytest.mark.parametrize("answer", [CegarResult("all_proved", 2), CegarResult("max_iter", 3),
                                    RuntimeError("budget exceeded")])
def test_no_answer_of_the_engine_changes_the_outcome(formal, cegar_engine, answer):
    cegar_engine.script([answer])
    out, obs, _b = formal(GATE_AT5, verify_sec_fn=refuting())
    assert (out["outcome"], out["outcome_reason"]) == ("inconclusive", "BMC FAIL/INCONCLUSIVE; escalation pending")
    assert out["bridges_used"] == [] and out["proof_obligations"] == []
    assert len(cegar_engine.calls) == 1


def test_a_missing_engine_changes_nothing(formal, monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sv.cegar", None)
    out, _obs, _b = formal(GATE_AT5, verify_sec_fn=refuting())
    assert out["outcome_reason"] == "BMC FAIL/INCONCLUSIVE; escalation pending"


def test_no_miter_or_a_directory_means_no_call(formal, cegar_engine, tmp_path):
    formal(GATE_AT5, verify_sec_fn=FakeSec(verdicts=REFUTED))
    b = make_bundle(tmp_path / "dir")
    (b.sec_work / "miter.sv").mkdir(parents=True)
    formal(bundle=b, verify_sec_fn=FakeSec(verdicts=REFUTED))
    assert cegar_engine.calls == []


@pytest.mark.parametrize("sec", [FakeSec(write_miter=True), FakeSec(raises=RuntimeError("down"))])
def test_a_pass_or_a_setup_error_never_reaches_it(formal, cegar_engine, sec):
    formal(GATE_OK, verify_sec_fn=sec)
    assert cegar_engine.calls == []


def test_an_accepted_retry_never_reaches_it(formal, cegar_engine, model):
    model(refinements=[refinement_reply(GATE_OK)])
    sec = FakeSec(answers=[result(REFUTED), result({"sec_miter.full_match": "PROVED"})], write_miter=True)
    out, _obs, _b = formal(GATE_AT5, verify_sec_fn=sec, max_proposer_inner_retries=1)
    assert out["outcome"] == "accepted" and cegar_engine.calls == []
