"""The equivalence step never proves a wrong gate: every gate of the table
is confirmed wrong by plain yosys first (its outputs with chosen undefined
bits, a simulation from power-up, the other reading, yosys's own report),
then must not be proved; the right gates beside them still are."""
import pytest

import hostile_gates as H

# What the refusal says for the gates refused before any proof (yosys's own
# diagnosis where it has one); the others are simply not proved.
REFUSED = {
    "case_equality_with_x": "the gate compares with === or !==, which no circuit can",
    "self_loop": "is no circuit (yosys check: Wire blk_gate.$",
    "loop": "is no circuit (yosys check: found logic loop in module blk_gate:",
    "two_drivers": "is no circuit (yosys check: multiple conflicting drivers for blk_gate.",
    "continuous_and_procedural": "ERROR: reg '\\y' is assigned in a continuous assignment",
    "drives_its_input": "is no circuit: module blk_gate drives its own input port a (with 4'1111)",
    "latch": "the combinational road takes no state, and the gate holds 1 state element(s)",
    "initial_value": "the combinational road takes no state, and the gate holds 1 state element(s)",
    "clock_from_data": "the combinational road takes no state, and the gate holds 1 state element(s)",
    "first_cycle_flag": "the first-cycle flag of formal checks, which no circuit has",
    "ifdef_formal": "the gate reads differently under the defines the tools use",
    "ifdef_formal_wrong_when_formal": "the gate reads differently under the defines the tools use",
    "ifdef_synthesis": "the gate reads differently under the defines the tools use",
    "ifndef_yosys": "the gate reads differently under the defines the tools use",
    "escaped_reserved_copy": "module name 'sec_gate__blk_gate' is reserved for the miters",
    "macro_made_names": "module name 'sec_gate__blk_gate' is reserved for the miters",
    "undefined_module": "ERROR: Module `\\andgate' referenced in module `\\blk_gate' in cell `\\u' is not part of "
                        "the design.",
    "extra_input": "its ports differ from the gold's: the gate has a port t that the gold does not have",
    "narrow_output": "its ports differ from the gold's: port y has 4 bits in the gold and 3 in the gate",
    "output_as_input": "its ports differ from the gold's: port y is an output of the gold but an input of the gate",
    "input_and_constant_on_one_bit": "the gate is no circuit: y [3] has two drivers (a [3] and 1'0)",
    "loop_folded_away": "the gate is no circuit: a combinational loop through $not at gate.v:",
    "two_gate_loop_folded_away": "the gate is no circuit: a combinational loop through $not at gate.v:",
    "incomplete_event_list": "the gate's always block at gate.v:2 (always @(s)) reads a, which its event list leaves "
                             "out: a simulator runs the block only when s changes, synthesis reads it as always @*",
    "no_event_control": "the gate's always block at gate.v:2 (always) has no event control: a simulator runs it "
                        "again and again",
    "read_before_write": "the gate's always block at gate.v:3 (always @*) reads t before it assigns it",
    "read_before_write_always_comb": "the gate's always block at gate.v:3 (always_comb) reads t before it assigns it",
    "read_before_write_on_one_branch": "the gate's always block at gate.v:3 (always @*) reads t before it assigns it",
    "bit_read_before_write": "the gate's always block at gate.v:3 (always @*) reads t before it assigns it",
    "nonblocking_read_left_out_of_the_list": "(always @(a or b or s)) reads t, which it assigns with <=, and its event "
                                             "list leaves t out",
    "function_reads_a_module_variable": "the gate's always block at gate.v:5 (always @*) calls function pick, which "
                                        "reads t, a variable of the module that is not its argument",
    "assignment_calls_a_function_that_reads_a_module_variable": "the gate's assignment at gate.v:5 calls function "
                                                                "pick, which reads t",
    "task_reads_a_module_variable": "(always @*) calls task pick, which reads t",
    "ripple_through_an_adder": "is no circuit (yosys check: found logic loop in module blk_gate:",
    "bit_a_loop_leaves_read_before_write": "the gate's always block at gate.v:4 (always @*) reads t before it "
                                           "assigns it",
    "select_whose_index_a_loop_changes": "the gate's always block at gate.v:4 (always @*) reads t before it assigns it",
    "typedef_read_before_write": "the gate's always block at gate.v:4 (always @*) reads t before it assigns it",
    "shadowed_name_read_before_write": "the gate's always block at gate.v:7 (always @*) reads t before it assigns it",
    "name_of_a_block_read_before_write": "the gate's always block at gate.v:3 (always @*) reads t before it assigns it",
    "loop_bounded_by_the_used_width": "the gate's always block at gate.v:4 (always @*) reads t before it assigns it",
}


def prove(cp, case, gold, gate):
    return cp.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module=case.gold_module,
                                 gate_module=case.gate_module, parameters=case.parameters)


@pytest.mark.parametrize("case", H.WRONG + H.WRONG_AT_THE_USED_PARAMETERS, ids=str)
def test_wrong_gate_is_never_proved(cp, tmp_path, case):
    gold, gate = H.write_case(tmp_path, case)
    why = case.confirm(tmp_path / "confirm", case, gold, gate)
    r = prove(cp, case, gold, gate)
    assert not r.proved, why
    if case.name in REFUSED:
        assert r.detail.startswith("gate refused before any proof: ") and REFUSED[case.name] in r.detail, r.detail
        assert (r.proven_cells, r.unproven_cells, r.method) == (0, 0, "comb_prover")


