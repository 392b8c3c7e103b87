"""generate_binary_fifo_gate: the text rewrite, what it leaves alone, the
whole-name module match, errors, and what the engine makes of every gate it
writes for the examples."""
import pathlib

import pytest

from orvane.sec.closed_loop import queue_recode as q
from orvane.sec.sec_verify import verify_sec_fn

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "fifo"

GOLD = """// one-hot write pointer
module fifo (input clk, input rst, input push);
  reg [7:0] wr_ptr;
  always @(posedge clk)
    if (rst) wr_ptr <= 8'b00000001;
    else if (push) wr_ptr <= {wr_ptr[6:0], wr_ptr[7]};
  wire slot0 = wr_ptr[0];
endmodule
"""
ANALYSIS = {"swap_recommended": True, "depth": 8, "binary_width": 3,
            "onehot_pointers": [{"name": "wr_ptr", "width": 8}]}


def gate(gold=GOLD, sig=None, analysis=None):
    return q.generate_binary_fifo_gate(gold, {"target_module": "fifo"} if sig is None else sig,
                                       ANALYSIS if analysis is None else analysis)


def test_rewrites_the_pointer_and_keeps_the_rest():
    assert gate() == """module fifo_gate (input clk, input rst, input push);

  reg [2:0] wr_ptr;
  always @(posedge clk)
    if (rst) wr_ptr <= 3'b0;
    else if (push) wr_ptr <= wr_ptr + 1;
  wire slot0 = wr_ptr[0];

endmodule
"""


def test_gate_module_name_from_the_signature():
    assert gate(sig={"target_module": "fifo", "gate_module": "fifo_bin"}).startswith("module fifo_bin (")


@pytest.mark.parametrize("analysis", [
    {}, {"swap_recommended": False}, {"swap_recommended": None}, {"swap_recommended": 0},
    {"swap_recommended": ""}, {"swap_recommended": []},
    dict(ANALYSIS, swap_recommended=False),
])
def test_no_swap_no_gate(analysis):
    assert gate(analysis=analysis) is None


@pytest.mark.parametrize("gold, sig", [
    ("module other (a);\nendmodule\n", {"target_module": "fifo"}),
    ("module fifo (a);\n  reg [7:0] wr_ptr;\n", {"target_module": "fifo"}),  # no endmodule after it
    ("module fifo (a)\nendmodule\n", {"target_module": "fifo"}),  # no ");"
    # A module is found by its whole name only.
    ("module fifo_ctrl (a);\nendmodule\n", {"target_module": "fifo"}),
    ("endmodule fifo (a);\nendmodule\n", {"target_module": "fifo"}),
    # No target module names no module.
    (GOLD, {}),
    (GOLD, {"target_module": ""}),
])
def test_no_header_no_gate(gold, sig):
    assert q.generate_binary_fifo_gate(gold, sig, ANALYSIS) is None


@pytest.mark.parametrize("gold", [
    "module other (a);\nendmodule\n",
    "module fifo (a);\n  reg [7:0] wr_ptr;\n",
])
def test_pointers_are_read_only_once_there_is_a_body_to_rewrite(gold):
    # Without the target's header, or without an endmodule after it, there is
    # nothing to rewrite: the pointer list is not looked at.
    analysis = {"swap_recommended": True, "depth": 8, "binary_width": 3}
    assert q.generate_binary_fifo_gate(gold, {"target_module": "fifo"}, analysis) is None


def test_an_earlier_module_with_a_longer_name_is_not_taken():
    gold = "module fifo_ctrl (a);\n  reg [7:0] wr_ptr;\nendmodule\n" + GOLD
    out = gate(gold)
    assert out.startswith("module fifo_gate (input clk, input rst, input push);\n")
    assert "fifo_ctrl" not in out and "fifo_gate_ctrl" not in out


def test_module_before_is_dropped_module_after_is_kept():
    gold = "module before (a);\nendmodule\n" + GOLD + "module after (b);\n  reg [7:0] wr_ptr;\nendmodule\n"
    out = gate(gold)
    assert "before" not in out
    # The target's own endmodule stays in the body; only the last one gives way.
    assert out.endswith("endmodule\nmodule after (b);\n  reg [2:0] wr_ptr;\n\nendmodule\n")


