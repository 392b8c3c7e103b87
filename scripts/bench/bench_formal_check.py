#!/usr/bin/env python3
"""Benchmark of the model-checking path on the clocked example, end to end.

Cases, each one call of run_formal_check_path on a fresh iteration bundle of
examples/clocked (gold gray8), with real yosys and the engine stand-in:

  * accepted: the bundled gate gray8_opt, proved at bound 12 (the demo's
    clocked proposal);
  * refuted: the wrong gate gray8_bit2_gate.v, refuted in cycle 9, with no
    retry budget;
  * retries+bridge: the wrong gate again with a budget of two
    counterexample-feedback retries whose scripted refinements are wrong too
    (both re-checks refute), then CEGAR and the bridge-invariant rung, whose
    scripted candidate the k-induction re-check refutes ("hard_refute").

Time is split three ways on one wall-clock timeline:

  * child tools: every yosys, yosys-abc and ebmc process, measured by a thin
    compiled wrapper on PATH around each, which notes the wall clock before
    it starts the tool and after the tool ends (the intervals merged, since
    ebmc runs yosys itself; the wrapper's own start-up, calibrated on
    /bin/true, is taken off what remains);
  * host stand-ins: the Python of verify_sec_fn, orvane.ebmc.verify, the
    obligation gate, the refinement service, the model client, CEGAR, ACL2,
    the knowledge capture and the observe events, outside their children;
  * ours: the rest (the path's native code, the proposal check, the
    learning store, the bridge generator's native code, imports, files).

The cases run interleaved, one of each per round; every outcome is checked.
The shares of our own time come last.

    PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_formal_check.py \
        [--rounds N] [--only CASE]
"""
import argparse
import enum
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time
import types

from benchlib import ChildClock, HostTimer, interleaved, length, merged, overlap

REPO = pathlib.Path(__file__).resolve().parents[2]
CLOCKED = REPO / "examples" / "clocked"
WRONG = CLOCKED / "gray8_bit2_gate.v"
BOUND = 12


class TClass(enum.Enum):
    RESTRUCTURE = "logic_restructure"


class Observer:
    def __init__(self):
        self.events = []

    def emit(self, name, *, run_subtype, payload):
        self.events.append(name)


def refinement(gate_text):
    return "```json\n%s\n```\n" % json.dumps({"gate_sv": gate_text, "transformation_class": "logic_restructure",
                                               "claimed_area_delta_pct": -25.0, "rationale": "repair"})


def bridge(label, expr):
    return "```json\n%s\n```\n" % json.dumps({"label": label, "sv_expression": expr, "rationale": "bridge"})


# Two more wrong gates for the refinements, both wrong within the bound: a
# Gray code off in bit 1 (from a count of 4), and one that ignores the enable.
WRONG_BIT1 = WRONG.read_text().replace("{g[7:3], bin[2] ^ bin[4], g[1:0]}", "{g[7:2], bin[1], g[0]}")
WRONG_NO_EN = WRONG.read_text().replace("else if (en) bin", "else bin").replace(
    "{g[7:3], bin[2] ^ bin[4], g[1:0]}", "g")


class Case:
    def __init__(self, name, gate_text, expected, retries=0, replies=(), bridge_on=False):
        self.name, self.gate_text, self.expected = name, gate_text, expected
        self.retries, self.replies, self.bridge_on = retries, list(replies), bridge_on
        self.runs = []


