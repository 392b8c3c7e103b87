#!/usr/bin/env python3
"""Time the ebmc stand-in per check against the same check run by hand in one yosys call.

Sides, run interleaved in one loop (one run of each per round, the order
rotating), medians of the wall time:

  hand    one `yosys -q -p` a person would write for the same check: read the
          files, `hierarchy -check`, `proc`, `flatten` (and `connect` for the
          hierarchical names of the updown bridge), `memory`, `async2sync`,
          `dffunmap`, `opt_clean`, then one `sat` with the same bound, mode,
          reset and modelling of undefined values as the engine: for the
          clocked miters three-valued (`-enable_undef -set-def-inputs
          -set-init-undef`), for the combinational adder two-valued and one
          cycle (the engine checks a design without state in cycle 0 alone).
          Its log is kept with `tee`, as the engine keeps its own.
  ebmc    the `ebmc` command on the same files: one yosys process that probes
          the design, checks it and replays every counterexample in
          simulation; for a miter with undefined values, assumptions or a
          reset, a second yosys process beside the check asks whether a
          proof compared anything (the property checked with the gold's
          outputs defined in the last cycle checked; the process is stopped
          when nothing is proved); for a bounded check of a design with
          state, a third solves all cycles at once beside the check's
          incremental search (scripts/bench/bench_ebmc_bounds.py sweeps
          the bound).
  stages  the very yosys stages that the `ebmc` call runs (its probe, check,
          replays and the gold-defined question, captured from one call by a
          wrapper in front of yosys that copies the work folder), run by hand:
          each of its yosys processes as one `yosys -p "script ...; ..."` in a
          copy of that folder, one after the other. ebmc/stages is the cost of
          the engine's own work around the checks it makes.
  before  (with --before BIN) another ebmc binary, for a before/after figure.
  verify  (with PYTHONPATH at the build's python tree) the host wrapper
          `orvane.ebmc.verify`, which runs the `ebmc` command.

The verdict column shows the engine's verdict and the hand run's (PROVED for
yosys's SUCCESS line, REFUTED for its FAIL line); they must agree. A bounded
check's proof reads "PROVED (bound N)", as the engine's "PROVED up to bound
N" (the hand run of a bounded check proves up to the same bound). The ratio
lines, printed last, are medians divided by the hand run's median.

    PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_ebmc.py [--rounds N]
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

from benchlib import captured_runs, engine_verdicts, interleaved, sat_verdict

REPO = pathlib.Path(__file__).resolve().parents[2]
COMB = REPO / "examples" / "comb_small"
SEQ = REPO / "examples" / "seq"

FLOW = "hierarchy -check -top %(top)s; proc; flatten; %(connect)smemory; async2sync; dffunmap; opt_clean"
THREE_VALUED = "-enable_undef -set-def-inputs -set-init-undef "
RESET = "-set-at 1 rst_n 0 "


def checks():
    """name, files, ebmc options, top, hand files, hand sat command, connect commands"""
    add4 = [COMB / "add4_miter.sv", COMB / "add4_gold.v"]
    comb_sat = "sat -prove-asserts -set-assumes -show-inputs -show-outputs"
    bmc = "sat -tempinduct-baseonly -maxsteps %d -prove-asserts -set-assumes " + THREE_VALUED + RESET
    kind = "sat -tempinduct -maxsteps %d -prove-asserts -set-assumes " + THREE_VALUED + RESET
    show = "-show-inputs -show-outputs"
    updown = [SEQ / "updown_gold.v", SEQ / "updown_gate.v"]
    return [
        ("add4 equivalent, bmc 20", add4 + [COMB / "add4_gate.v"], ["--bound", "20"], "sec_miter", None, comb_sat,
         ""),
        ("add4 wrong, bmc 20", add4 + [COMB / "add4_gate_bad.v"], ["--bound", "20"], "sec_miter", None, comb_sat,
         ""),
        ("counter, k-induction 10", [SEQ / "counter_miter.sv", SEQ / "counter_gold.v", SEQ / "counter_gate.v"],
         ["--bound", "10", "--reset", "!rst_n", "--k-induction"], "counter_miter", None, kind % 11 + show, ""),
        ("late14, bmc 20 (refuted at 14)", [SEQ / "late14_miter.sv", SEQ / "late14_gold.v", SEQ / "late14_gate.v"],
         ["--bound", "20", "--reset", "!rst_n"], "late14_miter", None, bmc % 21 + show, ""),
        # By hand, the hierarchical names of the bridge need wires of their own and connect commands.
        ("updown + bridge, k-induction 3", [SEQ / "updown_miter.sv"] + updown,
         ["--bound", "3", "--reset", "!rst_n", "--k-induction"], "updown_miter", [None] + updown,
         kind % 4 + show, "cd updown_miter; connect -set h_up gold.up; connect -set h_down gate.down; cd ..; "),
    ]


HAND_UPDOWN = """module updown_miter(input clk, input rst_n);
  wire tc_gold, tc_gate;
  updown_gold gold(.clk(clk), .rst_n(rst_n), .tc(tc_gold));
  updown_gate gate(.clk(clk), .rst_n(rst_n), .tc(tc_gate));
  always @(*) if (rst_n) same_tc: assert (tc_gold == tc_gate);
  wire [3:0] h_up, h_down;
  always @(*) bridge: assume (h_up + h_down == 4'd15);
endmodule
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--bin-dir", default=os.environ.get("ORVANE_BIN_DIR", str(REPO / "build" / "bin")))
    ap.add_argument("--before", help="another ebmc binary, timed as the side 'before'")
    args = ap.parse_args()
    exe = str(pathlib.Path(args.bin_dir) / "ebmc")
    try:
        from orvane import ebmc as wrapper
    except ImportError:
        wrapper = None
    os.environ["PATH"] = os.environ.get("PATH", "") + os.pathsep + args.bin_dir

    rows = []
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        (tmp / "updown_hand.sv").write_text(HAND_UPDOWN)
        for name, files, opts, top, hand_files, sat, connect in checks():
            hand_files = [f if f is not None else tmp / "updown_hand.sv" for f in (hand_files or files)]
            cmd = [exe] + [str(f) for f in files] + ["--module", top] + opts
            log = tmp / "hand.log"
            script = "read_verilog -sv %s; %s; tee -q -o %s %s %s" % (
                " ".join(str(f) for f in hand_files), FLOW % {"top": top, "connect": connect}, log, sat, top)
            hand = ["yosys", "-q", "-p", script]
            first = subprocess.run(cmd, capture_output=True, text=True)
            verdict = ",".join(re.sub(r"^PROVED up to bound (\d+)$", r"PROVED (bound \1)", v)
                               for v in engine_verdicts(first.stdout))
            subprocess.run(hand, check=True, capture_output=True)
            verdict += " / " + sat_verdict(log)
            stage_runs = []
            for run in captured_runs(lambda: subprocess.run(cmd, capture_output=True), "yosys", tmp):
                assert run.args[-2:] == ["-s", "-"], run.args
                stages = [line[len("script "):] for line in run.stdin.splitlines() if line.startswith("script ")]
                if stages:
                    stage_runs.append((["yosys"] + run.args[:-2] + ["-p", "; ".join("script " + st for st in stages)],
                                       run.folder))

            def by_stages():
                for argv, d in stage_runs:
                    subprocess.run(argv, capture_output=True, cwd=d)

            sides = {"hand": lambda: subprocess.run(hand, capture_output=True),
                     "ebmc": lambda: subprocess.run(cmd, capture_output=True),
                     "stages": by_stages}
            if args.before:
                before = [args.before] + cmd[1:]
                sides["before"] = lambda: subprocess.run(before, capture_output=True)
            if wrapper is not None:
                kw = dict(top_module=top, bound=int(opts[1]), timeout_sec=120,
                          mode="k_induction" if "--k-induction" in opts else "bmc",
                          reset_expr="!rst_n" if "--reset" in opts else None)
                sides["verify"] = lambda: wrapper.verify([str(f) for f in files], **kw)
            times = interleaved(sides, args.rounds)
            rows.append((name, verdict, {k: statistics.median(v) for k, v in times.items()}))

    labels = [k for k in ("hand", "stages", "ebmc", "before", "verify") if k in rows[0][2]]
    print("%-32s %-28s" % ("check", "verdict (ebmc / hand)") + "".join(" %10s" % ("%s [s]" % k) for k in labels))
    for name, verdict, med in rows:
        print("%-32s %-28s" % (name, verdict) + "".join(" %10.3f" % med[k] for k in labels))
    print("\nratios to the hand run (median wall time, %d interleaved rounds):" % args.rounds)
    for name, _verdict, med in rows:
        print("%-32s" % name + "".join("  %s/hand %.2f" % (k, med[k] / med["hand"]) for k in labels if k != "hand")
              + "  ebmc/stages %.2f" % (med["ebmc"] / med["stages"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
