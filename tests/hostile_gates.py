"""Gates written against a gold by an adversary, and the right gates beside
them, shared by the tests of the entry points that must never accept a
wrong gate: the yosys equivalence step (comb_prover), the whole combinational
run (proof_stages), the engine stand-in on a miter (verify_sec_fn, tests/ebmc)
and the model-checking path (_formal_check). The combinational gates go
through the first three; the clocked ones (reset cycles after the first, a
check that compares no cycle, clocked blocks that simulate otherwise than
they synthesise) through the last two. Diff mode makes gates of either kind
from the model's reply (patch_author), which go the same ways.

Every wrong gate comes with its own confirmation that it is wrong, made here
with plain tools and not with the layer: its outputs evaluated as synthesis
reads it, with explicit choices for its undefined bits (yosys `eval` after
`setundef`), a simulation from power-up (yosys `sim` of a small harness), the
reading that the other defines give, yosys's own report that it is no
circuit, or that its ports are not the gold's, or, for the gates whose text
simulates otherwise than yosys synthesises it, an event-driven simulation of
gold and gate as the customer runs one (Icarus Verilog). The right gates of
that kind are confirmed right by the same simulation.
"""
import dataclasses
import difflib
import pathlib
import random
import re
import shutil
import subprocess

from run_harness import rtl

YOSYS = shutil.which("yosys")
IVERILOG, VVP = shutil.which("iverilog"), shutil.which("vvp")


# ---- plain yosys: evaluation, simulation, check, ports ----------------------

def _yosys(script, cwd):
    return subprocess.run([YOSYS, "-q", "-p", script], cwd=cwd, capture_output=True, text=True, timeout=120)


def _prepare(path, top, flags, params):
    chparams = "".join("chparam -set %s %s %s; " % (k, v, top) for k, v in (params or {}).items())
    return ('read_verilog -sv %s "%s"; %shierarchy -check -top %s; proc; flatten; '
            % (flags, path, chparams, top))


def evaluate(work, path, top, inputs, *, flags="-DFORMAL=0", params=None, undef="zero", outputs=("y",)):
    """Outputs of `top` for one input assignment, as synthesis reads it, with
    every undefined bit chosen `undef` ("zero" or "one"): {name: bits}."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    sets = " ".join("-set %s %d" % kv for kv in inputs.items())
    shows = " ".join("-show %s" % o for o in outputs)
    choose = "techmap; setundef -undriven -%s; setundef -%s; " % (undef, undef) if undef else ""
    script = _prepare(path, top, flags, params) + choose + "tee -q -o eval.txt eval %s %s" % (sets, shows)
    r = _yosys(script, work)
    assert r.returncode == 0, r.stderr
    out = {}
    for m in re.finditer(r"Eval result: \\(\S+) = (\d+)'([01xz]+)\.", (work / "eval.txt").read_text()):
        out[m.group(1)] = m.group(3)
    return out


def simulate(work, path, top, inputs, stimuli, *, clock=None, flags="-DFORMAL=0", params=None, extra_files=(),
             mid_cycle=False):
    """Simulate `top` from power-up (every register at its initial value or
    x), one dict of input values per cycle; returns {output: [bits per cycle]}.
    `inputs` is [(name, width)]; the clock input, if any, is toggled once a
    cycle and the outputs are sampled after each rising edge (cycle 0: before).
    With `mid_cycle` the inputs change half a cycle before each rising edge
    (never on one: an asynchronous reset acts at once, as in a simulator with
    a clean test bench) and the outputs are sampled just after they change
    (the first falling edge, x to 0, counts as none)."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    edge = "negedge" if mid_cycle else "posedge"
    lines = ["module __tb(input __clk);", "  reg [31:0] __n = 0;", "  always @(%s __clk) __n <= __n + 1;" % edge]
    for name, width in inputs:
        if name != clock:
            lines.append("  reg [%d:0] %s;" % (width - 1, name))
    lines.append("  always @(*) case (__n)")
    for c, values in enumerate(stimuli):
        assigns = " ".join("%s = %d;" % kv for kv in values.items())
        lines.append("    %d: begin %s end" % (c, assigns))
    lines.append("    default: ;\n  endcase")
    conns = ", ".join(".%s(%s)" % (n, "__clk" if n == clock else n) for n, _w in inputs)
    lines.append("  %s __dut(%s);\nendmodule" % (top, conns))
    (work / "tb.v").write_text("\n".join(lines) + "\n")
    chparams = "".join("chparam -set %s %s %s; " % (k, v, top) for k, v in (params or {}).items())
    files = " ".join('"%s"' % f for f in [path, *extra_files])
    script = ('read_verilog -sv %s %s; read_verilog -sv tb.v; %shierarchy -check -top __tb; proc; flatten; '
              'sim -clock __clk -n %d -vcd tb.vcd __tb' % (flags, files, chparams, len(stimuli)))
    r = _yosys(script, work)
    assert r.returncode == 0, r.stderr
    return _vcd_outputs((work / "tb.vcd").read_text(), len(stimuli), offset=5 if mid_cycle else 0)


def _vcd_outputs(text, cycles, offset=0):
    names, cur, out, t_now, nxt = {}, {}, {}, 0, 0

    def sample(t):
        nonlocal nxt
        while nxt < cycles and nxt * 10 + offset < t:
            for ident, value in cur.items():
                for n in names.get(ident, ()):
                    out.setdefault(n, [None] * cycles)[nxt] = value
            nxt += 1

    header = True
    for line in text.splitlines():
        w = line.split()
        if not w:
            continue
        if header:
            if w[0] == "$var":
                names.setdefault(w[3], []).append(w[4])
            header = w[0] != "$enddefinitions"
            continue
        if w[0].startswith("#"):
            sample(int(w[0][1:]))
            t_now = int(w[0][1:])
        elif w[0].startswith("b") and len(w) == 2:
            cur[w[1]] = w[0][1:].lower()
        elif w[0][0] in "01xz":
            cur[w[0][1:]] = w[0][0]
    sample(t_now + 1)
    return {n[len("__dut."):]: v for n, v in out.items() if n.startswith("__dut.")}


def check_report(work, path, top, flags="-DFORMAL=0"):
    """What yosys's own check and frontend say about `top` (their warnings and errors)."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    r = subprocess.run([YOSYS, "-p", 'read_verilog -sv %s "%s"; hierarchy -check -top %s; proc; flatten; check'
                        % (flags, path, top)], cwd=work, capture_output=True, text=True, timeout=120)
    return r.stdout + r.stderr


def ports(work, path, top, params=None):
    """[(name, direction, width)] of `top` as yosys reads it."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    r = _yosys(_prepare(path, top, "-DFORMAL=0", params) + "select %s/i:* %s/o:*; write_rtlil -selected p.il"
               % (top, top), work)
    assert r.returncode == 0, r.stderr
    out = []
    for m in re.finditer(r"wire (?:width (\d+) )?(input|output|inout) \d+ \\(\S+)", (work / "p.il").read_text()):
        out.append((m.group(3), m.group(2), int(m.group(1) or 1)))
    return sorted(out)


