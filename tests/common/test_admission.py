"""The admission of a gate on the clocked road (the one the model-checking
path calls before its first check): state is welcome there, but a netlist
that is no circuit, a cell that only formal checks have, or ports other than
the gold's are refused with the reason. The combinational road's use of the
same checks is tested through the equivalence step (tests/comb_prover)."""
import re
import subprocess

import pytest

import _orvane_probe as P

CNT_GOLD = """module cnt(input clk, input rst_n, output reg [2:0] q);
  always @(posedge clk) if (!rst_n) q <= 3'd0; else q <= q + 3'd1;
endmodule
"""
HEAD = "module cnt_gate(input clk, input rst_n, output reg [2:0] q);\n"


def admit(tmp_path, gate, combinational=False, gold=CNT_GOLD):
    (tmp_path / "gold.v").write_text(gold)
    (tmp_path / "gate.v").write_text(gate)
    return P.admit_gate(tmp_path / "gold.v", tmp_path / "gate.v", "cnt", "cnt_gate", combinational=combinational)


def synthesized_cells(tmp_path, text, top):
    """The cell types yosys synthesis leaves of a module: {type: count}."""
    (tmp_path / "synth.v").write_text(text)
    r = subprocess.run(["yosys", "-q", "-p", "read_verilog -sv synth.v; synth -top %s; tee -o stat.txt stat" % top],
                       cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^\s+(\$\S+)\s+(\d+)$", (tmp_path / "stat.txt")
                                                                 .read_text(), re.M)}


RIGHT = [
    ("same_counter", HEAD + "  always @(posedge clk) q <= rst_n ? q + 3'd1 : 3'd0;\nendmodule\n"),
    ("counter_with_initial_value", HEAD.replace("output reg", "output") +
     "  reg [2:0] c = 3'd5;\n  always @(posedge clk) c <= rst_n ? c + 3'd1 : 3'd0;\n  assign q = c;\nendmodule\n"),
]


@pytest.mark.parametrize("name, gate", RIGHT, ids=[r[0] for r in RIGHT])
def test_a_clocked_gate_is_admitted(tmp_path, name, gate):
    r = admit(tmp_path, gate)
    assert (r["status"], r["reason"]) == ("admitted", "")


def test_the_combinational_road_refuses_the_same_designs(tmp_path):
    r = admit(tmp_path, RIGHT[0][1], combinational=True)
    assert r["status"] == "refused"
    assert "the combinational road takes no state, and the gold holds 1 state element(s)" in r["reason"]


# Each wrong gate with its reason; those that synthesis keeps a formal-only
# cell of are confirmed so by synthesis itself.
WRONG = [
    ("global_clock", HEAD + "  (* gclk *) wire g;\n  always @(posedge g) q <= rst_n ? q + 3'd1 : 3'd0;\nendmodule\n",
     "the gate uses $ff (", "a flip-flop on the global clock of formal checks, which no circuit has", "$_FF_"),
    ("first_cycle_flag", HEAD + "  always @(posedge clk) q <= (!rst_n || $initstate) ? 3'd0 : q + 3'd1;\n"
     "endmodule\n", "the gate uses $initstate (",
     "the first-cycle flag of formal checks, which no circuit has", "$initstate"),
    ("case_equality", HEAD + "  always @(posedge clk) q <= (rst_n !== 1'b1) ? 3'd0 : q + 3'd1;\nendmodule\n",
     "the gate compares with === or !==, which no circuit can", "", None),
    ("loop", HEAD + "  wire t;\n  assign t = ~t;\n  always @(posedge clk) q <= rst_n ? q + {2'b0, t} : 3'd0;\n"
     "endmodule\n", "the gate is no circuit (yosys check:", "", None),
    ("other_ports", "module cnt_gate(input clk, input rst, output reg [2:0] q);\n"
     "  always @(posedge clk) q <= rst ? 3'd0 : q + 3'd1;\nendmodule\n",
     "its ports differ from the gold's: the gate has no port rst_n", "", None),
    ("undefined_module", HEAD + "  inc u(.clk(clk), .q(q));\nendmodule\n",
     "ERROR: Module `\\inc' referenced in module `\\cnt_gate' in cell `\\u' is not part of the design.", "", None),
]


@pytest.mark.parametrize("name, gate, reason, more, synthesis_keeps", WRONG, ids=[w[0] for w in WRONG])
def test_a_wrong_clocked_gate_is_refused(tmp_path, name, gate, reason, more, synthesis_keeps):
    if synthesis_keeps:
        assert synthesized_cells(tmp_path, gate, "cnt_gate").get(synthesis_keeps)
    r = admit(tmp_path, gate)
    assert r["status"] == "refused"
    assert reason in r["reason"] and more in r["reason"], r["reason"]


def test_the_gold_may_use_what_the_gate_may_not(tmp_path):
    # The gold is the customer's reference: its formal-only cells are its own.
    gold = CNT_GOLD.replace("if (!rst_n)", "if (!rst_n || $initstate)")
    r = admit(tmp_path, RIGHT[0][1], gold=gold)
    assert r["status"] == "admitted", r["reason"]



@pytest.mark.parametrize("how", ["in_the_text", "from_an_include"])
def test_a_gate_that_loads_a_memory_from_a_file_is_refused(tmp_path, how):
    # The file a gate names is looked up where each tool runs; an absolute
    # name reads whatever the machine holds there.
    data = tmp_path / "rom.hex"
    data.write_text("1\n")
    load = '  initial $readmemh("%s", rom);\n' % data
    body = load if how == "in_the_text" else '`include "load.vh"\n'
    (tmp_path / "load.vh").write_text(load)
    gate = HEAD + "  reg [2:0] rom [0:0];\n" + body + \
        "  always @(posedge clk) q <= rst_n ? q + rom[0] : 3'd0;\nendmodule\n"
    r = admit(tmp_path, gate)
    assert r["status"] == "refused"
    assert r["reason"].startswith("the gate loads a memory from a file ($readmemh)"), r["reason"]


COUNTER = "  reg [2:0] c;\n  always @(posedge clk) if (!rst_n) c <= 3'd0; else c <= c + 3'd1;\n"


def test_a_clocked_gate_with_complete_combinational_blocks_is_admitted(tmp_path):
    gate = HEAD + COUNTER + "  reg [2:0] t;\n  always @(c) t = c;\n  always_comb q = t;\nendmodule\n"
    r = admit(tmp_path, gate)
    assert (r["status"], r["reason"]) == ("admitted", "")


def test_the_author_s_text_is_judged_where_the_gate_file_is_an_elaborated_copy(tmp_path):
    # An elaborated copy (what yosys writes after proc) has lost the block
    # that a simulator runs only when rst_n changes; the text as written
    # still has it.
    (tmp_path / "source.v").write_text(HEAD + COUNTER + "  always @(rst_n) q = c;\nendmodule\n")
    r = subprocess.run(["yosys", "-q", "-p", "read_verilog -sv source.v; hierarchy -top cnt_gate; proc; opt_clean; "
                        "write_verilog -noattr copy.v"], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    copy = (tmp_path / "copy.v").read_text()
    assert "@(rst_n)" not in copy
    alone = admit(tmp_path, copy)
    assert alone["status"] == "admitted", alone
    r = P.admit_gate(tmp_path / "gold.v", tmp_path / "gate.v", "cnt", "cnt_gate", gate_source=tmp_path / "source.v")
    assert r["status"] == "refused"
    assert "the gate's always block at source.v:4 (always @(rst_n)) reads c, which its event list leaves out" in \
        r["reason"]
