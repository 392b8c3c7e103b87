#!/usr/bin/env python3
"""Time the ebmc stand-in per check against running the same yosys script by hand.

For each check the stand-in is the `ebmc` command (two yosys runs: a probe
of the design and the check itself); "by hand" is one `yosys -q -p` with the
script a person would write for the same check. The figure reported is the
ratio of the median wall times. With PYTHONPATH pointing at the build's
python tree, the host wrapper `orvane.ebmc.verify` is timed as well.

    PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_ebmc.py [--runs N]
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import timed

REPO = pathlib.Path(__file__).resolve().parents[2]
COMB = REPO / "examples" / "comb_small"
SEQ = REPO / "examples" / "seq"

MITER_SEQ = """module sec_miter(input clk, input rst_n%(extra_ports)s);
  wire %(w)s o_gold, o_gate;
  %(gold)s gold(.clk(clk), .rst_n(rst_n)%(extra_conns)s, .%(out)s(o_gold));
  %(gate)s gate(.clk(clk), .rst_n(rst_n)%(extra_conns)s, .%(out)s(o_gate));
  always @(*) begin
    if (rst_n)
      full_match: assert (o_gold == o_gate);
  end
%(body)s
endmodule
"""

FLOW = "hierarchy -check -top sec_miter; proc; flatten; %(connect)smemory; async2sync; dffunmap; opt_clean"


def checks(tmp):
    def miter(name, **kw):
        kw.setdefault("extra_ports", "")
        kw.setdefault("extra_conns", "")
        kw.setdefault("body", "")
        p = tmp / name
        p.write_text(MITER_SEQ % kw)
        return p

    counter = miter("counter_miter.sv", w="[3:0]", gold="counter_gold", gate="counter_gate", out="q",
                    extra_ports=", input en", extra_conns=", .en(en)")
    late14 = miter("late14_miter.sv", w="[4:0]", gold="late14_gold", gate="late14_gate", out="q")
    updown = miter("updown_miter.sv", w="", gold="updown_gold", gate="updown_gate", out="tc",
                   body="  always @(*) bridge: assume (gold.up + gate.down == 4'd15);")
    # By hand, the hierarchical names need wires of their own and connect commands.
    updown_hand = miter("updown_hand.sv", w="", gold="updown_gold", gate="updown_gate", out="tc",
                        body="  wire [3:0] h_up, h_down;\n"
                             "  always @(*) bridge: assume (h_up + h_down == 4'd15);")
    add4 = [COMB / "add4_miter.sv", COMB / "add4_gold.v"]
    reset = "-set-at 1 rst_n 0 "
    return [
        # name, files, ebmc options, hand files, sat command, connect commands
        ("add4 equivalent, bmc 20", add4 + [COMB / "add4_gate.v"], ["--bound", "20"], None,
         "sat -tempinduct-baseonly -maxsteps 21 -prove-asserts -set-assumes -show-inputs", ""),
        ("add4 wrong, bmc 20", add4 + [COMB / "add4_gate_bad.v"], ["--bound", "20"], None,
         "sat -tempinduct-baseonly -maxsteps 21 -prove-asserts -set-assumes -show-inputs", ""),
        ("counter, k-induction 10", [counter, SEQ / "counter_gold.v", SEQ / "counter_gate.v"],
         ["--bound", "10", "--reset", "!rst_n", "--k-induction"], None,
         "sat -tempinduct -maxsteps 11 -prove-asserts -set-assumes " + reset + "-show-inputs", ""),
        ("late14, bmc 20 (refuted at 14)", [late14, SEQ / "late14_gold.v", SEQ / "late14_gate.v"],
         ["--bound", "20", "--reset", "!rst_n"], None,
         "sat -tempinduct-baseonly -maxsteps 21 -prove-asserts -set-assumes " + reset + "-show-inputs", ""),
        ("updown + bridge, k-induction 3", [updown, SEQ / "updown_gold.v", SEQ / "updown_gate.v"],
         ["--bound", "3", "--reset", "!rst_n", "--k-induction"],
         [updown_hand, SEQ / "updown_gold.v", SEQ / "updown_gate.v"],
         "sat -tempinduct -maxsteps 4 -prove-asserts -set-assumes " + reset + "-show-inputs",
         "cd sec_miter; connect -set h_up gold.up; connect -set h_down gate.down; cd ..; "),
    ]


def median_of(fn, runs):
    return timed(fn, runs)[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--bin-dir", default=os.environ.get("ORVANE_BIN_DIR", str(REPO / "build" / "bin")))
    args = ap.parse_args()
    exe = str(pathlib.Path(args.bin_dir) / "ebmc")
    try:
        from orvane import ebmc as wrapper
    except ImportError:
        wrapper = None
    os.environ["PATH"] = os.environ.get("PATH", "") + os.pathsep + args.bin_dir

    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        rows = []
        for name, files, opts, hand_files, sat, connect in checks(tmp):
            cmd = [exe] + [str(f) for f in files] + ["--module", "sec_miter"] + opts
            first = subprocess.run(cmd, capture_output=True, text=True)
            verdict = [l.rsplit(": ", 1)[1] for l in first.stdout.splitlines() if l.startswith("[")]
            script = "read_verilog -sv %s; %s; tee -q -o %s %s" % (
                " ".join(str(f) for f in (hand_files or files)), FLOW % {"connect": connect},
                tmp / "hand.log", sat)
            hand = ["yosys", "-q", "-p", script]
            subprocess.run(hand, check=True, capture_output=True)
            t_cmd = median_of(lambda: subprocess.run(cmd, capture_output=True), args.runs)
            t_hand = median_of(lambda: subprocess.run(hand, capture_output=True), args.runs)
            t_wrap = None
            if wrapper is not None:
                kw = dict(top_module="sec_miter", bound=int(opts[1]), timeout_sec=120,
                          mode="k_induction" if "--k-induction" in opts else "bmc",
                          reset_expr="!rst_n" if "--reset" in opts else None)
                t_wrap = median_of(lambda: wrapper.verify([str(f) for f in files], **kw), args.runs)
            rows.append((name, ",".join(verdict), t_hand, t_cmd, t_wrap))

    print("%-32s %-22s %9s %9s %7s %11s" % ("check", "verdict", "hand [s]", "ebmc [s]", "ratio",
                                           "verify [s]"))
    for name, verdict, t_hand, t_cmd, t_wrap in rows:
        print("%-32s %-22s %9.3f %9.3f %7.2f %11s" % (name, verdict, t_hand, t_cmd, t_cmd / t_hand,
                                                      "%.3f" % t_wrap if t_wrap is not None else "-"))
    ratios = [r[3] / r[2] for r in rows]
    print("median ratio ebmc/hand: %.2f (runs per figure: %d, median wall time)"
          % (statistics.median(ratios), args.runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
