"""The toggle-power stand-in really simulates with yosys sim, or says it cannot."""
import pytest

from orvane.sec.closed_loop import toggle_power as tp

AND_CHAIN = """\
module {name}(input [3:0] a, input [3:0] b, output [3:0] y);
  assign y = {expr};
endmodule
"""

PORTS = [{"name": "a", "direction": "input", "width": 4}, {"name": "b", "direction": "input", "width": 4},
         {"name": "y", "direction": "output", "width": 4}]


def write(tmp_path, name, expr):
    p = tmp_path / (name + ".sv")
    p.write_text(AND_CHAIN.format(name=name, expr=expr))
    return p


def run(tmp_path, gold, gate, gold_module, gate_module, **kw):
    args = dict(gold_files=[gold], gate_files=[gate], gold_module=gold_module, gate_module=gate_module,
                ports=PORTS, clock_port="", reset_port="", reset_active_low=True, sim_cycles=200,
                work_dir=tmp_path / "toggle_power")
    args.update(kw)
    return tp.measure_toggle_power(**args)


def test_identical_designs_toggle_alike(tmp_path):
    g = write(tmp_path, "g", "a ^ b")
    t = write(tmp_path, "t", "b ^ a")
    r = run(tmp_path, g, t, "g", "t")
    assert r.gold_total == r.gate_total > 0 and r.toggle_delta_pct == 0.0
    assert r.simulator == "yosys sim" and r.sim_cycles == 200


def test_extra_logic_toggles_more(tmp_path):
    g = write(tmp_path, "g", "a ^ b")
    t = write(tmp_path, "t", "((a ^ b) & (a | b)) | ((a ^ b) & ~(a & b))")
    r = run(tmp_path, g, t, "g", "t")
    assert r.gate_total >= r.gold_total
    assert r.toggle_delta_pct == round((r.gate_total - r.gold_total) / r.gold_total * 100, 4)


def test_stimulus_is_repeatable(tmp_path):
    g = write(tmp_path, "g", "a & b")
    first = run(tmp_path, g, g, "g", "g")
    second = run(tmp_path, g, g, "g", "g")
    assert (first.gold_total, first.gate_total) == (second.gold_total, second.gate_total)


def test_more_cycles_more_toggles(tmp_path):
    g = write(tmp_path, "g", "a ^ b")
    assert run(tmp_path, g, g, "g", "g", sim_cycles=100).gold_total < run(tmp_path, g, g, "g", "g").gold_total


def test_clock_and_reset_are_driven(tmp_path):
    src = tmp_path / "c.sv"
    src.write_text("""\
module c(input clk, input rst, output reg [3:0] q);
  always @(posedge clk) if (rst) q <= 4'd0; else q <= q + 4'd1;
endmodule
""")
    ports = [{"name": "clk", "direction": "input"}, {"name": "rst", "direction": "input"},
             {"name": "q", "direction": "output", "width": 4}]
    r = run(tmp_path, src, src, "c", "c", ports=ports, clock_port="clk", reset_port="rst", reset_active_low=False)
    # A free-running 4-bit counter after a two-cycle reset toggles its bits ~ 2 * cycles times in total.
    assert r.gold_total > 200


@pytest.mark.parametrize("kw, error", [
    (dict(ports=[]), tp.ToggleSimulationUnavailable),
    (dict(gold_module="g; x"), ValueError),
    (dict(ports=[{"name": "a b", "direction": "input"}]), ValueError),
    (dict(ports=[{"name": "a", "direction": "sideways"}]), ValueError),
    (dict(ports=[{"name": "nosuch", "direction": "input"}]), tp.ToggleSimulationUnavailable),
    (dict(sim_cycles=0), ValueError),
])
def test_refusals(tmp_path, kw, error):
    g = write(tmp_path, "g", "a ^ b")
    args = dict(gold_module="g")
    args.update(kw)
    with pytest.raises(error):
        run(tmp_path, g, g, args.pop("gold_module"), "g", **args)


def test_says_plainly_without_yosys(tmp_path, no_tool_path):
    g = write(tmp_path, "g", "a ^ b")
    with pytest.raises(tp.ToggleSimulationUnavailable, match="yosys is not on PATH"):
        run(tmp_path, g, g, "g", "g")