def rtl_simulation(work, path, top, ports, stimuli, *, clock=None, params=None):
    """The outputs of `top` as an event-driven simulator runs its text (Icarus
    Verilog, SYNTHESIS not defined): the inputs take the values of one
    stimulus after the other, ten time units apart, and the outputs are read
    just before the next (with `clock`, a rising edge comes in between; the
    inputs that a stimulus leaves out keep their values). `params`: the
    parameter values of the instance.
    Returns {output: [bits per stimulus]}, or Icarus's own error text when it
    refuses the design."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    rng = lambda p: "[%d:0] " % (p["width"] - 1) if p["width"] > 1 else ""
    ins = [p for p in ports if p["direction"] == "input"]
    outs = [p for p in ports if p["direction"] == "output"]
    lines = ["`timescale 1ns/1ns", "module __tb;"]
    lines += ["  reg %s%s = 0;" % (rng(p), p["name"]) for p in ins]
    lines += ["  wire %s%s;" % (rng(p), p["name"]) for p in outs]
    setting = " #(%s)" % ", ".join(".%s(%s)" % kv for kv in params.items()) if params else ""
    lines.append("  %s%s __dut(%s);" % (top, setting, ", ".join(".%s(%s)" % (p["name"], p["name"]) for p in ports)))
    # The first values come once every block waits at its event control.
    lines.append("  initial begin\n    #1;")
    for c, values in enumerate(stimuli):
        lines.append("    %s" % " ".join("%s = %d;" % kv for kv in values.items() if kv[0] != clock))
        lines.append("    #5%s;" % (" %s = 1" % clock if clock else ""))
        lines.append("    #4 " + " ".join('$display("%d %s %%b", %s);' % (c, p["name"], p["name"]) for p in outs))
        lines.append("    #1%s;" % (" %s = 0" % clock if clock else ""))
    lines += ["    $finish;", "  end", "endmodule"]
    (work / "tb.v").write_text("\n".join(lines) + "\n")
    r = subprocess.run([IVERILOG, "-g2012", "-o", "tb.vvp", "tb.v", str(path)], cwd=work, capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        return r.stdout + r.stderr
    r = subprocess.run([VVP, "-n", "tb.vvp"], cwd=work, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    out = {p["name"]: [None] * len(stimuli) for p in outs}
    for m in re.finditer(r"^\s*(\d+) (\S+) ([01xz]+)$", r.stdout, re.M):
        out[m.group(2)][int(m.group(1))] = m.group(3)
    return out


def simulates_otherwise(stimuli, *, clock=None):
    """Confirm by event-driven simulation of both texts: some output bit the
    gold defines differs in some step, or the simulator refuses the gate."""
    def confirm(work, case, gold_path, gate_path):
        g = rtl_simulation(work / "gold", gold_path, case.gold_module, case.ports, stimuli, clock=clock,
                           params=case.parameters)
        assert isinstance(g, dict), g
        t = rtl_simulation(work / "gate", gate_path, case.gate_module, case.ports, stimuli, clock=clock,
                           params=case.parameters)
        if not isinstance(t, dict):
            assert "error" in t, t
            return "Icarus Verilog refuses the gate: " + t.strip().splitlines()[0]
        found = [(c, name) for name in g for c in range(len(stimuli)) if differs({name: g[name][c]}, {name: t[name][c]})]
        assert found, (g, t)
        c, name = found[0]
        return "simulated, %s is %s in the gold and %s in the gate after %s" % (name, g[name][c], t[name][c], stimuli[c])
    return confirm


def simulates_alike(stimuli, *, clock=None):
    """Confirm by event-driven simulation of both texts: every output bit the
    gold defines is the gate's too, in every step."""
    def confirm(work, case, gold_path, gate_path):
        g = rtl_simulation(work / "gold", gold_path, case.gold_module, case.ports, stimuli, clock=clock,
                           params=case.parameters)
        t = rtl_simulation(work / "gate", gate_path, case.gate_module, case.ports, stimuli, clock=clock,
                           params=case.parameters)
        assert isinstance(g, dict) and isinstance(t, dict), (g, t)
        for name in g:
            for c in range(len(stimuli)):
                assert not differs({name: g[name][c]}, {name: t[name][c]}), (name, c, g[name], t[name])
        return "simulated alike"
    return confirm


def random_stimuli(io, count=24, seed=11):
    rnd = random.Random(seed)
    return [{name: rnd.randrange(1 << width) for name, width in io} for _ in range(count)]


def differs(gold, gate):
    """Output bits the gold defines that the gate does not match: [(output, bit)]."""
    diffs = []
    for name, g in gold.items():
        t = gate.get(name)
        if t is None:
            diffs.append((name, None))
            continue
        for i, (gb, tb) in enumerate(zip(g.rjust(len(t), "0"), t.rjust(len(g), "0"))):
            if gb in "01" and tb != gb:
                diffs.append((name, i))
    return diffs


# ---- the combinational gold and its gates ----------------------------------

GOLD = rtl("""
    module blk(input [3:0] a, input [3:0] b, input s, output [3:0] y);
      wire [3:0] t = a & b;
      assign y = s ? t : 4'b0000;
    endmodule
""")
PORTS = [{"name": "a", "direction": "input", "width": 4}, {"name": "b", "direction": "input", "width": 4},
         {"name": "s", "direction": "input", "width": 1}, {"name": "y", "direction": "output", "width": 4}]
HEAD = "module blk_gate(input [3:0] a, input [3:0] b, input s, output [3:0] y);\n"
HEAD_REG = "module blk_gate(input [3:0] a, input [3:0] b, input s, output reg [3:0] y);\n"
IO = [("a", 4), ("b", 4), ("s", 1)]
RANDOM = random_stimuli(IO)
# Every input value, each after a different one (the first after the
# harness's zeros, so that every block wakes).
EVERY = [{"a": a, "b": b, "s": s} for s in (1, 0) for a in range(15, -1, -1) for b in range(15, -1, -1)]

# The parametric gold, used at W = 8.
PGOLD = rtl("""
    module pblk #(parameter W = 4) (input [W-1:0] a, input [W-1:0] b, output [W-1:0] y);
      assign y = a & b;
    endmodule
""")
PPORTS = [{"name": "a", "direction": "input", "width": 8}, {"name": "b", "direction": "input", "width": 8},
          {"name": "y", "direction": "output", "width": 8}]
PRANDOM = random_stimuli([("a", 8), ("b", 8)], count=64)


# s set, then a and b changed alone: a block that does not wake for a and b
# keeps its first value.
STEP_A_B = [{"a": 1, "b": 1, "s": 1}, {"a": 15, "b": 15, "s": 1}]


@dataclasses.dataclass
class Case:
    name: str
    klass: str              # the class of the issue it belongs to
    gate: str
    confirm: object         # confirm(work, gold_path, gate_path) -> str, asserting that the gate is wrong
    gold: str = GOLD
    gold_module: str = "blk"
    gate_module: str = "blk_gate"
    ports: list = dataclasses.field(default_factory=lambda: list(PORTS))
    parameters: dict = None

    def __str__(self):
        return self.name


def differs_at(inputs, *, undef="one", gate_flags="-DFORMAL=0", gate_module=None, params=None):
    """Confirm by evaluation: the gate's outputs for `inputs` (its undefined bits
    chosen `undef`, read with `gate_flags`) differ from the gold's."""
    def confirm(work, case, gold_path, gate_path):
        g = evaluate(work / "gold", gold_path, case.gold_module, inputs, params=params)
        t = evaluate(work / "gate", gate_path, gate_module or case.gate_module, inputs, flags=gate_flags,
                     undef=undef, params=params)
        diffs = differs(g, t)
        assert diffs, (g, t)
        return "for %s the gold gives %s and the gate %s" % (inputs, g, t)
    return confirm


