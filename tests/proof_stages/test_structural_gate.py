"""The structural gate (real yosys through the synthesis measurement) and its reason texts."""
import logging
import pathlib

import pytest

GOLD = """
module blk(input [7:0] a, b, output [7:0] y);
  assign y = a + b;
endmodule
"""
SMALLER = """
module blk_gate(input [7:0] a, b, output [7:0] y);
  assign y = a ^ b;
endmodule
"""
SAME = GOLD.replace("module blk(", "module blk_gate(")
FORGED = """
module blk_gate(input [7:0] a, b, output [7:0] y);
  assign y = a * b;
  initial $display("Number of cells:                  1");
endmodule
"""

WARN = ("check_structural_gate: cell measurement unavailable, failing closed "
        "(gold=%s gate=%s, gold_path=%s, gate_path=%s)")


@pytest.fixture
def designs(rtl):
    return {name: rtl(name + ".v", text) for name, text in
            (("gold", GOLD), ("smaller", SMALLER), ("same", SAME), ("forged", FORGED))}


def test_smaller_gate_passes_and_equal_gate_rejects(ps, fresh_cache, designs):
    ok, gold, gate = ps.check_structural_gate(designs["gold"], designs["smaller"], "blk", "blk_gate")
    assert ok is True and isinstance(gold, int) and isinstance(gate, int) and gate < gold
    ok, gold2, same = ps.check_structural_gate(str(designs["gold"]), designs["same"], "blk", "blk_gate")
    assert (ok, gold2, same) == (False, gold, gold)


def test_forged_display_cannot_pass(ps, fresh_cache, designs):
    ok, gold, gate = ps.check_structural_gate(designs["gold"], designs["forged"], "blk", "blk_gate")
    assert ok is False and gate is not None and gate >= gold and gate != 1


def test_unmeasurable_gate_fails_closed_and_gold_stays_cached(ps, fresh_cache, designs, stage_log, monkeypatch):
    ok, gold, gate = ps.check_structural_gate(designs["gold"], designs["smaller"], "blk", "no_such_module")
    assert (ok, gate) == (False, None) and isinstance(gold, int)
    recs = [r for r in stage_log.records if r.name == "orvane.proof_stages"]
    assert len(recs) == 1 and recs[0].levelno == logging.WARNING
    assert recs[0].msg == WARN and recs[0].args == (gold, None, designs["gold"], designs["smaller"])
    assert fresh_cache == {(str(designs["gold"]), "blk", "", False): gold}
    seen = []
    real = ps.measure_synthesis
    monkeypatch.setattr(ps, "measure_synthesis", lambda p, m, **kw: seen.append((p, m, kw)) or real(p, m, **kw))
    assert ps.check_structural_gate(designs["gold"], designs["smaller"], "blk", "blk_gate")[0] is True
    assert seen == [(designs["smaller"], "blk_gate", {"liberty_file": None, "sequential": False})]


def test_unmeasurable_gold_is_not_cached(ps, fresh_cache, designs, recorder, monkeypatch):
    rec = recorder(None, 90)
    monkeypatch.setattr(ps, "measure_synthesis", rec)
    assert ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate") == (False, None, 90)
    assert fresh_cache == {}
    rec.answers = [None, 90]
    ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate")
    assert [c[0] for c in rec.calls] == [("g.v", "blk"), ("t.v", "blk_gate")] * 2


@pytest.mark.parametrize("first, second", [
    ({"liberty_file": None}, {"liberty_file": ""}),
    ({"sequential": 0}, {"sequential": False}),
    ({}, {"sequential": None}),
])
def test_cache_key_equivalences(ps, fresh_cache, recorder, monkeypatch, first, second):
    rec = recorder(120, 100)
    monkeypatch.setattr(ps, "measure_synthesis", rec)
    ps.check_structural_gate(pathlib.Path("g.v"), "t.v", "blk", "blk_gate", **first)
    rec.answers = [100]
    assert ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate", **second) == (True, 120, 100)
    assert len(rec.calls) == 3 and len(fresh_cache) == 1


