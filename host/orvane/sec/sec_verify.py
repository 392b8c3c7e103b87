"""Stand-in for the host's sequential equivalence check by EBMC.

`verify_sec_fn` writes `<work_dir>/miter.sv` and checks it with the `ebmc`
command through `orvane.ebmc.verify`. The miter file is self-contained:

    module sec_miter(<the gold's ports, inputs only>);
      ... one instance `gold` of the gold module, one instance `gate` of the
      gate module, both driven by the same inputs ...
      ... sec_gold_def: 1 for every output bit where the gold's value is
          defined (an x of the gold is a don't-care) ...
      always @(*) begin
        if (!$initstate)            (with a reset port only)
          full_match: assert ((({gold outputs} ^ {gate outputs}) & sec_gold_def) === 0);
      end
    endmodule
    <the gold source, its modules renamed sec_gold__<name>>
    <the gate source, its modules renamed sec_gate__<name>>

so it can be checked alone (`orvane.sv.ebmc.run_ebmc`) or together with the
original gold and gate files (which then only add unused modules), and gold
and gate may even share a module name. Assumptions that a caller injects
into `sec_miter` may name signals inside the instances as gold.<sig> and
gate.<sig>; the engine binds those names.

The property compares an output bit only where the gold's bit is defined:
that is where the gold's own undefined values (registers that no reset has
set yet, an x it drives) are don't-cares. With a reset port the engine holds
the reset in cycle 0 (the power-up cycle, before the first clock edge), and
the property is off there only (`$initstate` is 1 in cycle 0 alone): every
later cycle is compared, those in which the free reset input is asserted
again included, so a gate that answers otherwise while it is being reset
(outputs forced to 0, an asynchronous reset where the gold's is synchronous)
is refuted. Without a reset port every cycle is compared, cycle 0 too. The
engine treats every undefined value of the gate as free or unknown, so a
gate bit that may be anything where the gold's is defined is a difference
(see `ebmc --help`); and it proves nothing where no cycle was compared (at
bound 0 with a reset, say).

Module names are renamed as yosys reads them (an escaped name that is a plain
identifier is that identifier); a gate module whose name is no plain
identifier or uses a prefix of the miter's own copies is refused, and so is a
gate text whose modules, as yosys reads it, are not the ones its text shows
(a module name made by a macro, a definition hidden by `ifdef`), and one that
yosys's preprocessor makes another text of under the defines the tools use
(FORMAL, SYNTHESIS, YOSYS): each tool would check another circuit.
"""
import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from orvane import ebmc as _ebmc
from orvane.security.env_allowlist import safe_env_for_yosys
from orvane.security.path_sanitizer import build_yosys_inc_flags, sanitize_yosys_path

__all__ = ["ConfigurationError", "SecVerifyResult", "build_miter", "verify_sec_fn",
           "GOLD_PREFIX", "GATE_PREFIX", "MITER_TOP", "MITER_PROPERTY"]

MITER_TOP = "sec_miter"
MITER_PROPERTY = "full_match"
GOLD_PREFIX = "sec_gold__"
GATE_PREFIX = "sec_gate__"

_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_$]*\Z")
# The name of an escaped identifier: printable characters without white space.
_ESCAPED_NAME = re.compile(r"[!-~]+\Z")
_INCLUDE_DEPTH = 8
_RESERVED_PREFIXES = (GOLD_PREFIX, GATE_PREFIX, "__orvane")
_YOSYS_TIMEOUT = 60


class ConfigurationError(ValueError):
    """The check cannot be set up as asked (ports, module names, mode, reset)."""


@dataclasses.dataclass(frozen=True)
class SecVerifyResult:
    property_verdicts: dict
    proved: int
    refuted: int
    unknown: int
    counterexample: object
    stdout: str
    stderr: str


# ---- a small Verilog lexer: identifiers outside comments, strings and
# ---- escaped names, with their positions

_TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<string>"(?:\\.|[^"\\\n])*"?)
  | (?P<escaped>\\\S+)
  | (?P<directive>`define(?:\\\n|[^\n])*|`[A-Za-z_][A-Za-z0-9_$]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_$]*)
  | (?P<sysname>\$[A-Za-z0-9_$]*)
  | (?P<number>[0-9][0-9A-Za-z_.]*|'[sS]?[bBoOdDhH]\s*[0-9a-fA-FxXzZ?_]+)
  | (?P<other>.)
""", re.S | re.X)


def _tokens(text):
    """(kind, text, start, end) for every token but white space and comments."""
    out = []
    for m in _TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("ws", "comment"):
            continue
        out.append((kind, m.group(), m.start(), m.end()))
    return out


def _name(tok):
    """The identifier a token stands for: an escaped name is its text after the backslash."""
    kind, val = tok[0], tok[1]
    if kind == "ident":
        return val
    if kind == "escaped":
        return val[1:]
    return None


def _defined_modules(toks):
    names = []
    for i, (kind, val, _s, _e) in enumerate(toks[:-1]):
        if kind == "ident" and val in ("module", "macromodule"):
            name = _name(toks[i + 1])
            if name is not None:
                names.append(name)
    return names


def _rename_modules(text, names, prefix):
    """Prefix each module defined in `text` where it is defined or instantiated."""
    toks = _tokens(text)
    wanted = set(names)
    pieces = []
    pos = 0
    for i, tok in enumerate(toks):
        name = _name(tok)
        if name is None or name not in wanted:
            continue
        start, end = tok[2], tok[3]
        prev = toks[i - 1][1] if i > 0 else ""
        prev2 = toks[i - 2][1] if i > 1 else ""
        nxt = toks[i + 1] if i + 1 < len(toks) else ("", "", 0, 0)
        definition = prev in ("module", "macromodule") or (prev == ":" and prev2 == "endmodule")
        instance = nxt[0] in ("ident", "escaped") or nxt[1] == "#"
        if definition or instance:
            pieces.append(text[pos:start])
            pieces.append(prefix + name)
            pos = end
    pieces.append(text[pos:])
    return "".join(pieces)


_MEMORY_FILE_TASK = re.compile(r"\$readmem[hb]\b")


def _check_gate_module_names(names):
    for name in names:
        if not _IDENT.match(name):
            raise ConfigurationError("gate module name %r is not a plain identifier" % (name,))
        if name == MITER_TOP or name.startswith(_RESERVED_PREFIXES):
            raise ConfigurationError("gate module name %r is reserved for the miter" % (name,))


# Every combination of FORMAL, SYNTHESIS and YOSYS (yosys always defines
# YOSYS: a reading without it reads a copy that undefines it first).
_READINGS = [(formal, synthesis, yosys) for yosys in (True, False) for synthesis in (True, False)
             for formal in (True, False)]
_PP_TOKEN = re.compile(r"""(\s+)|(/\*.*?(?:\*/|\Z))|(//[^\n]*)|("(?:\\.|[^"\\\n])*"?)|(\\\S+)|(.)""", re.S)


def _pp_text(log):
    """The tokens of the text `read_verilog -ppdump` wrote into a log: comments, file markers and
    the amount of white space left out."""
    lines = log.splitlines()
    try:
        begin = lines.index("-- Verilog code after preprocessor --") + 1
        end = len(lines) - 1 - lines[::-1].index("-- END OF DUMP --")
    except ValueError:
        return None
    body = "\n".join(l for l in lines[begin:end]
                     if not l.strip().startswith(("`file_push", "`file_pop", "`line")))
    out = []
    for m in _PP_TOKEN.finditer(body):
        if m.group(1) or m.group(2) or m.group(3):
            if out and out[-1] != " ":
                out.append(" ")
        else:
            out.append(m.group())
            if m.group(5):
                out.append(" ")
    return "".join(out)


def _gate_as_yosys_reads_it(path, search_dirs):
    """The modules yosys reads from the gate file at `path` (as the engine reads it), or None
    without yosys. Raises ConfigurationError when the file reads differently under the defines
    the tools use, and EbmcRunFailure when yosys cannot read it."""
    yosys = shutil.which("yosys")
    if yosys is None:
        return None
    inc = build_yosys_inc_flags([pathlib.Path(d) / "_" for d in search_dirs])
    inc = inc + " " if inc else ""
    src = sanitize_yosys_path(os.path.realpath(os.fspath(path)))
    text = pathlib.Path(src).read_bytes()
    readings = _READINGS
    with tempfile.TemporaryDirectory(prefix="orvane-miter-") as scratch:
        pathlib.Path(scratch, "without_yosys.v").write_bytes(b"`undef YOSYS\n" + text)
        script = []
        for k, (formal, synthesis, with_yosys) in enumerate(readings):
            flags = ("-DFORMAL=0 " if formal else "") + ("" if synthesis else "-nosynthesis ")
            script.append('tee -q -o pp_%d.txt read_verilog -sv -ppdump %s%s"%s"; design -reset'
                          % (k, flags, inc, src if with_yosys else "without_yosys.v"))
        script.append('read_verilog -sv %s"%s"; tee -q -o modules.txt ls' % (inc, src))
        proc = subprocess.run([yosys, "-q", "-p", "; ".join(script)], cwd=scratch, capture_output=True, text=True,
                              errors="replace", env=safe_env_for_yosys(), stdin=subprocess.DEVNULL,
                              timeout=_YOSYS_TIMEOUT)
        listing = pathlib.Path(scratch, "modules.txt")
        if proc.returncode != 0 or not listing.is_file():
            errors = [l.strip() for l in (proc.stdout + proc.stderr).splitlines() if "ERROR:" in l]
            # The engine could not read it either: its own error type.
            raise _ebmc.EbmcRunFailure(errors[-1] if errors else "yosys cannot read %s (exit status %d)"
                                       % (path, proc.returncode))
        texts = [_pp_text(pathlib.Path(scratch, "pp_%d.txt" % k).read_text(errors="replace")) for k in
                 range(len(readings))]
        lines = listing.read_text(errors="replace").splitlines()
    if texts[0] is None or any(t != texts[0] for t in texts[1:]):
        raise ConfigurationError("the gate reads differently under the defines the tools use (FORMAL, SYNTHESIS, "
                                 "YOSYS): each tool would check another circuit")
    out = []
    in_list = False
    for line in lines:
        if line.strip().endswith("modules:"):
            in_list = True
        elif in_list and line.startswith("  "):
            out.append(line.strip())
    return out


_INCLUDE = re.compile(r'^[ \t]*`include[ \t]+"([^"\n]+)"[^\n]*$', re.M)


def _inline_includes(text, search_dirs, depth=0):
    """Replace `include "f" lines by the text of f when it is found."""
    if depth >= _INCLUDE_DEPTH:
        return text

    def repl(m):
        name = m.group(1)
        for d in search_dirs:
            p = pathlib.Path(d) / name
            if p.is_file():
                body = _read_text(p)
                return _inline_includes(body, [p.parent] + list(search_dirs), depth + 1)
        return m.group(0)

    return _INCLUDE.sub(repl, text)


def _read_text(path):
    # Bytes kept exactly: undecodable ones round-trip through surrogates.
    return pathlib.Path(path).read_bytes().decode("utf-8", errors="surrogateescape")


def _port_fields(port):
    """(name, direction, width) of a port entry. A name is a plain identifier or
    the name of an escaped one, as post-synthesis netlists name bit-blasted
    ports (`\\a[0] `: given as "a[0]", or with its backslash)."""
    if isinstance(port, dict):
        name, direction, width = port.get("name"), port.get("direction", "input"), port.get("width", 1)
    else:
        name = getattr(port, "name", None)
        direction = getattr(port, "direction", "input")
        width = getattr(port, "width", 1)
    if isinstance(name, str) and name.startswith("\\"):
        name = name[1:]
    if not isinstance(name, str) or not _ESCAPED_NAME.match(name):
        raise ConfigurationError("port name must be a plain identifier or the name of an escaped one (printable "
                                 "characters, no white space), got %r" % (name,))
    direction = str(direction).lower()
    direction = {"in": "input", "out": "output"}.get(direction, direction)
    if direction not in ("input", "output"):
        raise ConfigurationError("port %s: direction must be input or output, got %r" % (name, direction))
    if isinstance(width, bool) or not isinstance(width, int) or width < 1:
        raise ConfigurationError("port %s: width must be a positive integer, got %r" % (name, width))
    return name, direction, width


def _range(width):
    return "[%d:0] " % (width - 1) if width > 1 else ""


def _v(name):
    """A name as Verilog text: a plain identifier as it is, any other escaped."""
    return name if _IDENT.match(name) else "\\" + name + " "


def build_miter(gold_text, gate_text, gold_module, gate_module, ports, *, reset_port="",
                reset_active_low=True, dep_texts=(), gold_label="gold", gate_label="gate"):
    """The text of the miter file (see the module docstring). `reset_active_low`
    is accepted for the callers' sake; the comparison does not depend on it."""
    for what, name in (("gold_module", gold_module), ("gate_module", gate_module)):
        if not isinstance(name, str) or not _IDENT.match(name):
            raise ConfigurationError("%s must be a plain identifier, got %r" % (what, name))
    gold_mods = _defined_modules(_tokens(gold_text))
    gate_mods = _defined_modules(_tokens(gate_text))
    _check_gate_module_names(gate_mods)
    if gold_module not in gold_mods:
        raise ConfigurationError("module %s is not defined in the gold source" % gold_module)
    if gate_module not in gate_mods:
        raise ConfigurationError("module %s is not defined in the gate source" % gate_module)
    if not isinstance(ports, (list, tuple)):
        raise ConfigurationError("ports must be a list of port specs")
    fields = [_port_fields(p) for p in ports]
    names = [f[0] for f in fields]
    if len(set(names)) != len(names):
        raise ConfigurationError("ports name a signal twice")
    inputs = [f for f in fields if f[1] == "input"]
    outputs = [f for f in fields if f[1] == "output"]
    if not outputs:
        raise ConfigurationError("ports list no output to compare")
    guard = ""
    if reset_port:
        if reset_port not in [f[0] for f in inputs]:
            raise ConfigurationError("reset port %r is not an input port" % (reset_port,))
        # Cycle 0 only: the engine holds the reset there, before the first
        # clock edge, and leaves it free in every later cycle.
        guard = "!$initstate"

    lines = ["// Sequential-equivalence miter: %s (gold, %s) against %s (gate, %s)."
             % (gold_module, gold_label, gate_module, gate_label),
             "module %s(%s);" % (MITER_TOP, ", ".join(_v(f[0]) for f in inputs))]
    for name, _d, width in inputs:
        lines.append("  input wire %s%s;" % (_range(width), _v(name)))
    for name, _d, width in outputs:
        lines.append("  wire %s%s, %s;" % (_range(width), _v("sec_gold_o_" + name), _v("sec_gate_o_" + name)))
    for side, prefix, module in (("gold", GOLD_PREFIX, gold_module), ("gate", GATE_PREFIX, gate_module)):
        conns = ["." + _v(n) + "(" + _v(n) + ")" for n, _d, _w in inputs]
        conns += [".%s(%s)" % (_v(n), _v("sec_%s_o_%s" % (side, n))) for n, _d, _w in outputs]
        lines.append("  %s%s %s (%s);" % (prefix, module, side, ", ".join(conns)))
    total = sum(w for _n, _d, w in outputs)
    lines.append("  wire [%d:0] sec_gold_all = {%s};" % (total - 1, ", ".join(_v("sec_gold_o_" + n) for n, _d, _w in outputs)))
    lines.append("  wire [%d:0] sec_gate_all = {%s};" % (total - 1, ", ".join(_v("sec_gate_o_" + n) for n, _d, _w in outputs)))
    lines.append("  // 1 where the gold's output bit is defined; elsewhere the gold does not care.")
    lines.append("  wire [%d:0] sec_gold_def;" % (total - 1))
    lines.append("  genvar sec_i;")
    lines.append("  for (sec_i = 0; sec_i < %d; sec_i = sec_i + 1) begin : sec_gold_defined" % total)
    lines.append("    assign sec_gold_def[sec_i] = ((sec_gold_all[sec_i] ^ sec_gold_all[sec_i]) === 1'b0);")
    lines.append("  end")
    check = "%s: assert (((sec_gold_all ^ sec_gate_all) & sec_gold_def) === %d'b0);" % (MITER_PROPERTY, total)
    if guard:
        lines.append("  // Compared in every cycle but cycle 0, where the reset is held.")
    lines.append("  always @(*) begin")
    if guard:
        lines.append("    if (%s)" % guard)
        lines.append("      " + check)
    else:
        lines.append("    " + check)
    lines.append("  end")
    lines.append("endmodule")
    parts = ["\n".join(lines) + "\n"]
    for i, dep in enumerate(dep_texts):
        parts.append("\n// ---- dependency %d\n%s\n" % (i + 1, dep))
    parts.append("\n// ---- gold source (modules renamed %s*)\n%s\n"
                 % (GOLD_PREFIX, _rename_modules(gold_text, gold_mods, GOLD_PREFIX)))
    parts.append("\n// ---- gate source (modules renamed %s*)\n%s\n"
                 % (GATE_PREFIX, _rename_modules(gate_text, gate_mods, GATE_PREFIX)))
    return "".join(parts)


def verify_sec_fn(gold_sv, gate_v, gold_module, gate_module, ports, mode="bmc", bound=20,
                  clock_port="", reset_port="", reset_active_low=True, timeout_sec=60,
                  work_dir=None, dep_files=None):
    """Check the gate against the gold by EBMC; returns a SecVerifyResult.

    Writes `<work_dir>/miter.sv` (work_dir defaults to `_sec_work` beside
    the gold file). mode "bmc" checks cycles 0..bound, "k_induction" proves
    by k-induction; a reset port is held active in cycle 0, where the
    property is off, and is free in every later cycle, where it is checked
    (at bound 0 with a reset nothing is compared, and the engine proves
    nothing: "no cycle was compared"). Raises ConfigurationError for a
    check that cannot be set up, and the errors of `orvane.ebmc.verify`
    (EbmcRunFailure, EbmcRunTimeoutError) for a run without verdicts.
    """
    if mode not in _ebmc.MODES:
        raise ConfigurationError("mode must be 'bmc' or 'k_induction', got %r" % (mode,))
    if isinstance(bound, bool) or not isinstance(bound, (int, float)) or bound < 0:
        raise ConfigurationError("bound must be a non-negative number, got %r" % (bound,))
    for what, v in (("clock_port", clock_port), ("reset_port", reset_port)):
        if v is None:
            continue
        if not isinstance(v, str) or (v and not _IDENT.match(v)):
            raise ConfigurationError("%s must be a plain identifier or empty, got %r" % (what, v))
    gold_path = pathlib.Path(os.fspath(gold_sv))
    gate_path = pathlib.Path(os.fspath(gate_v))
    work = pathlib.Path(os.fspath(work_dir)) if work_dir is not None else gold_path.parent / "_sec_work"
    deps = [pathlib.Path(os.fspath(d)) for d in (dep_files or [])]
    search = [gold_path.parent, gate_path.parent] + [d.parent for d in deps]
    gold_text = _inline_includes(_read_text(gold_path), [gold_path.parent] + search)
    gate_text = _inline_includes(_read_text(gate_path), [gate_path.parent] + search)
    dep_texts = [_inline_includes(_read_text(d), [d.parent] + search)
                 for d in deps if d.suffix.lower() in (".v", ".sv", ".vh", ".svh", ".inc")]
    # A memory file named by the gate would be looked up where the engine
    # runs: the gate's text must not choose what the tools read.
    loads = _MEMORY_FILE_TASK.search(gate_text)
    if loads:
        raise ConfigurationError("the gate loads a memory from a file (%s): what a tool reads would depend on "
                                 "where it runs; write the contents in the text" % loads.group(0))
    # The gate's modules as the engine will read them must be the ones the
    # renaming sees in its text. Only a macro, an include or a conditional
    # can make them others, and each of them needs a backtick.
    seen = _gate_as_yosys_reads_it(gate_path, [gate_path.parent] + search) if "`" in gate_text else None
    if seen is not None and sorted(set(seen)) != sorted(set(_defined_modules(_tokens(gate_text)))):
        raise ConfigurationError("the gate's modules as yosys reads them (%s) are not the ones its text defines (%s)"
                                 % (", ".join(sorted(set(seen))),
                                    ", ".join(sorted(set(_defined_modules(_tokens(gate_text)))))))
    text = build_miter(gold_text, gate_text, gold_module, gate_module, ports,
                       reset_port=reset_port or "", reset_active_low=bool(reset_active_low),
                       dep_texts=dep_texts, gold_label=gold_path.name, gate_label=gate_path.name)
    work.mkdir(parents=True, exist_ok=True)
    miter = work / "miter.sv"
    tmp = work / ".miter.sv.tmp"
    tmp.write_bytes(text.encode("utf-8", errors="surrogateescape"))
    os.replace(tmp, miter)

    reset_expr = None
    if reset_port:
        reset_expr = "!" + reset_port if reset_active_low else reset_port
    res = _ebmc.verify([str(miter)], top_module=MITER_TOP, bound=int(bound), mode=mode,
                       timeout_sec=timeout_sec, reset_expr=reset_expr)
    return SecVerifyResult(property_verdicts=dict(res.property_verdicts), proved=res.proved,
                           refuted=res.refuted, unknown=res.unknown,
                           counterexample=res.counterexample, stdout=res.stdout, stderr=res.stderr)
