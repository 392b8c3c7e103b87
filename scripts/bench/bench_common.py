#!/usr/bin/python3
"""Benchmark of the shared native layer, side by side with the host in one run.

1. Cost per child: the native runner against subprocess.run on /bin/true.
2. A regex scan of a 1 MB RTL text: PCRE2 (JIT) against Python's re, same pattern.

Run after a build:  PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_common.py
"""
import re
import subprocess
import sys

from benchlib import timed

import _orvane_probe as P


def main():
    n = 200
    cmd = ["/bin/true"]
    ours, _, _ = timed(lambda: [P.run(cmd) for _ in range(n)], 5)
    theirs, _, _ = timed(lambda: [subprocess.run(cmd, capture_output=True, text=True) for _ in range(n)], 5)
    print("child process (/bin/true, %d runs, best of 5)" % n)
    print("  native runner      %.3f ms per child" % (ours / n * 1e3))
    print("  subprocess.run     %.3f ms per child" % (theirs / n * 1e3))
    print("  ratio native/py    %.2f" % (ours / theirs))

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
        ours, _, _ = timed(lambda: P.re_count(pat, text), 5)
        theirs, _, _ = timed(lambda: sum(1 for _ in rx.finditer(text)), 5)
        print("regex scan of %.1f MB: %s" % (len(text) / 1e6, pat))
        print("  PCRE2 %.2f ms   re %.2f ms   ratio native/py %.3f" % (ours * 1e3, theirs * 1e3, ours / theirs))


if __name__ == "__main__":
    sys.exit(main())
