#!/usr/bin/python3
"""Benchmark of the whole combinational verification run on the bundled examples.

Each case is one call of run_comb_prover_verification on a fresh iteration
bundle, with real yosys, yosys-abc and the engine stand-in, and the host
stand-ins for the EBMC check, the obligation gate, the classifier and the
Lean hint. Time is split three ways on one wall-clock timeline:

  * child tools: every yosys, yosys-abc and ebmc process, measured by a thin
    compiled wrapper on PATH around each (their intervals merged, since ebmc runs
    yosys itself; the wrapper's own start-up, calibrated on /bin/true, is
    taken off what remains);
  * host stand-ins: the Python of verify_sec_fn, run_ebmc, gate_acceptance,
    classify_obligation and auto_theorem outside their children;
  * our own overhead: the rest (the run's native code, the comb prover's and
    the learning store's native code, imports, file work).

Equivalent pairs end "accepted" (Yosys and EBMC prove); wrong gates are
inconclusive and go through all three fallbacks. Every outcome is checked.

Run after a build:
  PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_comb_run.py \
      [--repeat N] [--full]
(--full adds the 8 x 8 multiplier, about a minute per run.)

With --compare OLD_BUILD it times instead the run on the bundled equivalent
pairs in this build against another build (a build of main, say, made with
scripts/build into its own directory), in one interleaved loop: one worker
process per build (its own PYTHONPATH and ORVANE_BIN_DIR), asked in turn for
one run of a case, which it times around the call alone. It prints the median
seconds of each side per case and the ratio new/old, last over all cases:
  PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_comb_run.py \
      --compare /path/to/old/build [--rounds N]
"""
import argparse
import enum
import os
import pathlib
import re
import shutil
import statistics
import sys
import tempfile
import time
import types

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from benchlib import ChildClock, HostTimer, interleaved, length, merged, overlap, ratio_line  # noqa: E402
COMB = REPO / "examples" / "comb"
DEMO = REPO / "examples" / "demo"
ROAD = REPO / "examples" / "road"

# (name, gold file, gold module, gate file, gate module, expected outcome)
CASES = [
    ("eq8 demo", DEMO / "eq8.sv", "eq8", DEMO / "gate.v", "eq8_opt", "accepted"),
    ("xor4", COMB / "xor4_gold.v", "xor4_gold", COMB / "xor4_gate.v", "xor4_gate", "accepted"),
    ("add8", COMB / "add8_gold.v", "add8_gold", COMB / "add8_gate.v", "add8_gate", "accepted"),
    ("alu16", COMB / "alu16_gold.v", "alu16_gold", COMB / "alu16_gate.v", "alu16_gate", "accepted"),
    ("popcount32", COMB / "popcount32_gold.v", "popcount32_gold", COMB / "popcount32_gate.v", "popcount32_gate",
     "accepted"),
    ("eq8 wrong", DEMO / "eq8.sv", "eq8", ROAD / "eq8_drops_msb_gate.v", "eq8_opt", "inconclusive"),
    ("xor4 wrong", COMB / "xor4_gold.v", "xor4_gold", COMB / "xor4_bad_gate.v", "xor4_bad_gate", "inconclusive"),
    ("add8 wrong", COMB / "add8_gold.v", "add8_gold", COMB / "add8_bad_gate.v", "add8_bad_gate", "inconclusive"),
    ("add8 forged", COMB / "add8_gold.v", "add8_gold", COMB / "forge_display_gate.v", "forge_display_gate",
     "inconclusive"),
]
FULL = [("mul8", COMB / "mul8_gold.v", "mul8_gold", COMB / "mul8_gate.v", "mul8_gate", "accepted")]

PORT = re.compile(r"\b(input|output)\s+(?:wire\s+|reg\s+|logic\s+)?(?:\[(\d+):(\d+)\]\s*)?(\w+)")
class TClass(enum.Enum):
    RESTRUCTURE = "logic_restructure"


class Observer:
    def emit(self, name, *, run_subtype, payload):
        pass