def test_header_with_two_blanks_keeps_the_gold_name():
    out = gate(GOLD.replace("module fifo (", "module  fifo ("))
    assert out.startswith("module  fifo (input clk")
    assert "reg [2:0] wr_ptr;" in out


def test_what_the_patterns_do_not_reach_stays():
    gold = """module fifo (input clk);
  reg [DEPTH-1:0] rd_ptr;
  reg [ 7:0] wr_ptr;
  always @(posedge clk) begin
    rd_ptr <= 8'b00000001;
    wr_ptr = {wr_ptr[6:0], wr_ptr[7]};
    wr_ptr <= 8'd1;
    wr_ptr <= 8'B00000001;
    wr_ptr <= 'b1;
    next_wr_ptr <= {wr_ptr[6:0],
                    wr_ptr[7]};
    rd_ptr <= {rd_ptr[6:0], rd_ptr[7]};
  end
endmodule
"""
    analysis = dict(ANALYSIS, onehot_pointers=[{"name": "wr_ptr", "width": 8}, {"name": "rd_ptr", "width": 8}])
    body = q.generate_binary_fifo_gate(gold, {"target_module": "fifo"}, analysis)
    assert body == """module fifo_gate (input clk);

  reg [DEPTH-1:0] rd_ptr;
  reg [ 7:0] wr_ptr;
  always @(posedge clk) begin
    rd_ptr <= 3'b0;
    wr_ptr = {wr_ptr[6:0], wr_ptr[7]};
    wr_ptr <= 8'd1;
    wr_ptr <= 8'B00000001;
    wr_ptr <= 'b1;
    next_wr_ptr <= {wr_ptr[6:0],
                    wr_ptr[7]};
    rd_ptr <= rd_ptr + 1;
  end

endmodule
"""


def test_assignments_to_names_ending_in_the_pointer_are_rewritten_too():
    gold = "module fifo (a);\n  next_wr_ptr <= {wr_ptr[6:0], wr_ptr[7]};\nendmodule\n"
    assert "  next_wr_ptr <= wr_ptr + 1;\n" in gate(gold)


def test_no_pointers_only_renames():
    out = gate(analysis=dict(ANALYSIS, onehot_pointers=[]))
    head, rest = GOLD.split(");\n", 1)
    assert out == head.replace("// one-hot write pointer\nmodule fifo", "module fifo_gate") + ");\n\n" \
        + rest[:rest.rfind("endmodule")] + "\nendmodule\n"


def test_metacharacters_in_names_match_only_themselves():
    gold = "module f.o (a);\n  reg [7:0] p.q;\n  reg [7:0] pxq;\nendmodule\nmodule fxo (a);\nendmodule\n"
    analysis = dict(ANALYSIS, onehot_pointers=[{"name": "p.q", "width": 8}])
    out = q.generate_binary_fifo_gate(gold, {"target_module": "f.o"}, analysis)
    assert out.startswith("module f.o_gate (a);\n\n  reg [2:0] p.q;\n  reg [7:0] pxq;\n")


@pytest.mark.parametrize("analysis, error", [
    ({"swap_recommended": True, "binary_width": 3, "onehot_pointers": []}, "'depth'"),
    ({"swap_recommended": True, "depth": 8, "onehot_pointers": []}, "'binary_width'"),
    ({"swap_recommended": True, "depth": 8, "binary_width": 3}, "'onehot_pointers'"),
    (dict(ANALYSIS, onehot_pointers=[{"width": 8}]), "'name'"),
    (dict(ANALYSIS, onehot_pointers=[{"name": "wr_ptr"}]), "'width'"),
])
def test_missing_keys(analysis, error):
    with pytest.raises(KeyError) as e:
        gate(analysis=analysis)
    assert str(e.value) == error


