#!/usr/bin/python3
"""Benchmark of the combinational road on large pairs, against ABC's `cec` run by hand.

The pairs are built at run time (tests/netlists.py): the gold is yosys
`synth` of one line of RTL, flattened and written as a netlist; the gate is
that netlist re-optimised by ABC with its internal nets named afresh; the
wrong gate is the gate with one output bit inverted. The table holds wide
adders, multipliers, dividers, a barrel shifter, control logic (a masked
priority arbiter) and one multiplier with bit-blasted, escaped ports, each
right and wrong.

Two sides, interleaved in one loop (one run of each per round, the order
rotating):

  * road: one call of run_comb_prover_verification on a fresh iteration
    bundle, as the tests make it, with real yosys, yosys-abc and the engine
    stand-in and the host stand-ins; a right gate must end "accepted", a
    wrong one "inconclusive" with a refutation in its reason;
  * abc: what one would type by hand: yosys converts gold and gate to AIGER
    (read_verilog; hierarchy; proc; flatten; techmap; opt; aigmap;
    write_aiger -symbols), one after the other, then `yosys-abc -c "read
    gold.aig; cec -T <limit> gate.aig"`; its verdict line must say what the
    pair is.

Columns: the median seconds of each side; road/abc; "ours", the road's own
time in its median run: its wall time less every tool child (yosys,
yosys-abc, ebmc: a thin compiled wrapper first on PATH notes each one's
interval; the intervals are merged, and the wrapper's own start-up per child
is taken off too) and less the host stand-ins' Python outside those
children. Ratios are printed last: per pair, then over all pairs that ABC
decided (sum of medians against sum of medians).

Run after a build (one large case at a time; cap the memory of your shell):
  PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_comb_large.py \\
      [--rounds N] [--only NAME ...] [--limit SECONDS]
"""
import argparse
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(REPO / "tests"))
from benchlib import ChildClock, HostTimer, length, merged, overlap  # noqa: E402
from bench_comb_run import Observer, TClass, private_home  # noqa: E402
import netlists  # noqa: E402

# (name, RTL, top module, output bit the wrong gate inverts, bit-blasted ports)
CIRCUITS = [
    ("add64", "module add64(input [63:0] a, input [63:0] b, output [64:0] s); assign s = a + b; endmodule",
     "add64", ("s", 40), False),
    ("add128", "module add128(input [127:0] a, input [127:0] b, output [128:0] s); assign s = a + b; endmodule",
     "add128", ("s", 100), False),
    ("mul12", "module mul12(input [11:0] a, input [11:0] b, output [23:0] p); assign p = a * b; endmodule",
     "mul12", ("p", 12), False),
    ("mul16", "module mul16(input [15:0] a, input [15:0] b, output [31:0] p); assign p = a * b; endmodule",
     "mul16", ("p", 17), False),
    ("div8", "module div8(input [7:0] a, input [7:0] b, output [7:0] q, output [7:0] r); "
     "assign q = b == 0 ? 8'hff : a / b; assign r = b == 0 ? a : a % b; endmodule", "div8", ("q", 3), False),
    ("div12", "module div12(input [11:0] a, input [11:0] b, output [11:0] q, output [11:0] r); "
     "assign q = b == 0 ? 12'hfff : a / b; assign r = b == 0 ? a : a % b; endmodule", "div12", ("r", 5), False),
    ("bshift64", "module bshift64(input [63:0] a, input [5:0] s, input left, output [63:0] y); "
     "assign y = left ? a << s : a >> s; endmodule", "bshift64", ("y", 33), False),
    ("prio64", "module prio64(input [63:0] req, input [63:0] mask, output reg [5:0] idx, output reg valid, "
     "output [63:0] grant); wire [63:0] m = req & mask; integer i; always @* begin valid = 0; idx = 0; "
     "for (i = 0; i < 64; i = i + 1) if (m[i]) begin valid = 1; idx = i; end end "
     "assign grant = m & ~(m - 64'd1); endmodule", "prio64", ("grant", 20), False),
    ("mul12 bits", "module mul12(input [11:0] a, input [11:0] b, output [23:0] p); assign p = a * b; endmodule",
     "mul12", ("p", 12), True),
]


