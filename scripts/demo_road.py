#!/usr/bin/python3
"""One combinational proposal of the bundled example through the road.

The steps, as the host runs them for a clock-less block:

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

It prints the outcome, the reason, the cell counts and where the evidence
lies. Everything is written under a temporary directory, kept with --keep.

    scripts/demo_road.py [--gate FILE] [--keep]
    scripts/demo_road.py --clocked [--gate FILE] [--keep]

--clocked takes the clocked example (examples/clocked: gold gray8, a smaller
gate gray8_opt) through the model-checking path instead (see clocked_road).

--gate replaces the gate made from the diff-mode reply by another proposal;
examples/road/eq8_drops_msb_gate.v is a wrong one that only the formal
engines can refuse. The build directory is $ORVANE_BUILD_DIR, or build/ in the
repository; an incremental build runs first.
"""
import argparse
import enum
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from demo_support import BUILD, REPO, prepare  # noqa: E402

EXAMPLE = REPO / "examples" / "demo"
DIFF_REPLY = EXAMPLE / "diff_reply.md"


class TransformationClass(enum.Enum):
    LOGIC_RESTRUCTURE = "logic_restructure"


class PrintingObserver:
    def __init__(self):
        self.events = []

    def emit(self, name, *, run_subtype, payload):
        self.events.append((name, payload))
        print("    event %s (%s): %s %s, %ss" % (name, run_subtype, payload["engine"], payload["result"],
                                                 payload["elapsed_sec"]))


