#!/usr/bin/python3
"""One proposal of a bundled example through the road, as the host runs it.

For the combinational example (examples/demo, gold eq8):

  0. the proposal: the proposer's system prompt composed for the block (its
     memory, lessons from similar designs, the FIFO analysis for a FIFO), then
     the bundled diff-mode reply (examples/demo/diff_reply.md) turned into the
     gate by applying its diff to the gold;
  1. the iteration bundle (signature, SVA-stripped gold copy, gate.v);
  2. the structural gate (generic cell counts of gold and gate, by yosys);
  3. the register-width gate;
  4. engine selection (a block without a clock goes to "combo");
  5. elaboration for verification (only when the block needs it);
  6. the combinational run: Yosys equivalence, the EBMC confirmation through
     the engine stand-in, the fallback provers when Yosys is inconclusive,
     acceptance through the obligation gate;
  7. the learning-store write-back (into a temporary HOME);
  8. the certificate payload built from the iteration's outcome.

With --clocked, the clocked example (examples/clocked: gold gray8, a smaller
gate gray8_opt) goes through steps 1 to 5 and then the model-checking path
(see clocked_road).

With --gate FILE, step 0 shows that file in place of the diff-mode reply.

It prints the outcome in plain words (refuted by the engines, with the
failing cycle; for a clocked acceptance, the bound and whether the unbounded
k-induction check closed too), the layer's reason, the measured and the
claimed area delta, and the evidence; a proposal that is not accepted also
gets the verdicts of the run, every engine run with its verdict, and the
engine's counterexample (inputs and differing outputs, by port name, as
numbers). Everything is written under a temporary work folder, kept with
--keep (with the miter and the log of every engine run beside it).

    scripts/demo_road.py [--gate FILE] [--keep]
    scripts/demo_road.py --clocked [--gate FILE] [--bound N] [--keep]

--gate replaces the bundled gate by another proposal: a Verilog file that
defines the block's gate module (eq8_opt; gray8_opt with --clocked).
examples/road/eq8_drops_msb_gate.v and examples/clocked/gray8_bit2_gate.v
are wrong ones that only the formal engines refuse. --bound N sets the
clocked road's bound (default 12: cycles 0 to 12). The build directory is
$ORVANE_BUILD_DIR, or build/ in the repository; an incremental build runs
first unless --no-build is given.
"""
import argparse
import enum
import json
import logging
import os
import pathlib
import re
import shutil
import sys
import tempfile
import time
import traceback
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from demo_support import (EXIT_ACCEPTED, EXIT_FAILED, EXIT_NOT_ACCEPTED, EXIT_USAGE, ROAD_EXIT_HELP,  # noqa: E402
                          Once, Parser, UserError, bound_arg, check_gate_file, check_gate_verilog, copy_given,
                          delta_pct, fail, percent, plural, prepare, seconds, REPO)

PROG = "demo_road"
EXAMPLE = REPO / "examples" / "demo"
DIFF_REPLY = EXAMPLE / "diff_reply.md"
CLOCKED = REPO / "examples" / "clocked"
CLOCKED_BOUND = 12
VERDICT_FILE = "verdict.txt"  # the outcome in plain words, for the demo's summary
ACCEPTED = ("accepted", "accepted_single_engine")


class TransformationClass(enum.Enum):
    LOGIC_RESTRUCTURE = "logic_restructure"


def step(n, title):
    print("%d. %s" % (n, title))
    sys.stdout.flush()


class Road:
    """The work folder of one road, and the paths printed relative to the
    folder the user is told of (the road's own, or the demo's that holds it)."""

    def __init__(self, root, base, kept):
        self.root, self.base, self.kept = root, base, kept

    def rel(self, path):
        try:
            return str(pathlib.Path(path).relative_to(self.base))
        except ValueError:
            return str(path)


class Observer:
    """Prints each event as it comes."""

    def __init__(self):
        self.events = []

    def emit(self, name, *, run_subtype, payload):
        self.events.append((name, payload))
        if name == "verify_attempt":
            print("    event %s (%s): %s %s, %s" % (name, run_subtype, payload.get("engine"), payload.get("result"),
                                                  seconds(float(payload.get("elapsed_sec") or 0.0))))
        else:
            print("    event %s (%s): %s" % (name, run_subtype, payload.get("outcome")))


# ---- the engine's runs, as it printed them ----------------------------------

