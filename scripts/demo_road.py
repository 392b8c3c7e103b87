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

It prints the outcome, the reason, the measured and the claimed area delta,
and where the evidence lies; a proposal that is not accepted also gets the
verdicts of the run, every engine run with its verdict, and the engine's
counterexample (inputs and differing outputs, by port name, as numbers).
Everything is written under a temporary work folder, kept with --keep
(with the miter and the log of every engine run beside it).

    scripts/demo_road.py [--gate FILE] [--keep]
    scripts/demo_road.py --clocked [--gate FILE] [--keep]

--gate replaces the bundled gate by another proposal: a Verilog file that
defines the block's gate module (eq8_opt; gray8_opt with --clocked).
examples/road/eq8_drops_msb_gate.v and examples/clocked/gray8_bit2_gate.v
are wrong ones that only the formal engines refuse. The build directory is
$ORVANE_BUILD_DIR, or build/ in the repository; an incremental build runs
first unless --no-build is given.
"""
import argparse
import enum
import json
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
from demo_support import (EXIT_ACCEPTED, EXIT_FAILED, EXIT_NOT_ACCEPTED, EXIT_USAGE, Parser,  # noqa: E402
                          UserError, check_gate_file, check_gate_verilog, delta_pct, fail, percent, plural,
                          prepare, seconds, REPO)

PROG = "demo_road"
EXAMPLE = REPO / "examples" / "demo"
DIFF_REPLY = EXAMPLE / "diff_reply.md"
CLOCKED = REPO / "examples" / "clocked"
CLOCKED_BOUND = 12
ACCEPTED = ("accepted", "accepted_single_engine")


class TransformationClass(enum.Enum):
    LOGIC_RESTRUCTURE = "logic_restructure"


def step(n, title):
    print("%d. %s" % (n, title))
    sys.stdout.flush()


class Road:
    """The work folder of one road, and the paths printed relative to the
    folder the user is told of (the road's own, or the demo's that holds it)."""

    def __init__(self, root, base):
        self.root, self.base = root, base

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
    return "bounded model checking to bound %s" % run["bound"]


def number(v):
    """A trace value as a number: 12 (8'h0c); bits as they are where one is x or z."""
    if v.bits and set(v.bits) <= {"0", "1"}:
        n = int(v.bits, 2)
        return str(n) if v.width == 1 else "%d (%d'h%0*x)" % (n, v.width, (v.width + 3) // 4, n)
    return "%d'b%s" % (v.width, v.bits)


def differs(gold, gate):
    """The gate's value differs where the gold's bit is defined (the miter's rule)."""
    if len(gold.bits) != len(gate.bits):
        return True
    return any(g in "01" and g != t for g, t in zip(gold.bits, gate.bits))


def show_counterexample(run, sig, road):
    """The engine's counterexample: inputs per cycle, the outputs that differ."""
    from orvane.sv import counterexample as cx

    r = run["result"]
    blocks = cx.parse_counterexamples(cx.trace_text(r))
    if not blocks:
        where = road.rel(run["log"]) if run["log"] else "the engine's output"
        print("  the engine printed no counterexample that the demo can read (see %s)" % where)
        return
    cex = blocks[0]
    reset = cx.result_reset(r)
    div = cx.first_divergence(cex, reset)
    clock = sig.get("clock_port") or ""
    inputs = [p["name"] for p in sig["ports"] if p["direction"] == "input" and p["name"] != clock]
    outputs = [p["name"] for p in sig["ports"] if p["direction"] == "output"]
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


def why_not_accepted(result, engines, sig, road):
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
    refuting = next((run for run in engines.runs if run["result"] is not None and run["result"].refuted), None)
    if refuting is not None:
        show_counterexample(refuting, sig, road)
    elif not engines.runs:
        print("  no engine ran: the proposal stopped before the formal check")
    else:
        print("  no engine refuted the gate: the run could not prove it either, so it is not accepted")


# ---- the two roads ----------------------------------------------------------

def main():
    ap = Parser(prog="demo_road.py", description=__doc__.splitlines()[0])
    ap.add_argument("--gate", type=pathlib.Path, metavar="FILE",
                    help="a proposal's gate file (default: the gate made from the bundled diff-mode reply, "
                         "or examples/clocked/gate.v with --clocked)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (with the miter and the engine logs)")
    ap.add_argument("--no-build", action="store_true", help="use the build as it is")
    ap.add_argument("--clocked", action="store_true", help="the clocked example through the model-checking path")
    ap.add_argument("--work", type=pathlib.Path, help=argparse.SUPPRESS)  # a folder the caller removes
    args = ap.parse_args()

    block = CLOCKED if args.clocked else EXAMPLE
    sig = json.loads((block / "signature.json").read_text())
    try:
        if args.gate:
            check_gate_file(args.gate, sig["gate_module"], "--gate")
        prepare(build=not args.no_build, prog=PROG)
        if args.gate:
            check_gate_verilog(args.gate, sig["gate_module"], "--gate", sig["target_module"])
    except UserError as e:
        return fail(PROG, str(e), EXIT_USAGE)

    if args.work:
        root = args.work
        root.mkdir(parents=True)
    else:
        root = pathlib.Path(tempfile.mkdtemp(prefix="orvane-road-"))
        print("work folder: %s (%s)" % (root, "kept" if args.keep else "removed at the end; --keep keeps it"))
    # The learning store fixes its root from HOME when it is first imported;
    # the tools' temporary files stay in the work folder too.
    os.environ["HOME"] = str(root / "home")
    os.environ["TMPDIR"] = str(root / "tmp")
    (root / "home").mkdir()
    (root / "tmp").mkdir()
    tempfile.tempdir = None
    keep = args.keep
    try:
        road = Road(root, root.parent if args.work else root)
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


def propose(sig):
    """The system prompt for the block, then the gate made from the bundled
    diff-mode reply (the host names its module as the signature says)."""
    from orvane.sec.closed_loop import brief_builder, measurement, patch_author

    gold_text = (EXAMPLE / sig["gold_sv"]).read_text()
    cells = measurement.measure_synthesis(EXAMPLE / sig["gold_sv"], sig["target_module"])
    block_class = brief_builder._detect_block_class(gold_text, sig)
    memory = pathlib.Path(os.environ["HOME"]) / ".orvane" / "memory"
    recorded = len(list(memory.rglob("*.json"))) if memory.is_dir() else 0
    print("    block class %s%s; %s so far" % (
        block_class, "" if block_class == "fifo" else " (the FIFO analysis is for FIFOs only)",
        plural(recorded, "learning-store file")))
    brief_builder.reset_memory_flag()
    prompt = brief_builder.compose_system_prompt(
        gold_sv=gold_text, sig=sig, synth_report="%s: Number of cells: %s" % (sig["target_module"], cells))
    print("    system prompt: %s, %s; memory step reached: %s"
          % (plural(len(prompt), "character"), plural(len(prompt.splitlines()), "line"),
             brief_builder.was_memory_loaded()))
    for line in prompt.splitlines():
        if line.startswith("## "):
            print("      " + line)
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
    print("    gold %s cells, gate %s cells: %s" % (gold_cells, gate_cells, "passes" if passes else "rejected"))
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


def stopped(stop, t0):
    outcome, reason, gold_cells, gate_cells = stop
    print("\noutcome: %s" % outcome)
    print("reason:  %s" % reason)
    print("cells:   %s" % cells_text(gold_cells, gate_cells))
    print("time:    %s" % seconds(time.monotonic() - t0))
    return EXIT_NOT_ACCEPTED


def cells_text(gold_cells, gate_cells):
    count = lambda n: "not measured" if n is None else str(n)
    return "gold %s, gate %s (generic cells, measured by yosys)" % (count(gold_cells), count(gate_cells))


def claim_for(claimed, gold_cells, gate_cells):
    """The proposal's claimed delta: the reply's own, or for a gate file (which
    states none) the measured one, which the demo claims in the proposer's place."""
    if claimed is not None:
        return claimed, "the proposal claimed %s" % percent(claimed)
    measured = delta_pct(gold_cells, gate_cells)
    if measured is None:
        return 0.0, "a gate file states no claim, and none was measured: the demo claimed +0.00%"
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


def summary(road, result, engines, sig, bundle, written, claim_note, t0, extra=()):
    """The outcome, the figures, why a proposal was not accepted, the evidence."""
    engines.write_logs()
    accepted = result["outcome"] in ACCEPTED
    print("\noutcome: %s" % result["outcome"])
    print("reason:  %s" % result["outcome_reason"])
    for line in extra:
        print(line)
    measured = result.get("measured_delta_pct")
    print("cells:   %s" % cells_text(result["gold_cells"], result["gate_cells"]))
    print("delta:   %s; %s" % ("%s measured" % percent(measured) if measured is not None
                               else "not measured (a count is missing or zero)", claim_note))
    if not accepted:
        why_not_accepted(result, engines, sig, road)
    sec_work = bundle / "_sec_work"
    files = sorted(sec_work.iterdir()) if sec_work.is_dir() else []
    print("\nevidence: %s" % ("in %s: %s" % (road.rel(sec_work), ", ".join(p.name for p in files)) if files
                            else "none written"))
    print("memory:   %s" % (road.rel(written[0].parent) if written else "nothing recorded"))
    print("time:     %s" % seconds(time.monotonic() - t0))
    return EXIT_ACCEPTED if accepted else EXIT_NOT_ACCEPTED


def comb_road(road, sig, args):
    from orvane.sec.closed_loop import measurement
    from orvane.sec.closed_loop import proof_stages as ps
    from orvane.sec.sec_verify import verify_sec_fn

    gold_module, gate_module = sig["target_module"], sig["gate_module"]
    print("Block %s (gold %s, gate %s) from %s" % (gold_module, sig["gold_sv"], shown_path(args.gate) if args.gate
                                                  else "from the diff-mode reply", EXAMPLE))
    t0 = time.monotonic()
    engines = EngineRuns()

    step(0, "proposal: system prompt and diff-mode reply")
    made, claimed = propose(sig)
    if args.gate:
        gate_text, claimed = read_gate(args.gate), None
        print("    the road takes %s instead" % args.gate)
    elif made is None:
        print("\noutcome: errored\nreason:  no gate could be made from the diff-mode reply")
        return EXIT_FAILED
    else:
        gate_text = made

    passed, stop = gates(road, sig, EXAMPLE, gate_text, "combo")
    if stop:
        return stopped(stop, t0)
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
    print("Block %s (gold %s, gate %s) from %s" % (gold_module, sig["gold_sv"], shown_path(gate_file), CLOCKED))
    t0 = time.monotonic()
    engines = EngineRuns()

    passed, stop = gates(road, sig, CLOCKED, gate_text, "sequential")
    if stop:
        return stopped(stop, t0)
    bundle, gold_cells, gate_cells, elab = passed
    claim, claim_note = claim_for(None, gold_cells, gate_cells)

    step(6, "model-checking path (bounded model checking by the engine stand-in at bound %d; a few seconds)"
         % CLOCKED_BOUND)
    obs = Observer()
    result = _formal_check.run_formal_check_path(
        obs=obs, iteration_index=0, proposal=types.SimpleNamespace(
            gate_sv=gate_text, transformation_class=TransformationClass.LOGIC_RESTRUCTURE,
            claimed_area_delta_pct=claim),
        parent_run_id="road-demo", sig=sig, inputs_dir=road.root / "inputs", iter_bundle=bundle,
        gold_for_verify=elab["gold_path"], gate_for_verify=elab["gate_path"], gold_module=gold_module,
        gate_module=gate_module, deps_for_verify=elab["deps"], ports=sig["ports"], bound=CLOCKED_BOUND,
        timeout_sec=120, gold_cells_pre=gold_cells, gate_cells_pre=gate_cells, max_proposer_inner_retries=0,
        proposer_model="proposer", proposer_timeout_sec=60, verify_sec_fn=verify_sec_fn,
        log_fn=lambda line: print("   " + line))
    for entry in result["proof_obligations"]:
        print("    obligation %-32s %s (%s)" % (entry["property"], entry["status"], entry["engine_receipt"]))

    step(7, "learning-store write-back")
    written = recorded(road, result)
    bound = "bound:   %d (cycles 0 to %d checked; an acceptance proves nothing past them)" % (CLOCKED_BOUND,
                                                                                             CLOCKED_BOUND)
    return summary(road, result, engines, sig, bundle, written, claim_note, t0, extra=[bound])

# ---- end of the clocked road ------------------------------------------------


if __name__ == "__main__":
    sys.exit(main())
