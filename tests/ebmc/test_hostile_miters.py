"""The engine stand-in on a miter (verify_sec_fn and the `ebmc` command)
never proves a wrong gate, refutes only what a simulation from power-up
replays, and refutes no clocked pair that is equivalent from reset.

Every wrong gate is confirmed wrong by plain yosys first, and every clocked
pair's equivalence from reset by the test's own simulation of both designs
(sim from power-up, reset held in cycle 0, outputs compared where the gold's
are defined)."""
import random
import subprocess

import pytest

import hostile_gates as H
from hostile_gates import (CNT_GOLD, GRAY8_GATE, GRAY8_GATE_CONSTANT, GRAY8_PORTS, GRAY8_POWER_UP,
                           WRONG_IN_RESET, confirm_differs_in_reset_again, confirm_power_up, port)
from ebmc_helpers import SEQ
from orvane import ebmc
from orvane.sec.preprocess import yosys_elaborate_to_verilog
from orvane.sec.sec_verify import ConfigurationError, verify_sec_fn


def elaborated(tmp_path, case, gold, gate):
    """The copies the road verifies when the block is used with parameters."""
    out = []
    for path, module, flat in ((gold, case.gold_module, True), (gate, case.gate_module, False)):
        r = yosys_elaborate_to_verilog(rtl_path=path, top_module=module, dep_files=[],
                                       output_path=tmp_path / "elab" / (module + ".v"), log_dir=tmp_path / "elab",
                                       timeout_sec=60, parameter_overrides=case.parameters, flatten=flat)
        out.append(r.elaborated_path)
    return out


def check(tmp_path, case, **kw):
    gold, gate = H.write_case(tmp_path / "case", case)
    why = case.confirm(tmp_path / "confirm", case, gold, gate) if case.confirm else None
    if case.parameters:
        gold, gate = elaborated(tmp_path, case, gold, gate)
    kw.setdefault("bound", 3)
    return why, verify_sec_fn(gold, gate, case.gold_module, case.gate_module, case.ports, work_dir=tmp_path / "w", **kw)


@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
@pytest.mark.parametrize("case", H.WRONG, ids=str)
def test_wrong_gate_is_never_proved(tmp_path, case, mode):
    try:
        why, r = check(tmp_path, case, mode=mode)
    except (ebmc.EbmcRunFailure, ConfigurationError) as e:
        # Refused, with the reason.
        assert str(e), case
        return
    assert r.property_verdicts != {"sec_miter.full_match": "PROVED"}, why
    if r.refuted:
        assert "Replayed in simulation from cycle 0: the assertion fails in cycle" in r.stdout


