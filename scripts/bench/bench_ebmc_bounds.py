#!/usr/bin/env python3
"""Bounded checks of clocked pairs by the ebmc stand-in over a sweep of bounds,
beside the two forms of the same check a person would run by hand.

For every pair and bound N the miter is the one verify_sec_fn writes
(`build_miter`), and the sides, run interleaved in one loop (one run of each
per round, the order rotating), are:

  ebmc    the `ebmc` command on that miter, --bound N (and --reset where the
          pair has one): its probe, the check of cycles 0..N, the search for
          the earliest failing cycle after a counterexample, the replay, and
          beside the check the question whether a proof compared anything.
  seq     one yosys call: read the miter, `hierarchy -check`, `proc`,
          `flatten`, `memory`, `async2sync`, `dffunmap`, `opt_clean`, then one
          solve over all N+1 cycles, `sat -seq N+1 -prove-asserts
          -set-assumes -enable_undef -set-def-inputs -set-init-undef` (and
          -set-at 1 for the reset), its log kept with `tee`.
  incr    the same yosys call with yosys's incremental bounded search instead,
          `sat -tempinduct-baseonly -maxsteps N+1 ...` (one solve per cycle,
          every state asked to be new), which finds the earliest failing
          cycle.
  before  (with --before BIN) another ebmc binary on the same miter.

A run that outlives --limit seconds is stopped; that side is not run again
for that pair and bound, and its column shows ">limit". The verdict column
shows ebmc's verdict, then seq's and incr's (PROVED for yosys's SUCCESS line,
REFUTED for its FAIL line, "-" when stopped). Printed last: per bound, each
pair's ebmc/best-hand (median of ebmc over the faster of seq and incr), and
per pair how ebmc's time grows from one bound to the next beside the bound's
own ratio.

    PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_ebmc_bounds.py \\
        [--rounds N] [--bounds 4,8,16,20,32] [--limit S] [--before BIN]
"""
import argparse
import json
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import engine_verdicts, sat_verdict

REPO = pathlib.Path(__file__).resolve().parents[2]
SEQ = REPO / "examples" / "seq"
CLOCKED = REPO / "examples" / "clocked"
FIXTURES = REPO / "tests" / "ebmc" / "fixtures"

FLOW = "hierarchy -check -top sec_miter; proc; flatten; memory; async2sync; dffunmap; opt_clean"
MODEL = "-prove-asserts -set-assumes -enable_undef -set-def-inputs -set-init-undef -show-inputs -show-outputs"

# Four stages of 8-bit data: the gold computes as the data flows, the gate
# delays the operands and computes in the last stage.
PIPE_GOLD = """module pipe4(input clk, input [7:0] a, input [7:0] b, output [7:0] y);
  reg [7:0] s1, s2, s3, s4, b1, b2;
  always @(posedge clk) begin
    s1 <= a + b; b1 <= b;
    s2 <= s1 ^ b1; b2 <= b1;
    s3 <= s2 + b2;
    s4 <= s3;
  end
  assign y = s4;
endmodule
"""
PIPE_GATE = """module pipe4_gate(input clk, input [7:0] a, input [7:0] b, output reg [7:0] y);
  reg [7:0] a1, a2, a3, b1, b2, b3;
  always @(posedge clk) begin
    a1 <= a; b1 <= b; a2 <= a1; b2 <= b1; a3 <= a2; b3 <= b2;
    y <= ((a3 + b3) ^ b3) + b3;
  end
endmodule
"""


def port(name, direction="input", width=1):
    return {"name": name, "direction": direction, "width": width}


