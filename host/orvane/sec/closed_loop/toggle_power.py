"""Stand-in for the host's toggle-power measurement.

Gold and gate are each synthesised to generic gates with Yosys and simulated
with Yosys's own simulator (`sim`) inside a small generated testbench: the
same pseudo-random stimulus (xorshift64 registers clocked by the testbench
clock) drives both designs' inputs, the block's clock port (when it has one)
is the testbench clock, and its reset port is held active for the first two
cycles. The toggle count of a design is the number of 0/1 transitions, summed
over every bit of every net of the design under test, in the VCD the
simulator writes. When Yosys is not on PATH, or a simulation fails, the call
raises ToggleSimulationUnavailable saying why; it never makes a number up.
"""
import dataclasses
import os
import pathlib
import shutil
import subprocess

from orvane.security.env_allowlist import safe_env_for_yosys
from orvane.security.path_sanitizer import sanitize_yosys_path, validate_verilog_identifier

TB_MODULE = "orvane_toggle_tb"
DUT_INSTANCE = "orvane_dut"
RESET_CYCLES = 2
SIM_TIMEOUT_SEC = 120
_MASK64 = (1 << 64) - 1


class ToggleSimulationUnavailable(RuntimeError):
    """The toggle activity could not be simulated; the message says why."""


@dataclasses.dataclass(frozen=True)
class ToggleResult:
    gold_total: int
    gate_total: int
    toggle_delta_pct: float
    sim_cycles: int
    simulator: str
    gold_vcd: pathlib.Path
    gate_vcd: pathlib.Path


def _direction(port):
    d = str(port.get("direction", "")).strip().lower()
    if d in ("input", "in"):
        return "input"
    if d in ("output", "out"):
        return "output"
    if d == "inout":
        return "inout"
    raise ValueError("port %r: unknown direction %r" % (port.get("name"), port.get("direction")))


