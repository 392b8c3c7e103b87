"""verify_sec_fn: the miter it writes and the verdicts it returns, with the
real engine and yosys."""
import dataclasses

import pytest

import netlists

from orvane import ebmc
from orvane.sec.sec_verify import ConfigurationError, SecVerifyResult, build_miter, verify_sec_fn

from ebmc_helpers import (ADD4_PORTS, COMB, COUNTER_HI_PORTS, COUNTER_PORTS, LATE14_PORTS, SEQ,
                          UPDOWN_PORTS, inject_into_miter, port)


def sec(tmp_path, gold, gate, gold_module, gate_module, ports, **kw):
    kw.setdefault("work_dir", tmp_path / "_sec_work")
    return verify_sec_fn(gold_sv=str(gold), gate_v=str(gate), gold_module=gold_module,
                         gate_module=gate_module, ports=ports, **kw)


def comb(tmp_path, gate, **kw):
    return sec(tmp_path, COMB / "add4_gold.v", COMB / gate, "add4_gold", "add4_gate", ADD4_PORTS,
               clock_port="", reset_port="", **kw)


@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
def test_combinational_pairs(tmp_path, mode):
    r = comb(tmp_path, "add4_gate.v", mode=mode, bound=5)
    assert isinstance(r, SecVerifyResult)
    assert [f.name for f in dataclasses.fields(r)] == [
        "property_verdicts", "proved", "refuted", "unknown", "counterexample", "stdout", "stderr"]
    assert (r.property_verdicts, r.proved, r.refuted, r.unknown) == ({"sec_miter.full_match": "PROVED"}, 1, 0, 0)
    assert r.counterexample is None

    r = comb(tmp_path, "add4_gate_bad.v", mode=mode, bound=5)
    assert (r.property_verdicts, r.proved, r.refuted, r.unknown) == ({"sec_miter.full_match": "REFUTED"}, 0, 1, 0)
    # The counterexample names an input assignment.
    for sig in ("a", "b", "cin"):
        assert "  cycle 0: %s = " % sig in r.counterexample


def test_miter_shape(tmp_path):
    sec(tmp_path, SEQ / "counter_gold.v", SEQ / "counter_gate.v", "counter_gold", "counter_gate",
        COUNTER_PORTS, mode="bmc", bound=2, clock_port="clk", reset_port="rst_n")
    text = (tmp_path / "_sec_work" / "miter.sv").read_text()
    lines = text.splitlines()
    assert "module sec_miter(clk, rst_n, en);" in lines
    # Exactly one indented "full_match:" line, off in cycle 0 only (where
    # the reset is held).
    fm = [l for l in lines if l.lstrip().startswith("full_match:")]
    assert len(fm) == 1 and fm[0].startswith("      full_match: assert (")
    assert lines[lines.index(fm[0]) - 1] == "    if (!$initstate)"
    assert "  sec_gold__counter_gold gold (.clk(clk), .rst_n(rst_n), .en(en), .q(sec_gold_o_q));" in lines
    assert "  sec_gate__counter_gate gate (.clk(clk), .rst_n(rst_n), .en(en), .q(sec_gate_o_q));" in lines
    assert text.index("module sec_miter") < text.index("module sec_gold__counter_gold") \
        < text.index("module sec_gate__counter_gate")


def test_escaped_port_names_stand_escaped_in_the_miter(tmp_path):
    # Bit-blasted ports as a netlist names them; the specs may give the
    # backslash or leave it out. Every name enters the miter as an escaped
    # identifier, and the check runs on it.
    gold, gate, bad = netlists.build_pair(tmp_path / "nets", "module add2(input [1:0] a, output [2:0] s); "
                                          "assign s = a + 2'd1; endmodule", "add2", wrong_bit=("s", 1),
                                          bit_blasted=True)
    specs = netlists.ports_of(gold.read_text())
    assert [p["name"] for p in specs] == ["a[0]", "a[1]", "s[0]", "s[1]", "s[2]"]
    for ports in (specs, [dict(p, name="\\" + p["name"]) for p in specs]):
        r = sec(tmp_path, gold, gate, "add2", "add2_gate", ports, bound=1)
        assert (r.proved, r.refuted) == (1, 0)
        lines = (tmp_path / "_sec_work" / "miter.sv").read_text().splitlines()
        assert "module sec_miter(\\a[0] , \\a[1] );" in lines
        assert "  input wire \\a[0] ;" in lines
        assert ("  sec_gold__add2 gold (.\\a[0] (\\a[0] ), .\\a[1] (\\a[1] ), .\\s[0] (\\sec_gold_o_s[0] ), "
                ".\\s[1] (\\sec_gold_o_s[1] ), .\\s[2] (\\sec_gold_o_s[2] ));") in lines
    r = sec(tmp_path, gold, bad, "add2", "add2_gate", specs, bound=1)
    assert (r.proved, r.refuted) == (0, 1)
    assert "  cycle 0: a[0] = 1'b" in r.counterexample