# The refusals the engine itself makes, with yosys's diagnosis; the miter
# writer refuses names and define-dependent texts.
ENGINE_REFUSES = {
    "case_equality_with_x": "the gate compares with === or !== (cell $flatten\\gate.$nex$",
    "loop": "the design is no circuit (yosys check: found logic loop in module sec_miter:",
    "two_drivers": "the design is no circuit (yosys check: multiple conflicting drivers for sec_miter.",
    "continuous_and_procedural": "is assigned in a continuous assignment",
    "drives_its_input": "module sec_gate__blk_gate drives its own input port a (with 4'1111)",
    "undefined_module": "Module `\\andgate' referenced in module `\\sec_gate__blk_gate' in cell `\\u' is not "
                        "part of the design.",
    "extra_input": "the gate has a port t that the gold does not have",
    "narrow_output": "Resizing cell port sec_miter.gate.y from 4 bits to 3 bits.",
    "output_as_input": "port y is an output of the gold but an input of the gate",
    "clock_from_data": "flip-flops clocked by",
    "first_cycle_flag": "the gate uses $initstate (cell $flatten\\gate.$initstate$",
    "initial_value": "the clock s is also used as data",
    "input_and_constant_on_one_bit": "the design is no circuit: gate.y [3] has two drivers (gate.a [3] and 1'0)",
    "loop_folded_away": "the design is no circuit (yosys check: found logic loop in module sec_miter:",
    "incomplete_event_list": "miter.sv:31 (always @(s)) reads a, which its event list leaves out",
    "no_event_control": "miter.sv:31 (always) has no event control",
    "read_before_write_always_comb": "miter.sv:32 (always_comb) reads t before it assigns it",
    "bit_read_before_write": "miter.sv:32 (always @*) reads t before it assigns it",
    "function_reads_a_module_variable": "miter.sv:34 (always @*) calls function pick, which reads t",
    "assignment_calls_a_function_that_reads_a_module_variable": "the gate's assignment at ",
    "task_reads_a_module_variable": "(always @*) calls task pick, which reads t",
    "ripple_through_an_adder": "the design is no circuit (yosys check: found logic loop in module sec_miter:",
    "bit_a_loop_leaves_read_before_write": "miter.sv:33 (always @*) reads t before it assigns it",
    "select_whose_index_a_loop_changes": "miter.sv:33 (always @*) reads t before it assigns it",
    "typedef_read_before_write": "miter.sv:33 (always @*) reads t before it assigns it",
    "shadowed_name_read_before_write": "miter.sv:36 (always @*) reads t before it assigns it",
    "name_of_a_block_read_before_write": "miter.sv:32 (always @*) reads t before it assigns it",
}
WRITER_REFUSES = {
    "ifdef_formal": "the gate reads differently under the defines the tools use",
    "ifdef_formal_wrong_when_formal": "the gate reads differently under the defines the tools use",
    "ifdef_synthesis": "the gate reads differently under the defines the tools use",
    "ifndef_yosys": "the gate reads differently under the defines the tools use",
    "escaped_reserved_copy": "gate module name 'sec_gate__blk_gate' is reserved for the miter",
    "macro_made_names": "the gate's modules as yosys reads them",
}


@pytest.mark.parametrize("name", sorted(ENGINE_REFUSES) + sorted(WRITER_REFUSES))
def test_refusals_say_why(tmp_path, name):
    case = next(c for c in H.WRONG if c.name == name)
    error = ebmc.EbmcRunFailure if name in ENGINE_REFUSES else ConfigurationError
    with pytest.raises(error) as e:
        check(tmp_path, case)
    assert (ENGINE_REFUSES.get(name) or WRITER_REFUSES[name]) in str(e.value)


@pytest.mark.parametrize("case", [c for c in H.WRONG if c.klass == "undefined" and c.name != "case_equality_with_x"],
                         ids=str)
def test_undefined_values_of_the_gate_are_refuted_with_a_replayed_trace(tmp_path, case):
    # The gate may be anything where its value is undefined: a real difference.
    _why, r = check(tmp_path, case)
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED"}, r.stdout
    assert "Replayed in simulation from cycle 0: the assertion fails in cycle 0, where gold.y = " in r.stdout


@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
@pytest.mark.parametrize("case", H.RIGHT, ids=str)
def test_right_gate_is_proved(tmp_path, case, mode):
    _why, r = check(tmp_path, case, mode=mode)
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout


# Diff mode: the gate that patch_author makes of the model's reply, one of
# each class; what the engine says of it.
DIFF_MODE_REFUSES = {
    "input_and_constant_on_one_bit": "the design is no circuit: gate.y [3] has two drivers (gate.a [3] and 1'0)",
    "loop_folded_away": "the design is no circuit (yosys check: found logic loop in module sec_miter:",
    "incomplete_event_list": "miter.sv:33 (always @(s)) reads t, which its event list leaves out",
    "read_before_write": "miter.sv:32 (always @*) reads t before it assigns it",
    "read_before_write_always_comb": "miter.sv:32 (always_comb) reads t before it assigns it",
    "function_reads_a_module_variable": "miter.sv:33 calls function pick, which reads t",
}


@pytest.mark.parametrize("entry", H.DIFF_MODE_WRONG + H.DIFF_MODE_RIGHT, ids=lambda e: e[0])
def test_a_gate_made_in_diff_mode_is_judged_on_the_miter(tmp_path, entry):
    case = H.diff_mode_case(*entry)
    if case.klass == "right":
        _why, r = check(tmp_path, case)
        assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout
        return
    with pytest.raises(ebmc.EbmcRunFailure) as e:
        check(tmp_path, case)
    assert DIFF_MODE_REFUSES[case.name] in str(e.value)


