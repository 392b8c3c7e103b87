"""The toggle-power gate's threshold rule over the toggle-activity measurement."""
import pytest


@pytest.fixture
def measured(ps, monkeypatch, recorder):
    def answer(value):
        rec = recorder(value)
        monkeypatch.setattr(ps, "measure_toggle_power", rec)
        return rec
    return answer


@pytest.mark.parametrize("delta, threshold, passes", [
    (20.0, 20.0, True), (20.01, 20.0, False), (-35.0, 20.0, True), (0.5, 0.0, False), (3, 2, False),
])
def test_threshold_is_strict(ps, measured, delta, threshold, passes):
    m = {"gold_toggles": 100, "gate_toggles": 120, "toggle_delta_pct": delta}
    measured(m)
    ok, result = ps.check_toggle_power_gate("g.v", "t.v", "g", "t", {}, "w", threshold)
    assert ok is passes and result is m


def test_default_threshold_and_keywords(ps, measured):
    m = {"toggle_delta_pct": 20.0}
    rec = measured(m)
    sig = {"ports": []}
    assert ps.check_toggle_power_gate(gold_path="g.v", gate_path="t.v", gold_module="g", gate_module="t",
                                      sig=sig, work_dir="w") == (True, m)
    assert rec.calls == [((), {"gold_path": "g.v", "gate_path": "t.v", "gold_module": "g", "gate_module": "t",
                               "sig": sig, "work_dir": "w"})]
    assert rec.calls[0][1]["sig"] is sig


@pytest.mark.parametrize("value", [None, {}])
def test_nothing_measured_passes(ps, measured, value):
    measured(value)
    ok, result = ps.check_toggle_power_gate("g.v", "t.v", "g", "t", {}, "w")
    assert ok is True and result is value


def test_missing_delta_counts_as_zero(ps, measured):
    m = {"gold_toggles": 1}
    measured(m)
    assert ps.check_toggle_power_gate("g.v", "t.v", "g", "t", {}, "w", 0) == (True, m)
    assert ps.check_toggle_power_gate("g.v", "t.v", "g", "t", {}, "w", -5.0) == (False, m)


@pytest.mark.parametrize("args", [
    ("g.v", "t.v", None, "t", {}, "w"),
    ("g.v", "t.v", "g", "t", None, "w"),
    ("g.v", "t.v", "g", "t", [], "w"),
    ("g.v", "t.v", "g", "t", {}, "w", "20"),
    ("g.v", "t.v", "g", "t", {}),
])
def test_argument_errors_come_first(ps, measured, args):
    rec = measured(None)
    with pytest.raises(TypeError):
        ps.check_toggle_power_gate(*args)
    assert rec.calls == []


def test_real_simulation(ps, rtl, tmp_path):
    gold = rtl("g.v", "module blk(input [7:0] a, b, output [7:0] y); assign y = a & b; endmodule\n")
    busy = rtl("t.v", "module blk_gate(input [7:0] a, b, output [7:0] y); assign y = a * b; endmodule\n")
    sig = {"ports": [{"name": "a", "direction": "input", "width": 8}, {"name": "b", "direction": "input", "width": 8},
                     {"name": "y", "direction": "output", "width": 8}], "clock_port": ""}
    ok, m = ps.check_toggle_power_gate(gold, busy, "blk", "blk_gate", sig, tmp_path / "w")
    assert ok is False and list(m) == ["gold_toggles", "gate_toggles", "toggle_delta_pct"]
    assert m["gate_toggles"] > m["gold_toggles"] > 0 and m["toggle_delta_pct"] > 20.0
    ok, m = ps.check_toggle_power_gate(busy, gold, "blk_gate", "blk", sig, tmp_path / "w")
    assert ok is True and m["toggle_delta_pct"] < 0