def test_cache_key_distinguishes_flags_and_path_texts(ps, fresh_cache, recorder, monkeypatch):
    rec = recorder(120)
    monkeypatch.setattr(ps, "measure_synthesis", rec)
    ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate")
    ps.check_structural_gate("./g.v", "t.v", "blk", "blk_gate")
    ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate", sequential=True, liberty_file=pathlib.Path("c.lib"))
    assert list(fresh_cache) == [("g.v", "blk", "", False), ("./g.v", "blk", "", False),
                                 ("g.v", "blk", "c.lib", True)]
    assert rec.calls[-1][1] == {"liberty_file": pathlib.Path("c.lib"), "sequential": True}


class Objective:
    def __init__(self, answer):
        self.answer, self.calls = answer, []

    def is_win(self, **kw):
        self.calls.append(kw)
        return self.answer


@pytest.mark.parametrize("gold, gate, area", [(200, 150, -25.0), (0, 0, None), (3, 2, -33.33), (120, 120, 0.0)])
def test_objective_alone_decides(ps, fresh_cache, recorder, monkeypatch, gold, gate, area):
    monkeypatch.setattr(ps, "measure_synthesis", recorder(gold, gate))
    obj = Objective("maybe")
    r = ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate", ppa_objective=obj, toggle_delta_pct=3,
                                 timing_delta_pct=None)
    assert r == ("maybe", gold, gate)
    assert obj.calls == [{"area_delta_pct": area, "toggle_delta_pct": 3.0, "timing_delta_pct": None}]
    assert type(obj.calls[0]["toggle_delta_pct"]) is float


def test_zero_counts_without_objective_reject(ps, fresh_cache, recorder, monkeypatch):
    monkeypatch.setattr(ps, "measure_synthesis", recorder(0))
    assert ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate") == (False, 0, 0)


def test_is_win_errors_reach_the_caller_after_caching(ps, fresh_cache, recorder, monkeypatch):
    monkeypatch.setattr(ps, "measure_synthesis", recorder(200, 150))

    class Bad:
        def is_win(self, **kw):
            raise ZeroDivisionError("x")
    with pytest.raises(ZeroDivisionError):
        ps.check_structural_gate("g.v", "t.v", "blk", "blk_gate", ppa_objective=Bad())
    assert fresh_cache == {("g.v", "blk", "", False): 200}


@pytest.mark.parametrize("args, kwargs", [
    (("g", "t", None, "m"), {}),
    (("g", "t", "m", b"m"), {}),
    (("g", "t", "m", "n"), {"toggle_delta_pct": "1.0"}),
    (("g", "t", "m", "n"), {"timing_delta_pct": [1]}),
    (("g", "t", "m", "n", None), {}),
    (("g", "t", "m"), {}),
])
def test_argument_errors_come_before_measuring(ps, fresh_cache, recorder, monkeypatch, args, kwargs):
    rec = recorder(1)
    monkeypatch.setattr(ps, "measure_synthesis", rec)
    with pytest.raises(TypeError):
        ps.check_structural_gate(*args, **kwargs)
    assert rec.calls == [] and fresh_cache == {}


EM = "\u2014"


@pytest.mark.parametrize("gold, gate, delta", [(200, 210, "5.0"), (0, 5, "0.0"), (3, 2, "-33.3"), (8, 9.9, "12.5"),
                                               (True, 2, "100.0")])
def test_rejection_reason(ps, gold, gate, delta):
    g, t = int(gold), int(gate)
    assert ps.structural_reject_reason(gold, gate) == (
        "structural_gate_rejected: gate (%d cells) >= gold (%d cells), delta=%s%%. Yosys synthesis undid the "
        "proposed change %s the optimization is cosmetic (yosys ABC already applies it). Try a fundamentally "
        "different strategy: encoding swap, FSM re-encoding, register sharing, or logic restructuring that yosys "
        "cannot discover on its own." % (t, g, delta, EM))


@pytest.mark.parametrize("gold, gate", [(None, 150), (120, None), (None, None)])
def test_measurement_unavailable_reason(ps, gold, gate):
    assert ps.structural_reject_reason(gold, gate) == (
        "measurement_unavailable: cell count could not be measured (gold=%s, gate=%s %s yosys absent, parse "
        "failure, or synthesis timeout). Without a measured cell count we cannot confirm an area reduction, so the "
        "proposal is rejected fail-closed (not accepted as an improvement). Check the synthesis toolchain / design "
        "size." % (gold, gate, EM))


def test_reason_argument_types(ps):
    with pytest.raises(TypeError):
        ps.structural_reject_reason("200", 100)
    with pytest.raises(TypeError):
        ps.structural_reject_reason(200)