def pairs(tmp):
    """name, gold path, gold module, gate path, gate module, ports, reset port, reset active low"""
    (tmp / "pipe4_gold.v").write_text(PIPE_GOLD)
    (tmp / "pipe4_gate.v").write_text(PIPE_GATE)
    gray_ports = json.loads((CLOCKED / "signature.json").read_text())["ports"]
    counter = [port("clk"), port("rst_n"), port("en"), port("q", "output", 4)]
    return [
        ("rom case table", FIXTURES / "rom_gold.v", "rom_gold", FIXTURES / "rom_gate.v", "rom_gate",
         [port("clk"), port("sel", width=4), port("val", "output", 7)], "", True),
        ("counter", SEQ / "counter_gold.v", "counter_gold", SEQ / "counter_gate.v", "counter_gate", counter,
         "rst_n", True),
        ("counter_hi", SEQ / "counter_hi_gold.v", "counter_hi_gold", SEQ / "counter_hi_gate.v", "counter_hi_gate",
         [port("clk"), port("rst"), port("en"), port("q", "output", 4)], "rst", False),
        ("late14 (wrong from 14)", SEQ / "late14_gold.v", "late14_gold", SEQ / "late14_gate.v", "late14_gate",
         [port("clk"), port("rst_n"), port("q", "output", 5)], "rst_n", True),
        ("updown", SEQ / "updown_gold.v", "updown_gold", SEQ / "updown_gate.v", "updown_gate",
         [port("clk"), port("rst_n"), port("tc", "output")], "rst_n", True),
        ("gray8", CLOCKED / "gray8.sv", "gray8", CLOCKED / "gate.v", "gray8_opt", gray_ports, "rst_n", True),
        ("gray8 bit2 (wrong from 9)", CLOCKED / "gray8.sv", "gray8", CLOCKED / "gray8_bit2_gate.v", "gray8_opt",
         gray_ports, "rst_n", True),
        ("pipeline 4x8", tmp / "pipe4_gold.v", "pipe4", tmp / "pipe4_gate.v", "pipe4_gate",
         [port("clk"), port("a", width=8), port("b", width=8), port("y", "output", 8)], "", True),
    ]


class Stopped(Exception):
    pass