class EngineRuns:
    """Every run of the engine during the road, with what it printed.

    The layer reaches the engine through the host's `orvane.ebmc.verify`
    (`verify_sec_fn` and `orvane.sv.ebmc.run_ebmc` call it), looked up at
    each call; the demo, in the host's place, keeps each run's result so that
    a refusal can show the engine's verdicts and counterexample, and writes
    each run's log beside the miter it checked."""

    def __init__(self):
        import orvane.ebmc as host_ebmc
        self.runs = []
        real = host_ebmc.verify

        def verify(*args, **kw):
            files = [str(f) for f in (args[0] if args else kw.get("files", []))]
            run = {"files": files, "mode": kw.get("mode"), "bound": kw.get("bound"), "reset": kw.get("reset_expr"),
                   "top": kw.get("top_module"), "result": None, "error": None, "log": None}
            self.runs.append(run)
            try:
                run["result"] = real(*args, **kw)
            except Exception as e:
                run["error"] = "%s: %s" % (type(e).__name__, e)
                raise
            return run["result"]

        host_ebmc.verify = verify

    def write_logs(self):
        for i, run in enumerate(self.runs, 1):
            if not run["files"]:
                continue
            log = pathlib.Path(run["files"][0]).parent / ("ebmc_run%d_%s.log" % (i, run["mode"]))
            r = run["result"]
            lines = ["# engine run %d of the road: ebmc %s, mode %s, bound %s, top %s, reset %s"
                     % (i, " ".join(run["files"]), run["mode"], run["bound"], run["top"], run["reset"] or "none")]
            if r is None:
                lines.append("# no verdicts: %s" % run["error"])
            else:
                lines += ["# exit status %s" % getattr(r, "exit_code", "?"), "## standard output", r.stdout,
                          "## standard error", r.stderr]
            try:
                log.write_text("\n".join(lines) + "\n", errors="replace")
                run["log"] = log
            except OSError:
                pass


def mode_text(run):
    if run["mode"] == "k_induction":
        return "k-induction up to bound %s" % run["bound"]
    if run["bound"] == 0:
        return "bounded model checking of cycle 0"
    return "bounded model checking to bound %s" % run["bound"]


