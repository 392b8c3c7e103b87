#!/usr/bin/python3
"""Benchmark of measure_synthesis.

1. Overhead: measure_synthesis (cache off) against running the same yosys
   script by hand with subprocess.run, on a small, a medium and an
   assertion-carrying design (the last one also pays for stripping and the
   temporary copy).
2. A cache hit's cost per call, beside the host cache's own lookup (which
   digests the design file) and a bare Python function call.

The sides of each comparison run interleaved in one loop
(benchlib.interleaved); the figures are medians of the rounds, and the
ratios come last.

Run after a build:
    PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_measurement.py
"""
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchlib import interleaved, ratio_line

from orvane import ebmc_cache
from orvane.sec.closed_loop import measurement as M

DESIGNS = {
    "xor4": ("module xor4(input [3:0] a, input [3:0] b, output [3:0] y);\n"
             "  assign y = a ^ b;\nendmodule\n"),
    "mul16": ("module mul16(input [15:0] a, input [15:0] b, output [31:0] p);\n"
              "  assign p = a * b;\nendmodule\n"),
    "xor4_sva": ("module xor4_sva(input clk, input [3:0] a, input [3:0] b, output [3:0] y);\n"
                 "  assign y = a ^ b;\n  always @(*) assert (y == (a ^ b));\n"
                 "  p: assert property (@(posedge clk) y == (a ^ b));\nendmodule\n"),
}


def main():
    logging.disable(logging.WARNING)
    yosys = shutil.which("yosys")
    if not yosys:
        sys.exit("yosys is not on PATH")
    work = tempfile.mkdtemp(prefix="bench_measurement_")
    ratios = []
    try:
        print("measure_synthesis (cache off) against the same yosys script run by hand, interleaved")
        print("  %-9s %6s %7s %12s %12s" % ("design", "cells", "rounds", "ours (ms)", "by hand (ms)"))
        for name, text in DESIGNS.items():
            path = os.path.join(work, name + ".sv")
            with open(path, "w") as f:
                f.write(text)
            src = path
            if name.endswith("_sva"):  # by hand: the stripped text, as a person would feed it
                from orvane.sec.preprocess import _strip_sva_for_yosys
                src = os.path.join(work, name + "_stripped.sv")
                with open(src, "w") as f:
                    f.write(_strip_sva_for_yosys(text))
            script = 'read_verilog -sv -DFORMAL=0 "%s"; synth -flatten -top %s; stat' % (src, name)
            rounds = 5 if name == "mul16" else 15
            cells = M.measure_synthesis(path, name, use_cache=False)
            times = interleaved({
                "ours": lambda: M.measure_synthesis(path, name, use_cache=False),
                "by_hand": lambda: subprocess.run([yosys, "-p", script], capture_output=True, text=True,
                                                  check=True)}, rounds)
            print("  %-9s %6s %7d %12.1f %12.1f" % (name, cells, rounds, statistics.median(times["ours"]) * 1e3,
                                                   statistics.median(times["by_hand"]) * 1e3))
            ratios.append(ratio_line("%s: ours / by hand" % name, times, "ours", "by_hand"))
        print("  (medians of the rounds)")

        path = os.path.join(work, "xor4.sv")
        cache = ebmc_cache.get_synth_cache()
        cache.clear()
        assert M.measure_synthesis(path, "xor4") == 4
        n = 20000

        def noop(*a, **k):
            return None
        times = interleaved({"hit": lambda: [M.measure_synthesis(path, "xor4") for _ in range(n)],
                             "get": lambda: [cache.get(path, "xor4", variant="") for _ in range(n)],
                             "call": lambda: [noop(path, "xor4") for _ in range(n)]}, 5)
        per = {k: [t / n for t in v] for k, v in times.items()}
        hit, get, call = (statistics.median(per[k]) for k in ("hit", "get", "call"))
        print("cache hit (%d calls per round, 5 rounds, interleaved, medians)" % n)
        print("  measure_synthesis hit   %7.2f us per call" % (hit * 1e6))
        print("  host cache get alone    %7.2f us per call (digests the file)" % (get * 1e6))
        print("  bare Python call        %7.2f us per call" % (call * 1e6))
        print("  our share of a hit      %7.2f us per call (hit - get)" % ((hit - get) * 1e6))
        ratios.append(ratio_line("cache hit / host cache get alone", per, "hit", "get"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("ratios (medians):")
    for line in ratios:
        print(line)


if __name__ == "__main__":
    sys.exit(main())
