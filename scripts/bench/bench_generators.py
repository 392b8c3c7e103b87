#!/usr/bin/python3
"""Benchmark of the generators without the model (parity_factor).

1. compute_xor_sharing on random generator matrices of growing size, from
   8 data inputs x 4 check rows up to 256 x 128: time per call against
   size, beside the same analysis written in plain Python (interleaved).
2. _abc_optimize_block against the same four yosys runs done by hand with
   subprocess.run (resynthesis, the rename, both cell counts, the SAT miter),
   interleaved, on the ECC example; the ratio is the wrapper's overhead.

Figures are medians of the rounds; the ratios come last.

Run after a build:
    PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_generators.py
"""
import os
import pathlib
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchlib import interleaved, ratio_line

from orvane.sec.closed_loop import parity_factor as pf
from orvane.security.env_allowlist import safe_env_for_yosys

REPO = pathlib.Path(__file__).resolve().parents[2]
HAMMING = REPO / "examples" / "ecc" / "hamming_enc.v"
SIZES = [(8, 4), (16, 8), (32, 16), (64, 32), (128, 64), (256, 128)]
ABC = "+strash; ifraig; scorr; dc2; drw; drf; dc2; drw; drf"


def python_sharing(matrix, data_width):
    """The analysis in plain Python, for scale."""
    sets = [frozenset(i for i in range(data_width) if (row >> i) & 1) for row in matrix]
    original = sum(len(s) - 1 for s in sets if len(s) >= 2)
    shared = []
    for i in range(len(sets)):
        for j in range(i + 1, len(sets)):
            common = sets[i] & sets[j]
            if len(common) > 2:
                t = tuple(sorted(common))
                if t not in shared:
                    shared.append(t)
    return original, len(shared)


def sharing_table(rounds):
    rng = random.Random(19)
    ratios = []
    print("compute_xor_sharing: random rows (each data input in a row with probability 1/2), %d rounds" % rounds)
    print("  %-9s %9s %10s %13s %17s" % ("size", "pairs", "shared", "native (ms)", "plain Python (ms)"))
    for data_w, rows in SIZES:
        matrix = [rng.getrandbits(data_w) for _ in range(rows)]
        r = pf.compute_xor_sharing(matrix, data_w)
        assert (r.n_original_xors, len(r.shared_expressions)) == python_sharing(matrix, data_w)
        times = interleaved({"native": lambda: pf.compute_xor_sharing(matrix, data_w),
                             "python": lambda: python_sharing(matrix, data_w)}, rounds)
        nat, py = statistics.median(times["native"]), statistics.median(times["python"])
        print("  %-9s %9d %10d %13.3f %17.3f" % ("%dx%d" % (data_w, rows), rows * (rows - 1) // 2,
                                                 len(r.shared_expressions), nat * 1e3, py * 1e3))
        ratios.append(ratio_line("compute_xor_sharing %dx%d (native / Python)" % (data_w, rows), times, "native",
                                 "python"))
    return ratios


def by_hand(yosys, gold, module, tmp_dir):
    """The four yosys runs of the resynthesis, with nothing around them."""
    env = safe_env_for_yosys()
    fd, gate = tempfile.mkstemp(prefix="abc_%s_" % module, suffix=".v", dir=tmp_dir)
    os.close(fd)
    run = lambda script: subprocess.run([yosys, "-p", script], capture_output=True, text=True, env=env, timeout=120)
    try:
        r = run("read_verilog -sv  %s; hierarchy -top %s; proc; flatten; opt; techmap; opt; abc -script \"%s\"; "
                "write_verilog -noattr %s" % (gold, module, ABC, gate))
        assert r.returncode == 0
        text = pathlib.Path(gate).read_text()
        pathlib.Path(gate).write_text(text.replace("module " + module, "module %s_gate" % module, 1))
        counts = []
        for path, top in ((gold, module), (gate, module + "_gate")):
            out = run("read_verilog -sv  %s; proc; opt; synth -top %s; stat" % (path, top)).stdout
            counts.append(int(re.findall(r"Number of cells:\s+(\d+)", out)[-1]))
        sat = run("read_verilog -sv  %s %s; proc; opt; techmap; opt; miter -equiv %s %s_gate miter; "
                  "flatten miter; sat -verify -prove trigger 0 miter" % (gold, gate, module, module))
        assert sat.returncode == 0 and "SAT proof finished - no model found: SUCCESS!" in sat.stdout
        return counts
    finally:
        os.unlink(gate)


def abc_overhead(rounds):
    yosys = shutil.which("yosys")
    if not yosys:
        sys.exit("yosys is not on PATH")
    tmp_dir = tempfile.mkdtemp(prefix="bench_generators_")
    saved = tempfile.tempdir
    tempfile.tempdir = tmp_dir
    try:
        def ours():
            r = pf._abc_optimize_block(gold_path=str(HAMMING), target_module="hamming_enc")
            os.unlink(r["gate_path"])
            return r

        r = ours()
        assert by_hand(yosys, str(HAMMING), "hamming_enc", tmp_dir) == [r["gold_cells"], r["gate_cells"]]
        print()
        print("_abc_optimize_block against the same four yosys runs by hand (hamming_enc, %d -> %d cells), "
              "%d rounds interleaved" % (r["gold_cells"], r["gate_cells"], rounds))
        times = interleaved({"ours": ours, "by_hand": lambda: by_hand(yosys, str(HAMMING), "hamming_enc", tmp_dir)},
                            rounds)
        for k in ("ours", "by_hand"):
            print("  %-8s median %.3f s  min %.3f s" % (k, statistics.median(times[k]), min(times[k])))
        return times
    finally:
        tempfile.tempdir = saved
        shutil.rmtree(tmp_dir, ignore_errors=True)


def main():
    ratios = sharing_table(rounds=int(os.environ.get("BENCH_SHARING_ROUNDS", "7")))
    times = abc_overhead(rounds=int(os.environ.get("BENCH_ABC_ROUNDS", "5")))
    print()
    print("ratios (medians):")
    for line in ratios:
        print(line)
    print(ratio_line("ABC resynthesis overhead (ours / by hand)", times, "ours", "by_hand"))


if __name__ == "__main__":
    main()