def test_an_escaped_output_the_gold_never_defines_compares_nothing(tmp_path):
    # The check that a proof compared something sees escaped outputs too: a
    # gold whose only output is always x proves nothing about any gate.
    gold, gate = tmp_path / "g.v", tmp_path / "t.v"
    gold.write_text("module g(input \\a[0] , output \\y[0] );\n  assign \\y[0]  = 1'bx;\nendmodule\n")
    gate.write_text("module t(input \\a[0] , output \\y[0] );\n  assign \\y[0]  = \\a[0] ;\nendmodule\n")
    ports = [port("a[0]"), port("y[0]", "output")]
    r = sec(tmp_path, gold, gate, "g", "t", ports, bound=1)
    assert (r.proved, r.refuted, r.unknown) == (0, 0, 1)
    assert "no cycle was compared: " in r.stdout


def test_a_large_combinational_miter_is_checked_in_moments(tmp_path):
    # A 12x12 multiplier netlist against ABC's copy: one sat run on the whole
    # miter takes many minutes; the engine sweeps equivalent logic first.
    gold, gate, bad = netlists.build_pair(tmp_path / "mul12", "module mul12(input [11:0] a, input [11:0] b, "
                                          "output [23:0] p); assign p = a * b; endmodule", "mul12",
                                          wrong_bit=("p", 7))
    ports = netlists.ports_of(gold.read_text())
    r = sec(tmp_path, gold, gate, "mul12", "mul12_gate", ports, bound=5, timeout_sec=120)
    assert (r.proved, r.refuted) == (1, 0)
    r = sec(tmp_path, gold, bad, "mul12", "mul12_gate", ports, bound=5, timeout_sec=120)
    assert (r.proved, r.refuted) == (0, 1)
    assert "bit 7, defined in the gold, differs" in r.stdout


@pytest.mark.parametrize("gold,gate,gm,tm,ports,reset,low", [
    ("counter_gold.v", "counter_gate.v", "counter_gold", "counter_gate", COUNTER_PORTS, "rst_n", True),
    ("counter_hi_gold.v", "counter_hi_gate.v", "counter_hi_gold", "counter_hi_gate", COUNTER_HI_PORTS, "rst", False),
])
def test_clocked_pairs_with_synchronous_reset_prove_by_k_induction(tmp_path, gold, gate, gm, tm, ports, reset, low):
    r = sec(tmp_path, SEQ / gold, SEQ / gate, gm, tm, ports, mode="k_induction", bound=6,
            clock_port="clk", reset_port=reset, reset_active_low=low)
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout
    assert "Reset: %s held at %d in cycle 0" % (reset, 0 if low else 1) in r.stdout
    assert "    if (!$initstate)" in (tmp_path / "_sec_work" / "miter.sv").read_text().splitlines()


@pytest.mark.parametrize("gate_text, verdict", [
    (None, "PROVED"),
    # Resets to 1 where the gold resets to 0: visible while the reset is held.
    ("module counter_hi_gate(input clk, input rst, input en, output reg [3:0] q);\n"
     "  always @(posedge clk) if (rst) q <= 4'd1; else if (en) q <= q + 4'd1;\nendmodule\n", "REFUTED"),
], ids=["equivalent", "other_reset_value"])
def test_wrong_reset_polarity_compares_only_what_is_defined(tmp_path, gate_text, verdict):
    # The active-high design checked as if its reset were active low: the
    # registers are set only when the free reset input happens to rise, and
    # until then the gold's outputs are unknown (don't-cares). An equivalent
    # gate is not refuted for that; a wrong one still is.
    gate = SEQ / "counter_hi_gate.v"
    if gate_text:
        gate = tmp_path / "gate.v"
        gate.write_text(gate_text)
    r = sec(tmp_path, SEQ / "counter_hi_gold.v", gate, "counter_hi_gold",
            "counter_hi_gate", COUNTER_HI_PORTS, mode="bmc", bound=4, clock_port="clk",
            reset_port="rst", reset_active_low=True)
    assert r.property_verdicts == {"sec_miter.full_match": verdict}, r.stdout


