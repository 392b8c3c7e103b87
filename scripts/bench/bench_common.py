#!/usr/bin/python3
"""Benchmark of the shared native layer, side by side with the host in one run.

1. Cost per child: the native runner against subprocess.run on /bin/true.
2. A regex scan of a 1 MB RTL text: PCRE2 (JIT) against Python's re, same pattern.

The two sides of each comparison run interleaved in one loop
(benchlib.interleaved); every figure is a median of the rounds, and the
ratios (native / Python) come last.

Run after a build:  PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_common.py
"""
import re
import statistics
import subprocess
import sys

from benchlib import interleaved, ratio_line

import _orvane_probe as P

ROUNDS = 7


def main():
    ratios = []
    n = 200
    cmd = ["/bin/true"]
    times = interleaved({"native": lambda: [P.run(cmd) for _ in range(n)],
                         "subprocess.run": lambda: [subprocess.run(cmd, capture_output=True, text=True)
                                                    for _ in range(n)]}, ROUNDS)
    per_child = {k: [t / n for t in v] for k, v in times.items()}
    print("child process (/bin/true, %d runs per round, %d rounds, medians)" % (n, ROUNDS))
    print("  native runner      %.3f ms per child" % (statistics.median(per_child["native"]) * 1e3))
    print("  subprocess.run     %.3f ms per child" % (statistics.median(per_child["subprocess.run"]) * 1e3))
    ratios.append(ratio_line("child process, per child", per_child, "native", "subprocess.run"))

    block = ("module m_%d (input wire clk, input wire [7:0] a, output reg [7:0] q);\n"
             "  reg [3:0] state;  // counter\n  wire [7:0] t = a ^ 8'h5a;\n"
             "  always @(posedge clk) begin q <= t; state <= state + 1; end\nendmodule\n")
    text = ""
    i = 0
    while len(text) < 1_000_000:
        text += block % i
        i += 1
    for pat in [r"\breg\s+\[(\d+):(\d+)\]\s+(\w+)",
                r"(?:input|output)\s+(?:wire\s+|logic\s+|reg\s+)?(?:\[[\d:]+\]\s+)?(\w+)",
                r"\bmodule\s+(\w+)"]:
        rx = re.compile(pat)
        assert P.re_count(pat, text) == sum(1 for _ in rx.finditer(text))
        times = interleaved({"PCRE2": lambda: P.re_count(pat, text),
                             "re": lambda: sum(1 for _ in rx.finditer(text))}, ROUNDS)
        print("regex scan of %.1f MB: %s" % (len(text) / 1e6, pat))
        print("  PCRE2 %.2f ms   re %.2f ms" % (statistics.median(times["PCRE2"]) * 1e3,
                                              statistics.median(times["re"]) * 1e3))
        ratios.append(ratio_line("regex %s" % pat, times, "PCRE2", "re"))
    print()
    print("ratios (native / Python, medians):")
    for line in ratios:
        print(line)


if __name__ == "__main__":
    sys.exit(main())