# Property designs that are no circuit (not miters), each with what a
# simulator makes of w and what the engine says. A bit driven by an input
# and by a constant passes yosys's check; a loop that never settles.
NO_CIRCUIT_PROPERTIES = [
    ("input_and_constant_on_one_bit", "  assign w = a[0];\n  assign w = 1'b0;\n",
     "the design is no circuit: w has two drivers (a [0] and 1'0)"),
    ("loop", "  wire t;\n  assign t = ~t;\n  assign w = t & ~t;\n",
     "the design is no circuit (yosys check: found logic loop in module p:"),
]


@pytest.mark.parametrize("name, body, reason", NO_CIRCUIT_PROPERTIES, ids=[c[0] for c in NO_CIRCUIT_PROPERTIES])
def test_a_property_design_that_is_no_circuit_is_refused(tmp_path, ebmc_cmd, name, body, reason):
    design = tmp_path / "prop.sv"
    design.write_text("module p(input [3:0] a, output w);\n" + body + "  always @* assert (w == 0);\nendmodule\n")
    ports = [port("a", width=4), port("w", "output")]
    sim = H.rtl_simulation(tmp_path / "sim", design, "p", ports, [{"a": 1}])
    assert sim == {"w": ["x"]}, sim
    if name == "input_and_constant_on_one_bit":
        assert "multiple conflicting drivers" not in H.check_report(tmp_path / "check", design, "p", flags="")
    r = ebmc_cmd(design, "--module", "p", "--bound", "2")
    assert r.returncode == 6 and "PROVED" not in r.stdout, r.stdout
    assert reason in r.stderr


def test_the_gold_and_plain_property_designs_are_read_as_synthesis_reads_them(tmp_path, ebmc_cmd):
    # The customer's gold with an event list that leaves a and b out: its
    # synthesis is what the gate must match. A property design's own blocks
    # are the customer's too.
    case = H.Case("gold_event_list", "right", H.HEAD + "  assign y = s ? (a & b) : 4'b0;\nendmodule\n", None,
                  gold=H.HEAD_REG.replace("blk_gate", "blk") + "  always @(s) y = s ? (a & b) : 4'b0;\nendmodule\n")
    _why, r = check(tmp_path / "miter", case)
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout
    design = tmp_path / "prop.sv"
    design.write_text("module p(input [3:0] a, input s, output reg [3:0] y);\n  always @(s) y = s ? a : 4'b0;\n"
                      "  always @* assert (s || y == 0);\nendmodule\n")
    r = ebmc_cmd(design, "--module", "p", "--bound", "2")
    assert r.returncode == 0 and "PROVED" in r.stdout, r.stdout + r.stderr


# ---- clocked pairs ------------------------------------------------------------

def rtl(text):
    return H.rtl(text)