def test_gate_diverging_only_at_cycle_14(tmp_path):
    args = (SEQ / "late14_gold.v", SEQ / "late14_gate.v", "late14_gold", "late14_gate", LATE14_PORTS)
    kw = dict(clock_port="clk", reset_port="rst_n", reset_active_low=True)
    r = sec(tmp_path, *args, mode="bmc", bound=20, **kw)
    assert (r.property_verdicts, r.refuted) == ({"sec_miter.full_match": "REFUTED"}, 1)
    assert r.counterexample.splitlines()[0] == \
        "Counterexample for [sec_miter.full_match], failing in cycle 14:"
    assert "  cycle 14: gold.q = 5'b01101 (13)" in r.counterexample
    assert "  cycle 14: gate.q = 5'b00000 (0)" in r.counterexample
    r = sec(tmp_path, *args, mode="bmc", bound=10, **kw)
    assert (r.property_verdicts, r.refuted, r.proved) == ({"sec_miter.full_match": "PROVED"}, 0, 1)


def test_injected_bridge_really_constrains(tmp_path):
    """The invariant generator's path: a copy of the miter with the bridge
    assumed, checked by k-induction together with the gold and gate files."""
    kw = dict(clock_port="clk", reset_port="rst_n", reset_active_low=True)
    r = sec(tmp_path, SEQ / "updown_gold.v", SEQ / "updown_gate.v", "updown_gold", "updown_gate",
            UPDOWN_PORTS, mode="k_induction", bound=3, **kw)
    assert r.property_verdicts == {"sec_miter.full_match": "INCONCLUSIVE"}

    work = tmp_path / "_sec_work"
    miter = (work / "miter.sv").read_text()
    files = lambda p: [str(p), str(SEQ / "updown_gold.v"), str(SEQ / "updown_gate.v")]

    def check(label, expr):
        p = work / ("miter_with_%s.sv" % label)
        p.write_text(inject_into_miter(miter, "  always @(*) if (rst_n) %s: assume (%s);" % (label, expr)))
        return ebmc.verify(files(p), top_module="sec_miter", bound=3, mode="k_induction",
                           reset_expr="!rst_n", timeout_sec=60)

    res = check("inv_sum", "gold.up + gate.down == 4'd15")
    assert res.property_verdicts == {"sec_miter.full_match": "PROVED"}
    assert "Assumptions applied: 1\n  [sec_miter.inv_sum] (miter_with_inv_sum.sv:" in res.stdout
    assert "inv_sum: assume (gold.up + gate.down == 4'd15);" in res.stdout
    # A bridge that says nothing about the pair closes nothing.
    res = check("inv_idle", "gate.down + 4'd0 == gate.down")
    assert res.property_verdicts == {"sec_miter.full_match": "INCONCLUSIVE"}
    # A contradiction passes vacuously, and says so.
    res = check("inv_false", "1'b0")
    assert res.property_verdicts == {"sec_miter.full_match": "PROVED"}
    assert "[sec_miter.inv_false]" in res.stdout and "assume (1'b0);" in res.stdout


@pytest.mark.parametrize("gold,gate,gm,tm,ports,kw,verdict", [
    ("comb_small/add4_gold.v", "comb_small/add4_gate_display.v", "add4_gold", "add4_gate", ADD4_PORTS,
     {}, "REFUTED"),
    ("seq/counter_gold.v", "seq/counter_gate_display.v", "counter_gold", "counter_gate", COUNTER_PORTS,
     dict(clock_port="clk", reset_port="rst_n"), "REFUTED"),
    ("seq/counter_gold.v", "seq/counter_gate_says_fail.v", "counter_gold", "counter_gate", COUNTER_PORTS,
     dict(clock_port="clk", reset_port="rst_n"), "PROVED"),
])
@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
def test_displayed_texts_change_no_verdict(tmp_path, gold, gate, gm, tm, ports, kw, verdict, mode):
    from ebmc_helpers import EXAMPLES
    r = sec(tmp_path, EXAMPLES / gold, EXAMPLES / gate, gm, tm, ports, mode=mode, bound=8, **kw)
    assert r.property_verdicts == {"sec_miter.full_match": verdict}


def test_gold_and_gate_may_share_a_module_name(tmp_path):
    gate = tmp_path / "gate.v"
    gate.write_text((SEQ / "counter_gate.v").read_text().replace("counter_gate", "counter_gold"))
    r = sec(tmp_path, SEQ / "counter_gold.v", gate, "counter_gold", "counter_gold", COUNTER_PORTS,
            mode="k_induction", bound=4, clock_port="clk", reset_port="rst_n")
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}


def test_submodules_are_renamed_per_side(tmp_path):
    # Both sides define a helper module "stage" with different behaviour.
    gold = tmp_path / "gold.v"
    gold.write_text("module stage(input a, output y); assign y = a; endmodule\n"
                    "module top(input a, output y); stage s0 (.a(a), .y(y)); endmodule\n")
    gate = tmp_path / "gate.v"
    gate.write_text("module stage(input a, output y); assign y = ~a; endmodule\n"
                    "module top_gate(input a, output y);\n  stage #() s0 (.a(a), .y(y));\nendmodule\n")
    r = sec(tmp_path, gold, gate, "top", "top_gate", [port("a"), port("y", "output")], bound=1)
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED"}
    text = (tmp_path / "_sec_work" / "miter.sv").read_text()
    assert "module sec_gold__stage" in text and "module sec_gate__stage" in text
    assert "sec_gate__stage #() s0" in text


