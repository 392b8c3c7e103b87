#!/usr/bin/python3
"""Benchmark of the combinational prover on the equivalent example pairs.

For each pair, best and median of a few runs of:
  1. verify_combo_equiv (our module, through its real import path);
  2. the bare yosys run of the same script (subprocess.run), so that
     "overhead" is what the module adds around yosys;
  3. ABC's `cec` on the same pair, converted to AIGER with yosys (the
     conversion is timed on its own, and the ratio is given both against
     `cec` alone and against conversion plus `cec`).
A last line gives the module's fixed cost per call, with yosys replaced by
/bin/true on PATH: the module against subprocess.run of the same program.
Every run's verdict is checked: the prover must prove the pair and `cec`
must say "Networks are equivalent".

Run after a build:
  PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_comb_prover.py [--repeat N] [--quick]
(--quick leaves out the 8 x 8 multiplier, whose proof takes about 20 s.)
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from benchlib import timed

from orvane.sec.closed_loop import comb_prover

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "comb"
PAIRS = ["xor4", "add8", "alu16", "popcount32", "mul8"]
AIGER_SCRIPT = ('read_verilog -sv -DFORMAL=0 "{src}"; hierarchy -top {top}; proc; flatten; opt; techmap; opt; '
                'dffunmap; aigmap; opt_clean; write_aiger -zinit -symbols "{out}"')


def equiv_script(gold, gate, gold_module, gate_module):
    # The module's own script (its include flags for two files in one folder).
    flags = "-I" + str(gold.parent)
    return ('read_verilog -sv -DFORMAL=0 %s "%s" "%s"; proc; memory; async2sync; opt; equiv_make %s %s equiv; '
            'equiv_simple -seq 5; equiv_induct; equiv_status' % (flags, gold, gate, gold_module, gate_module))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    opts = ap.parse_args()
    yosys, abc = shutil.which("yosys"), shutil.which("yosys-abc")
    if not yosys or not abc:
        sys.exit("yosys and yosys-abc are needed")
    pairs = [p for p in PAIRS if not (opts.quick and p == "mul8")]
    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_"))
    rows = []
    try:
        for name in pairs:
            gold, gate = EXAMPLES / (name + "_gold.v"), EXAMPLES / (name + "_gate.v")
            gm, tm = name + "_gold", name + "_gate"
            lines = len(gold.read_text().splitlines())
            repeat = 1 if name == "mul8" else opts.repeat

            ours, ours_med, r = timed(lambda: comb_prover.verify_combo_equiv(
                gold_path=gold, gate_path=gate, gold_module=gm, gate_module=tm), repeat)
            assert r.proved, r

            script = equiv_script(gold, gate, gm, tm)
            bare, bare_med, p = timed(lambda: subprocess.run([yosys, "-p", script], capture_output=True,
                                                             text=True), repeat)
            assert p.returncode == 0 and "Equivalence successfully proven!" in p.stdout

            def convert():
                for src, top in ((gold, gm), (gate, tm)):
                    subprocess.run([yosys, "-q", "-p", AIGER_SCRIPT.format(src=src, top=top, out=work / (top + ".aig"))],
                                   check=True, capture_output=True)
            conv, conv_med, _ = timed(convert, repeat)
            cec_cmd = [abc, "-c", "cec %s %s" % (work / (gm + ".aig"), work / (tm + ".aig"))]
            cec, cec_med, c = timed(lambda: subprocess.run(cec_cmd, capture_output=True, text=True, cwd=work), repeat)
            assert "Networks are equivalent" in c.stdout, c.stdout + c.stderr

            rows.append((name, lines, r.proven_cells, ours, ours_med, bare, conv, cec))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("combinational prover vs bare yosys vs ABC cec (seconds, best of %d; mul8 once)" % opts.repeat)
    print("%-11s %5s %5s %9s %9s %9s %9s %9s %8s %8s %8s" % (
        "pair", "lines", "cells", "ours", "ours_med", "yosys", "to_aig", "cec", "ovh_ms", "x_cec", "x_aig+cec"))
    for name, lines, cells, ours, ours_med, bare, conv, cec in rows:
        print("%-11s %5d %5d %9.4f %9.4f %9.4f %9.4f %9.4f %8.2f %8.1f %8.2f" % (
            name, lines, cells, ours, ours_med, bare, conv, cec, (ours - bare) * 1e3, ours / cec, ours / (conv + cec)))
    print("ovh_ms: ours - bare yosys run; x_cec: ours / cec alone; x_aig+cec: ours / (AIGER conversion + cec)")

    # Fixed cost: everything the module does around the child, on a child that does nothing.
    fake = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_true_"))
    try:
        (fake / "yosys").symlink_to("/bin/true")
        old_path = os.environ["PATH"]
        os.environ["PATH"] = str(fake) + os.pathsep + old_path
        gold, gate = EXAMPLES / "xor4_gold.v", EXAMPLES / "xor4_gate.v"
        n = 200
        ours, _, _ = timed(lambda: [comb_prover.verify_combo_equiv(
            gold_path=gold, gate_path=gate, gold_module="xor4_gold", gate_module="xor4_gate") for _ in range(n)], 5)
        script = equiv_script(gold, gate, "xor4_gold", "xor4_gate")
        bare, _, _ = timed(lambda: [subprocess.run([str(fake / "yosys"), "-p", script], capture_output=True,
                                                   text=True) for _ in range(n)], 5)
        os.environ["PATH"] = old_path
    finally:
        shutil.rmtree(fake, ignore_errors=True)
    print("fixed cost per call, yosys replaced by /bin/true (%d calls, best of 5): module %.3f ms, "
          "subprocess.run %.3f ms, difference %.3f ms" % (n, ours / n * 1e3, bare / n * 1e3, (ours - bare) / n * 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