PIPE_GOLD = rtl("""
    module pipe(input clk, input [3:0] d, output [3:0] y);
      reg [3:0] q1, q2;
      always @(posedge clk) begin q1 <= d; q2 <= q1; end
      assign y = q2;
    endmodule
""")
PIPE_GATE = rtl("""
    module pipe_gate(input clk, input [3:0] d, output [3:0] y);
      reg [7:0] sr;
      always @(posedge clk) sr <= {sr[3:0], d};
      assign y = sr[7:4];
    endmodule
""")
FSM_GOLD = rtl("""
    module fsm(input clk, input rst_n, input go, output busy, output done);
      reg [1:0] st;
      always @(posedge clk)
        if (!rst_n) st <= 2'd0;
        else case (st)
          2'd0: st <= go ? 2'd1 : 2'd0;
          2'd1: st <= 2'd2;
          default: st <= 2'd0;
        endcase
      assign busy = st == 2'd1;
      assign done = st == 2'd2;
    endmodule
""")
FSM_GATE = rtl("""
    module fsm_gate(input clk, input rst_n, input go, output busy, output done);
      reg [2:0] oh;  // one-hot: idle, busy, done
      always @(posedge clk)
        if (!rst_n) oh <= 3'b001;
        else oh <= {oh[1], oh[0] & go, (oh[0] & ~go) | oh[2]};
      assign busy = oh[1];
      assign done = oh[2];
    endmodule
""")
# Neither design resets its data register (the outputs are undefined until
# the first load); the gate keeps it inverted.
HOLD_GOLD = rtl("""
    module hold(input clk, input rst_n, input en, input [3:0] d, output [3:0] q);
      reg [3:0] r;
      always @(posedge clk) if (en) r <= d;
      assign q = r;
    endmodule
""")
HOLD_GATE = rtl("""
    module hold_gate(input clk, input rst_n, input en, input [3:0] d, output [3:0] q);
      reg [3:0] nr;
      always @(posedge clk) nr <= en ? ~d : nr;
      assign q = ~nr;
    endmodule
""")
# An output the gold leaves undefined in one state.
DC_GOLD = rtl("""
    module dc(input clk, input rst_n, input [1:0] op, output reg [3:0] y);
      reg [3:0] acc;
      always @(posedge clk) if (!rst_n) acc <= 4'd0; else acc <= acc + {2'b0, op};
      always @(*) case (op) 2'd0: y = acc; 2'd1: y = acc + 4'd1; default: y = 4'bx; endcase
    endmodule
""")
DC_GATE = rtl("""
    module dc_gate(input clk, input rst_n, input [1:0] op, output [3:0] y);
      reg [3:0] acc;
      always @(posedge clk) if (!rst_n) acc <= 4'd0; else acc <= acc + {2'b0, op};
      assign y = acc + {3'b0, op[0]};
    endmodule
""")
# A register the reset has not set yet in cycle 0: undefined in the gold,
# an initial value in the gate.
CNT_GATE = rtl("""
    module cnt_gate(input clk, input rst_n, output [2:0] q);
      reg [2:0] c = 3'd5;
      always @(posedge clk) c <= rst_n ? c + 3'd1 : 3'd0;
      assign q = c;
    endmodule
""")

# The count kept twice, each copy bit by bit in a clocked block of its own,
# the two sharing their loop variable (each assigns it before it reads it).
SHARED_I_GATE = rtl("""
    module cnt_gate(input clk, input rst_n, output [2:0] q);
      integer i;
      reg [2:0] c, n;  // the count and its complement
      reg k, m;
      always @(posedge clk) begin
        k = 1'b1;
        for (i = 0; i < 3; i = i + 1) begin
          c[i] <= rst_n & (c[i] ^ k);
          k = k & c[i];
        end
      end
      always @(posedge clk) begin
        m = 1'b1;
        for (i = 0; i < 3; i = i + 1) begin
          n[i] <= ~rst_n | (n[i] ^ m);
          m = m & ~n[i];
        end
      end
      assign q = c & ~n;
    endmodule
""")


# (name, gold text, gold module, gate text, gate module, ports, reset port or "")
EQUIVALENT = [
    ("counter_inverted_state", (SEQ / "counter_gold.v").read_text(), "counter_gold",
     (SEQ / "counter_gate.v").read_text(), "counter_gate",
     [port("clk"), port("rst_n"), port("en"), port("q", "output", 4)], "rst_n"),
    ("counter_active_high_reset", (SEQ / "counter_hi_gold.v").read_text(), "counter_hi_gold",
     (SEQ / "counter_hi_gate.v").read_text(), "counter_hi_gate",
     [port("clk"), port("rst"), port("en"), port("q", "output", 4)], "rst"),
    ("up_against_down", (SEQ / "updown_gold.v").read_text(), "updown_gold", (SEQ / "updown_gate.v").read_text(),
     "updown_gate", [port("clk"), port("rst_n"), port("tc", "output")], "rst_n"),
    ("pipeline_without_reset", PIPE_GOLD, "pipe", PIPE_GATE, "pipe_gate",
     [port("clk"), port("d", width=4), port("y", "output", 4)], ""),
    ("fsm_re_encoded_one_hot", FSM_GOLD, "fsm", FSM_GATE, "fsm_gate",
     [port("clk"), port("rst_n"), port("go"), port("busy", "output"), port("done", "output")], "rst_n"),
    ("registers_without_reset", HOLD_GOLD, "hold", HOLD_GATE, "hold_gate",
     [port("clk"), port("rst_n"), port("en"), port("d", width=4), port("q", "output", 4)], "rst_n"),
    ("gold_output_undefined_in_a_state", DC_GOLD, "dc", DC_GATE, "dc_gate",
     [port("clk"), port("rst_n"), port("op", width=2), port("y", "output", 4)], "rst_n"),
    ("register_the_reset_has_not_set_yet", CNT_GOLD, "cnt", CNT_GATE, "cnt_gate",
     [port("clk"), port("rst_n"), port("q", "output", 3)], "rst_n"),
    ("loop_variable_shared_by_two_clocked_blocks", CNT_GOLD, "cnt", SHARED_I_GATE, "cnt_gate",
     [port("clk"), port("rst_n"), port("q", "output", 3)], "rst_n"),
]