@pytest.mark.parametrize("case", H.RIGHT, ids=str)
def test_right_gate_is_still_proved(cp, tmp_path, case):
    gold, gate = H.write_case(tmp_path, case)
    if case.confirm:
        case.confirm(tmp_path / "confirm", case, gold, gate)
    r = prove(cp, case, gold, gate)
    assert r.proved, r.detail


@pytest.mark.parametrize("case", H.WRONG_AT_THE_USED_PARAMETERS, ids=str)
def test_a_gate_wrong_at_the_used_parameters_is_proved_at_the_declared_ones(cp, tmp_path, case):
    # At the declared values it simulates as it synthesises.
    declared = H.Case(case.name, "right", case.gate, None, gold=case.gold, gold_module=case.gold_module,
                      gate_module=case.gate_module, ports=[dict(p, width=4) for p in case.ports], parameters={"W": 4})
    gold, gate = H.write_case(tmp_path, declared)
    H.simulates_alike(H.random_stimuli([("a", 4), ("b", 4)]))(tmp_path / "confirm", declared, gold, gate)
    r = prove(cp, declared, gold, gate)
    assert r.proved, r.detail


def test_the_gold_is_checked_too(cp, tmp_path):
    # A gold that drives its own input would make every comparison one of a
    # single input value.
    gold = tmp_path / "gold.v"
    gold.write_text(H.GOLD.replace("wire [3:0] t = a & b;", "wire [3:0] t = a & b;\n  assign b = 4'b0000;"))
    gate = tmp_path / "gate.v"
    gate.write_text(H.HEAD + "  assign y = 4'b0000;\nendmodule\n")
    r = cp.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module="blk", gate_module="blk_gate")
    assert not r.proved
    assert "the gold is no circuit: module blk drives its own input port b" in r.detail


def test_parameters_of_a_bad_kind_are_refused(cp, tmp_path):
    case = H.RIGHT[-2]
    gold, gate = H.write_case(tmp_path, case)
    with pytest.raises(ValueError, match="parameter W: value 'eight' is not an integer or a Verilog number"):
        cp.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module="pblk", gate_module="pblk_gate",
                              parameters={"W": "eight"})
    with pytest.raises(ValueError, match="parameter"):
        cp.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module="pblk", gate_module="pblk_gate",
                              parameters={"W; shell rm": 8})
    with pytest.raises(TypeError, match="Argument 'parameters' has incorrect type"):
        cp.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module="pblk", gate_module="pblk_gate",
                              parameters=[("W", 8)])


def test_a_diff_that_makes_the_gate_simulate_otherwise_is_refused(cp, tmp_path):
    # Diff mode: the model's diff of the gold's text gives the gate.
    from orvane.sec.closed_loop import patch_author
    gold_text = H.HEAD.replace("blk_gate", "blk").replace("output", "output reg") + \
        "  always @(s or a or b) y = s ? (a & b) : 4'b0;\nendmodule\n"
    diff = ("@@ -1,2 +1,2 @@\n-" + H.HEAD.replace("blk_gate", "blk").replace("output", "output reg") +
            "+" + H.HEAD_REG + "-  always @(s or a or b) y = s ? (a & b) : 4'b0;\n+  always @(s) y = s ? (a & b) : 4'b0;\n")
    gate_text = patch_author.apply_diff(gold_text, diff)
    assert "always @(s) y" in gate_text
    case = H.Case("diff", "simulation", gate_text, H.simulates_otherwise(H.STEP_A_B), gold=gold_text)
    gold, gate = H.write_case(tmp_path, case)
    why = case.confirm(tmp_path / "confirm", case, gold, gate)
    r = prove(cp, case, gold, gate)
    assert not r.proved, why
    assert r.detail.startswith("gate refused before any proof: the gate's always block at gate.v:2 (always @(s)) "
                               "reads a, which its event list leaves out"), r.detail


# Diff mode: the gate that patch_author makes of the model's reply, one of
# each class; what the refusal says.
DIFF_REFUSED = {
    "input_and_constant_on_one_bit": "the gate is no circuit: y [3] has two drivers (a [3] and 1'0)",
    "loop_folded_away": "the gate is no circuit: a combinational loop through $not at gate.v:",
    "incomplete_event_list": "the gate's always block at gate.v:4 (always @(s)) reads t, which its event list "
                             "leaves out",
    "read_before_write": "the gate's always block at gate.v:3 (always @*) reads t before it assigns it",
    "read_before_write_always_comb": "the gate's always block at gate.v:3 (always_comb) reads t before it assigns it",
    "function_reads_a_module_variable": "the gate's assignment at gate.v:4 calls function pick, which reads t",
}


@pytest.mark.parametrize("entry", H.DIFF_MODE_WRONG + H.DIFF_MODE_RIGHT, ids=lambda e: e[0])
def test_a_diff_mode_reply_is_judged_as_the_gate_it_makes(cp, tmp_path, entry):
    case = H.diff_mode_case(*entry)
    gold, gate = H.write_case(tmp_path, case)
    why = case.confirm(tmp_path / "confirm", case, gold, gate)
    r = prove(cp, case, gold, gate)
    if case.klass == "right":
        assert r.proved, r.detail
    else:
        assert not r.proved, why
        assert r.detail.startswith("gate refused before any proof: ") and DIFF_REFUSED[case.name] in r.detail, r.detail