def test_includes_and_dependency_files(tmp_path):
    (tmp_path / "widths.vh").write_text("`define W 4\n")
    dep = tmp_path / "inc4.v"
    dep.write_text("module inc4(input [3:0] x, output [3:0] y); assign y = x + 4'd1; endmodule\n")
    gold = tmp_path / "gold.v"
    gold.write_text('`include "widths.vh"\nmodule g(input [`W-1:0] a, output [`W-1:0] y);\n'
                    "  inc4 u (.x(a), .y(y));\nendmodule\n")
    gate = tmp_path / "gate.v"
    gate.write_text("module t(input [3:0] a, output [3:0] y); assign y = a - 4'hf; endmodule\n")
    r = sec(tmp_path, gold, gate, "g", "t", [port("a", width=4), port("y", "output", 4)], bound=1,
            dep_files=[str(dep)])
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stderr


def test_work_dir_defaults_beside_the_gold(tmp_path):
    for name in ("add4_gold.v", "add4_gate.v"):
        (tmp_path / name).write_text((COMB / name).read_text())
    r = verify_sec_fn(str(tmp_path / "add4_gold.v"), str(tmp_path / "add4_gate.v"), "add4_gold",
                      "add4_gate", ADD4_PORTS)
    assert r.proved == 1
    assert (tmp_path / "_sec_work" / "miter.sv").is_file()


@pytest.mark.parametrize("kw,message", [
    (dict(mode="bounded"), "mode must be"),
    (dict(gold_module="nosuch"), "module nosuch is not defined in the gold source"),
    (dict(gate_module="a;b"), "gate_module must be a plain identifier"),
    (dict(ports=[port("a", width=4), port("b", width=4), port("cin")]), "no output"),
    (dict(ports=ADD4_PORTS + [port("io", "inout")]), "direction must be input or output"),
    (dict(ports=ADD4_PORTS + [port("x y")]), "port name must be a plain identifier or the name of an escaped one"),
    (dict(ports=ADD4_PORTS + [port("\\")]), "port name must be a plain identifier or the name of an escaped one"),
    (dict(ports=ADD4_PORTS + [port("w", width=0)]), "width must be a positive integer"),
    (dict(reset_port="rst_n"), "reset port 'rst_n' is not an input port"),
    (dict(reset_port="rst_n); assume (0"), "reset_port must be a plain identifier"),
])
def test_configuration_errors(tmp_path, kw, message):
    args = dict(gold_module="add4_gold", gate_module="add4_gate", ports=ADD4_PORTS)
    args.update(kw)
    gm, tm, ports = args.pop("gold_module"), args.pop("gate_module"), args.pop("ports")
    with pytest.raises(ConfigurationError, match=message.replace("(", r"\(").replace(")", r"\)")):
        sec(tmp_path, COMB / "add4_gold.v", COMB / "add4_gate.v", gm, tm, ports, **args)
    assert type(ConfigurationError("x")).__name__ == "ConfigurationError"


def test_run_errors_propagate(tmp_path, fake_tool):
    with pytest.raises(FileNotFoundError):
        sec(tmp_path, tmp_path / "missing.v", COMB / "add4_gate.v", "add4_gold", "add4_gate", ADD4_PORTS)
    bad = tmp_path / "bad.v"
    bad.write_text("module add4_gate(input [3:0] a, input [3:0] b, input cin, output [4:0] sum);\n"
                   "  assign sum = a +;\nendmodule\n")
    with pytest.raises(ebmc.EbmcRunFailure, match="miter.sv:31: syntax error, unexpected ';'"):
        sec(tmp_path, COMB / "add4_gold.v", bad, "add4_gold", "add4_gate", ADD4_PORTS)
    fake_tool("ebmc", "sleep 30\n")
    with pytest.raises(ebmc.EbmcRunTimeoutError):
        sec(tmp_path, COMB / "add4_gold.v", COMB / "add4_gate.v", "add4_gold", "add4_gate", ADD4_PORTS,
            timeout_sec=1)


def test_build_miter_keeps_the_sources_byte_for_byte():
    gold = "module g(input a, output y); // caf\udcc3\udca9\n  assign y = a;\nendmodule\n"
    text = build_miter(gold, gold.replace("module g", "module t"), "g", "t",
                       [port("a"), port("y", "output")])
    assert "module sec_gold__g(input a, output y); // caf\udcc3\udca9\n" in text
