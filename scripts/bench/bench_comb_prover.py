#!/usr/bin/python3
"""Benchmark of the combinational prover on the equivalent example pairs.

For each pair, four sides run interleaved in one loop, one run of each per
round, so that a noisy machine moves them alike:

  ours     verify_combo_equiv (our module, through its real import path);
           a thin wrapper around yosys on PATH notes each of its yosys runs,
           so its time splits into the yosys runs it starts ("kids", "in
           yosys") and its own time around them ("own");
  yosys    the very yosys runs the module makes for the pair (its
           admission checks, then the proof), captured from one call and run
           again one after the other by subprocess.run of the real yosys;
  to_aig   the conversion of gold and gate to AIGER with yosys, for ABC;
  cec      ABC's `cec` on the converted pair.

Every run's verdict is checked: the prover must prove the pair and `cec` must
say "Networks are equivalent". A last part gives the module's fixed cost per
call, with yosys replaced by /bin/true on PATH: the module against as many
subprocess.run calls of the same program as the module starts, interleaved.
The ratios come last.

Run after a build:
  PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_comb_prover.py [--repeat N] [--quick]
(--quick leaves out the 8 x 8 multiplier, whose proof takes about 20 s; it
runs once, not --repeat times, and says so.)
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchlib import ChildClock, captured_runs, interleaved, length, merged, ratio_line

from orvane.sec.closed_loop import comb_prover

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "comb"
PAIRS = ["xor4", "add8", "alu16", "popcount32", "mul8"]
AIGER_SCRIPT = ('read_verilog -sv -DFORMAL=0 "{src}"; hierarchy -top {top}; proc; flatten; opt; techmap; opt; '
                'dffunmap; aigmap; opt_clean; write_aiger -zinit -symbols "{out}"')


def median(xs):
    return statistics.median(xs)


def bench_pair(name, clock, work, rounds):
    yosys, abc = clock.real["yosys"], clock.real["yosys-abc"]
    gold, gate = EXAMPLES / (name + "_gold.v"), EXAMPLES / (name + "_gate.v")
    gm, tm = name + "_gold", name + "_gate"
    split = []  # per run of ours: (wall less the wrappers' start-up, kids, seconds in yosys, own seconds)
    last = {}

    def ours():
        clock.reset()
        r = comb_prover.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module=gm, gate_module=tm)
        assert r.proved, r
        last["r"] = r
        kids = clock.children()
        split.append((kids, length(merged(kids))))

    runs = captured_runs(lambda: comb_prover.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module=gm,
                                                                 gate_module=tm), "yosys", work)

    def bare():
        # Each run in (a copy of) its own working folder, where the admission checks write their findings.
        for run in runs:
            p = subprocess.run([yosys] + run.args, capture_output=True, text=True, cwd=run.folder)
            assert p.returncode == 0, p.stdout + p.stderr
        assert "Equivalence successfully proven!" in p.stdout

    def convert():
        for src, top in ((gold, gm), (gate, tm)):
            subprocess.run([yosys, "-q", "-p", AIGER_SCRIPT.format(src=src, top=top, out=work / (top + ".aig"))],
                           check=True, capture_output=True)

    convert()
    cec_cmd = [abc, "-c", "cec %s %s" % (work / (gm + ".aig"), work / (tm + ".aig"))]

    def cec():
        c = subprocess.run(cec_cmd, capture_output=True, text=True, cwd=work)
        assert "Networks are equivalent" in c.stdout, c.stdout + c.stderr

    times = interleaved({"ours": ours, "yosys": bare, "to_aig": convert, "cec": cec}, rounds,
                        warmup=0 if name == "mul8" else 1)
    split = split[-rounds:]
    # The wrappers' own start-up lies outside the intervals they note: it is not the module's.
    times["ours"] = [t - len(k) * clock.cost for t, (k, _) in zip(times["ours"], split)]
    times["to_aig+cec"] = [a + c for a, c in zip(times["to_aig"], times["cec"])]
    kids = median(len(k) for k, _ in split)
    in_yosys = median(s for _, s in split)
    own = median(t - s for t, (_, s) in zip(times["ours"], split))
    lines = len(gold.read_text().splitlines())
    return (name, lines, last["r"].proven_cells, rounds, times, kids, in_yosys, own)


def fixed_cost(n, rounds):
    """The module against subprocess.run with yosys replaced by /bin/true."""
    fake = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_true_"))
    old_path = os.environ["PATH"]
    gold, gate = EXAMPLES / "xor4_gold.v", EXAMPLES / "xor4_gate.v"
    call = lambda: comb_prover.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module="xor4_gold",
                                                  gate_module="xor4_gate")
    try:
        # How many children one call starts: a yosys that notes each start.
        counter = fake / "count" / "yosys"
        counter.parent.mkdir()
        counter.write_text("#!/bin/sh\necho x >> '%s'\n" % (fake / "starts"))
        counter.chmod(0o755)
        os.environ["PATH"] = str(counter.parent) + os.pathsep + old_path
        call()
        children = len((fake / "starts").read_text().splitlines())
        (fake / "yosys").symlink_to("/bin/true")
        os.environ["PATH"] = str(fake) + os.pathsep + old_path
        script = "read_verilog %s %s; equiv_make xor4_gold xor4_gate equiv; equiv_status" % (gold, gate)
        times = interleaved({
            "module": lambda: [call() for _ in range(n)],
            "subprocess.run": lambda: [subprocess.run([str(fake / "yosys"), "-p", script], capture_output=True,
                                                      text=True) for _ in range(n * children)]}, rounds)
    finally:
        os.environ["PATH"] = old_path
        shutil.rmtree(fake, ignore_errors=True)
    per_call = {k: [t / n for t in v] for k, v in times.items()}
    return children, per_call


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5, help="rounds per pair (mul8: one)")
    ap.add_argument("--quick", action="store_true", help="leave out mul8")
    opts = ap.parse_args()
    if not shutil.which("yosys") or not shutil.which("yosys-abc"):
        sys.exit("yosys and yosys-abc are needed")
    pairs = [p for p in PAIRS if not (opts.quick and p == "mul8")]
    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_"))
    saved_path = os.environ["PATH"]
    try:
        clock = ChildClock(work, tools=("yosys", "yosys-abc"))
        rows = [bench_pair(name, clock, work, 1 if name == "mul8" else opts.repeat) for name in pairs]
    finally:
        os.environ["PATH"] = saved_path
        shutil.rmtree(work, ignore_errors=True)
    children, per_call = fixed_cost(200, 5)

    print("combinational prover, bare yosys and ABC cec, interleaved (seconds, medians of the rounds)")
    print("%-11s %5s %6s %6s %8s %4s %8s %8s %8s %8s %8s" % (
        "pair", "lines", "equivs", "rounds", "ours", "kids", "in_yosys", "own_ms", "yosys", "to_aig", "cec"))
    for name, lines, cells, rounds, times, kids, in_yosys, own in rows:
        print("%-11s %5d %6d %6d %8.4f %4d %8.4f %8.2f %8.4f %8.4f %8.4f" % (
            name, lines, cells, rounds, median(times["ours"]), kids, in_yosys, own * 1e3, median(times["yosys"]),
            median(times["to_aig"]), median(times["cec"])))
    print("lines: the gold file's lines; equivs: the equivalence cells yosys proved (the prover's proven_cells: one "
          "per bit of a signal\nthat gold and gate share by name, the outputs and any like-named wire; mul8's 16 are "
          "its 16 product bits), not the design's cells;\nours: verify_combo_equiv; kids: the yosys runs it starts per call; in_yosys: their "
          "time; own_ms: ours less its yosys runs;\nyosys: the same yosys runs by hand; to_aig: AIGER conversion of "
          "both; cec: ABC cec alone. A pair of one round is one sample.")
    print("fixed cost per call, yosys replaced by /bin/true (200 calls per round, 5 rounds, interleaved): "
          "module %.3f ms (%s started per call), subprocess.run %.3f ms for as many children"
          % (median(per_call["module"]) * 1e3, "1 child" if children == 1 else "%d children" % children,
             median(per_call["subprocess.run"]) * 1e3))
    print()
    print("ratios (medians):")
    for name, _lines, _cells, _rounds, times, *_ in rows:
        print(ratio_line("%s: ours / its yosys runs by hand" % name, times, "ours", "yosys"))
        print(ratio_line("%s: ours / cec alone" % name, times, "ours", "cec"))
        print(ratio_line("%s: ours / (AIGER conversion + cec)" % name, times, "ours", "to_aig+cec"))
    print(ratio_line("fixed cost: module / subprocess.run", per_call, "module", "subprocess.run"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