def build(work):
    """(name, right or wrong, gold, gold top, gate, gate top, port specs) for every pair."""
    pairs = []
    for name, rtl, top, bit, blasted in CIRCUITS:
        gold, gate, bad = netlists.build_pair(work / "nets" / name.replace(" ", "_"), rtl, top, wrong_bit=bit,
                                              bit_blasted=blasted)
        ports = netlists.ports_of(gold.read_text())
        for kind, g in (("right", gate), ("wrong", bad)):
            pairs.append((name, kind, gold, top, g, top + "_gate", ports))
    return pairs


def road_once(ps, sec_fn, work, n, pair, limit):
    name, kind, gold, top, gate, gate_top, ports = pair
    root = work / "runs" / ("%d_%d" % (n, time.time_ns()))
    inputs, bundle = root / "inputs", root / "iter_0_bundle"
    inputs.mkdir(parents=True)
    bundle.mkdir()
    for d in (inputs, bundle):
        shutil.copy(gold, d / "gold.v")
    shutil.copy(gate, bundle / "gate.v")
    t0 = time.time()
    result = ps.run_comb_prover_verification(
        sig={"gold_sv": "gold.v"}, iter_bundle=bundle, inputs_dir=inputs, gold_for_verify=bundle / "gold.v",
        gate_for_verify=bundle / "gate.v", gold_module=top, gate_module=gate_top, deps_for_verify=[],
        timeout_sec=limit, bound=12, ports=ports, iteration_index=0, parent_run_id="bench",
        proposal=types.SimpleNamespace(transformation_class=TClass.RESTRUCTURE, claimed_area_delta_pct=-10.0),
        gold_cells_pre=100, gate_cells_pre=90, obs=Observer(), verify_sec_fn=sec_fn)
    t1 = time.time()
    shutil.rmtree(root)
    outcome, reason = result["outcome"], result["outcome_reason"]
    ok = outcome == "accepted" if kind == "right" else (outcome == "inconclusive" and "refuted" in reason)
    if not ok:
        sys.exit("%s %s: the road says %s (%s)" % (name, kind, outcome, reason))
    return t0, t1, outcome


CONVERSION = "read_verilog -sv %s; hierarchy -check -top %s; proc; flatten; techmap; opt; aigmap; opt_clean; " \
             "write_aiger -zinit -symbols %s"