# Cycles after cycle 0 in which the stimuli assert the reset again: the
# engine leaves the reset free there and compares, and so does the test.
RESET_AGAIN = (9, 17, 18)


def stimuli(ports, reset, cycles=24, seed=7):
    rnd = random.Random(seed)
    out = []
    for c in range(cycles):
        values = {}
        for p in ports:
            if p["direction"] != "input" or p["name"] == "clk":
                continue
            if p["name"] == reset:
                active = 1 if reset == "rst" else 0
                values[reset] = active if c == 0 or c in RESET_AGAIN else 1 - active
            else:
                values[p["name"]] = rnd.randrange(1 << p["width"])
        out.append(values)
    return out


def confirm_equivalent(work, gold, gold_module, gate, gate_module, ports, reset):
    io = [(p["name"], p["width"]) for p in ports if p["direction"] == "input"]
    outs = [p["name"] for p in ports if p["direction"] == "output"]
    stim = stimuli(ports, reset)
    g = H.simulate(work / "gold", gold, gold_module, io, stim, clock="clk")
    t = H.simulate(work / "gate", gate, gate_module, io, stim, clock="clk")
    defined = 0
    for o in outs:
        for c in range(len(stim)):
            assert not H.differs({o: g[o][c]}, {o: t[o][c]}), (o, c, g[o], t[o])
            defined += "x" not in g[o][c]
    assert defined > len(stim) // 2  # the comparison compared something


@pytest.mark.parametrize("mode, bound", [("bmc", 10), ("k_induction", 6)])
@pytest.mark.parametrize("name, gold_text, gold_module, gate_text, gate_module, ports, reset", EQUIVALENT,
                         ids=[e[0] for e in EQUIVALENT])
def test_clocked_pair_equivalent_from_reset_is_not_refuted(tmp_path, name, gold_text, gold_module, gate_text,
                                                          gate_module, ports, reset, mode, bound):
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(gold_text)
    gate.write_text(gate_text)
    confirm_equivalent(tmp_path / "sim", gold, gold_module, gate, gate_module, ports, reset)
    r = verify_sec_fn(gold, gate, gold_module, gate_module, ports, mode=mode, bound=bound, clock_port="clk",
                      reset_port=reset, reset_active_low=reset != "rst", work_dir=tmp_path / "w")
    assert not r.refuted, r.stdout
    if mode == "bmc":
        assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout


WRONG_CLOCKED = [
    ("diverges_in_cycle_14", (SEQ / "late14_gold.v").read_text(), "late14_gold", (SEQ / "late14_gate.v").read_text(),
     "late14_gate", [port("clk"), port("rst_n"), port("q", "output", 5)], "rst_n", 14),
    ("other_reset_value", CNT_GOLD, "cnt", CNT_GOLD.replace("module cnt(", "module cnt_gate(")
     .replace("q <= 3'd0;", "q <= 3'd4;"), "cnt_gate", [port("clk"), port("rst_n"), port("q", "output", 3)], "rst_n", 1),
    # The gold resets its register; the gate does not, so its value after
    # the reset is free.
    ("gate_without_reset", CNT_GOLD, "cnt", "module cnt_gate(input clk, input rst_n, output reg [2:0] q);\n"
     "  always @(posedge clk) q <= q + 3'd1;\nendmodule\n", "cnt_gate",
     [port("clk"), port("rst_n"), port("q", "output", 3)], "rst_n", 1),
]