def ports_of(text):
    return [{"name": m.group(4), "direction": m.group(1),
             "width": abs(int(m.group(2)) - int(m.group(3))) + 1 if m.group(2) else 1}
            for m in PORT.finditer(re.sub(r"//[^\n]*", "", text))]


def one_run(ps, work, n, r, case, sec_fn):
    """One call of the run on a fresh bundle; (wall clock at its start and end, result)."""
    name, gold, gm, gate, tm, expected = case
    root = work / ("case%d_%d" % (n, r))
    inputs, bundle = root / "inputs", root / "iter_0_bundle"
    inputs.mkdir(parents=True)
    bundle.mkdir()
    gold_sv = gold.name
    for d in (inputs, bundle):
        shutil.copy(gold, d / gold_sv)
    shutil.copy(gate, bundle / "gate.v")
    t0 = time.time()
    result = ps.run_comb_prover_verification(
        sig={"gold_sv": gold_sv}, iter_bundle=bundle, inputs_dir=inputs,
        gold_for_verify=bundle / gold_sv, gate_for_verify=bundle / "gate.v", gold_module=gm,
        gate_module=tm, deps_for_verify=[], timeout_sec=120, bound=12, ports=ports_of(gold.read_text()),
        iteration_index=r, parent_run_id="bench", proposal=types.SimpleNamespace(
            transformation_class=TClass.RESTRUCTURE, claimed_area_delta_pct=-10.0),
        gold_cells_pre=100, gate_cells_pre=90, obs=Observer(), verify_sec_fn=sec_fn)
    t1 = time.time()
    if result["outcome"] != expected:
        sys.exit("%s: outcome %s (%s), expected %s" % (name, result["outcome"], result["outcome_reason"], expected))
    return t0, t1, result


def private_home(work):
    os.environ["HOME"] = str(work / "home")
    (work / "home").mkdir()
    for name in ("SUPABASE_URL", "MORWEND_SYNC_TOKEN", "ORVANE_MEMORY_SYNC"):
        os.environ.pop(name, None)
    bin_dir = os.environ.get("ORVANE_BIN_DIR")
    if bin_dir:
        os.environ["PATH"] = os.environ["PATH"] + os.pathsep + bin_dir