def abc_once(real, work, pair, limit):
    """ABC's cec by hand, conversions included; its verdict ("equivalent", "not equivalent" or None)."""
    name, kind, gold, top, gate, gate_top, _ports = pair
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="abc_", dir=work))
    try:
        for src, module, aig in ((gold, top, "g.aig"), (gate, gate_top, "t.aig")):
            subprocess.run([real["yosys"], "-q", "-p", CONVERSION % (src, module, aig)], cwd=scratch, check=True,
                           stdin=subprocess.DEVNULL)
        out = subprocess.run([real["yosys-abc"], "-c", "read g.aig; cec -T %d t.aig" % limit], cwd=scratch,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    finally:
        shutil.rmtree(scratch)
    if re.search(r"^Networks are equivalent", out, re.M):
        return "equivalent"
    if re.search(r"^Networks are NOT EQUIVALENT", out, re.M):
        return "not equivalent"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--limit", type=int, default=120, help="the road's timeout_sec and ABC's cec -T")
    ap.add_argument("--only", nargs="*", help="circuit names to run")
    opts = ap.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_comb_large_"))
    private_home(work)
    try:
        pairs = [p for p in build(work) if not opts.only or p[0] in opts.only]
        clock = ChildClock(work)

        from orvane.sec.closed_loop import proof_stages as ps
        from orvane.sec.closed_loop import obligation_gate
        import orvane.lean_tiebreak as lean_tiebreak
        import orvane.proof_obligation as proof_obligation
        import orvane.sv.ebmc as sv_ebmc
        from orvane.sec.sec_verify import verify_sec_fn

        import orvane.security.env_allowlist as env_allowlist
        import orvane.security.path_sanitizer as path_sanitizer

        from orvane.sec.closed_loop import lesson_store

        host, store = HostTimer(), HostTimer()
        lesson_store.record_success = store.wrap(lesson_store.record_success)
        lesson_store.record_refutation = store.wrap(lesson_store.record_refutation)
        for module, names in ((path_sanitizer, ("validate_verilog_identifier", "sanitize_yosys_path",
                                                "build_yosys_inc_flags")),
                              (env_allowlist, ("safe_env_for_yosys",))):
            for name in names:
                setattr(module, name, host.wrap(getattr(module, name)))
        obligation_gate.gate_acceptance = host.wrap(obligation_gate.gate_acceptance)
        proof_obligation.classify_obligation = host.wrap(proof_obligation.classify_obligation)
        lean_tiebreak.auto_theorem = host.wrap(lean_tiebreak.auto_theorem)
        sv_ebmc.run_ebmc = host.wrap(sv_ebmc.run_ebmc)
        sec_fn = host.wrap(verify_sec_fn)

        print("combinational road against ABC's cec by hand, large pairs built at run time; median of %d "
              "interleaved rounds (seconds)" % opts.rounds)
        print("%-16s %-22s %8s %8s %9s %9s %7s %9s" % ("pair", "road outcome", "road", "abc", "road/abc", "ours ms",
                                                       "ours%", "store ms"))
        rows = []
        for n, pair in enumerate(pairs):
            road, abc, runs, verdicts = [], [], [], []
            for r in range(opts.rounds + 1):  # the first round warms up
                for side in (("road", "abc") if r % 2 == 0 else ("abc", "road")):
                    if side == "road":
                        clock.reset()
                        host.intervals, store.intervals = [], []
                        t0, t1, outcome = road_once(ps, sec_fn, work, n, pair, opts.limit)
                        child = merged(clock.children())
                        hosted = merged(host.intervals)
                        ours = (t1 - t0) - length(child) - (length(hosted) - overlap(hosted, child)) \
                            - len(child) * clock.cost
                        if r:
                            road.append(t1 - t0)
                            runs.append((t1 - t0, max(0.0, ours), outcome, length(merged(store.intervals))))
                    else:
                        t0 = time.perf_counter()
                        verdict = abc_once(clock.real, work, pair, opts.limit)
                        if r:
                            abc.append(time.perf_counter() - t0)
                            verdicts.append(verdict)
            expected = "equivalent" if pair[1] == "right" else "not equivalent"
            decided = all(v == expected for v in verdicts)
            med = sorted(runs)[(len(runs) - 1) // 2]
            rows.append((pair[0] + " " + pair[1], med, statistics.median(road), statistics.median(abc), decided))
            print("%-16s %-22s %8.3f %8.3f %9.2f %9.1f %6.2f%% %9.1f%s" % (
                rows[-1][0], med[2], rows[-1][2], rows[-1][3], rows[-1][2] / rows[-1][3], med[1] * 1e3,
                100 * med[1] / med[0], med[3] * 1e3, "" if decided else "   (ABC did not decide)"))
        decided = [row for row in rows if row[4]]
        print()
        print("road/abc per pair: " + ", ".join("%s %.2f" % (row[0], row[2] / row[3]) for row in rows))
        total_road = sum(row[2] for row in decided)
        total_abc = sum(row[3] for row in decided)
        worst = max(decided, key=lambda row: row[2] / row[3])
        road_time = sum(row[1][0] for row in decided)
        print("over the %d pairs ABC decided: road %.2f s, abc %.2f s, road/abc %.2f; worst %s %.2f; "
              "ours %.2f%% of the road's time (the learning store's write-back %.2f%% of it)" % (
                  len(decided), total_road, total_abc, total_road / total_abc, worst[0], worst[2] / worst[3],
                  100 * sum(row[1][1] for row in decided) / road_time,
                  100 * sum(row[1][3] for row in decided) / road_time))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