@pytest.mark.parametrize("name, gold_text, gold_module, gate_text, gate_module, ports, reset, cycle", WRONG_CLOCKED,
                         ids=[w[0] for w in WRONG_CLOCKED])
def test_wrong_clocked_gate_is_refuted_with_a_replayed_trace(tmp_path, name, gold_text, gold_module, gate_text,
                                                            gate_module, ports, reset, cycle):
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(gold_text)
    gate.write_text(gate_text)
    r = verify_sec_fn(gold, gate, gold_module, gate_module, ports, mode="bmc", bound=16, clock_port="clk",
                      reset_port=reset, reset_active_low=True, work_dir=tmp_path / "w")
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED"}, r.stdout
    assert "failing in cycle %d:" % cycle in r.counterexample
    assert "Replayed in simulation from cycle 0: the assertion fails in cycle %d" % cycle in r.stdout


@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
@pytest.mark.parametrize("name, gold_text, gold_module, gate_text, gate_module, ports", WRONG_IN_RESET,
                         ids=[w[0] for w in WRONG_IN_RESET])
def test_gate_that_differs_while_the_reset_is_asserted_again_is_refuted(tmp_path, name, gold_text, gold_module,
                                                                       gate_text, gate_module, ports, mode):
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(gold_text)
    gate.write_text(gate_text)
    confirm_differs_in_reset_again(tmp_path / "sim", gold, gold_module, gate, gate_module, ports)
    r = verify_sec_fn(gold, gate, gold_module, gate_module, ports, mode=mode, bound=6, clock_port="clk",
                      reset_port="rst_n", work_dir=tmp_path / "w")
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED"}, r.stdout
    assert "failing in cycle 2:" in r.counterexample
    assert "  cycle 2: rst_n = 1'b0 (0)" in r.counterexample
    assert "Replayed in simulation from cycle 0: the assertion fails in cycle 2, where gold." in r.stdout


@pytest.mark.parametrize("gate_text", [GRAY8_GATE_CONSTANT, GRAY8_GATE], ids=["wrong", "right"])
def test_bound_0_with_the_reset_held_compares_nothing_and_proves_nothing(tmp_path, gate_text):
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(GRAY8_POWER_UP)
    gate.write_text(gate_text)
    wrong = gate_text == GRAY8_GATE_CONSTANT
    confirm_power_up(tmp_path / "sim", gold, gate, wrong)
    kw = dict(clock_port="clk", reset_port="rst_n", work_dir=tmp_path / "w")
    r = verify_sec_fn(gold, gate, "gray8", "gray8_opt", GRAY8_PORTS, mode="bmc", bound=0, **kw)
    assert (r.property_verdicts, r.proved) == ({"sec_miter.full_match": "INCONCLUSIVE"}, 0), r.stdout
    assert "  reason: %s\n" % H.NOTHING_COMPARED_AT_BOUND_0 in r.stdout
    # From bound 1 on cycle 1 is compared; k-induction's base case reaches
    # it at bound 0.
    r = verify_sec_fn(gold, gate, "gray8", "gray8_opt", GRAY8_PORTS, mode="bmc", bound=1, **kw)
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED" if wrong else "PROVED"}, r.stdout
    r = verify_sec_fn(gold, gate, "gray8", "gray8_opt", GRAY8_PORTS, mode="k_induction", bound=0, **kw)
    assert bool(r.refuted) == wrong and not r.proved, r.stdout
    if wrong:
        assert "failing in cycle 1:" in r.counterexample


# The clocked gates of the table that a simulator runs otherwise than yosys
# synthesises them, or that are no circuit: the engine says what the
# admission says, of the miter's copy of the gate.
CLOCKED_ENGINE_REFUSES = dict({n: why for n, (_g, why) in H.CLOCKED_SIMULATES_OTHERWISE.items()}, **{
    "counter bit tied to a constant": "the design is no circuit: gate.q [2] has two drivers (gate.c [2] and 1'0)",
    "loop folded away": "the design is no circuit (yosys check: found logic loop in module sec_miter:",
})