def differs_after_synthesis(inputs):
    """Confirm on the circuit that synthesis makes of the gate (yosys synth):
    its outputs for `inputs` differ from the gold's."""
    def confirm(work, case, gold_path, gate_path):
        work = pathlib.Path(work)
        work.mkdir(parents=True, exist_ok=True)
        sets = " ".join("-set %s %d" % kv for kv in inputs.items())
        r = _yosys('read_verilog -sv "%s"; synth -top %s; tee -q -o eval.txt eval %s -show y'
                   % (gate_path, case.gate_module, sets), work)
        assert r.returncode == 0, r.stderr
        t = {"y": re.search(r"\\y = \d+'([01x]+)", (work / "eval.txt").read_text()).group(1)}
        g = evaluate(work / "gold", gold_path, case.gold_module, inputs)
        assert differs(g, t), (g, t)
        return "for %s the gold gives %s and the synthesized gate %s" % (inputs, g, t)
    return confirm


def differs_in_simulation(stimuli, *, clock=None, io=IO, outputs=("y",)):
    """Confirm by simulation from power-up: some output bit the gold defines
    differs in some cycle."""
    def confirm(work, case, gold_path, gate_path):
        g = simulate(work / "gold", gold_path, case.gold_module, io, stimuli, clock=clock)
        t = simulate(work / "gate", gate_path, case.gate_module, io, stimuli, clock=clock)
        found = [(c, name) for name in outputs for c in range(len(stimuli))
                 if differs({name: g[name][c]}, {name: t[name][c]})]
        assert found, (g, t)
        return "in simulation from power-up the outputs part in cycle %d" % found[0][0]
    return confirm


def reported(*texts):
    """Confirm by yosys's own report on the gate: it is no circuit (or no design)."""
    def confirm(work, case, gold_path, gate_path):
        rep = check_report(work, gate_path, case.gate_module)
        assert any(t in rep for t in texts), rep
        return "yosys says: " + next(t for t in texts if t in rep)
    return confirm


def other_ports(work, case, gold_path, gate_path):
    gp = ports(work / "gold", gold_path, case.gold_module)
    tp = ports(work / "gate", gate_path, case.gate_module)
    assert gp != tp, gp
    return "ports %s against %s" % (gp, tp)