def number(v):
    """A trace value as a number: 12 (8'h0c); bits as they are where one is x or z."""
    if v.bits and set(v.bits) <= {"0", "1"}:
        n = int(v.bits, 2)
        return str(n) if v.width == 1 else "%d (%d'h%0*x)" % (n, v.width, (v.width + 3) // 4, n)
    return "%d'b%s" % (v.width, v.bits)


def short_number(v):
    """A trace value as a decimal number alone, or its bits where one is x or z."""
    return str(int(v.bits, 2)) if v.bits and set(v.bits) <= {"0", "1"} else "%d'b%s" % (v.width, v.bits)


def differs(gold, gate):
    """The gate's value differs where the gold's bit is defined (the miter's rule)."""
    if len(gold.bits) != len(gate.bits):
        return True
    return any(g in "01" and g != t for g, t in zip(gold.bits, gate.bits))


class Refutation:
    """The first engine run that refuted the gate, with its counterexample as
    the demo reads it (None where it printed none the demo can read)."""

    def __init__(self, run, sig):
        from orvane.sv import counterexample as cx

        self.run, self.sig = run, sig
        r = run["result"]
        blocks = cx.parse_counterexamples(cx.trace_text(r))
        self.cex = blocks[0] if blocks else None
        self.reset = cx.result_reset(r)
        self.div = cx.first_divergence(self.cex, self.reset) if self.cex else None
        self.replayed = "Replayed in simulation from cycle 0" in (r.stdout or "")
        self.clock = sig.get("clock_port") or ""
        self.inputs = [p["name"] for p in sig["ports"] if p["direction"] == "input" and p["name"] != self.clock]
        self.outputs = [p["name"] for p in sig["ports"] if p["direction"] == "output"]

    @classmethod
    def first(cls, engines, sig):
        run = next((run for run in engines.runs if run["result"] is not None and run["result"].refuted), None)
        return None if run is None else cls(run, sig)

    def where(self):
        """Where the gate fails, in a few words: the output and the failing
        cycle (a clocked block) or the inputs (a combinational one)."""
        if self.cex is None:
            return None
        signal = self.div.signal if self.div is not None else "an output"
        if self.clock:
            cycle = self.div.cycle if self.div is not None else self.cex.failing_cycle
            return "%s differs from the gold in cycle %d" % (signal, cycle)
        values = self.cex.at(self.cex.failing_cycle)
        ins = ", ".join("%s = %s" % (n, short_number(values[n])) for n in self.inputs if n in values)
        return "%s differs from the gold for %s" % (signal, ins) if ins else "%s differs from the gold" % signal

    def plain(self):
        """The refutation in plain words."""
        where = self.where()
        text = "refuted by the engines" + (": " + where if where else "")
        if self.replayed:
            text += " (the counterexample replays in simulation)"
        return text


def show_counterexample(refutation, road):
    """The engine's counterexample: inputs per cycle, the outputs that differ."""
    run, cex, reset, div = refutation.run, refutation.cex, refutation.reset, refutation.div
    clock, inputs, outputs = refutation.clock, refutation.inputs, refutation.outputs
    if cex is None:
        where = road.rel(run["log"]) if run["log"] and road.kept else "the engine's output"
        print("  the engine printed no counterexample that the demo can read (see %s)" % where)
        return
    if div is not None:
        print("  refuted by ebmc (%s): %s differs from the gold%s"
              % (mode_text(run), div.signal, " in cycle %d" % div.cycle if clock else ""))
    rows = []
    for cycle in cex.cycles():
        values = cex.at(cycle)
        ins = ", ".join("%s = %s" % (n, number(values[n])) for n in inputs if n in values)
        in_reset = bool(reset and reset[0] in values and values[reset[0]].bits == reset[1])
        # Cycle 0 holds the reset and is not compared; every later one is.
        outs = [] if reset and cycle == 0 else [
            "%s: gold %s, gate %s" % (n, number(values["gold." + n]), number(values["gate." + n]))
            for n in outputs if "gold." + n in values and "gate." + n in values
            and differs(values["gold." + n], values["gate." + n])]
        rows.append([cycle, cycle, ins + (" (reset)" if in_reset else ""), outs])
    if not clock and len(rows) == 1:  # a combinational block: one assignment of the inputs
        print("  counterexample for %s:" % cex.property)
        print("    inputs:  %s" % (rows[0][2] or "none"))
        print("    differs: %s" % ("; ".join(rows[0][3]) or "no output in the trace"))
        return
    print("  counterexample for %s, failing in cycle %d (inputs%s, then the outputs that differ):"
          % (cex.property, cex.failing_cycle, ", the clock %s left out" % clock if clock else ""))
    merged = []
    for row in rows:  # runs of cycles with the same inputs and no difference read as one line
        if merged and not row[3] and not merged[-1][3] and merged[-1][2] == row[2] and merged[-1][1] + 1 == row[0]:
            merged[-1][1] = row[0]
        else:
            merged.append(row)
    for first, last, ins, outs in merged:
        when = "cycle %d" % first if first == last else "cycles %d to %d" % (first, last)
        text = ins or "no inputs"
        if outs:
            text += "; differs: " + "; ".join(outs)
        print("    %-15s %s" % (when + ":", text))


def why_not_accepted(result, engines, refutation, road):
    """What the run returned and what the engine printed, in terms a user can act on."""
    print("\nwhy it was not accepted:")
    verdicts = result.get("property_verdicts") or {}
    if verdicts:
        print("  verdicts of the run: %s" % ", ".join("%s %s" % (k, v) for k, v in verdicts.items()))
    for i, run in enumerate(engines.runs, 1):
        r = run["result"]
        if r is None:
            print("  engine run %d (ebmc, %s): no verdicts: %s" % (i, mode_text(run), run["error"]))
        else:
            print("  engine run %d (ebmc, %s): %s" % (i, mode_text(run), ", ".join(
                "%s %s" % (k, v) for k, v in r.property_verdicts.items()) or "no properties"))
    if refutation is not None:
        show_counterexample(refutation, road)
    elif not engines.runs:
        print("  no engine ran: the proposal stopped before the formal check")
    else:
        print("  no engine refuted the gate: the run could not prove it either, so it is not accepted")


# ---- the two roads ----------------------------------------------------------

class LayerLog(logging.Handler):
    """The layer's warnings (a tool that failed, a step that failed closed),
    printed under the step they belong to instead of raw on standard error."""

    def __init__(self, road):
        super().__init__(logging.WARNING)
        self.road = road

    def emit(self, record):
        text = record.getMessage().replace(str(self.road.base) + os.sep, "")
        print("    warning: %s" % text)
        sys.stdout.flush()


def main():
    ap = Parser(prog="demo_road.py", description=__doc__.splitlines()[0], epilog=ROAD_EXIT_HELP, hints={
        "--clocked-gate": "this script takes a clocked gate as --clocked --gate FILE",
        "--liberty": "the liberty-mapped count is the measurement of scripts/demo: scripts/demo --liberty FILE"})
    ap.add_argument("--gate", type=pathlib.Path, metavar="FILE", action=Once,
                    help="a proposal's gate file (default: the gate made from the bundled diff-mode reply, "
                         "or examples/clocked/gate.v with --clocked)")
    ap.add_argument("--clocked", action="store_true", help="the clocked example through the model-checking path")
    ap.add_argument("--bound", type=bound_arg, metavar="N", action=Once,
                    help="with --clocked: the bound of the check, cycles 0 to N (default %d)" % CLOCKED_BOUND)
    ap.add_argument("--keep", action="store_true", help="keep the work folder (with the miter and the engine logs)")
    ap.add_argument("--no-build", action="store_true", help="use the build as it is")
    ap.add_argument("--work", type=pathlib.Path, help=argparse.SUPPRESS)  # a folder the caller removes
    ap.add_argument("--shown-as", help=argparse.SUPPRESS)  # the path the user gave for --gate, the caller's copy
    args = ap.parse_args()
    if args.bound is not None and not args.clocked:
        ap.error("--bound %d: the bound is the clocked road's; add --clocked" % args.bound)
    args.bound = args.bound or CLOCKED_BOUND

    block, other = (CLOCKED, EXAMPLE) if args.clocked else (EXAMPLE, CLOCKED)
    sig = json.loads((block / "signature.json").read_text())
    other_sig = json.loads((other / "signature.json").read_text())
    others = {other_sig["gate_module"]: "%s is the gate module of block %s: %s" % (
        other_sig["gate_module"], other_sig["target_module"], "leave out --clocked" if args.clocked
        else "add --clocked")}
    args.shown = args.shown_as or (str(args.gate) if args.gate else None)
    try:
        if args.gate:
            check_gate_file(args.gate, sig["gate_module"], "--gate")
        prepare(build=not args.no_build, prog=PROG)
    except UserError as e:
        return fail(PROG, str(e), EXIT_USAGE)

    if args.work:
        root = args.work
        root.mkdir(parents=True)
    else:
        root = pathlib.Path(tempfile.mkdtemp(prefix="orvane-road-"))
    if args.gate:
        # The road reads a copy under a safe name, whatever the user's path holds.
        args.gate = copy_given(args.gate, root / "given", "gate.v")
        try:
            check_gate_verilog(args.gate, sig["gate_module"], "--gate", sig["target_module"], shown=args.shown,
                               others=others)
        except UserError as e:
            if not args.work:
                shutil.rmtree(root, ignore_errors=True)
            return fail(PROG, str(e), EXIT_USAGE)
    if not args.work:
        print("work folder: %s (%s)" % (root, "kept" if args.keep else "removed at the end; --keep keeps it"))
    # The learning store fixes its root from HOME when it is first imported;
    # the tools' temporary files stay in the work folder too.
    os.environ["HOME"] = str(root / "home")
    os.environ["TMPDIR"] = str(root / "tmp")
    (root / "home").mkdir()
    (root / "tmp").mkdir()
    tempfile.tempdir = None
    keep = args.keep
    road = Road(root, root.parent if args.work else root, kept=args.keep)
    layer_log = logging.getLogger("orvane")
    layer_log.addHandler(LayerLog(road))
    layer_log.propagate = False
    try:
        return clocked_road(road, sig, args) if args.clocked else comb_road(road, sig, args)
    except Exception as e:
        (root / "demo-error.txt").write_text(traceback.format_exc())
        keep = True
        return fail(PROG, "the road stopped on an unexpected error: %s: %s (details in %s)"
                    % (type(e).__name__, str(e).splitlines()[0] if str(e) else "", root / "demo-error.txt"),
                    EXIT_FAILED)
    finally:
        sys.stdout.flush()
        if args.work:
            pass  # the caller says what becomes of it
        elif keep:
            print("\nwork folder kept: %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)
            print("\nwork folder %s removed (--keep keeps it, with the miter and the engine logs)" % root)


def diff_reply_claim(reply):
    """The claimed delta and class of the reply's JSON proposal, or (None, None)."""
    m = re.search(r"```json\s*\n(.*?)```", reply, re.S)
    try:
        proposal = json.loads(m.group(1))["proposals"][0]
        return float(proposal["claimed_area_delta_pct"]), proposal.get("transformation_class")
    except (AttributeError, ValueError, KeyError, IndexError, TypeError):
        return None, None


def compose_prompt(sig):
    """The proposer's system prompt for the block: its size and section headers."""
    from orvane.sec.closed_loop import brief_builder, measurement

    gold_text = (EXAMPLE / sig["gold_sv"]).read_text()
    cells = measurement.measure_synthesis(EXAMPLE / sig["gold_sv"], sig["target_module"])
    block_class = brief_builder._detect_block_class(gold_text, sig)
    memory = pathlib.Path(os.environ["HOME"]) / ".orvane" / "memory"
    recorded = len(list(memory.rglob("*.json"))) if memory.is_dir() else 0
    print("    block class %s%s" % (block_class, "" if block_class == "fifo"
                                    else " (the FIFO analysis is for FIFOs only)"))
    brief_builder.reset_memory_flag()
    prompt = brief_builder.compose_system_prompt(
        gold_sv=gold_text, sig=sig, synth_report="%s: Number of cells: %s" % (sig["target_module"], cells))
    print("    system prompt: %s, %s; %s (%s so far)"
          % (plural(len(prompt), "character"), plural(len(prompt.splitlines()), "line"),
             "its memory section was read from the learning store" if brief_builder.was_memory_loaded()
             else "the learning store was not read", plural(recorded, "file") + " there"))
    for line in prompt.splitlines():
        if line.startswith("## "):
            print("      " + line)
    return gold_text


def from_diff_reply(sig, gold_text):
    """The gate made from the bundled diff-mode reply (the host names its
    module as the signature says), and the reply's claimed delta."""
    from orvane.sec.closed_loop import patch_author

    reply = DIFF_REPLY.read_text()
    diff = patch_author.extract_diff_from_response(reply)
    if diff is None:
        print("    the diff-mode reply holds no diff")
        return None, None
    hunks = patch_author.parse_unified_diff(diff)
    made = patch_author.apply_diff(gold_text, diff)
    gate_text, renamed = re.subn(r"^(\s*module\s+)%s\b" % re.escape(sig["target_module"]),
                                 lambda m: m.group(1) + sig["gate_module"], made, count=1, flags=re.M)
    print("    diff-mode reply %s: %s at gold %s %s; module named %s"
          % (DIFF_REPLY.name, plural(len(hunks), "hunk"), "line" if len(hunks) == 1 else "lines",
             ", ".join(str(h.gold_start) for h in hunks), sig["gate_module"] if renamed else "as in the gold"))
    same = gate_text == (EXAMPLE / sig["gate_v"]).read_text()
    claimed, _ = diff_reply_claim(reply)
    print("    gate: %s, %s; the reply claims %s"
          % (plural(len(gate_text.splitlines()), "line"),
             "byte for byte examples/demo/gate.v" if same else "differs from gate.v",
             "an area delta of %s" % percent(claimed) if claimed is not None else "no area delta"))
    return gate_text, claimed


def shown_path(path):
    """A path as the user reads it: inside the repository, relative to it."""
    try:
        return str(pathlib.Path(path).resolve().relative_to(REPO))
    except ValueError:
        return str(path)


def read_gate(path):
    return path.read_bytes().decode("utf-8")  # checked up front: UTF-8 text


def count(n):
    return "not measured" if n is None else plural(n, "cell")


def gates(road, sig, block, gate_text, road_engine):
    """Steps 1 to 5: bundle, the two gates, engine selection, elaboration.
    Returns ((bundle, gold_cells, gate_cells, elaboration), None), or
    (None, (outcome, reason, gold_cells, gate_cells)) where a gate stops it."""
    from orvane.sec.closed_loop import proof_stages as ps

    inputs, work = road.root / "inputs", road.root / "work"
    shutil.copytree(block, inputs)
    gold_module, gate_module = sig["target_module"], sig["gate_module"]

    step(1, "iteration bundle")
    bundle, deps = ps.prepare_iteration_bundle(sig=sig, inputs_dir=inputs, work_dir=work, iteration_index=0,
                                               proposed_gate_text=gate_text)
    gold_copy, gate_copy = bundle / sig["gold_sv"], bundle / "gate.v"
    print("    %s" % road.rel(bundle))

    step(2, "structural gate")
    passes, gold_cells, gate_cells = ps.check_structural_gate(gold_copy, gate_copy, gold_module, gate_module)
    print("    gold %s, gate %s: %s" % (count(gold_cells), count(gate_cells), "passes" if passes else "rejected"))
    if not passes:
        return None, ("rejected", ps.structural_reject_reason(gold_cells, gate_cells), gold_cells, gate_cells)

    step(3, "register-width gate")
    passes, reason = ps.check_register_width_mismatch(gold_copy, gate_copy)
    print("    %s" % ("passes" if passes else reason))
    if not passes:
        return None, ("rejected", reason, gold_cells, gate_cells)

    step(4, "engine selection")
    engine = ps.select_engine(sig)
    print("    %s" % engine)
    if engine != road_engine:
        raise RuntimeError("block %s goes to engine %s, not to this road's %s" % (gold_module, engine, road_engine))

    step(5, "elaboration for verification")
    elab = ps.elaborate_for_verification(sig=sig, iter_bundle=bundle, dep_files_iter=list(deps),
                                         gold_for_verify=gold_copy, gate_for_verify=gate_copy,
                                         gold_module=gold_module, gate_module=gate_module, timeout_sec=120)
    if elab.get("errored"):
        return None, ("errored", elab["error_reason"], gold_cells, gate_cells)
    print("    gold %s\n    gate %s" % (road.rel(elab["gold_path"]), road.rel(elab["gate_path"])))
    return (bundle, gold_cells, gate_cells, elab), None


_REGISTERS = re.compile(r"gold register\(s\) (.*?) removed, gate register\(s\) (.*?) added")


def register_hint(reason):
    """What a gate that the register-width gate refused may not do, and why."""
    why = ("the register-width gate pairs the gold's registers with the gate's by name, and reads gold registers "
           "gone and new ones come as a re-encoded state, which the road refuses before any check")
    if reason.startswith("register_swap_detected"):
        m = _REGISTERS.search(reason)
        names = " (gold %s; gate %s)" % (m.group(1), m.group(2)) if m else ""
        return ("the gate may not rename the gold's registers%s: a register it keeps keeps the gold's name, and it "
                "may drop gold registers but not bring new names in their place; why: %s" % (names, why))
    if reason.startswith("register_width_mismatch"):
        return ("the gate may not change the width of a register it keeps under the gold's name; why: the "
                "register-width gate compares the registers of gold and gate by name, and reads another width as a "
                "re-encoded state, which the road refuses before any check")
    if reason.startswith("register_count_increase"):
        return ("the gate may not add registers that bring more register bits than the gold has; why: the "
                "register-width gate reads added register bits as a restructured counter chain, which the road "
                "refuses before any check")
    return None


def stopped(road, stop, t0):
    outcome, reason, gold_cells, gate_cells = stop
    print("\noutcome: %s" % outcome)
    print("reason:  %s" % reason)
    hint = register_hint(reason)
    if hint:
        print("hint:    %s" % hint)
    print("cells:   %s" % cells_text(gold_cells, gate_cells))
    print("time:    %s" % seconds(time.monotonic() - t0))
    write_verdict(road, "not accepted (%s: %s)" % (outcome, re.split(r"[:(.]", reason, maxsplit=1)[0].strip()))
    return EXIT_NOT_ACCEPTED


def cells_text(gold_cells, gate_cells):
    number = lambda n: "not measured" if n is None else str(n)
    return "gold %s, gate %s (generic cells, measured by yosys)" % (number(gold_cells), number(gate_cells))


def claim_for(claimed, gold_cells, gate_cells):
    """The proposal's claimed delta: the reply's own, or for a gate file (which
    states none) the measured one, which the demo claims in the proposer's place."""
    if claimed is not None:
        return claimed, "the proposal claimed %s" % percent(claimed)
    measured = delta_pct(gold_cells, gate_cells)
    if measured is None:
        return 0.0, "a gate file states no claim, and none was measured: the demo claimed +0.00% in its place"
    return measured, "a gate file states no claim: the demo claimed the measured one"


def recorded(road, result):
    """Step 7: the learning-store files the write-back left."""
    memory = pathlib.Path(os.environ["HOME"]) / ".orvane" / "memory"
    written = sorted(memory.rglob("*.json")) if memory.is_dir() else []
    for p in written:
        print("    %s" % road.rel(p))
    if not written:
        print("    nothing recorded for outcome %s" % result["outcome"])
    return written


def write_verdict(road, text):
    (road.root / VERDICT_FILE).write_text(text + "\n")


def shown_reason(reason):
    """The layer's reason as people read it: a count of one in the singular,
    and the equivalence step's count of proved cells said for what it is."""
    text = re.sub(r"\b1 properties\b", "1 property", reason)
    text = re.sub(r"\(1 cells, ", "(1 cell, ", text)
    lines = [text]
    m = re.match(r"yosys (?:combo equiv|equiv_induct) proved \((\d+) cells?, ", reason)
    if m:
        lines.append('         ("%s" counts the equivalence cells yosys proved, one per compared signal bit, '
                     "not the design's cells)" % plural(int(m.group(1)), "cell"))
    return "\n".join(lines)


def unbounded_check(sec_work):
    """What the k-induction audit capture answered: ("closed" | "open" |
    "refuted" | None, the engine's reason for an open one). Its verdicts are
    read as the host's wrapper reads them, and only when its exit status
    agrees with them."""
    from orvane import ebmc as host_ebmc
    try:
        text = (sec_work / "ebmc_kinduction_bare.stdout").read_text(errors="replace")
        status = int((sec_work / "ebmc_kinduction_bare.exitcode").read_text())
        verdicts = list(host_ebmc.parse_ebmc_output(text, status)[0].values())
    except (OSError, ValueError, host_ebmc.EbmcRunFailure):
        return None, None
    reasons = re.findall(r"^  reason: (.*)$", text, re.M)
    if not verdicts:
        return None, None
    if "REFUTED" in verdicts:
        return "refuted", None
    if "INCONCLUSIVE" in verdicts:
        return "open", reasons[0] if reasons else None
    return "closed", None


def bounded_outcome(bound, sec_work):
    """A clocked acceptance in plain words: the bound, and what the unbounded check said.
    Returns (the outcome line's words, the summary's shorter ones)."""
    state, reason = unbounded_check(sec_work)
    head = "accepted, bounded at %d (cycles 0 to %d checked)" % (bound, bound)
    past = "nothing past cycle %d is proved" % bound
    if state == "closed":
        return (head + "; the unbounded check (k-induction) closed too",
                "accepted, bounded at %d (the unbounded check closed too)" % bound)
    if state == "open":
        return (head + "; the unbounded check (k-induction) did not close%s, so %s: --bound N checks more cycles"
                % (" (%s)" % reason if reason else "", past),
                "accepted, bounded at %d (the unbounded check did not close: %s)" % (bound, past))
    if state == "refuted":
        return (head + "; but the unbounded check (k-induction) refuted it: see ebmc_kinduction_bare.stdout",
                "accepted, bounded at %d (but the unbounded check refuted it)" % bound)
    return (head + "; the unbounded check (k-induction) gave no verdict, so %s" % past,
            "accepted, bounded at %d (no unbounded verdict: %s)" % (bound, past))


def show_evidence(road, bundle, written):
    """The evidence and the memory: their paths when the work folder is kept,
    else what there was and how to keep it."""
    sec_work = bundle / "_sec_work"
    files = sorted(sec_work.iterdir()) if sec_work.is_dir() else []
    if not files:
        print("\nevidence: none written")
    elif road.kept:
        print("\nevidence: in %s: %s" % (road.rel(sec_work), ", ".join(p.name for p in files)))
    else:
        kinds = [kind for kind, found in (
            ("the miter", any(p.name.startswith("miter") for p in files)),
            ("the engine's logs", any(p.name.startswith("ebmc_run") for p in files)),
            ("the audit captures", any(p.name.startswith(("ebmc_bmc.", "ebmc_kinduction")) for p in files))) if found]
        print("\nevidence: %s in _sec_work (%s), removed with the work folder: --keep keeps them"
              % (plural(len(files), "file"), ", ".join(kinds) or "the engines' files"))
    if not written:
        print("memory:   nothing recorded")
    elif road.kept:
        print("memory:   %s" % road.rel(written[0].parent))
    else:
        print("memory:   %s for the block, in the work folder's private HOME (--keep keeps them)"
              % plural(len(written), "learning-store file"))


def summary(road, result, engines, sig, bundle, written, claim_note, t0, bound=None):
    """The outcome, the figures, why a proposal was not accepted, the evidence."""
    engines.write_logs()
    accepted = result["outcome"] in ACCEPTED
    refutation = None if accepted else Refutation.first(engines, sig)
    if accepted and bound is not None:
        line, verdict = bounded_outcome(bound, bundle / "_sec_work")
    elif accepted:
        line = verdict = result["outcome"]
    elif refutation is not None:
        line = "%s; in plain words, %s" % (result["outcome"], refutation.plain())
        verdict = "not accepted: the engines refuted it" + (" (%s)" % refutation.where() if refutation.where()
                                                             else "")
    else:
        line, verdict = result["outcome"], "not accepted (%s)" % result["outcome"]
    print("\noutcome: %s" % line)
    print("reason:  %s" % shown_reason(result["outcome_reason"]))
    measured = result.get("measured_delta_pct")
    print("cells:   %s" % cells_text(result["gold_cells"], result["gate_cells"]))
    print("delta:   %s; %s" % ("%s measured" % percent(measured) if measured is not None
                               else "not measured (a count is missing or zero)", claim_note))
    if not accepted:
        why_not_accepted(result, engines, refutation, road)
    show_evidence(road, bundle, written)
    print("time:     %s" % seconds(time.monotonic() - t0))
    write_verdict(road, verdict)
    return EXIT_ACCEPTED if accepted else EXIT_NOT_ACCEPTED


def comb_road(road, sig, args):
    from orvane.sec.closed_loop import measurement
    from orvane.sec.closed_loop import proof_stages as ps
    from orvane.sec.sec_verify import verify_sec_fn

    gold_module, gate_module = sig["target_module"], sig["gate_module"]
    print("Block %s (gold %s, gate %s) from %s" % (gold_module, sig["gold_sv"], shown_path(args.shown)
                                                  if args.gate else "from the diff-mode reply", EXAMPLE))
    t0 = time.monotonic()
    engines = EngineRuns()

    if args.gate:
        step(0, "proposal: system prompt and the gate file")
        compose_prompt(sig)
        gate_text, claimed = read_gate(args.gate), None
        print("    gate: %s, %s; a gate file states no claimed area delta"
              % (shown_path(args.shown), plural(len(gate_text.splitlines()), "line")))
    else:
        step(0, "proposal: system prompt and diff-mode reply")
        gate_text, claimed = from_diff_reply(sig, compose_prompt(sig))
        if gate_text is None:
            print("\noutcome: errored\nreason:  no gate could be made from the diff-mode reply")
            return EXIT_FAILED

    passed, stop = gates(road, sig, EXAMPLE, gate_text, "combo")
    if stop:
        return stopped(road, stop, t0)
    bundle, gold_cells, gate_cells, elab = passed
    claim, claim_note = claim_for(claimed, gold_cells, gate_cells)

    step(6, "combinational run (yosys equivalence, then the engines; a few seconds)")
    obs = Observer()
    result = ps.run_comb_prover_verification(
        sig=sig, iter_bundle=bundle, inputs_dir=road.root / "inputs", gold_for_verify=elab["gold_path"],
        gate_for_verify=elab["gate_path"], gold_module=gold_module, gate_module=gate_module,
        deps_for_verify=list(elab["deps"] or []), timeout_sec=120, bound=12, ports=sig["ports"], iteration_index=0,
        parent_run_id="road-demo", proposal=types.SimpleNamespace(
            transformation_class=TransformationClass.LOGIC_RESTRUCTURE, claimed_area_delta_pct=claim),
        gold_cells_pre=gold_cells, gate_cells_pre=gate_cells, obs=obs, verify_sec_fn=verify_sec_fn,
        log_fn=lambda line: print("   " + line))
    for entry in result["proof_obligations"]:
        print("    obligation %-32s %s" % (entry["property"], entry["status"]))

    step(7, "learning-store write-back")
    written = recorded(road, result)

    step(8, "certificate payload")
    payload = measurement.build_cert_payload(parent_run_id="road-demo", block_name=gold_module,
                                             iteration_summaries=[result], bundle_path=str(bundle))
    for key in ("verdict_summary", "discharge_engine", "per_property_verdicts", "obligation_surface"):
        print("    %s: %s" % (key, json.dumps(payload.get(key), default=str)[:240]))
    if result["outcome"] not in ACCEPTED:
        print("    (the payload's final area delta counts accepted proposals only)")
    return summary(road, result, engines, sig, bundle, written, claim_note, t0)


# ---- The clocked road -------------------------------------------------------
#
# One proposal of a sequential block through the steps the host runs for a
# block with a clock: bundle, structural and register-width gates, engine
# selection ("sequential"), elaboration, then the model-checking path
# (_formal_check): gate admission, bounded model checking by the engine
# stand-in with the two EBMC audit captures, the escalation ladder for a gate
# that fails, acceptance only through the obligation gate, the learning-store
# write-back and the outcome record. No model is scripted here, so the
# ladder's model-driven rungs have nothing to work with.

def clocked_road(road, sig, args):
    from orvane.sec.closed_loop import _formal_check
    from orvane.sec.sec_verify import verify_sec_fn

    gate_file = args.gate or CLOCKED / sig["gate_v"]
    gate_text = read_gate(gate_file)
    gold_module, gate_module = sig["target_module"], sig["gate_module"]
    print("Block %s (gold %s, gate %s) from %s" % (gold_module, sig["gold_sv"],
                                                  shown_path(args.shown if args.gate else gate_file), CLOCKED))
    t0 = time.monotonic()
    engines = EngineRuns()

    passed, stop = gates(road, sig, CLOCKED, gate_text, "sequential")
    if stop:
        return stopped(road, stop, t0)
    bundle, gold_cells, gate_cells, elab = passed
    claim, claim_note = claim_for(None, gold_cells, gate_cells)

    step(6, "model-checking path (bounded model checking by the engine stand-in at bound %d; a few seconds)"
         % args.bound)
    obs = Observer()
    result = _formal_check.run_formal_check_path(
        obs=obs, iteration_index=0, proposal=types.SimpleNamespace(
            gate_sv=gate_text, transformation_class=TransformationClass.LOGIC_RESTRUCTURE,
            claimed_area_delta_pct=claim),
        parent_run_id="road-demo", sig=sig, inputs_dir=road.root / "inputs", iter_bundle=bundle,
        gold_for_verify=elab["gold_path"], gate_for_verify=elab["gate_path"], gold_module=gold_module,
        gate_module=gate_module, deps_for_verify=elab["deps"], ports=sig["ports"], bound=args.bound,
        timeout_sec=120, gold_cells_pre=gold_cells, gate_cells_pre=gate_cells, max_proposer_inner_retries=0,
        proposer_model="proposer", proposer_timeout_sec=60, verify_sec_fn=verify_sec_fn,
        log_fn=lambda line: print("   " + line))
    for entry in result["proof_obligations"]:
        print("    obligation %-32s %s (%s)" % (entry["property"], entry["status"], entry["engine_receipt"]))

    step(7, "learning-store write-back")
    written = recorded(road, result)
    return summary(road, result, engines, sig, bundle, written, claim_note, t0, bound=args.bound)

# ---- end of the clocked road ------------------------------------------------


if __name__ == "__main__":
    sys.exit(main())