@pytest.mark.parametrize("call, text", [
    (lambda: q.generate_binary_fifo_gate(None, {}, {}), "Argument 'gold_sv' has incorrect type (expected str, got NoneType)"),
    (lambda: q.generate_binary_fifo_gate("", [], {}), "Argument 'sig' has incorrect type (expected dict, got list)"),
    (lambda: q.generate_binary_fifo_gate(gold_sv="", sig={}, analysis=None),
     "Argument 'analysis' has incorrect type (expected dict, got NoneType)"),
    (lambda: gate(analysis=dict(ANALYSIS, onehot_pointers=[{"name": "wr_ptr", "width": "8"}])),
     "unsupported operand type(s) for -: 'str' and 'int'"),
    (lambda: gate(analysis=dict(ANALYSIS, binary_width=None)),
     "unsupported operand type(s) for -: 'NoneType' and 'int'"),
    (lambda: gate(analysis=dict(ANALYSIS, onehot_pointers=None)), "'NoneType' object is not iterable"),
])
def test_type_errors(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text


# ------------------------------------------------------------ the engine's word

def port(name, direction="input", width=1):
    return {"name": name, "direction": direction, "width": width}


CTRL_PORTS = [port("clk"), port("rst_n"), port("push"), port("pop"), port("empty", "output"), port("full", "output")]
FIFO_PORTS = CTRL_PORTS[:4] + [port("din", width=8), port("dout", "output", 8)] + CTRL_PORTS[4:]


def ring6(directory):
    """ring_ctrl with six slots. Six is no power of two: binary pointers
    without wrap logic count through eight values and no longer meet where
    the one-hot ones do."""
    text = (EXAMPLES / "ring_ctrl.v").read_text()
    for old, new in [("module ring_ctrl", "module ring6_ctrl"), ("reg [3:0]", "reg [5:0]"), ("4'b0001", "6'b000001"),
                     ("wr_ptr[2:0], wr_ptr[3]", "wr_ptr[4:0], wr_ptr[5]"),
                     ("rd_ptr[2:0], rd_ptr[3]", "rd_ptr[4:0], rd_ptr[5]")]:
        assert old in text
        text = text.replace(old, new)
    path = directory / "ring6_ctrl.v"
    path.write_text(text)
    return path


def check(tmp_path, file, module, depth, ports, mode):
    gold = EXAMPLES / file if file != "ring6_ctrl.v" else ring6(tmp_path)
    sig = {"target_module": module, "parameters": [{"name": "DEPTH", "default": depth}]}
    analysis = q.detect_fifo_encoding(gold.read_text(), sig)
    text = q.generate_binary_fifo_gate(gold.read_text(), sig, analysis)
    gate_file = tmp_path / "gate.v"
    gate_file.write_text(text)
    r = verify_sec_fn(gold_sv=str(gold), gate_v=str(gate_file), gold_module=module, gate_module=module + "_gate",
                      ports=ports, mode=mode, bound=16, clock_port="clk", reset_port="rst_n",
                      reset_active_low=True, work_dir=tmp_path / "_sec_work")
    return r.property_verdicts["sec_miter.full_match"], r


@pytest.mark.parametrize("file, module, depth, ports", [
    # The pointer bits still select the storage slots: the first push already differs.
    ("fifo_onehot.v", "fifo", 4, FIFO_PORTS),
    # Six slots: the binary pointers count to eight (see ring6).
    ("ring6_ctrl.v", "ring6_ctrl", 6, CTRL_PORTS),
])
@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
def test_gates_that_are_not_equivalent_are_refuted(tmp_path, file, module, depth, ports, mode):
    verdict, r = check(tmp_path, file, module, depth, ports, mode)
    assert verdict == "REFUTED"
    assert r.counterexample


def test_pointers_only_compared_give_a_gate_equal_up_to_the_bound(tmp_path):
    verdict, _ = check(tmp_path, "ring_ctrl.v", "ring_ctrl", 4, CTRL_PORTS, "bmc")
    assert verdict == "PROVED"
    # Bare k-induction does not close it without a bridge invariant; it must
    # never find a counterexample either.
    verdict, _ = check(tmp_path, "ring_ctrl.v", "ring_ctrl", 4, CTRL_PORTS, "k_induction")
    assert verdict in ("PROVED", "INCONCLUSIVE")