def step(n, title):
    print("%d. %s" % (n, title))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--gate", type=pathlib.Path,
                    help="a proposal's gate file (default: the gate made from the bundled diff-mode reply)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("--no-build", action="store_true", help="use the build as it is")
    ap.add_argument("--clocked", action="store_true", help="the clocked example through the model-checking path")
    args = ap.parse_args()

    prepare(build=not args.no_build)
    root = pathlib.Path(tempfile.mkdtemp(prefix="orvane-road-"))
    # The learning store fixes its root from HOME when it is first imported.
    os.environ["HOME"] = str(root / "home")
    (root / "home").mkdir()
    try:
        return clocked_road(root, args) if args.clocked else road(root, args)
    finally:
        if args.keep:
            print("\nwork files kept in %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def propose(sig):
    """The system prompt for the block, then the gate made from the bundled
    diff-mode reply (the host names its module as the signature says)."""
    from orvane.sec.closed_loop import brief_builder, measurement, patch_author

    gold_text = (EXAMPLE / sig["gold_sv"]).read_text()
    cells = measurement.measure_synthesis(EXAMPLE / sig["gold_sv"], sig["target_module"])
    block_class = brief_builder._detect_block_class(gold_text, sig)
    memory = pathlib.Path(os.environ["HOME"]) / ".orvane" / "memory"
    recorded = len(list(memory.rglob("*.json"))) if memory.is_dir() else 0
    print("    block class %s%s; %d learning-store files so far" % (
        block_class, "" if block_class == "fifo" else " (the FIFO analysis is for FIFOs only)", recorded))
    brief_builder.reset_memory_flag()
    prompt = brief_builder.compose_system_prompt(
        gold_sv=gold_text, sig=sig, synth_report="%s: Number of cells: %s" % (sig["target_module"], cells))
    print("    system prompt: %d characters, %d lines; memory step reached: %s"
          % (len(prompt), len(prompt.splitlines()), brief_builder.was_memory_loaded()))
    for line in prompt.splitlines():
        if line.startswith("## "):
            print("      " + line)
    reply = DIFF_REPLY.read_text()
    diff = patch_author.extract_diff_from_response(reply)
    if diff is None:
        print("    the diff-mode reply holds no diff")
        return None
    hunks = patch_author.parse_unified_diff(diff)
    made = patch_author.apply_diff(gold_text, diff)
    gate_text, renamed = re.subn(r"^(\s*module\s+)%s\b" % re.escape(sig["target_module"]),
                                 lambda m: m.group(1) + sig["gate_module"], made, count=1, flags=re.M)
    print("    diff-mode reply %s: %d hunks at gold lines %s; module named %s"
          % (DIFF_REPLY.name, len(hunks), ", ".join(str(h.gold_start) for h in hunks),
             sig["gate_module"] if renamed else "as in the gold"))
    same = gate_text == (EXAMPLE / sig["gate_v"]).read_text()
    print("    gate: %d lines, %s" % (len(gate_text.splitlines()),
                                     "byte for byte examples/demo/gate.v" if same else "differs from gate.v"))
    return gate_text


def road(root, args):
    from orvane.sec.closed_loop import proof_stages as ps
    from orvane.sec.sec_verify import verify_sec_fn

    sig = json.loads((EXAMPLE / "signature.json").read_text())
    inputs, work = root / "inputs", root / "work"
    shutil.copytree(EXAMPLE, inputs)
    gold_module, gate_module = sig["target_module"], sig["gate_module"]
    source = args.gate or "the diff-mode reply"
    print("Block %s (gold %s, gate from %s) from %s" % (gold_module, sig["gold_sv"], source, EXAMPLE))
    t0 = time.monotonic()

    step(0, "proposal: system prompt and diff-mode reply")
    made = propose(sig)
    if args.gate:
        gate_text = args.gate.read_text()
        print("    the road takes %s instead" % args.gate)
    elif made is None:
        print("\noutcome: errored\nreason:  no gate could be made from the diff-mode reply")
        return 1
    else:
        gate_text = made

    step(1, "iteration bundle")
    bundle, deps = ps.prepare_iteration_bundle(sig=sig, inputs_dir=inputs, work_dir=work, iteration_index=0,
                                               proposed_gate_text=gate_text)
    gold_copy, gate_copy = bundle / sig["gold_sv"], bundle / "gate.v"
    print("    %s" % bundle)

    step(2, "structural gate")
    passes, gold_cells, gate_cells = ps.check_structural_gate(gold_copy, gate_copy, gold_module, gate_module)
    print("    gold %s cells, gate %s cells: %s" % (gold_cells, gate_cells, "passes" if passes else "rejected"))
    if not passes:
        print("\noutcome: rejected\nreason:  %s" % ps.structural_reject_reason(gold_cells, gate_cells))
        return 1

    step(3, "register-width gate")
    passes, reason = ps.check_register_width_mismatch(gold_copy, gate_copy)
    print("    %s" % ("passes" if passes else reason))
    if not passes:
        print("\noutcome: rejected\nreason:  %s" % reason)
        return 1

    step(4, "engine selection")
    engine = ps.select_engine(sig)
    print("    %s" % engine)
    if engine != "combo":
        print("\nthe example has a clock: the model-checking path is not part of this road")
        return 1

    step(5, "elaboration for verification")
    elab = ps.elaborate_for_verification(sig=sig, iter_bundle=bundle, dep_files_iter=list(deps),
                                         gold_for_verify=gold_copy, gate_for_verify=gate_copy,
                                         gold_module=gold_module, gate_module=gate_module, timeout_sec=120)
    if elab.get("errored"):
        print("\noutcome: errored\nreason:  %s" % elab["error_reason"])
        return 1
    print("    gold %s\n    gate %s" % (elab["gold_path"], elab["gate_path"]))

    step(6, "combinational run")
    obs = PrintingObserver()
    result = ps.run_comb_prover_verification(
        sig=sig, iter_bundle=bundle, inputs_dir=inputs, gold_for_verify=elab["gold_path"],
        gate_for_verify=elab["gate_path"], gold_module=gold_module, gate_module=gate_module,
        deps_for_verify=list(elab["deps"] or []), timeout_sec=120, bound=12, ports=sig["ports"], iteration_index=0,
        parent_run_id="road-demo", proposal=types.SimpleNamespace(
            transformation_class=TransformationClass.LOGIC_RESTRUCTURE, claimed_area_delta_pct=-20.0),
        gold_cells_pre=gold_cells, gate_cells_pre=gate_cells, obs=obs, verify_sec_fn=verify_sec_fn,
        log_fn=lambda line: print("   " + line))
    for entry in result["proof_obligations"]:
        print("    obligation %-32s %s" % (entry["property"], entry["status"]))

    step(7, "learning-store write-back")
    memory = pathlib.Path(os.environ["HOME"]) / ".orvane" / "memory"
    written = sorted(p for p in memory.rglob("*.json")) if memory.is_dir() else []
    for p in written:
        print("    %s" % p)
    if not written:
        print("    nothing recorded for outcome %s" % result["outcome"])

    step(8, "certificate payload")
    from orvane.sec.closed_loop import measurement
    if hasattr(measurement, "build_cert_payload"):
        payload = measurement.build_cert_payload(parent_run_id="road-demo", block_name=gold_module,
                                                 iteration_summaries=[result], bundle_path=str(bundle))
        for key in ("verdict_summary", "discharge_engine", "per_property_verdicts", "obligation_surface"):
            print("    %s: %s" % (key, json.dumps(payload.get(key), default=str)[:240]))
    else:
        print("    not built yet")

    sec_work = bundle / "_sec_work"
    print("\noutcome: %s" % result["outcome"])
    print("reason:  %s" % result["outcome_reason"])
    print("cells:   gold %s, gate %s, delta %s%%" % (result["gold_cells"], result["gate_cells"],
                                                     result["measured_delta_pct"]))
    print("evidence: %s" % ", ".join(str(p) for p in sorted(sec_work.iterdir())) if sec_work.is_dir()
          else "evidence: none written")
    print("memory:  %s" % (written[0].parent if written else "nothing recorded"))
    print("time:    %.2fs" % (time.monotonic() - t0))
    return 0 if result["outcome"] in ("accepted", "accepted_single_engine") else 2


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

CLOCKED = REPO / "examples" / "clocked"
CLOCKED_BOUND = 12


class ClockedObserver:
    """Prints each event of the model-checking path as it comes."""

    def __init__(self):
        self.events = []

    def emit(self, name, *, run_subtype, payload):
        self.events.append((name, payload))
        if name == "verify_attempt":
            print("    event %s (%s): %s %s, %.2fs" % (name, run_subtype, payload["engine"], payload["result"],
                                                      payload["elapsed_sec"]))
        else:
            print("    event %s (%s): %s" % (name, run_subtype, payload.get("outcome")))


def clocked_road(root, args):
    from orvane.sec.closed_loop import _formal_check
    from orvane.sec.closed_loop import proof_stages as ps
    from orvane.sec.sec_verify import verify_sec_fn

    sig = json.loads((CLOCKED / "signature.json").read_text())
    inputs, work = root / "inputs", root / "work"
    shutil.copytree(CLOCKED, inputs)
    gate_file = args.gate or CLOCKED / sig["gate_v"]
    gate_text = gate_file.read_text()
    gold_module, gate_module = sig["target_module"], sig["gate_module"]
    print("Block %s (gold %s, gate %s) from %s" % (gold_module, sig["gold_sv"], gate_file.name, CLOCKED))
    t0 = time.monotonic()

    step(1, "iteration bundle")
    bundle, deps = ps.prepare_iteration_bundle(sig=sig, inputs_dir=inputs, work_dir=work, iteration_index=0,
                                               proposed_gate_text=gate_text)
    gold_copy, gate_copy = bundle / sig["gold_sv"], bundle / "gate.v"
    print("    %s" % bundle)

    step(2, "structural gate")
    passes, gold_cells, gate_cells = ps.check_structural_gate(gold_copy, gate_copy, gold_module, gate_module)
    print("    gold %s cells, gate %s cells: %s" % (gold_cells, gate_cells, "passes" if passes else "rejected"))
    if not passes:
        print("\noutcome: rejected\nreason:  %s" % ps.structural_reject_reason(gold_cells, gate_cells))
        return 1

    step(3, "register-width gate")
    passes, reason = ps.check_register_width_mismatch(gold_copy, gate_copy)
    print("    %s" % ("passes" if passes else reason))
    if not passes:
        print("\noutcome: rejected\nreason:  %s" % reason)
        return 1

    step(4, "engine selection")
    engine = ps.select_engine(sig)
    print("    %s" % engine)
    if engine != "sequential":
        print("\nthe clocked example has no clock: this road is for clocked blocks")
        return 1

    step(5, "elaboration for verification")
    elab = ps.elaborate_for_verification(sig=sig, iter_bundle=bundle, dep_files_iter=list(deps),
                                         gold_for_verify=gold_copy, gate_for_verify=gate_copy,
                                         gold_module=gold_module, gate_module=gate_module, timeout_sec=120)
    if elab.get("errored"):
        print("\noutcome: errored\nreason:  %s" % elab["error_reason"])
        return 1
    print("    gold %s\n    gate %s" % (elab["gold_path"], elab["gate_path"]))

    step(6, "model-checking path (bounded model checking at bound %d)" % CLOCKED_BOUND)
    obs = ClockedObserver()
    result = _formal_check.run_formal_check_path(
        obs=obs, iteration_index=0, proposal=types.SimpleNamespace(
            gate_sv=gate_text, transformation_class=TransformationClass.LOGIC_RESTRUCTURE,
            claimed_area_delta_pct=-30.0),
        parent_run_id="road-demo", sig=sig, inputs_dir=inputs, iter_bundle=bundle,
        gold_for_verify=elab["gold_path"], gate_for_verify=elab["gate_path"], gold_module=gold_module,
        gate_module=gate_module, deps_for_verify=elab["deps"], ports=sig["ports"], bound=CLOCKED_BOUND,
        timeout_sec=120, gold_cells_pre=gold_cells, gate_cells_pre=gate_cells, max_proposer_inner_retries=0,
        proposer_model="proposer", proposer_timeout_sec=60, verify_sec_fn=verify_sec_fn,
        log_fn=lambda line: print("   " + line))
    first = next((p for name, p in obs.events if name == "verify_attempt" and p.get("engine") == "ebmc_bmc"), None)
    if first is not None and first["result"] == "FAIL":
        print("    first check refuted the gate: %s first differs from the gold in cycle %s"
              % (first.get("first_divergent_signal", "?"), first.get("first_divergent_cycle", "?")))
    for entry in result["proof_obligations"]:
        print("    obligation %-32s %s (%s)" % (entry["property"], entry["status"], entry["engine_receipt"]))

    step(7, "learning-store write-back")
    memory = pathlib.Path(os.environ["HOME"]) / ".orvane" / "memory"
    written = sorted(p for p in memory.rglob("*.json")) if memory.is_dir() else []
    for p in written:
        print("    %s" % p)
    if not written:
        print("    nothing recorded for outcome %s" % result["outcome"])

    sec_work = bundle / "_sec_work"
    print("\noutcome: %s" % result["outcome"])
    print("reason:  %s" % result["outcome_reason"])
    print("bound:   %d (cycles 0 to %d checked; an acceptance proves nothing past them)"
          % (CLOCKED_BOUND, CLOCKED_BOUND))
    if first is not None and first["result"] == "FAIL":
        print("refuted: %s differs in cycle %s (counterexample in the verify_attempt record)"
              % (first.get("first_divergent_signal", "?"), first.get("first_divergent_cycle", "?")))
    print("cells:   gold %s, gate %s, delta %s%%" % (result["gold_cells"], result["gate_cells"],
                                                     result["measured_delta_pct"]))
    print("evidence: %s" % ", ".join(str(p) for p in sorted(sec_work.iterdir())) if sec_work.is_dir()
          else "evidence: none written")
    print("memory:  %s" % (written[0].parent if written else "nothing recorded"))
    print("time:    %.2fs" % (time.monotonic() - t0))
    return 0 if result["outcome"] == "accepted" else 2

# ---- end of the clocked road ------------------------------------------------


if __name__ == "__main__":
    sys.exit(main())
