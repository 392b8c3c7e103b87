"""Combinational pairs as post-synthesis netlists, built at run time from a
line of RTL (the tests and scripts/bench/bench_comb_large.py use them; no
large netlist is kept in the repository):

  * the gold: yosys `synth` of the RTL, flattened, written as a netlist;
  * the gate: that netlist re-optimised by ABC (mapped anew to simple
    gates), its internal nets named afresh (g_<n>), so that no internal name
    of the gold stands for another function in the gate;
  * the wrong gate: the gate with one output bit inverted;
  * optionally with bit-blasted ports, escaped as netlists name them
    (`\\a[0] `, `\\a[1] `, ...): then the port specs name the bits ("a[0]").
"""
import pathlib
import re
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[1]


def yosys(script, cwd):
    subprocess.run(["yosys", "-q", "-p", script], check=True, cwd=cwd, stdin=subprocess.DEVNULL,
                   capture_output=True)


_PORT = re.compile(r"^\s*(input|output)\s+(?:wire\s+|reg\s+)?(?:\[(\d+):(\d+)\]\s*)?(\\\S+|\w+)\s*[;,)]", re.M)


def ports_of(netlist_text):
    """The port specs of a netlist as the host gives them: name (an escaped
    name without its backslash), direction, width."""
    return [{"name": m.group(4)[1:] if m.group(4).startswith("\\") else m.group(4), "direction": m.group(1),
             "width": abs(int(m.group(2)) - int(m.group(3))) + 1 if m.group(2) else 1}
            for m in _PORT.finditer(netlist_text)]


def invert_output_bit(netlist_text, port, bit):
    """The netlist with output bit `port`[`bit`] inverted where it is assigned."""
    for pattern in (r"(assign \\%s\[%d\]\s+= )" % (re.escape(port), bit), r"(assign %s\[%d\] = )" % (re.escape(port), bit)):
        text, n = re.subn(pattern, r"\1~", netlist_text, count=1)
        if n:
            return text
    raise ValueError("no assignment of %s[%d] in the netlist" % (port, bit))


def build_pair(folder, rtl, top, *, wrong_bit, bit_blasted=False, fresh_names=True):
    """Writes <folder>/gold.v (module `top`), gate.v and gate_bad.v (module
    `top`_gate); `wrong_bit` is (output port, bit) inverted in gate_bad.v.
    Without `fresh_names` the gate keeps the names yosys gives any netlist
    (_<n>_), which then stand for other functions than in the gold.
    Returns the three paths."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "rtl.v").write_text(rtl + "\n")
    split = "splitnets -ports; " if bit_blasted else ""
    yosys("read_verilog rtl.v; synth -flatten -top %s; opt_clean -purge; %swrite_verilog -noattr gold.v"
          % (top, split), folder)
    yosys("read_verilog gold.v; hierarchy -top %s; techmap; opt; abc -g AND,NAND,OR,NOR,XOR,XNOR,MUX; "
          "opt_clean -purge; %srename %s %s_gate; write_verilog -noattr gate.v"
          % (top, "rename -enumerate -pattern g_%; " if fresh_names else "", top, top), folder)
    gate = (folder / "gate.v").read_text()
    (folder / "gate_bad.v").write_text(invert_output_bit(gate, *wrong_bit))
    return folder / "gold.v", folder / "gate.v", folder / "gate_bad.v"


def evaluate(path, top, inputs, output):
    """The value of `output` of module `top` for the given input values (every
    other input 0), by yosys `eval` of the design read from `path`,
    independently of the layer."""
    values = {p["name"]: 0 for p in ports_of(pathlib.Path(path).read_text()) if p["direction"] == "input"}
    values.update(inputs)
    sets = " ".join("-set %s %d" % (k, v) for k, v in values.items())
    out = subprocess.run(["yosys", "-p", "read_verilog %s; hierarchy -top %s; proc; flatten; eval %s -show %s"
                          % (path, top, sets, output)], check=True, capture_output=True, text=True).stdout
    m = re.search(r"^\s*Eval result: \\?%s = (\d+)'([01]+)\." % re.escape(output), out, re.M)
    if not m:
        raise ValueError("no eval result for %s in:\n%s" % (output, out[-2000:]))
    return int(m.group(2), 2)
