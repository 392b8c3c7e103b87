"""ABC resynthesis with its SAT proof, run on real yosys and yosys-abc:
smaller proved gates, refusals that leave no gate file, the scripts each
run gets, and the readings of cell counts and proofs that the design's own
text cannot move."""
import os
import pathlib
import threading

import pytest

from orvane.sec.closed_loop import parity_factor as pf
from orvane.sec.closed_loop.comb_prover import verify_combo_equiv
from orvane.security.path_sanitizer import UnsafePathError

from conftest import gate_files
from ecc_helpers import HAMMING, secded8

REPO = pathlib.Path(__file__).resolve().parents[2]
KEYS = ["proved", "gold_cells", "gate_cells", "area_delta_pct", "elapsed_sec", "gate_path"]

# A 16-input priority encoder: ABC's script finds a much smaller netlist than synth.
PRIORITY = """module {name}(input [15:0] x, output [3:0] idx, output v);
  {extra}
  reg [3:0] r;
  integer i;
  always @(*) begin
    r = 0;
    for (i = 0; i < 16; i = i + 1) if (x[i]) r = i;
  end
  assign idx = r;
  assign v = |x;
endmodule
"""


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def test_flat_block_gets_a_smaller_proved_gate(tmp_path, gate_dir):
    gold = secded8(tmp_path)
    r = pf._abc_optimize_block(gold_path=gold, target_module="secded8_enc")
    assert list(r) == KEYS
    assert r["proved"] is True
    assert (r["gold_cells"], r["gate_cells"], r["area_delta_pct"]) == (24, 20, -16.7)
    assert isinstance(r["elapsed_sec"], float) and r["elapsed_sec"] >= 0
    gate = pathlib.Path(r["gate_path"])
    assert gate.parent == gate_dir and gate.name.startswith("abc_secded8_enc_") and gate.suffix == ".v"
    assert "module secded8_enc_gate(" in gate.read_text()
    # An independent engine agrees that the netlist is the gold's function.
    check = verify_combo_equiv(gold_path=str(gold), gate_path=str(gate),
                               gold_module="secded8_enc", gate_module="secded8_enc_gate")
    assert check.proved and not check.refuted


def test_clocked_block_gets_none_and_leaves_no_file(gate_dir):
    assert pf.abc_optimize_any_block(gold_path=str(REPO / "examples" / "fifo" / "ring_ctrl.v"),
                                     target_module="ring_ctrl") is None
    assert gate_files(gate_dir) == []


@pytest.mark.parametrize("gold, module", [
    ("module xor4(input [3:0] a, b, output [3:0] y);\n  assign y = a ^ b;\nendmodule\n", "xor4"),  # 4 and 4 cells
    ("module wire4(input [3:0] a, output [3:0] y);\n  assign y = a;\nendmodule\n", "wire4"),  # 0 cells
    ("module broken(input a, output y);\n  assign y = a &;\nendmodule\n", "broken"),  # resynthesis fails
    (PRIORITY.format(name="pe", extra=""), "other"),  # the module is not in the file
])
def test_no_gate_and_no_file_left(tmp_path, gate_dir, gold, module):
    assert pf._abc_optimize_block(gold_path=write(tmp_path / "gold.v", gold), target_module=module) is None
    assert gate_files(gate_dir) == []


def test_time_limit_gives_none_and_no_file(tmp_path, gate_dir):
    gold = write(tmp_path / "pe.v", PRIORITY.format(name="pe", extra=""))
    assert pf._abc_optimize_block(gold_path=gold, target_module="pe", timeout_sec=0.9) is None
    assert gate_files(gate_dir) == []


def test_text_the_design_prints_proves_nothing(tmp_path, gate_dir, yosys_log):
    # The gold prints yosys's own proof line while it is read, and its name
    # makes yosys echo "SUCCESS" in every pass.
    gold = write(tmp_path / "SUCCESS_blk.v", PRIORITY.format(
        name="SUCCESS_blk", extra='initial $display("SAT proof finished - no model found: SUCCESS!");'))
    r = pf._abc_optimize_block(gold_path=gold, target_module="SUCCESS_blk")
    assert r is not None and (r["gold_cells"], r["gate_cells"]) == (60, 37)
    os.unlink(r["gate_path"])

    yosys_log.install(corrupt=True)  # the netlist now differs from the gold
    assert pf._abc_optimize_block(gold_path=gold, target_module="SUCCESS_blk") is None
    assert gate_files(gate_dir) == []
    assert yosys_log()[-1].endswith("miter -equiv SUCCESS_blk SUCCESS_blk_gate miter; flatten miter; "
                                    "sat -verify -prove trigger 0 miter")