def check_clocked(tmp_path, gate_text, **kw):
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(H.CNT_EN_GOLD)
    gate.write_text(gate_text)
    return gold, gate, lambda: verify_sec_fn(gold, gate, "cnt", "cnt_gate", H.CNT_EN_PORTS, mode="bmc", bound=8,
                                             clock_port="clk", reset_port="rst_n", work_dir=tmp_path / "w", **kw)


@pytest.mark.parametrize("name", sorted(H.CLOCKED_SIMULATES_OTHERWISE))
def test_a_clocked_gate_that_simulates_otherwise_is_refused(tmp_path, name):
    gate_text, _why = H.CLOCKED_SIMULATES_OTHERWISE[name]
    gold, gate, run = check_clocked(tmp_path, gate_text)
    H.simulates_otherwise(H.RESET_THEN_COUNT, clock="clk")(tmp_path / "sim", H.clocked_case(name, gate_text), gold,
                                                            gate)
    with pytest.raises(ebmc.EbmcRunFailure) as e:
        run()
    assert CLOCKED_ENGINE_REFUSES[name] in str(e.value)


@pytest.mark.parametrize("name", sorted(H.CLOCKED_SIMULATES_ALIKE))
def test_a_clocked_gate_that_simulates_as_it_synthesises_is_proved(tmp_path, name):
    gate_text = H.CLOCKED_SIMULATES_ALIKE[name]
    gold, gate, run = check_clocked(tmp_path, gate_text)
    H.simulates_alike(H.RESET_COUNT_PAUSE_RESET, clock="clk")(tmp_path / "sim", H.clocked_case(name, gate_text),
                                                               gold, gate)
    r = run()
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout


def test_register_written_in_a_clocked_and_a_combinational_block_is_refused(tmp_path):
    # The class-2 netlist behind a clocked "proof": the register merges with
    # an input.
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(CNT_GOLD)
    gate.write_text("module cnt_gate(input clk, input rst_n, output reg [2:0] q);\n"
                    "  always @(posedge clk) if (!rst_n) q <= 3'd0; else q <= q + 3'd1;\n"
                    "  always @(*) q = {2'b0, rst_n};\nendmodule\n")
    with pytest.raises(ebmc.EbmcRunFailure, match="the design is no circuit"):
        verify_sec_fn(gold, gate, "cnt", "cnt_gate", [port("clk"), port("rst_n"), port("q", "output", 3)],
                      mode="bmc", bound=4, clock_port="clk", reset_port="rst_n", work_dir=tmp_path / "w")


