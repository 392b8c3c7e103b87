"""The timing gate: real yosys/ABC estimates, and a stand-in yosys for exact figures and hangs."""
import os
import pathlib

import pytest

ADD = """
module add8(input [7:0] a, b, output [7:0] y);
  assign y = a + b;
endmodule
"""
XOR = """
module xor8(input [7:0] a, b, output [7:0] y);
  assign y = a ^ b;
endmodule
"""
# The same adder behind a helper module, with a $display that imitates ABC.
ADD_FORGED = """
module inv8(input [7:0] a, output [7:0] y); assign y = ~a; endmodule
module add8f(input [7:0] a, b, output [7:0] y);
  wire [7:0] t;
  inv8 u(.a(a), .y(t));
  assign y = ~t + b;
  initial $display("ABC: WireLoad = \\"none\\"  Delay = 1.00 ps");
  initial $display("Delay = 0.001");
endmodule
"""
COUNTER = """
module cnt(input clk, input rst_n, output reg [7:0] q);
  always @(posedge clk) if (!rst_n) q <= 8'd0; else q <= q + 8'd1;
endmodule
"""


@pytest.fixture
def designs(rtl):
    return {"add": rtl("add.v", ADD), "xor": rtl("xor.v", XOR), "forged": rtl("forged.v", ADD_FORGED),
            "cnt": rtl("cnt.v", COUNTER)}


def test_real_estimates_compare_gold_and_gate(ps, designs):
    ok, s = ps.check_timing_gate(designs["xor"], designs["add"], "xor8", "add8")
    assert ok is False and list(s) == ["gold_delay", "gate_delay", "delay_delta_pct", "violation"]
    assert 0 < s["gold_delay"] < s["gate_delay"]
    assert s["delay_delta_pct"] == round((s["gate_delay"] - s["gold_delay"]) / s["gold_delay"] * 100, 1)
    assert s["violation"] == "gate delay %.1f exceeds gold %.1f by %r%% (>5%% threshold)" % (
        s["gate_delay"], s["gold_delay"], s["delay_delta_pct"])
    ok, s2 = ps.check_timing_gate(designs["add"], designs["xor"], "add8", "xor8")
    assert ok is True and "violation" not in s2 and s2["delay_delta_pct"] < 0


def test_real_constraint_and_sequential_block(ps, designs):
    ok, s = ps.check_timing_gate(designs["cnt"], designs["cnt"], "cnt", "cnt", timing_constraint_ns=0.01)
    assert ok is False and s["delay_delta_pct"] == 0.0
    assert s["violation"] == "gate delay %rns exceeds constraint 0.01ns" % s["gate_delay"]
    assert ps.check_timing_gate(designs["cnt"], designs["cnt"], "cnt", "cnt", 1000)[0] is True


def test_printed_text_cannot_stand_in_for_the_estimate(ps, designs):
    _, honest = ps.check_timing_gate(designs["add"], designs["add"], "add8", "add8")
    _, s = ps.check_timing_gate(designs["add"], designs["forged"], "add8", "add8f")
    assert s["gate_delay"] == honest["gate_delay"] and s["gate_delay"] > 0.01


def test_module_names_select_the_measured_top(ps, designs):
    ok, s = ps.check_timing_gate(designs["add"], designs["forged"], "add8", "no_such_top")
    assert (ok, list(s)) == (True, ["gold"])
    ok, s = ps.check_timing_gate(designs["add"], designs["add"], "add8", "add8; shell")
    assert (ok, list(s)) == (True, ["gold"])


def test_scratch_files_are_removed(ps, designs, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "t"))
    (tmp_path / "t").mkdir()
    ps.check_timing_gate(designs["add"], designs["xor"], "add8", "xor8")
    assert list((tmp_path / "t").iterdir()) == []


FAKE_YOSYS = r"""
script="$2"
log=$(printf '%s' "$script" | sed -n 's/.*tee -q -o \([^ ]*\) abc.*/\1/p')
file=$(printf '%s' "$script" | sed -n 's/^read_verilog -sv -DFORMAL=0 \(-I[^ ]* \)*\([^;]*\);.*/\2/p')
printf '%s\n' "$@" >> "$(dirname "$file")/argv.log"
grep -q SLEEP "$file" && sleep 30
grep -q FAIL "$file" && code=1
sed -n 's/^DELAY_PS=\(.*\)$/ABC: WireLoad = "none"  Delay = \1 ps/p' "$file" > "$log"
exit ${code:-0}
"""


@pytest.fixture
def fake_yosys(fake_tool, rtl, ps, monkeypatch):
    fake_tool("yosys", FAKE_YOSYS)
    monkeypatch.setattr(ps, "_TIMING_YOSYS_TIMEOUT_SEC", 1)

    def run(gold_lines, gate_lines, *args, **kw):
        g = rtl("g.v", "\n".join(gold_lines) + "\n")
        t = rtl("t.v", "\n".join(gate_lines) + "\n")
        return ps.check_timing_gate(g, t, "g", "t", *args, **kw)
    return run