def worker():
    """Serve "<case> <round>" lines on standard input with "<seconds>" lines."""
    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_worker_"))
    try:
        private_home(work)
        from orvane.sec.closed_loop import proof_stages as ps
        from orvane.sec.sec_verify import verify_sec_fn
        cases = CASES + FULL
        print("ready", flush=True)
        for line in sys.stdin:
            n, r = (int(x) for x in line.split())
            t0, t1, _result = one_run(ps, work, n, r, cases[n], verify_sec_fn)
            print("%.6f" % (t1 - t0), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


class Worker:
    def __init__(self, build):
        build = pathlib.Path(build).resolve()
        env = dict(os.environ, PYTHONPATH=str(build / "python"), ORVANE_BIN_DIR=str(build / "bin"),
                   PYTHONDONTWRITEBYTECODE="1")
        import subprocess
        self.proc = subprocess.Popen([sys.executable, __file__, "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)
        if self.proc.stdout.readline().strip() != "ready":
            sys.exit("worker for %s did not start" % build)
        self.times = []

    def run(self, n, r):
        self.proc.stdin.write("%d %d\n" % (n, r))
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            sys.exit("worker ended")
        self.times.append(float(line))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def compare(old_build, rounds, full):
    here = pathlib.Path(os.environ.get("PYTHONPATH", "build/python").split(os.pathsep)[0]).parent
    pairs = [(n, c) for n, c in enumerate(CASES + FULL) if c[5] == "accepted" and (full or c not in FULL)]
    new, old = Worker(here), Worker(old_build)
    print("combinational run on the bundled equivalent pairs: this build (%s) against %s" % (here, old_build))
    print("median seconds per run, measured around the call in each build's own worker, %d interleaved rounds"
          % rounds)
    print("%-12s %10s %10s %8s" % ("case", "new", "old", "new/old"))
    totals = {"new": 0.0, "old": 0.0}
    try:
        for n, case in pairs:
            new.times, old.times = [], []
            counter = iter(range(10 ** 6))
            interleaved({"new": lambda: new.run(n, next(counter)), "old": lambda: old.run(n, next(counter))},
                        rounds)
            # drop the warm-up round's samples
            a, b = statistics.median(new.times[1:]), statistics.median(old.times[1:])
            totals["new"] += a
            totals["old"] += b
            print("%-12s %10.4f %10.4f %8.2f" % (case[0], a, b, a / b))
        print("%-12s %10.4f %10.4f %8.2f" % ("all", totals["new"], totals["old"], totals["new"] / totals["old"]))
    finally:
        new.close()
        old.close()
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--compare", metavar="OLD_BUILD")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    if opts.worker:
        return worker()
    if opts.compare:
        return compare(opts.compare, opts.rounds, opts.full)
    cases = CASES + (FULL if opts.full else [])

    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_run_"))
    private_home(work)
    clock = ChildClock(work)

    from orvane.sec.closed_loop import proof_stages as ps
    from orvane.sec.closed_loop import obligation_gate
    import orvane.lean_tiebreak as lean_tiebreak
    import orvane.proof_obligation as proof_obligation
    import orvane.sv.ebmc as sv_ebmc
    from orvane.sec.sec_verify import verify_sec_fn

    host = HostTimer()
    obligation_gate.gate_acceptance = host.wrap(obligation_gate.gate_acceptance)
    proof_obligation.classify_obligation = host.wrap(proof_obligation.classify_obligation)
    lean_tiebreak.auto_theorem = host.wrap(lean_tiebreak.auto_theorem)
    sv_ebmc.run_ebmc = host.wrap(sv_ebmc.run_ebmc)
    sec_fn = host.wrap(verify_sec_fn)

    print("combinational run, best / median of %d (seconds); shares of the median run" % opts.repeat)
    print("%-12s %-13s %7s %7s %6s %7s %7s %7s %6s" % ("case", "outcome", "best", "median", "kids", "tools",
                                                         "host", "ours", "ours%"))
    totals = {"run": 0.0, "tools": 0.0, "host": 0.0, "ours": 0.0}
    shares = []  # per case: {"ours": [seconds], "run": [seconds]} of its median run
    try:
        for n, (name, gold, gm, gate, tm, expected) in enumerate(cases):
            runs = []
            for r in range(opts.repeat):
                clock.reset()
                host.intervals = []
                t0, t1, result = one_run(ps, work, n, r, cases[n], sec_fn)
                kids = clock.children()
                child = merged(kids)
                hosted = merged(host.intervals)
                tools = length(child)
                host_only = length(hosted) - overlap(hosted, child)
                n_top = len(child)  # top-level children: each paid one wrapper start-up outside its interval
                ours = max(0.0, (t1 - t0) - tools - host_only - n_top * clock.cost)
                runs.append((t1 - t0, len(kids), tools, host_only, ours, result["outcome"]))
            # the median run (the lower middle one for an even count): its shares are printed
            med = sorted(runs, key=lambda x: x[0])[(len(runs) - 1) // 2]
            best = min(x[0] for x in runs)
            print("%-12s %-13s %7.3f %7.3f %6d %7.3f %7.3f %7.4f %5.1f%%" % (
                name, med[5], best, med[0], med[1], med[2], med[3], med[4],
                100 * med[4] / med[0]))
            for key, v in zip(("run", "tools", "host", "ours"), med[:1] + med[2:5]):
                totals[key] += v
            shares.append((name, {"ours": [med[4]], "run": [med[0]]}))
        print("%-12s %-13s %7s %7.3f %6s %7.3f %7.3f %7.4f %5.1f%%" % (
            "all", "", "", totals["run"], "", totals["tools"], totals["host"], totals["ours"],
            100 * totals["ours"] / totals["run"]))
        print("wrapper start-up taken off per top-level child: %.2f ms" % (clock.cost * 1e3))
        print()
        print("ratios (our own overhead / the whole run, of each case's median run):")
        for name, times in shares:
            print(ratio_line(name, times, "ours", "run"))
        print(ratio_line("all cases", {"ours": [totals["ours"]], "run": [totals["run"]]}, "ours", "run"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
