"""measure_toggle_power: the call to the host's simulation and its failures."""
import json
import pathlib
import sys
import types

import pytest

from orvane.sec.closed_loop import measurement as M
from orvane.sec.closed_loop import toggle_power

from measure_designs import DEMO

COUNTER = """\
module {name}(input clk, input rst_n, input en, output [3:0] q);
  reg [3:0] c;
  always @(posedge clk) if (!rst_n) c <= 4'd0; else if (en) c <= c + 4'd1;
  assign q = {out};
endmodule
"""


@pytest.fixture
def host_calls(monkeypatch):
    """Replace the host's simulation with a recorder answering fixed totals."""
    calls = []

    def fake(**kwargs):
        calls.append(kwargs)
        return types.SimpleNamespace(gold_total=120, gate_total=90, toggle_delta_pct=-25.123456)
    monkeypatch.setattr(toggle_power, "measure_toggle_power", fake)
    return calls


def call(sig, work_dir, **over):
    args = dict(gold_path="g.sv", gate_path="t.v", gold_module="g", gate_module="t", sig=sig, work_dir=work_dir)
    args.update(over)
    return M.measure_toggle_power(**args)


def test_demo_block_really_simulates(tmp_path):
    sig = json.loads((DEMO / "signature.json").read_text())
    r = M.measure_toggle_power(gold_path=DEMO / "eq8.sv", gate_path=DEMO / "gate.v", gold_module="eq8",
                               gate_module="eq8_opt", sig=sig, work_dir=tmp_path)
    assert list(r) == ["gold_toggles", "gate_toggles", "toggle_delta_pct"]
    assert r["gold_toggles"] > r["gate_toggles"] > 0
    assert r["toggle_delta_pct"] == round((r["gate_toggles"] - r["gold_toggles"]) / r["gold_toggles"] * 100, 4)
    assert (tmp_path / "toggle_power" / "gold.vcd").is_file()


def test_clocked_block_with_reset(tmp_path):
    gold = tmp_path / "cnt.sv"
    gold.write_text(COUNTER.format(name="cnt", out="c"))
    gate = tmp_path / "cnt_gray.v"
    gate.write_text(COUNTER.format(name="cnt_gray", out="c ^ (c >> 1)"))
    sig = {"clock_port": "clk", "reset_port": "rst_n", "reset_active_low": True,
           "ports": [{"name": "clk", "direction": "input"}, {"name": "rst_n", "direction": "input"},
                     {"name": "en", "direction": "input"}, {"name": "q", "direction": "output", "width": 4}]}
    r = M.measure_toggle_power(gold_path=gold, gate_path=gate, gold_module="cnt", gate_module="cnt_gray", sig=sig,
                               work_dir=tmp_path)
    assert r is not None and r["gold_toggles"] > 0 and r["gate_toggles"] > 0


def test_the_host_call(host_calls, tmp_path):
    sig = {"ports": [{"name": "a", "direction": "input", "width": 8, "extra": 1},
                     {"name": "y", "direction": "output"}]}
    r = call(sig, tmp_path)
    assert r == {"gold_toggles": 120, "gate_toggles": 90, "toggle_delta_pct": -25.123456}
    (kw,) = host_calls
    assert list(kw) == ["gold_files", "gate_files", "gold_module", "gate_module", "ports", "clock_port",
                        "reset_port", "reset_active_low", "sim_cycles", "work_dir"]
    assert kw == {"gold_files": ["g.sv"], "gate_files": ["t.v"], "gold_module": "g", "gate_module": "t",
                  "ports": [{"name": "a", "direction": "input", "width": 8},
                            {"name": "y", "direction": "output", "width": 1}],
                  "clock_port": "clk", "reset_port": "rst_n", "reset_active_low": True, "sim_cycles": 200,
                  "work_dir": tmp_path / "toggle_power"}
    assert list(kw["ports"][0]) == ["name", "direction", "width"]
    assert kw["ports"][0] is not sig["ports"][0]


@pytest.mark.parametrize("sig, clock, reset, low", [
    ({}, "clk", "rst_n", True),
    ({"clock_port": "", "reset_port": ""}, "", "", True),
    ({"clock_port": None}, None, "rst_n", True),
    ({"reset_active_low": False}, "clk", "rst_n", False),
    ({"reset_active_low": 0}, "clk", "rst_n", False),
    ({"reset_active_low": None}, "clk", "rst_n", False),
    ({"reset_active_low": ""}, "clk", "rst_n", False),
    ({"reset_active_low": "false"}, "clk", "rst_n", True),
])
def test_signature_defaults(host_calls, tmp_path, sig, clock, reset, low):
    call(sig, tmp_path)
    kw = host_calls[0]
    assert (kw["ports"], kw["clock_port"], kw["reset_port"], kw["reset_active_low"]) == ([], clock, reset, low)
    assert type(kw["reset_active_low"]) is bool


@pytest.mark.parametrize("case", ["no_name", "ports_none", "str_work_dir", "no_attribute", "host_raises",
                                  "no_module"])
def test_failures_give_none_and_a_warning(host_calls, monkeypatch, tmp_path, warnings, case):
    sig, work_dir = {"ports": []}, tmp_path
    if case == "no_name":
        sig = {"ports": [{"direction": "input"}]}
    elif case == "ports_none":
        sig = {"ports": None}
    elif case == "str_work_dir":
        work_dir = str(tmp_path)
    elif case == "no_attribute":
        monkeypatch.setattr(toggle_power, "measure_toggle_power", lambda **kw: types.SimpleNamespace(gold_total=1))
    elif case == "host_raises":
        def boom(**kw):
            raise toggle_power.ToggleSimulationUnavailable("yosys is not on PATH")
        monkeypatch.setattr(toggle_power, "measure_toggle_power", boom)
    elif case == "no_module":
        monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.toggle_power", None)
    assert call(sig, work_dir) is None
    (line,) = warnings()
    assert line.startswith("measure_toggle_power failed: ")
    if case == "host_raises":
        assert line == "measure_toggle_power failed: yosys is not on PATH"


def test_real_host_without_yosys(no_tool_path, tmp_path, warnings):
    sig = {"ports": [{"name": "a", "direction": "input"}]}
    assert call(sig, tmp_path) is None
    assert warnings() == ["measure_toggle_power failed: yosys is not on PATH; toggle activity cannot be simulated"]


def test_argument_checks(tmp_path):
    with pytest.raises(TypeError, match="gold_module"):
        call({}, tmp_path, gold_module=None)
    with pytest.raises(TypeError, match="gate_module"):
        call({}, tmp_path, gate_module=pathlib.Path("t"))
    with pytest.raises(TypeError, match="sig"):
        call([], tmp_path)
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        M.measure_toggle_power("g.sv")
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'work_dir'"):
        M.measure_toggle_power(gold_path="g", gate_path="t", gold_module="g", gate_module="t", sig={})