def make_bundle(root, gate_text):
    sig = json.loads((CLOCKED / "signature.json").read_text())
    inputs, bundle = root / "inputs", root / "iter_0_bundle"
    shutil.copytree(CLOCKED, inputs)
    bundle.mkdir()
    shutil.copy(CLOCKED / sig["gold_sv"], bundle / sig["gold_sv"])
    (bundle / "gate.v").write_text(gate_text)
    (bundle / "signature.json").write_text(json.dumps(dict(sig, gate_v="gate.v"), indent=2))
    return sig, inputs, bundle


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", action="append", help="run only this case (may be repeated)")
    opts = ap.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_formal_check_"))
    os.environ["HOME"] = str(work / "home")
    (work / "home").mkdir()
    for name in ("SUPABASE_URL", "MORWEND_SYNC_TOKEN", "ORVANE_MEMORY_SYNC", "ORVANE_AGENT_INDUCT_HINTS_GENERATOR"):
        os.environ.pop(name, None)
    bin_dir = os.environ.get("ORVANE_BIN_DIR")
    if bin_dir:
        os.environ["PATH"] = os.environ["PATH"] + os.pathsep + bin_dir
    clock = ChildClock(work)

    import orvane.ebmc as host_ebmc
    import orvane.model_client as model_client
    import orvane.observe as observe
    from orvane import auto_capture
    from orvane.sec.closed_loop import _acl2_discharge, _formal_check, obligation_gate, refine_after_refutation
    from orvane.sec.sec_verify import verify_sec_fn
    from orvane.sv import cegar

    host = HostTimer()
    for mod, name in ((obligation_gate, "gate_acceptance"), (obligation_gate, "obligations_to_ledger"),
                      (host_ebmc, "verify"), (refine_after_refutation, "refine_proposal_after_refutation"),
                      (cegar, "cegar"), (_acl2_discharge, "acl2_discharge"),
                      (auto_capture, "auto_capture_optimization_result"),
                      (auto_capture, "write_to_knowledge_entries"), (observe, "emit"), (observe, "observe")):
        setattr(mod, name, host.wrap(getattr(mod, name)))
    model_client.Client.call = host.wrap(model_client.Client.call)
    sec_fn = host.wrap(verify_sec_fn)

    cases = [
        Case("accepted", (CLOCKED / "gate.v").read_text(), "accepted"),
        Case("refuted", WRONG.read_text(), "inconclusive"),
        Case("retries+bridge", WRONG.read_text(), "refuted", retries=2,
             replies=[refinement(WRONG_BIT1), refinement(WRONG_NO_EN), bridge("inv_lsb", "gold.bin[0] == gate.bin[0]")],
             bridge_on=True),
    ]
    if opts.only:
        cases = [c for c in cases if c.name in opts.only]
    counter = [0]

    def one(case):
        counter[0] += 1
        root = work / ("run%d" % counter[0])
        root.mkdir()
        sig, inputs, bundle = make_bundle(root, case.gate_text)
        model_client.script(list(case.replies))
        if case.bridge_on:
            os.environ["ORVANE_AGENT_INDUCT_HINTS_GENERATOR"] = "1"
        else:
            os.environ.pop("ORVANE_AGENT_INDUCT_HINTS_GENERATOR", None)
        clock.reset()
        host.intervals = []
        obs = Observer()
        t0 = time.time()
        result = _formal_check.run_formal_check_path(
            obs=obs, iteration_index=0, proposal=types.SimpleNamespace(
                gate_sv=case.gate_text, transformation_class=TClass.RESTRUCTURE, claimed_area_delta_pct=-30.0),
            parent_run_id="bench", sig=sig, inputs_dir=inputs, iter_bundle=bundle,
            gold_for_verify=bundle / sig["gold_sv"], gate_for_verify=bundle / "gate.v", gold_module="gray8",
            gate_module="gray8_opt", deps_for_verify=None, ports=sig["ports"], bound=BOUND, timeout_sec=120,
            gold_cells_pre=44, gate_cells_pre=30, max_proposer_inner_retries=case.retries,
            proposer_model="bench-proposer", proposer_timeout_sec=60, verify_sec_fn=sec_fn, log_fn=None)
        t1 = time.time()
        if result["outcome"] != case.expected:
            sys.exit("%s: outcome %s (%s), expected %s" % (case.name, result["outcome"], result["outcome_reason"],
                                                           case.expected))
        kids = clock.children()
        child = merged(kids)
        hosted = merged(host.intervals)
        tools = length(child)
        host_only = length(hosted) - overlap(hosted, child)
        ours = max(0.0, (t1 - t0) - tools - host_only - len(child) * clock.cost)
        case.runs.append((t1 - t0, len(kids), tools, host_only, ours))

    try:
        interleaved({c.name: (lambda c=c: one(c)) for c in cases}, opts.rounds, warmup=1)
        print("model-checking path, %d rounds after one warm-up (seconds; medians)" % opts.rounds)
        print("%-15s %8s %6s %8s %8s %8s %7s" % ("case", "run", "kids", "tools", "host", "ours", "ours%"))
        lines = []
        for c in cases:
            runs = c.runs[-opts.rounds:]
            med = [statistics.median(r[i] for r in runs) for i in range(5)]
            print("%-15s %8.3f %6d %8.3f %8.3f %8.4f %6.2f%%" % (c.name, med[0], med[1], med[2], med[3], med[4],
                                                                100 * med[4] / med[0]))
            lines.append("%-15s ours / run = %.4f / %.3f = %.2f%% (goal: under 2%%)"
                         % (c.name, med[4], med[0], 100 * med[4] / med[0]))
        print("wrapper start-up taken off per top-level child: %.2f ms" % (clock.cost * 1e3))
        for line in lines:
            print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