def _testbench(module, ports, clock_port, reset_port, reset_active_low):
    """Verilog text of the testbench around `module`."""
    inputs, outputs = [], []
    for p in ports:
        name = validate_verilog_identifier(p["name"], "port")
        width = int(p.get("width", 1) or 1)
        if width < 1:
            raise ValueError("port %s: width %d" % (name, width))
        d = _direction(p)
        if d == "input":
            inputs.append((name, width))
        elif d == "output":
            outputs.append((name, width))
    data_inputs = [(n, w) for n, w in inputs if n != clock_port and n != reset_port]
    total_bits = sum(w for _, w in data_inputs)
    n_regs = max(1, -(-total_bits // 64))
    lines = ["module %s(input clk%s);" % (TB_MODULE, "".join(
        ", output [%d:0] o_%s" % (w - 1, n) for n, w in outputs))]
    for i in range(n_regs):
        seed = ((0x9E3779B97F4A7C15 * (i + 1)) ^ 0xD1B54A32D192ED03) & _MASK64 or 1
        lines += [
            "  reg [63:0] s%d = 64'h%016x;" % (i, seed),
            "  wire [63:0] s%da = s%d ^ (s%d << 13);" % (i, i, i),
            "  wire [63:0] s%db = s%da ^ (s%da >> 7);" % (i, i, i),
            "  always @(posedge clk) s%d <= s%db ^ (s%db << 17);" % (i, i, i),
        ]
    stream = "{%s}" % ", ".join("s%d" % i for i in reversed(range(n_regs)))
    lines.append("  wire [%d:0] stim = %s;" % (64 * n_regs - 1, stream))
    lines.append("  reg [1:0] rst_count = 2'd0;")
    lines.append("  always @(posedge clk) if (rst_count != 2'd3) rst_count <= rst_count + 2'd1;")
    lines.append("  wire rst_on = rst_count < 2'd%d;" % RESET_CYCLES)
    conns = []
    offset = 0
    for name, width in inputs:
        if name == clock_port:
            conns.append(".%s(clk)" % name)
        elif name == reset_port:
            conns.append(".%s(%s)" % (name, "~rst_on" if reset_active_low else "rst_on"))
        else:
            conns.append(".%s(stim[%d:%d])" % (name, offset + width - 1, offset))
            offset += width
    conns += [".%s(o_%s)" % (n, n) for n, _ in outputs]
    lines.append("  %s %s(%s);" % (module, DUT_INSTANCE, ", ".join(conns)))
    lines.append("endmodule")
    return "\n".join(lines) + "\n"


def _count_toggles(vcd_text):
    """0/1 transitions summed over every bit of the design-under-test's nets."""
    refs = {}  # id -> number of DUT variables using it
    widths = {}
    body_at = 0
    for line_start, line in _lines_with_offsets(vcd_text):
        tok = line.split()
        if not tok:
            continue
        if tok[0] == "$var" and len(tok) >= 5:
            ident, ref = tok[3], tok[4]
            widths[ident] = int(tok[2])
            if (DUT_INSTANCE + ".") in ref:
                refs[ident] = refs.get(ident, 0) + 1
        elif tok[0] == "$enddefinitions":
            body_at = line_start + len(line)
            break
    last = {}
    toggles = 0
    for raw in vcd_text[body_at:].split("\n"):
        line = raw.strip()
        if not line or line[0] in "#$":
            continue
        if line[0] in "bB":
            parts = line[1:].split()
            if len(parts) != 2:
                continue
            value, ident = parts
        elif line[0] in "01xXzZ":
            value, ident = line[0], line[1:]
        else:
            continue
        if ident not in refs:
            continue
        width = widths.get(ident, len(value))
        if len(value) < width:
            pad = value[0] if value[0] in "xXzZ" else "0"
            value = pad * (width - len(value)) + value
        prev = last.get(ident)
        if prev is not None:
            changed = sum(1 for a, b in zip(prev, value) if a != b and a in "01" and b in "01")
            toggles += changed * refs[ident]
        last[ident] = value
    return toggles


def _lines_with_offsets(text):
    pos = 0
    for line in text.split("\n"):
        yield pos, line
        pos += len(line) + 1


def _simulate(yosys, files, module, tb_text, cycles, work_dir, label):
    tb_path = work_dir / ("%s_tb.v" % label)
    vcd_path = work_dir / ("%s.vcd" % label)
    tb_path.write_text(tb_text)
    if vcd_path.exists():
        vcd_path.unlink()
    sources = " ".join('"%s"' % sanitize_yosys_path(os.path.realpath(os.fspath(f))) for f in files)
    script = "; ".join([
        "read_verilog -sv -DFORMAL=0 %s" % sources,
        "synth -flatten -top %s" % module,
        'read_verilog "%s"' % sanitize_yosys_path(os.path.realpath(tb_path)),
        "hierarchy -check -top %s" % TB_MODULE,
        "proc",
        "flatten",
        'sim -clock clk -n %d -zinit -a -q -vcd "%s" %s' % (cycles, sanitize_yosys_path(
            os.path.realpath(vcd_path)), TB_MODULE),
    ])
    try:
        proc = subprocess.run([yosys, "-p", script], capture_output=True, text=True, env=safe_env_for_yosys(),
                              timeout=SIM_TIMEOUT_SEC, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise ToggleSimulationUnavailable("yosys sim of %s timed out after %ds" % (module, SIM_TIMEOUT_SEC))
    (work_dir / ("%s_sim.log" % label)).write_text(proc.stdout + proc.stderr)
    if proc.returncode != 0 or not vcd_path.is_file():
        tail = [l for l in (proc.stderr.strip() or proc.stdout.strip()).splitlines() if l.strip()][-3:]
        raise ToggleSimulationUnavailable("yosys sim of %s failed (exit %d): %s"
                                          % (module, proc.returncode, "; ".join(tail)))
    return _count_toggles(vcd_path.read_text()), vcd_path


def measure_toggle_power(*, gold_files, gate_files, gold_module, gate_module, ports, clock_port, reset_port,
                         reset_active_low, sim_cycles=200, work_dir):
    validate_verilog_identifier(gold_module, "gold_module")
    validate_verilog_identifier(gate_module, "gate_module")
    cycles = int(sim_cycles)
    if cycles < 1:
        raise ValueError("sim_cycles must be at least 1, got %r" % (sim_cycles,))
    ports = list(ports)
    if not ports:
        raise ToggleSimulationUnavailable("the block has no port list, so there is nothing to drive")
    yosys = shutil.which("yosys")
    if yosys is None:
        raise ToggleSimulationUnavailable("yosys is not on PATH; toggle activity cannot be simulated")
    work_dir = pathlib.Path(work_dir)
    work_dir.mkdir(parents=True, exist_ok=True)
    clock = clock_port or None
    reset = reset_port or None
    gold_total, gold_vcd = _simulate(yosys, gold_files, gold_module,
                                     _testbench(gold_module, ports, clock, reset, bool(reset_active_low)),
                                     cycles, work_dir, "gold")
    gate_total, gate_vcd = _simulate(yosys, gate_files, gate_module,
                                     _testbench(gate_module, ports, clock, reset, bool(reset_active_low)),
                                     cycles, work_dir, "gate")
    if gold_total:
        delta = round((gate_total - gold_total) / gold_total * 100.0, 4)
    else:
        delta = 0.0 if gate_total == 0 else 100.0
    return ToggleResult(gold_total=gold_total, gate_total=gate_total, toggle_delta_pct=delta, sim_cycles=cycles,
                        simulator="yosys sim", gold_vcd=gold_vcd, gate_vcd=gate_vcd)