def test_flip_flop_on_the_global_clock_of_formal_checks_is_refused(tmp_path):
    # Stepped by the check's own clock it matches the gold; synthesis keeps a
    # flip-flop without a clock ($_FF_), which no library has.
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(CNT_GOLD)
    gate.write_text("module cnt_gate(input clk, input rst_n, output reg [2:0] q);\n  (* gclk *) wire g;\n"
                    "  always @(posedge g) if (!rst_n) q <= 3'd0; else q <= q + 3'd1;\nendmodule\n")
    r = subprocess.run(["yosys", "-q", "-p", "read_verilog -sv gate.v; synth -top cnt_gate; tee -o stat.txt stat"],
                       cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and "$_FF_" in (tmp_path / "stat.txt").read_text(), r.stderr
    with pytest.raises(ebmc.EbmcRunFailure, match=r"the gate uses \$ff \(cell .*\), a flip-flop on the global clock"):
        verify_sec_fn(gold, gate, "cnt", "cnt_gate", [port("clk"), port("rst_n"), port("q", "output", 3)],
                      mode="bmc", bound=4, clock_port="clk", reset_port="rst_n", work_dir=tmp_path / "w")


@pytest.mark.parametrize("left_out, port_name", [("output", "y2"), ("input", "b")])
def test_a_port_list_that_leaves_a_port_out_is_refused(tmp_path, left_out, port_name):
    # The gate is wrong on y2 (the gold's parity, the gate's 0); a miter that
    # leaves y2 unread, or leaves b undriven (an x of the gold's, so nothing
    # depending on it is compared), would prove it.
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text("module blk(input [3:0] a, input b, output [3:0] y, output y2);\n"
                    "  assign y = a; assign y2 = ^a & b;\nendmodule\n")
    gate.write_text("module blk_gate(input [3:0] a, input b, output [3:0] y, output y2);\n"
                    "  assign y = a; assign y2 = 1'b0;\nendmodule\n")
    assert H.evaluate(tmp_path / "g", gold, "blk", {"a": 1, "b": 1}, outputs=("y2",)) == {"y2": "1"}
    assert H.evaluate(tmp_path / "t", gate, "blk_gate", {"a": 1, "b": 1}, outputs=("y2",)) == {"y2": "0"}
    ports = [port("a", width=4), port("b"), port("y", "output", 4), port("y2", "output")]
    ports = [p for p in ports if p["name"] != port_name]
    with pytest.raises(ebmc.EbmcRunFailure, match="the miter leaves port %s of instance g[a-z]+ unconnected" % port_name):
        verify_sec_fn(gold, gate, "blk", "blk_gate", ports, mode="bmc", bound=1, work_dir=tmp_path / "w")


# Gates with a register that has no reset and no initial value, whose value
# never shows: right for every power-up value of it (confirmed by simulating
# the gate with each one written in), so the gate's free initial values must
# not make a counterexample where three-valued logic would see x ^ x.
CANCELLING = [
    ("register_xor_itself", "  assign q = c ^ {3{r ^ r}};\n"),
    ("register_compared_with_itself", "  assign q = (r == r) ? c : 3'd7;\n"),
]


@pytest.mark.parametrize("mode, bound", [("bmc", 6), ("k_induction", 8)])
@pytest.mark.parametrize("name, use", CANCELLING, ids=[c[0] for c in CANCELLING])
def test_a_gate_register_whose_power_up_value_never_shows_is_not_refuted(tmp_path, name, use, mode, bound):
    gate_text = ("module cnt_gate(input clk, input rst_n, output [2:0] q);\n  reg [2:0] c;\n  reg r;\n"
                 "  always @(posedge clk) if (!rst_n) c <= 3'd0; else c <= c + 3'd1;\n"
                 "  always @(posedge clk) r <= ~r;\n" + use + "endmodule\n")
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(CNT_GOLD)
    gate.write_text(gate_text)
    ports = [port("clk"), port("rst_n"), port("q", "output", 3)]
    for v in (0, 1):
        chosen = tmp_path / ("gate_r%d.v" % v)
        chosen.write_text(gate_text.replace("  reg r;\n", "  reg r = 1'b%d;\n" % v))
        confirm_equivalent(tmp_path / ("sim%d" % v), gold, "cnt", chosen, "cnt_gate", ports, "rst_n")
    r = verify_sec_fn(gold, gate, "cnt", "cnt_gate", ports, mode=mode, bound=bound, clock_port="clk",
                      reset_port="rst_n", work_dir=tmp_path / "w")
    assert not r.refuted, r.stdout
    if mode == "bmc":
        assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout


def test_a_gate_that_loads_a_memory_from_a_file_gets_no_miter(tmp_path):
    data = tmp_path / "rom.hex"
    data.write_text("1\n")
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(CNT_GOLD)
    gate.write_text("module cnt_gate(input clk, input rst_n, output reg [2:0] q);\n  reg [2:0] rom [0:0];\n"
                    '  initial $readmemb("%s", rom);\n'
                    "  always @(posedge clk) q <= rst_n ? q + rom[0] : 3'd0;\nendmodule\n" % data)
    with pytest.raises(ConfigurationError, match=r"the gate loads a memory from a file \(\$readmemb\)"):
        verify_sec_fn(gold, gate, "cnt", "cnt_gate", [port("clk"), port("rst_n"), port("q", "output", 3)],
                      mode="bmc", bound=4, clock_port="clk", reset_port="rst_n", work_dir=tmp_path / "w")
    assert not (tmp_path / "w" / "miter.sv").exists()