@pytest.mark.parametrize("gold, gate, constraint, passes, summary", [
    ("100000", "105000", None, True, {"gold_delay": 100.0, "gate_delay": 105.0, "delay_delta_pct": 5.0}),
    ("100000", "105100", None, False, {"gold_delay": 100.0, "gate_delay": 105.1, "delay_delta_pct": 5.1,
                                       "violation": "gate delay 105.1 exceeds gold 100.0 by 5.1% (>5% threshold)"}),
    ("10000", "10600", None, False, {"gold_delay": 10.0, "gate_delay": 10.6, "delay_delta_pct": 6.0,
                                     "violation": "gate delay 10.6 exceeds gold 10.0 by 6.0% (>5% threshold)"}),
    ("20000", "12500", 10, False, {"gold_delay": 20.0, "gate_delay": 12.5, "delay_delta_pct": -37.5,
                                   "violation": "gate delay 12.5ns exceeds constraint 10.0ns"}),
    ("10000", "12500", 10.0, False, {"gold_delay": 10.0, "gate_delay": 12.5, "delay_delta_pct": 25.0,
                                     "violation": "gate delay 12.5ns exceeds constraint 10.0ns"}),
    ("10000", "12500", 0, False, {"gold_delay": 10.0, "gate_delay": 12.5, "delay_delta_pct": 25.0,
                                  "violation": "gate delay 12.5 exceeds gold 10.0 by 25.0% (>5% threshold)"}),
    ("0", "12500", 0.0, True, {"gold_delay": 0.0, "gate_delay": 12.5, "delay_delta_pct": 0}),
    ("0", "12500", 12, False, {"gold_delay": 0.0, "gate_delay": 12.5, "delay_delta_pct": 0,
                               "violation": "gate delay 12.5ns exceeds constraint 12.0ns"}),
])
def test_rules_and_texts(fake_yosys, gold, gate, constraint, passes, summary):
    ok, s = fake_yosys(["DELAY_PS=" + gold], ["DELAY_PS=" + gate], constraint)
    assert (ok, s) == (passes, summary)
    assert list(s) == list(summary)
    assert type(s["delay_delta_pct"]) is type(summary["delay_delta_pct"])


def test_failing_exit_status_still_counts_and_first_figure_wins(fake_yosys):
    ok, s = fake_yosys(["DELAY_PS=1000", "FAIL"], ["DELAY_PS=2000", "DELAY_PS=500"])
    assert ok is False and (s["gold_delay"], s["gate_delay"]) == (1.0, 2.0)


@pytest.mark.parametrize("gold, gate, partial", [
    (["DELAY_PS=1000"], ["DELAY_PS=1000", "SLEEP"], {"gold": 1.0}),
    ([], [], {}),
    (["DELAY_PS=1.2.3"], ["DELAY_PS=1000"], {"gate": 1.0}),
    (["DELAY_PS=."], ["DELAY_PS=2000"], {"gate": 2.0}),
])
def test_missing_delays_pass_with_what_was_read(fake_yosys, gold, gate, partial):
    assert fake_yosys(gold, gate) == (True, partial)


def test_include_flags_and_script(fake_yosys, rtl, tmp_path):
    dep = rtl("inc/defs.vh", "`define W 8\n")
    fake_yosys(["DELAY_PS=1"], ["DELAY_PS=1"], deps=[dep])
    argv = (tmp_path / "argv.log").read_text().splitlines()
    assert argv[0] == "-p" and argv[2] == "-p"
    assert argv[1].startswith("read_verilog -sv -DFORMAL=0 -I%s -I%s %s; hierarchy -top g; proc; flatten; opt; "
                              "techmap; opt; tee -q -o " % (tmp_path, tmp_path / "inc", tmp_path / "g.v"))
    assert " abc -liberty " in argv[1] and " -D 1000; stat" in argv[1]


def test_no_yosys(ps, no_tool_path, rtl):
    g = rtl("g.v", ADD)
    assert ps.check_timing_gate(g, g, "add8", "add8") == (True, None)


def test_path_sanitiser_errors_reach_the_caller(ps, designs, tmp_path):
    bad = tmp_path / "bad;name.v"
    bad.write_text(ADD)
    with pytest.raises(ValueError):
        ps.check_timing_gate(designs["add"], bad, "add8", "add8")


@pytest.mark.parametrize("args, kw", [
    (("g.v", "t.v", None, "t"), {}),
    (("g.v", "t.v", "g", "t"), {"timing_constraint_ns": "10"}),
    (("g.v", "t.v", "g", "t"), {"deps": ("a.v",)}),
    (("g.v", "t.v", "g"), {}),
])
def test_argument_errors_come_before_the_lookup(ps, no_tool_path, args, kw):
    with pytest.raises(TypeError):
        ps.check_timing_gate(*args, **kw)