def test_cell_count_is_the_top_total_of_the_final_statistics(tmp_path):
    hier = write(tmp_path / "hier.v", """module sub(input [3:0] a, b, output [3:0] y);
  assign y = a + b;
endmodule
module top(input [3:0] a, b, c, output [3:0] y);
  initial $display("Number of cells:     1");
  wire [3:0] t;
  sub u0(.a(a), .b(b), .y(t));
  sub u1(.a(t), .b(c), .y(y));
endmodule
""")
    assert pf._count_cells("yosys", hier, "sub", "", 60) == 14
    assert pf._count_cells(yosys_bin="yosys", path=str(hier), module="top", dep_args="", timeout=60.7) == 28


def test_hierarchical_block_is_counted_whole_and_proved_flat(tmp_path, gate_dir):
    # The encoder sits one level down, beside an inverter row: the gold's
    # count is the top's total, and the gate is one flat module.
    sub = write(tmp_path / "pe.v", PRIORITY.format(name="pe", extra=""))
    top = write(tmp_path / "wrap.v", """module wrap(input [15:0] x, output [3:0] idx, output v, output [15:0] nx);
  pe u(.x(x), .idx(idx), .v(v));
  assign nx = ~x;
endmodule
""")
    assert pf._count_cells("yosys", top, "wrap", str(sub), 60) == 76
    r = pf._abc_optimize_block(gold_path=top, target_module="wrap", dep_files=[sub])
    assert (r["gold_cells"], r["gate_cells"]) == (76, 53)
    netlist = pathlib.Path(r["gate_path"]).read_text()
    assert netlist.count("\nmodule ") + netlist.startswith("module ") == 1 and "module wrap_gate(" in netlist


@pytest.mark.parametrize("module, dep_args", [
    ("top; tee -o {pwned} stat", ""),
    ("top", "; tee -o {pwned} stat;"),
    ("top", "x.v\n! touch {pwned}"),
])
def test_count_refuses_what_could_change_the_script(tmp_path, module, dep_args):
    pwned = tmp_path / "pwned"
    gold = write(tmp_path / "top.v", "module top(input a, output y);\n  assign y = ~a;\nendmodule\n")
    assert pf._count_cells("yosys", gold, module.format(pwned=pwned), dep_args.format(pwned=pwned), 60) is None
    assert not pwned.exists()


def test_count_errors_are_none(tmp_path):
    gold = write(tmp_path / "top.v", "module top(input a, output y);\n  assign y = ~a;\nendmodule\n")
    assert pf._count_cells("/nonexistent/yosys", gold, "top", "", 60) is None
    assert pf._count_cells("yosys", tmp_path / "missing.v", "top", "", 60) is None
    assert pf._count_cells("yosys", gold, "top", "", 0) is None
    with pytest.raises(TypeError, match="Argument 'timeout'"):
        pf._count_cells("yosys", gold, "top", "", "60")
    with pytest.raises(TypeError, match="Argument 'dep_args'"):
        pf._count_cells("yosys", gold, "top", None, 60)


@pytest.mark.parametrize("name", ["a b", "m;x", "m\nshell", "", "1m"])
def test_unsafe_module_name(tmp_path, gate_dir, no_tool_path, monkeypatch, name):
    gold = write(tmp_path / "g.v", "module g(input a, output y); assign y = a; endmodule\n")
    # Without yosys the name is not even looked at.
    assert pf._abc_optimize_block(gold_path=gold, target_module=name) is None
    monkeypatch.undo()
    monkeypatch.setattr("tempfile.tempdir", str(gate_dir))
    with pytest.raises(ValueError, match="unsafe Verilog identifier for target_module"):
        pf._abc_optimize_block(gold_path=gold, target_module=name)
    assert gate_files(gate_dir) == []


def test_unsafe_paths_reach_the_caller_and_leave_no_file(tmp_path, gate_dir, monkeypatch):
    gold = write(tmp_path / "semi;colon" / "pe.v", PRIORITY.format(name="pe", extra=""))
    with pytest.raises(UnsafePathError):
        pf._abc_optimize_block(gold_path=gold, target_module="pe")
    ok = write(tmp_path / "pe.v", PRIORITY.format(name="pe", extra=""))
    with pytest.raises(UnsafePathError):
        pf._abc_optimize_block(gold_path=ok, target_module="pe", dep_files=[str(tmp_path / "a b.v")])
    # A temporary directory that cannot stand in a script: the gate file made
    # there is removed again.
    spaced = tmp_path / "tmp dir"
    spaced.mkdir()
    monkeypatch.setattr("tempfile.tempdir", str(spaced))
    with pytest.raises(UnsafePathError):
        pf._abc_optimize_block(gold_path=ok, target_module="pe")
    assert list(spaced.iterdir()) == [] and gate_files(gate_dir) == []