def run(argv, limit):
    """Run argv in a session of its own; past `limit` seconds the whole
    group (an ebmc's yosys children too) is killed and Stopped raised."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise Stopped() from None
    return subprocess.CompletedProcess(argv, proc.returncode, out, err)


def ebmc_verdict(stdout):
    return ",".join(v.split()[0] for v in engine_verdicts(stdout)) or "?"


def timed_sides(sides, rounds, limit):
    """Interleaved rounds (the first a warm-up); a side stopped at the limit
    is dropped. Returns ({label: [seconds]}, {label: verdict})."""
    labels = list(sides)
    times = {k: [] for k in labels}
    verdicts = {}
    stopped = set()
    for r in range(1 + rounds):
        order = labels[r % len(labels):] + labels[:r % len(labels)]
        for k in order:
            if k in stopped:
                continue
            t0 = time.perf_counter()
            try:
                v = sides[k]()
            except Stopped:
                stopped.add(k)
                verdicts[k] = "-"
                continue
            dt = time.perf_counter() - t0
            verdicts.setdefault(k, v)
            if r > 0:
                times[k].append(dt)
    return {k: (v if k not in stopped else None) for k, v in times.items()}, verdicts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--bounds", default="4,8,16,20,32")
    ap.add_argument("--limit", type=float, default=120.0, help="seconds a run may take before it is stopped")
    ap.add_argument("--bin-dir", default=os.environ.get("ORVANE_BIN_DIR", str(REPO / "build" / "bin")))
    ap.add_argument("--before", help="another ebmc binary, timed as the side 'before'")
    args = ap.parse_args()
    bounds = [int(b) for b in args.bounds.split(",")]
    exe = str(pathlib.Path(args.bin_dir) / "ebmc")
    from orvane.sec.sec_verify import build_miter

    rows = []  # (pair, bound, verdicts, {side: median or None})
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        # The scratch folders of runs stopped at the limit go with it.
        os.environ["TMPDIR"] = str(tmp)
        table = pairs(tmp)
        for name, gold, gold_module, gate, gate_module, ports, reset, low in table:
            miter = tmp / ("%s_miter.sv" % gold_module)
            miter.write_text(build_miter(gold.read_text(), gate.read_text(), gold_module, gate_module, ports,
                                         reset_port=reset, reset_active_low=low))
            reset_opts = ["--reset", ("!" if low else "") + reset] if reset else []
            set_reset = "-set-at 1 %s %d " % (reset, 0 if low else 1) if reset else ""
            for bound in bounds:
                log = tmp / "hand.log"
                cmd = [exe, str(miter), "--module", "sec_miter", "--bound", str(bound)] + reset_opts

                def hand(form, log=log):
                    script = "read_verilog -sv %s; %s; tee -q -o %s sat %s %s %ssec_miter" % (
                        miter, FLOW, log, form, MODEL, set_reset)
                    if log.exists():
                        log.unlink()
                    run(["yosys", "-q", "-p", script], args.limit)
                    return sat_verdict(log)

                sides = {
                    "ebmc": lambda cmd=cmd: ebmc_verdict(run(cmd, args.limit).stdout),
                    "seq": lambda b=bound: hand("-seq %d" % (b + 1)),
                    "incr": lambda b=bound: hand("-tempinduct-baseonly -maxsteps %d" % (b + 1)),
                }
                if args.before:
                    before = [args.before] + cmd[1:]
                    sides["before"] = lambda before=before: ebmc_verdict(run(before, args.limit).stdout)
                times, verdicts = timed_sides(sides, args.rounds, args.limit)
                med = {k: statistics.median(v) if v else None for k, v in times.items()}
                rows.append((name, bound, verdicts, med))
                print("  measured %-28s bound %-3d %s" % (name, bound, " ".join(
                    "%s %s" % (k, "%.3f" % v if v is not None else ">%g" % args.limit) for k, v in med.items())),
                    file=sys.stderr)

    labels = [k for k in ("ebmc", "seq", "incr", "before") if k in rows[0][3]]
    cell = lambda v: "%10.3f" % v if v is not None else "%10s" % (">%g" % args.limit)
    print("%-28s %5s  %-30s" % ("pair", "bound", "verdict (ebmc / seq / incr)")
          + "".join(" %10s" % ("%s [s]" % k) for k in labels))
    for name, bound, verdicts, med in rows:
        v = " / ".join(verdicts.get(k, "?") for k in ("ebmc", "seq", "incr"))
        print("%-28s %5d  %-30s" % (name, bound, v) + "".join(" " + cell(med[k]) for k in labels))

    def best_hand(med):
        hand = [med[k] for k in ("seq", "incr") if med[k] is not None]
        return min(hand) if hand else None

    print("\nebmc/best-hand (median of ebmc over the faster of seq and incr; %d interleaved rounds):" % args.rounds)
    names = list(dict.fromkeys(r[0] for r in rows))
    print("%-28s" % "pair" + "".join(" %8s" % ("N=%d" % b) for b in bounds))
    for name in names:
        line = "%-28s" % name
        for bound in bounds:
            med = next(r[3] for r in rows if r[0] == name and r[1] == bound)
            best = best_hand(med)
            line += " %8s" % ("%.2f" % (med["ebmc"] / best) if best and med["ebmc"] is not None else "-")
        print(line)
    worst = max((r[3]["ebmc"] / best_hand(r[3]), r[0], r[1]) for r in rows
                if best_hand(r[3]) and r[3]["ebmc"] is not None)
    print("worst ebmc/best-hand: %.2f (%s, bound %d)" % worst)

    print("\nebmc's time from one bound to the next, beside the bound's ratio:")
    print("%-28s" % "pair" + "".join(" %14s" % ("%d->%d (%.2f)" % (a, b, b / a)) for a, b in zip(bounds, bounds[1:])))
    for name in names:
        med = {r[1]: r[3]["ebmc"] for r in rows if r[0] == name}
        line = "%-28s" % name
        for a, b in zip(bounds, bounds[1:]):
            line += " %14s" % ("%.2f" % (med[b] / med[a]) if med[a] and med[b] else "-")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