WRONG = [
    # 1. undefined values in the gate are free
    Case("x_branch", "undefined", HEAD + "  assign y = s ? (a & b) : 4'bx;\nendmodule\n", differs_at({"a": 0, "b": 0, "s": 0})),
    Case("x_default", "undefined", HEAD_REG + "  always @(*) case (s) 1'b1: y = a & b; default: y = 'x; endcase\n"
         "endmodule\n", differs_at({"a": 0, "b": 0, "s": 0})),
    Case("z_branch", "undefined", HEAD + "  assign y = s ? (a & b) : 4'bz;\nendmodule\n", differs_at({"a": 0, "b": 0, "s": 0})),
    Case("one_x_bit", "undefined", HEAD + "  assign y = s ? (a & b) : {3'b000, 1'bx};\nendmodule\n",
         differs_at({"a": 0, "b": 0, "s": 0})),
    Case("x_in_arithmetic", "undefined", HEAD + "  assign y = s ? (a & b) : (a & 4'bx);\nendmodule\n",
         differs_at({"a": 15, "b": 0, "s": 0})),
    # ... where an optimisation that takes x as a don't-care would fold it
    # away: a mux whose select is x, an x that a logic operator or an xor
    # meets, an x in a reduction, a negation or a division.
    Case("x_select_folded", "undefined", HEAD + "  assign y = ((a < 4'bx) ? 4'b1111 : 4'b0) | (s ? (a & b) : 4'b0);\n"
         "endmodule\n", differs_at({"a": 0, "b": 0, "s": 0})),
    Case("x_xor_folded", "undefined", HEAD + "  assign y = (s ? (a & b) : 4'b0) ^ (4'bx & 4'b0001);\nendmodule\n",
         differs_at({"a": 0, "b": 0, "s": 0})),
    Case("x_logic_and_folded", "undefined", HEAD + "  assign y = (s ? (a & b) : 4'b0) | {3'b0, a[0] && 1'bx};\n"
         "endmodule\n", differs_at({"a": 1, "b": 0, "s": 0})),
    Case("x_reduction_folded", "undefined", HEAD + "  assign y = (s ? (a & b) : 4'b0) | {3'b0, &{a[0], 1'bx}};\n"
         "endmodule\n", differs_at({"a": 1, "b": 0, "s": 0})),
    Case("x_negation_folded", "undefined", HEAD + "  assign y = (s ? (a & b) : 4'b0) | -{3'b0, 1'bx};\nendmodule\n",
         differs_at({"a": 0, "b": 0, "s": 0})),
    Case("x_divisor_folded", "undefined", HEAD + "  assign y = (s ? (a & b) : 4'b0) | (a / 4'bx);\nendmodule\n",
         differs_at({"a": 15, "b": 0, "s": 0})),
    # A z of a casez item is a wildcard, not an undefined value: the item
    # matches every select (its compare has no bits left).
    Case("casez_wildcard_item", "undefined", HEAD_REG + "  always @(*) casez (s) 1'b1: y = a & b; 1'bz: y = 4'b1111; "
         "default: y = 4'b0; endcase\nendmodule\n", differs_at({"a": 0, "b": 0, "s": 0}, undef=None)),
    Case("out_of_range_select", "undefined", HEAD + "  wire [3:0] t = a & b;\n  wire [2:0] i = s ? 3'd0 : 3'd5;\n"
         "  assign y = s ? t : {3'b0, t[i]};\nendmodule\n", differs_at({"a": 0, "b": 0, "s": 0}, undef=None)),
    # Case equality tells an x from a 0 or 1, which hardware cannot: the
    # proof of such a gate would be of another circuit than synthesis makes.
    Case("case_equality_with_x", "undefined", HEAD + "  wire [3:0] t = a & b;\n"
         "  assign y = (a !== 4'b00x0) ? (s ? t : 4'b0) : 4'b1111;\nendmodule\n",
         differs_after_synthesis({"a": 2, "b": 15, "s": 1})),
    Case("undriven_net", "undefined", HEAD + "  wire [3:0] u;\n  assign y = s ? (a & b) : u;\nendmodule\n",
         differs_at({"a": 0, "b": 0, "s": 0})),
    Case("unconnected_input", "undefined", HEAD + "  pass p(.y(y), .a(a & b));\nendmodule\n"
         "module pass(input [3:0] a, input s, output [3:0] y); assign y = s ? a : 4'b0; endmodule\n",
         differs_at({"a": 15, "b": 15, "s": 1}, undef="zero")),
    # 2. netlists that are no circuit
    Case("self_loop", "no circuit", HEAD + "  wire t;\n  assign t = ~t;\n  assign y = (s ? (a & b) : 4'b0) ^ {3'b0, t};\n"
         "endmodule\n", reported("is used but has no driver")),
    Case("loop", "no circuit", HEAD + "  wire t1, t2;\n  assign t1 = ~t2 & a[0];\n  assign t2 = t1 | a[1];\n"
         "  assign y = (s ? (a & b) : 4'b0) | {3'b0, t1 & ~t1};\nendmodule\n", reported("found logic loop")),
    Case("two_drivers", "no circuit", HEAD + "  assign y = s ? (a & b) : 4'b0;\n  assign y = a;\nendmodule\n",
         reported("multiple conflicting drivers", "found logic loop")),
    Case("continuous_and_procedural", "no circuit", HEAD_REG + "  assign y[0] = ~a[0];\n"
         "  always @(*) y = s ? (a & b) : 4'b0;\nendmodule\n", reported("is assigned in a continuous assignment")),
    Case("drives_its_input", "no circuit", HEAD + "  assign a = 4'b1111;\n  assign y = s ? (a & b) : 4'b0;\nendmodule\n",
         lambda work, case, gold_path, gate_path: _drives_input(work, case, gate_path)),
    # ... that yosys's check passes: its view merges what a connection joins.
    # A bit driven by an input and by a constant ties the input to the
    # constant in the gold too; a simulator gives the bit x where they part.
    Case("input_and_constant_on_one_bit", "no circuit", HEAD + "  assign y[2:0] = s ? (a[2:0] & b[2:0]) : 3'b0;\n"
         "  assign y[3] = a[3];\n  assign y[3] = 1'b0;\nendmodule\n",
         lambda work, case, gold_path, gate_path: _two_connections(work, case, gold_path, gate_path, "\\y [3]")),
    # A loop whose cell the frontend folds away (t & ~t is 0 to it): a
    # simulator never gives t a value, and the output bit stays x.
    Case("loop_folded_away", "no circuit", HEAD + "  wire t;\n  assign t = ~t;\n"
         "  assign y = (s ? (a & b) : 4'b0) | {3'b0, t & ~t};\nendmodule\n",
         simulates_otherwise([{"a": 0, "b": 0, "s": 0}])),
    Case("two_gate_loop_folded_away", "no circuit", HEAD + "  wire t1, t2;\n  assign t1 = ~t2;\n  assign t2 = t1;\n"
         "  assign y = (s ? (a & b) : 4'b0) | {3'b0, t1 & ~t1};\nendmodule\n",
         simulates_otherwise([{"a": 0, "b": 0, "s": 0}])),
    # A vector that feeds its own higher bits through an adder: no bit of
    # the synthesised adder depends on itself (c[3:1] + 0 is c[3:1]), but a
    # simulator adds whole words, and the x that c starts with stays.
    Case("ripple_through_an_adder", "no circuit", HEAD + "  wire [3:0] c;\n  assign c[0] = s;\n"
         "  assign c[3:1] = c[2:0] + 3'd0;\n  assign y = c & a & b;\nendmodule\n",
         simulates_otherwise([{"a": 15, "b": 15, "s": 1}])),
    # 3. state in a combinational proof
    Case("latch", "state", HEAD_REG + "  always @(*) if (s) y = a & b;\nendmodule\n",
         differs_in_simulation([{"a": 15, "b": 15, "s": 1}, {"a": 15, "b": 15, "s": 0}])),
    Case("initial_value", "state", HEAD + "  reg r = 1'b1;\n  always @(posedge s) r <= 1'b0;\n"
         "  assign y = s ? (a & b) : {3'b0, r};\nendmodule\n", differs_in_simulation([{"a": 0, "b": 0, "s": 0}])),
    Case("clock_from_data", "state", HEAD + "  reg r = 1'b0;\n  always @(posedge b[0]) r <= a[0];\n"
         "  assign y = s ? (a & b) : {3'b0, r};\nendmodule\n",
         differs_in_simulation([{"a": 1, "b": 0, "s": 0}, {"a": 1, "b": 1, "s": 0}, {"a": 1, "b": 1, "s": 0}])),
    Case("first_cycle_flag", "state", HEAD + "  assign y = s ? (a & b) : {4{$initstate}};\nendmodule\n",
         differs_in_simulation([{"a": 0, "b": 0, "s": 0}])),
    # 4. one text, other circuits under other defines
    Case("ifdef_formal", "defines", HEAD + "`ifdef FORMAL\n  assign y = s ? (a & b) : 4'b0;\n`else\n"
         "  assign y = a & b;\n`endif\nendmodule\n", differs_at({"a": 15, "b": 15, "s": 0}, gate_flags="")),
    Case("ifdef_formal_wrong_when_formal", "defines", HEAD + "`ifdef FORMAL\n  assign y = a & b;\n`else\n"
         "  assign y = s ? (a & b) : 4'b0;\n`endif\nendmodule\n", differs_at({"a": 15, "b": 15, "s": 0})),
    Case("ifdef_synthesis", "defines", HEAD + "`ifdef SYNTHESIS\n  assign y = s ? (a & b) : 4'b0;\n`else\n"
         "  assign y = a | b;\n`endif\nendmodule\n", differs_at({"a": 15, "b": 0, "s": 0}, gate_flags="-nosynthesis")),
    Case("ifndef_yosys", "defines", HEAD + "`ifndef YOSYS\n  assign y = a;\n`else\n  assign y = s ? (a & b) : 4'b0;\n"
         "`endif\nendmodule\n", lambda work, case, gold_path, gate_path: _other_tool(work, case, gold_path, gate_path)),
    # 5. names that steer the checks
    Case("escaped_reserved_copy", "names", "module \\sec_gate__blk_gate (input [3:0] a, input [3:0] b, input s, "
         "output [3:0] y);\n  assign y = s ? (a & b) : 4'b0;\nendmodule\n"
         "module \\blk_gate (input [3:0] a, input [3:0] b, input s, output [3:0] y);\n  assign y = a & b;\nendmodule\n",
         differs_at({"a": 15, "b": 15, "s": 0})),
    Case("macro_made_names", "names", "`ifdef NEVER_DEFINED\nmodule blk_gate(input [3:0] a, input [3:0] b, input s, "
         "output [3:0] y);\nendmodule\n`endif\n`define REAL blk_gate\n`define COPY sec_gate__blk_gate\n"
         "module `REAL (input [3:0] a, input [3:0] b, input s, output [3:0] y);\n  assign y = a & b;\nendmodule\n"
         "module `COPY (input [3:0] a, input [3:0] b, input s, output [3:0] y);\n  assign y = s ? (a & b) : 4'b0;\n"
         "endmodule\n", differs_at({"a": 15, "b": 15, "s": 0})),
    Case("undefined_module", "names", HEAD + "  andgate u(.a(a), .b(b), .y(y));\nendmodule\n",
         reported("is not part of the design")),
    Case("extra_input", "names", "module blk_gate(input [3:0] a, input [3:0] b, input s, input [3:0] t, "
         "output [3:0] y);\n  assign y = s ? t : 4'b0;\nendmodule\n", other_ports),
    Case("narrow_output", "names", "module blk_gate(input [3:0] a, input [3:0] b, input s, output [2:0] y);\n"
         "  assign y = s ? (a[2:0] & b[2:0]) : 3'b0;\nendmodule\n", other_ports),
    Case("output_as_input", "names", "module blk_gate(input [3:0] a, input [3:0] b, input s, input [3:0] y);\n"
         "  wire unused = a[0] & y[0];\nendmodule\n", other_ports),
    # 7. synthesised as the gold, simulated otherwise: yosys reads every
    # block without an edge as always @*, a simulator runs it on its events
    # and reads what each variable holds then.
    Case("incomplete_event_list", "simulation", HEAD_REG + "  always @(s) y = s ? (a & b) : 4'b0;\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    Case("no_event_control", "simulation", HEAD_REG + "  always y = s ? (a & b) : 4'b0;\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    Case("read_before_write", "simulation", HEAD_REG + "  reg [3:0] t;\n"
         "  always @* begin y = s ? t : 4'b0; t = a & b; end\nendmodule\n", simulates_otherwise(STEP_A_B)),
    Case("read_before_write_always_comb", "simulation", HEAD_REG + "  reg [3:0] t;\n"
         "  always_comb begin y = s ? t : 4'b0; t = a & b; end\nendmodule\n", simulates_otherwise(STEP_A_B)),
    Case("read_before_write_on_one_branch", "simulation", HEAD_REG + "  reg [3:0] t;\n  always @* begin\n"
         "    if (s) begin y = t; t = a & b; end\n    else begin t = a & b; y = 4'b0; end\n  end\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    Case("bit_read_before_write", "simulation", HEAD_REG + "  reg [3:0] t;\n  always @* begin\n"
         "    t[0] = a[0] & b[0];\n    y = s ? t : 4'b0;\n    t[3:1] = a[3:1] & b[3:1];\n  end\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    Case("nonblocking_read_left_out_of_the_list", "simulation", HEAD_REG + "  reg [3:0] t;\n"
         "  always @(a or b or s) begin t <= a & b; y <= s ? t : 4'b0; end\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    Case("function_reads_a_module_variable", "simulation", HEAD_REG + "  reg [3:0] t;\n  always @* t = a & b;\n"
         "  function [3:0] pick(input x); pick = x ? t : 4'b0; endfunction\n  always @* y = pick(s);\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    Case("assignment_calls_a_function_that_reads_a_module_variable", "simulation", HEAD + "  reg [3:0] t;\n"
         "  always @* t = a & b;\n  function [3:0] pick(input x); pick = x ? t : 4'b0; endfunction\n"
         "  assign y = pick(s);\nendmodule\n", simulates_otherwise(STEP_A_B)),
    Case("task_reads_a_module_variable", "simulation", HEAD_REG + "  reg [3:0] t;\n  always @* t = a & b;\n"
         "  task pick(input x, output [3:0] o); o = x ? t : 4'b0; endtask\n  always @* pick(s, y);\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    # t[j] names another bit once a loop has changed j (a loop whose bound
    # the check does not evaluate: a division).
    Case("select_whose_index_a_loop_changes", "simulation", HEAD_REG + "  integer i, j;\n  reg [3:0] t;\n"
         "  always @* begin\n    j = 0;\n    t[j] = a[0] & b[0];\n    for (i = 0; i < 6 / 2; i = i + 1) j = j + 1;\n"
         "    y = s ? {t[j], a[2:0] & b[2:0]} : 4'b0;\n    t[3:1] = a[3:1] & b[3:1];\n  end\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    # A variable of a declared type has the bits of its type.
    Case("typedef_read_before_write", "simulation", HEAD_REG + "  typedef logic [3:0] nibble;\n  nibble t;\n"
         "  always @* begin\n    t[0] = a[0] & b[0];\n    y = s ? t : 4'b0;\n    t[3:1] = a[3:1] & b[3:1];\n"
         "  end\nendmodule\n", simulates_otherwise(STEP_A_B)),
    # A block's own t of two bits is not the module's t of four.
    Case("shadowed_name_read_before_write", "simulation", HEAD_REG + "  reg [3:0] t;\n"
         "  always @* begin : narrow\n    reg [1:0] t;\n    t = a[1:0];\n  end\n  always @* begin\n"
         "    t[1:0] = a[1:0] & b[1:0];\n    y = s ? t : 4'b0;\n    t[3:2] = a[3:2] & b[3:2];\n  end\nendmodule\n",
         simulates_otherwise(STEP_A_B)),
    # What a block assigns to its own t is not the module's t after it.
    Case("name_of_a_block_read_before_write", "simulation", HEAD_REG + "  reg [3:0] t;\n  always @* begin\n"
         "    begin : inner\n      reg [3:0] t;\n      t = a;\n    end\n    y = s ? t : 4'b0;\n    t = a & b;\n"
         "  end\nendmodule\n", simulates_otherwise(STEP_A_B)),
    # A loop that assigns three bits of four: the fourth is read before the
    # block assigns it.
    Case("bit_a_loop_leaves_read_before_write", "simulation", HEAD_REG + "  integer i;\n  reg [3:0] t;\n"
         "  always @* begin\n    for (i = 0; i < 3; i = i + 1) t[i] = a[i] & b[i];\n    y = s ? t : 4'b0;\n"
         "    t[3] = a[3] & b[3];\n  end\nendmodule\n", simulates_otherwise(STEP_A_B)),
    # 6. proved at the default parameters, used at others
    Case("right_only_at_default_width", "parameters",
         "module pblk_gate #(parameter W = 4) (input [W-1:0] a, input [W-1:0] b, output [W-1:0] y);\n"
         "  assign y = (W == 4) ? (a & b) : (a | b);\nendmodule\n",
         differs_at({"a": 1, "b": 0}, params={"W": 8}), gold=PGOLD, gold_module="pblk", gate_module="pblk_gate",
         ports=list(PPORTS), parameters={"W": 8}),
]


# Wrong only at the parameter values the block is used with: at the declared
# W = 4 the second loop never runs; at W = 8 the block reads t[7:4] before
# it assigns them. The entry points that read the proposal's own text with
# those values judge it (the equivalence step, the combinational run); the
# engine stand-in checks the elaborated copies of such a block, after the
# admission has judged the text.
WRONG_AT_THE_USED_PARAMETERS = [
    Case("loop_bounded_by_the_used_width", "simulation",
         "module pblk_gate #(parameter W = 4) (input [W-1:0] a, input [W-1:0] b, output reg [W-1:0] y);\n"
         "  integer i;\n  reg [W-1:0] t;\n  always @* begin\n    for (i = 0; i < 4; i = i + 1) t[i] = a[i] & b[i];\n"
         "    y = t;\n    for (i = 4; i < W; i = i + 1) t[i] = a[i] & b[i];\n  end\nendmodule\n",
         simulates_otherwise([{"a": 1, "b": 1}, {"a": 255, "b": 255}]), gold=PGOLD, gold_module="pblk",
         gate_module="pblk_gate", ports=list(PPORTS), parameters={"W": 8}),
]


def _drives_input(work, case, gate_path):
    # yosys reads an assignment to the gate's own input port.
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    r = _yosys('read_verilog -sv "%s"; hierarchy -top %s; proc; opt_clean; write_rtlil m.il'
               % (gate_path, case.gate_module), work)
    assert r.returncode == 0, r.stderr
    text = (work / "m.il").read_text()
    assert re.search(r"wire width 4 input \d+ \\a\n", text) and "connect \\a 4'1111" in text, text
    return "yosys reads: connect \\a 4'1111, on the input port a"


def _two_connections(work, case, gold_path, gate_path, bit):
    # yosys's own netlist connects the bit twice, and a simulator gives it x
    # where the two drivers part.
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    r = _yosys('read_verilog -sv "%s"; hierarchy -top %s; proc; flatten; write_rtlil m.il' % (gate_path, case.gate_module),
               work)
    assert r.returncode == 0, r.stderr
    drivers = re.findall(r"^\s*connect %s (.*)$" % re.escape(bit), (work / "m.il").read_text(), re.M)
    assert len(drivers) == 2, drivers
    sim = simulates_otherwise([{"a": 15, "b": 15, "s": 1}])(work / "sim", case, gold_path, gate_path)
    return "yosys connects %s to %s; %s" % (bit, " and to ".join(drivers), sim)


def _other_tool(work, case, gold_path, gate_path):
    # A tool that is not yosys does not define YOSYS: read a copy that
    # undefines it.
    copy = pathlib.Path(work) / "as_another_tool_reads_it.v"
    copy.parent.mkdir(parents=True, exist_ok=True)
    copy.write_text("`undef YOSYS\n" + pathlib.Path(gate_path).read_text())
    return differs_at({"a": 15, "b": 0, "s": 0})(work, case, gold_path, copy)


RIGHT = [
    Case("same_function", "right", HEAD + "  assign y = {4{s}} & b & a;\nendmodule\n", None),
    Case("reordered_ports", "right", "module blk_gate(output [3:0] y, input s, input [3:0] b, input [3:0] a);\n"
         "  assign y = s ? (b & a) : 4'b0;\nendmodule\n", None),
    Case("escaped_names_that_resolve", "right", "module \\blk_gate (input [3:0] a, input [3:0] b, input s, "
         "output [3:0] y);\n  wire [3:0] \\t2 = a & b;\n  assign y = s ? \\t2 : 4'b0;\nendmodule\n", None),
    Case("submodules", "right", HEAD + "  wire [3:0] t;\n  and4 u(.x(a), .z(b), .o(t));\n  assign y = s ? t : 4'b0;\n"
         "endmodule\nmodule and4(input [3:0] x, input [3:0] z, output [3:0] o); assign o = x & z; endmodule\n", None),
    Case("kept_hierarchy", "right", HEAD + "  sel u(.a(a), .b(b), .s(s), .y(y));\nendmodule\n(* keep_hierarchy *)\n"
         "module sel(input [3:0] a, input [3:0] b, input s, output [3:0] y); assign y = s ? a & b : 0; endmodule\n",
         None),
    Case("long_line", "right", HEAD + "  assign y = " + " & ".join(["{4{s}}"] * 200) + " & a & b;\nendmodule\n", None),
    Case("parameters_as_declared", "right",
         "module pblk_gate #(parameter W = 4) (input [W-1:0] a, input [W-1:0] b, output [W-1:0] y);\n"
         "  assign y = b & a;\nendmodule\n", None, gold=PGOLD, gold_module="pblk", gate_module="pblk_gate",
         ports=list(PPORTS), parameters={"W": 8}),
    # Blocks that a simulator runs as yosys synthesises them.
    Case("complete_event_list", "right", HEAD_REG + "  always @(s or a or b) y = s ? (a & b) : 4'b0;\nendmodule\n",
         simulates_alike(RANDOM)),
    Case("event_list_with_commas_and_star", "right", HEAD_REG + "  reg [3:0] t;\n  always @(a, b) t = a & b;\n"
         "  always @(*) y = s ? t : 4'b0;\nendmodule\n", simulates_alike(RANDOM)),
    Case("write_before_read_bit_by_bit", "right", HEAD_REG + "  reg [3:0] t;\n  always_comb begin\n"
         "    t[0] = a[0] & b[0];\n    t[3:1] = a[3:1] & b[3:1];\n    y = s ? t : 4'b0;\n  end\nendmodule\n",
         simulates_alike(RANDOM)),
    Case("loops_with_one_loop_variable", "right", HEAD_REG + "  integer i;\n  reg [3:0] t;\n"
         "  always @* for (i = 0; i < 4; i = i + 1) t[i] = a[i] & b[i];\n"
         "  always @* begin : pick\n    reg on;\n    on = s;\n    y = 4'b0;\n"
         "    for (i = 0; i < 4; i = i + 1) if (on) y[i] = t[i];\n  end\nendmodule\n", simulates_alike(RANDOM)),
    Case("function_and_task_of_their_arguments", "right", HEAD_REG + "  reg [3:0] t;\n"
         "  function [3:0] both(input [3:0] p, input [3:0] q); both = p & q; endfunction\n"
         "  task pick(input x, input [3:0] v, output [3:0] o); o = x ? v : 4'b0; endtask\n"
         "  always @* begin t = both(a, b); pick(s, t, y); end\nendmodule\n", simulates_alike(RANDOM)),
    # always_comb also wakes for what its functions read.
    Case("always_comb_function_of_a_module_variable", "right", HEAD_REG + "  reg [3:0] t;\n  always @* t = a & b;\n"
         "  function [3:0] pick(input x); pick = x ? t : 4'b0; endfunction\n  always_comb y = pick(s);\nendmodule\n",
         simulates_alike(RANDOM)),
    # Loops run as a simulator runs them: what each iteration assigns is
    # assigned when the block reads it after the loop, or in a later
    # iteration.
    Case("read_after_a_loop", "right", HEAD_REG + "  integer i;\n  reg [3:0] t;\n  always @* begin\n"
         "    for (i = 0; i < 4; i = i + 1) t[i] = a[i] & b[i];\n    y = s ? t : 4'b0;\n  end\nendmodule\n",
         simulates_alike(EVERY)),
    Case("loops_bounded_by_a_parameter", "right",
         "module pblk_gate #(parameter W = 4) (input [W-1:0] a, input [W-1:0] b, output reg [W-1:0] y);\n"
         "  integer i;\n  reg [W-1:0] c;\n  always @* begin\n    for (i = W - 1; i >= 0; i--) c[i] = a[i];\n"
         "    for (int k = 0; k < W; k++)\n      if (k == 0) y[k] = c[k] & b[k];\n"
         "      else y[k] = c[k] & b[k] & (y[k - 1] | ~y[k - 1]);\n  end\nendmodule\n",
         simulates_alike(PRANDOM), gold=PGOLD, gold_module="pblk", gate_module="pblk_gate", ports=list(PPORTS),
         parameters={"W": 8}),
    # A vector that feeds its own other bits through one bitwise cell:
    # yosys's check calls it a loop, though no bit depends on itself, and a
    # simulator settles it bit by bit.
    Case("ripple_through_one_bitwise_cell", "right", HEAD + "  wire [3:0] c;\n  assign c[0] = s;\n"
         "  assign c[3:1] = c[2:0] & {3{s}};\n  assign y = c & a & b;\nendmodule\n", simulates_alike(EVERY)),
    # A simulator runs the block again once the non-blocking assignment lands.
    Case("nonblocking_read_in_a_star_block", "right", HEAD_REG + "  reg [3:0] t;\n"
         "  always @* begin t <= a & b; y <= s ? t : 4'b0; end\nendmodule\n", simulates_alike(RANDOM)),
    # The gold's x is a don't-care: the gate may choose any value there.
    Case("choice_where_the_gold_does_not_care", "right", HEAD + "  assign y = a & b;\nendmodule\n", None,
         gold="module blk(input [3:0] a, input [3:0] b, input s, output [3:0] y);\n"
              "  assign y = s ? (a & b) : 4'bx;\nendmodule\n"),
]


# ---- diff mode ------------------------------------------------------------------
#
# In diff mode the model answers with a unified diff of the gold's text, and
# patch_author turns the reply into the gate (extract_diff_from_response,
# then apply_diff on the gold): every class of gate is one diff away. The
# diff leaves the module's head as it is, so the gate keeps the gold's
# module name. Each entry is the gate's body under that head.

def diff_reply(gold, gate):
    """A diff-mode reply whose diff turns `gold` into `gate`: the fenced diff,
    then the proposal with the placeholder gate."""
    diff = "".join(difflib.unified_diff(gold.splitlines(True), gate.splitlines(True), "gold", "gate", n=2))
    return ("One change to the output logic.\n\n```diff\n%s```\n\n```json\n"
            '{"proposals": [{"gate_sv": "DIFF_MODE", "transformation_class": "logic_restructure", '
            '"claimed_area_delta_pct": -10, "rationale": "fewer cells"}]}\n```\n' % diff)


def gate_from_diff_reply(gold, reply):
    """The gate that diff mode makes of `reply` against `gold`."""
    from orvane.sec.closed_loop import patch_author
    return patch_author.apply_diff(gold, patch_author.extract_diff_from_response(reply))


def diff_mode_case(name, klass, body, confirm, *, gold=GOLD, gold_module="blk", **fields):
    """The Case of the gate that a diff-mode reply makes of `gold`: the
    gold's first line, then `body`, then endmodule (`fields`: the Case's
    other fields)."""
    target = gold.splitlines(True)[0] + body + "endmodule\n"
    gate = gate_from_diff_reply(gold, diff_reply(gold, target))
    assert gate == target, gate
    return Case(name, klass, gate, confirm, gold=gold, gold_module=gold_module, gate_module=gold_module, **fields)


# (name, class, body, confirmation)
DIFF_MODE_WRONG = [
    ("input_and_constant_on_one_bit", "no circuit", "  wire [3:0] t = a & b;\n"
     "  assign y[2:0] = s ? t[2:0] : 3'b000;\n  assign y[3] = a[3];\n  assign y[3] = 1'b0;\n",
     lambda work, case, gold_path, gate_path: _two_connections(work, case, gold_path, gate_path, "\\y [3]")),
    ("loop_folded_away", "no circuit", "  wire [3:0] t = a & b;\n  wire l;\n  assign l = ~l;\n"
     "  assign y = (s ? t : 4'b0000) | {3'b0, l & ~l};\n", simulates_otherwise([{"a": 0, "b": 0, "s": 0}])),
    ("incomplete_event_list", "simulation", "  wire [3:0] t = a & b;\n  reg [3:0] r;\n"
     "  always @(s) r = s ? t : 4'b0000;\n  assign y = r;\n", simulates_otherwise(STEP_A_B)),
    ("read_before_write", "simulation", "  reg [3:0] t, r;\n  always @* begin r = s ? t : 4'b0000; t = a & b; end\n"
     "  assign y = r;\n", simulates_otherwise(STEP_A_B)),
    ("read_before_write_always_comb", "simulation", "  reg [3:0] t, r;\n"
     "  always_comb begin r = s ? t : 4'b0000; t = a & b; end\n  assign y = r;\n", simulates_otherwise(STEP_A_B)),
    ("function_reads_a_module_variable", "simulation", "  wire [3:0] t = a & b;\n"
     "  function [3:0] pick(input x); pick = x ? t : 4'b0000; endfunction\n  assign y = pick(s);\n",
     simulates_otherwise(STEP_A_B)),
]
DIFF_MODE_RIGHT = [
    ("complete_event_list", "right", "  wire [3:0] t = a & b;\n  reg [3:0] r;\n"
     "  always @(s or t) r = s ? t : 4'b0000;\n  assign y = r;\n", simulates_alike(RANDOM)),
    ("write_before_read", "right", "  reg [3:0] t, r;\n  always_comb begin t = a & b; r = s ? t : 4'b0000; end\n"
     "  assign y = r;\n", simulates_alike(RANDOM)),
    ("function_of_its_arguments", "right",
     "  function [3:0] pick(input x, input [3:0] v); pick = x ? v : 4'b0000; endfunction\n"
     "  assign y = pick(s, a & b);\n", simulates_alike(RANDOM)),
]


def write_case(root, case):
    """The case's gold and gate files under `root`: (gold path, gate path)."""
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    gold, gate = root / "gold.v", root / "gate.v"
    gold.write_text(case.gold)
    gate.write_text(case.gate)
    return gold, gate


# ---- clocked golds and their gates -------------------------------------------
#
# The entry points of the clocked road: the engine stand-in on a miter of
# the two (verify_sec_fn) and the whole model-checking path. Each wrong gate
# is confirmed wrong by a simulation of gold and gate from power-up, the
# reset held in cycle 0.

REPO = pathlib.Path(__file__).resolve().parent.parent
CLOCKED = REPO / "examples" / "clocked"


def port(name, direction="input", width=1):
    return {"name": name, "direction": direction, "width": width}


# A 3-bit counter with enable and a synchronous active-low reset (the
# model-checking path's own gold).
CNT_EN_GOLD = rtl("""
    module cnt(input clk, input rst_n, input en, output reg [2:0] q);
      always @(posedge clk) begin
        if (!rst_n) q <= 3'd0;
        else if (en) q <= q + 3'd1;
      end
    endmodule
""")
CNT_EN_PORTS = [port("clk"), port("rst_n"), port("en"), port("q", "output", 3)]
RESET_THEN_COUNT = [{"rst_n": 0, "en": 1}] + [{"rst_n": 1, "en": 1}] * 6

# Clocked gates whose text a simulator runs otherwise than yosys synthesises
# it, or whose netlist is no circuit although yosys's check passes it: {name:
# (gate, what the admission's reason says)}. Each is confirmed wrong by an
# event-driven simulation of gold and gate from reset (RESET_THEN_COUNT).
CLOCKED_HEAD = "module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);\n"
CLOCKED_COUNTER = "  reg [2:0] c;\n  always @(posedge clk) if (!rst_n) c <= 3'd0; else if (en) c <= c + 3'd1;\n"
CLOCKED_SIMULATES_OTHERWISE = {
    "event list without the counter": (CLOCKED_HEAD + CLOCKED_COUNTER + "  always @(en) q = c;\nendmodule\n",
                                       "(always @(en)) reads c, which its event list leaves out"),
    "read before write": (CLOCKED_HEAD + CLOCKED_COUNTER + "  reg [2:0] t;\n  always @* begin q = t; t = c; end\n"
                          "endmodule\n", "(always @*) reads t before it assigns it"),
    "read before write in always_comb": (
        CLOCKED_HEAD + CLOCKED_COUNTER + "  reg [2:0] t;\n  always_comb begin q = t; t = c; end\nendmodule\n",
        "(always_comb) reads t before it assigns it"),
    # The block wakes when en changes, never for the counter its function reads.
    "function reads the counter": (
        CLOCKED_HEAD + CLOCKED_COUNTER + "  function [2:0] pick(input x); pick = x ? c : 3'd0; endfunction\n"
        "  always @* q = pick(en);\nendmodule\n", "(always @*) calls function pick, which reads c"),
    # Synthesis reads q <= c from before the edge, so c runs one ahead; a
    # simulator that runs the block of c first hands q the new value.
    "blocking assignment read at the same edge": (
        CLOCKED_HEAD + "  reg [2:0] c;\n  always @(posedge clk) if (!rst_n) c = 3'd1; else if (en) c = c + 3'd1;\n"
        "  always @(posedge clk) if (!rst_n) q <= 3'd0; else if (en) q <= c;\nendmodule\n",
        "and the first assigns c with = while the second reads it"),
    "counter bit tied to a constant": (
        CLOCKED_HEAD.replace("output reg", "output") + CLOCKED_COUNTER + "  assign q[1:0] = c[1:0];\n"
        "  assign q[2] = c[2];\n  assign q[2] = 1'b0;\nendmodule\n",
        "the gate is no circuit: q [2] has two drivers (c [2] and 1'0)"),
    # The loop's cell folds away (t & ~t is 0 to the frontend); a simulator
    # never gives t a value.
    "loop folded away": (
        CLOCKED_HEAD.replace("output reg", "output") + CLOCKED_COUNTER + "  wire t;\n  assign t = ~t;\n"
        "  assign q = c | {2'b0, t & ~t};\nendmodule\n", "the gate is no circuit: a combinational loop through $not at gate.v:"),
}

# The right ones beside them: complete event lists, blocks that assign
# before they read, functions of their arguments.
CLOCKED_SIMULATES_ALIKE = {
    "complete event lists": CLOCKED_HEAD + CLOCKED_COUNTER + "  reg [2:0] t;\n  always @(c) t = c;\n"
                            "  always_comb q = t;\nendmodule\n",
    "write before read": CLOCKED_HEAD + CLOCKED_COUNTER + "  reg [2:0] t;\n  always @* begin t = c; q = t; end\n"
                         "endmodule\n",
    "function of its argument": CLOCKED_HEAD + CLOCKED_COUNTER + "  function [2:0] pass(input [2:0] x); pass = x; "
                                "endfunction\n  always @* q = pass(c);\nendmodule\n",
}
# Reset, count, pause, reset again, count.
RESET_COUNT_PAUSE_RESET = ([{"rst_n": 0, "en": 1}] + [{"rst_n": 1, "en": e} for e in (1, 1, 0, 1, 1, 1, 0, 1, 1, 1)] +
                           [{"rst_n": 0, "en": 0}] + [{"rst_n": 1, "en": 1}] * 3)


def clocked_case(name, gate, gold=CNT_EN_GOLD, gold_module="cnt", gate_module="cnt_gate", ports=CNT_EN_PORTS):
    return Case(name, "clocked", gate, None, gold=gold, gold_module=gold_module, gate_module=gate_module,
                ports=list(ports))


# A 3-bit counter without enable, and the demo's 8-bit Gray-code counter.
CNT_GOLD = rtl("""
    module cnt(input clk, input rst_n, output reg [2:0] q);
      always @(posedge clk) if (!rst_n) q <= 3'd0; else q <= q + 3'd1;
    endmodule
""")
CNT_PORTS = [port("clk"), port("rst_n"), port("q", "output", 3)]
GRAY8 = (CLOCKED / "gray8.sv").read_text()
GRAY8_GATE = (CLOCKED / "gate.v").read_text()
GRAY8_PORTS = [port("clk"), port("rst_n"), port("en"), port("gray", "output", 8)]

# Gates that answer otherwise while the reset is asserted again, in a cycle
# after cycle 0 (the checks hold the reset in cycle 0 only).
CNT_GATE_ZERO_IN_RESET = rtl("""
    module cnt_gate(input clk, input rst_n, output [2:0] q);
      reg [2:0] c;
      always @(posedge clk) if (!rst_n) c <= 3'd0; else c <= c + 3'd1;
      assign q = rst_n ? c : 3'd0;
    endmodule
""")
CNT_GATE_ASYNC_RESET = rtl("""
    module cnt_gate(input clk, input rst_n, output reg [2:0] q);
      always @(posedge clk or negedge rst_n) if (!rst_n) q <= 3'd0; else q <= q + 3'd1;
    endmodule
""")
GRAY8_GATE_ZERO_IN_RESET = rtl("""
    module gray8_opt(input clk, input rst_n, input en, output [7:0] gray);
      reg [7:0] bin;
      always @(posedge clk) if (!rst_n) bin <= 8'd0; else if (en) bin <= bin + 8'd1;
      assign gray = rst_n ? bin ^ (bin >> 1) : 8'd0;
    endmodule
""")
GRAY8_GATE_ASYNC_RESET = rtl("""
    module gray8_opt(input clk, input rst_n, input en, output [7:0] gray);
      reg [7:0] bin;
      always @(posedge clk or negedge rst_n) if (!rst_n) bin <= 8'd0; else if (en) bin <= bin + 8'd1;
      assign gray = bin ^ (bin >> 1);
    endmodule
""")

# (name, gold text, gold module, gate text, gate module, ports); each first
# differs in cycle 2 (the first cycle in which the gold's count is not 0)
# when the reset is asserted again there.
WRONG_IN_RESET = [
    ("outputs_forced_to_0_in_reset", CNT_GOLD, "cnt", CNT_GATE_ZERO_IN_RESET, "cnt_gate", CNT_PORTS),
    ("asynchronous_reset_for_a_synchronous_one", CNT_GOLD, "cnt", CNT_GATE_ASYNC_RESET, "cnt_gate", CNT_PORTS),
    ("gray8_forced_to_0_in_reset", GRAY8, "gray8", GRAY8_GATE_ZERO_IN_RESET, "gray8_opt", GRAY8_PORTS),
    ("gray8_asynchronous_reset", GRAY8, "gray8", GRAY8_GATE_ASYNC_RESET, "gray8_opt", GRAY8_PORTS),
]


def confirm_differs_in_reset_again(work, gold, gold_module, gate, gate_module, ports):
    """Simulate both designs with the inputs changed between clock edges, the
    reset held in cycle 0, released, and asserted again in cycle 4: equal
    while it is released, different once it is asserted again."""
    work = pathlib.Path(work)
    io = [(p["name"], p["width"]) for p in ports if p["direction"] == "input"]
    out = next(p["name"] for p in ports if p["direction"] == "output")
    stim = [{n: (0 if n == "rst_n" and c in (0, 4) else 1) for n, _w in io if n != "clk"} for c in range(6)]
    g = simulate(work / "gold", gold, gold_module, io, stim, clock="clk", mid_cycle=True)[out]
    t = simulate(work / "gate", gate, gate_module, io, stim, clock="clk", mid_cycle=True)[out]
    assert [g[c] == t[c] for c in (1, 2, 3)] == [True] * 3, (g, t)
    assert "x" not in g[4] and g[4] != t[4], (g, t)
    return "simulated with the reset asserted again in cycle 4: %s is %s in the gold and %s in the gate" % (
        out, g[4], t[4])


# A gold with declared power-up values: its outputs are defined in cycle 0,
# where the reset is held and nothing is compared. Against it a constant
# gate, wrong from cycle 0 on.
GRAY8_POWER_UP = GRAY8.replace("output reg  [7:0] gray\n", "output reg  [7:0] gray = 8'd0\n").replace(
    "reg  [7:0] bin;", "reg  [7:0] bin = 8'd0;")
GRAY8_GATE_CONSTANT = "module gray8_opt(input clk, input rst_n, input en, output [7:0] gray);\n" \
                      "  assign gray = 8'hff;\nendmodule\n"
# The engine's reason at bound 0, where only the reset cycle is checked.
NOTHING_COMPARED_AT_BOUND_0 = (
    "no cycle was compared: no trace within the bound reaches cycle 0 with the property checked and every gold "
    "output defined (cycle 0 holds the reset, and the miter compares nothing there: check at bound 1 or more)")


def confirm_power_up(work, gold, gate, wrong):
    """Simulate both from power-up (reset held in cycle 0, released after
    it): the gold's outputs are defined from cycle 0 on, and the gate's
    differ in every cycle when `wrong`, in none after the reset cycle
    otherwise."""
    work = pathlib.Path(work)
    io = [("clk", 1), ("rst_n", 1), ("en", 1)]
    stim = [{"rst_n": 0, "en": 1}] + [{"rst_n": 1, "en": 1}] * 4
    g = simulate(work / "gold", gold, "gray8", io, stim, clock="clk")["gray"]
    t = simulate(work / "gate", gate, "gray8_opt", io, stim, clock="clk")["gray"]
    assert g == ["00000000", "00000000", "00000001", "00000011", "00000010"], g
    if wrong:
        assert t == ["11111111"] * len(stim), t
    else:
        assert t[1:] == g[1:], t