def test_scripts_and_dependency_split(tmp_path, gate_dir, yosys_log):
    inc_b = write(tmp_path / "b" / "defs.vh", "`define PE_WIDTH 16\n")
    write(tmp_path / "b" / "more.svh", "")
    inc_a = write(tmp_path / "a" / "x.inc", "")
    upper = write(tmp_path / "c" / "HELPER.VH", "module helper(input a, output y); assign y = a; endmodule\n")
    gold = write(tmp_path / "pe.v", '`include "defs.vh"\n' + PRIORITY.format(name="pe", extra=""))
    r = pf._abc_optimize_block(gold_path=str(gold), target_module="pe",
                               dep_files=[str(inc_b), str(upper), str(tmp_path / "b" / "more.svh"), inc_a])
    assert r is not None
    resynth, gold_count, gate_count, sat = yosys_log()
    incs = "-I%s -I%s" % (tmp_path / "a", tmp_path / "b")  # one flag per directory, in text order
    assert resynth == ("read_verilog -sv %s %s %s; hierarchy -top pe; proc; flatten; opt; techmap; opt; abc -script "
                       '"+strash; ifraig; scorr; dc2; drw; drf; dc2; drw; drf"; write_verilog -noattr %s'
                       % (incs, upper, gold, r["gate_path"]))
    # Every reading of the gold sees the same include directories and sources.
    assert gold_count == "read_verilog -sv %s %s %s; proc; opt; synth -top pe; stat" % (incs, upper, gold)
    assert gate_count == "read_verilog -sv  %s; proc; opt; synth -top pe_gate; stat" % r["gate_path"]
    assert sat == ("read_verilog -sv %s %s %s %s; proc; opt; techmap; opt; miter -equiv pe pe_gate miter; "
                   "flatten miter; sat -verify -prove trigger 0 miter" % (incs, upper, gold, r["gate_path"]))


@pytest.mark.parametrize("deps", [None, []])
def test_scripts_without_dependencies(tmp_path, gate_dir, yosys_log, deps):
    gold = write(tmp_path / "pe.v", PRIORITY.format(name="pe", extra=""))
    link = tmp_path / "link.v"
    link.symlink_to(gold)
    r = pf._abc_optimize_block(gold_path=link, target_module="pe", dep_files=deps, timeout_sec=60)
    assert r is not None
    scripts = yosys_log()
    assert len(scripts) == 4
    assert all(s.startswith("read_verilog -sv  ") for s in scripts)
    assert scripts[0].startswith("read_verilog -sv  %s; " % gold)  # the gold path with links resolved


def test_any_block_hands_over_its_arguments(monkeypatch):
    calls = []

    def fake(**kw):
        calls.append(kw)
        return {"proved": True}

    monkeypatch.setattr(pf, "_abc_optimize_block", fake)
    r = pf.abc_optimize_any_block(gold_path="g.v", target_module="m", timeout_sec=7.5, abc_script="strash")
    assert r == {"proved": True}
    assert calls == [{"gold_path": "g.v", "target_module": "m", "dep_files": None, "timeout_sec": 7.5}]


@pytest.mark.parametrize("kwargs, text", [
    ({"gold_path": "g.v", "target_module": None}, "Argument 'target_module' has incorrect type"),
    ({"gold_path": "g.v", "target_module": "m", "dep_files": ("a.v",)}, "Argument 'dep_files' has incorrect type"),
    ({"gold_path": "g.v", "target_module": "m", "timeout_sec": "9"}, "Argument 'timeout_sec' has incorrect type"),
    ({"gold_path": 5, "target_module": "m"}, "expected str, bytes or os.PathLike object, not int"),
    ({"gold_path": b"g.v", "target_module": "m"}, "not 'bytes'"),
    ({"gold_path": "g.v", "target_module": "m", "abc_script": 1}, "Argument 'abc_script' has incorrect type"),
])
def test_argument_types(kwargs, text):
    with pytest.raises(TypeError, match=text):
        pf.abc_optimize_any_block(**kwargs)
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        pf._abc_optimize_block("g.v", "m")


def test_concurrent_calls_get_their_own_gate_files(gate_dir):
    results = []

    def run():
        results.append(pf._abc_optimize_block(gold_path=HAMMING, target_module="hamming_enc"))

    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    paths = {r["gate_path"] for r in results}
    assert len(paths) == 2 and all(r["gate_cells"] < r["gold_cells"] for r in results)
    assert gate_files(gate_dir) == sorted(pathlib.Path(p).name for p in paths)
