#!/usr/bin/python3
"""Benchmarks of the learning store against the floor of reading the same
files with the host's json alone.

    PYTHONPATH=<build>/python /usr/bin/python3 scripts/bench/bench_lesson_store.py [--quick]

Every figure is the median of several runs; a ratio is the store's time
divided by the floor's time.
"""
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

HOME = pathlib.Path(tempfile.mkdtemp(prefix="orvane-bench-"))
os.environ["HOME"] = str(HOME)
for name in ("ORVANE_AGENT_ID", "ORVANE_COMPOUND_ORIGIN_HASH", "ORVANE_MEMORY_SYNC", "SUPABASE_URL",
             "MORWEND_SYNC_TOKEN"):
    os.environ.pop(name, None)

from orvane.sec.closed_loop import lesson_store as ls  # noqa: E402

QUICK = "--quick" in sys.argv
RUNS = 3 if QUICK else 9


def median_time(fn, runs=RUNS):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def report(name, store_s, floor_s):
    print("%-58s %9.2f ms  floor %8.2f ms  ratio %5.2f" % (name, store_s * 1e3, floor_s * 1e3, store_s / floor_s))


def refutation(i):
    return {"transformation_class": "retime_%d" % (i % 17), "claimed_delta_pct": -12.5 - i % 7,
            "refutation_reason": "property p_out refuted at bound %d" % (i % 20),
            "counterexample_summary": "out differs at cycle %d: gold=1 gate=0" % (i % 9),
            "timestamp": "2024-03-01T12:00:00Z", "elapsed_seconds": 12.25 + i % 5,
            "causal_lesson": "retime_%d refuted. Evidence: out differs" % (i % 17)}


def success(i):
    return {"transformation_class": "share_xor_%d" % (i % 11), "measured_delta_pct": -10.0 - i % 9,
            "gold_cells": 120 + i, "gate_cells": 100 + i, "engine": "comb_prover",
            "timestamp": "2024-03-01T12:00:00Z", "elapsed_seconds": 30.5}


def gold_file(text):
    p = HOME / "golds" / ("g%d.sv" % abs(hash(text)))
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text)
    return str(p)


def json_load(path):
    with open(path) as f:
        return json.load(f)


def bench_store_core():
    gold = gold_file("module big(input a, output y); assign y = a; endmodule\n")
    d = ls._memory_dir(gold)
    refs = d / "refutations.json"
    refs.write_text(json.dumps([refutation(i) for i in range(10000)], indent=2))
    (d / "synthesis_floor.json").write_text(json.dumps({"consecutive_refutations": 0, "confidence": 0.0,
                                                        "last_updated": "2024-03-01T12:00:00Z"}, indent=2))
    load = median_time(lambda: ls.load_memory(gold))
    floor = median_time(lambda: json_load(refs))
    report("load_memory, 10,000 refutations", load, floor)
    n = [0]

    def record():
        n[0] += 1
        ls.record_refutation(gold, "retime", -3.0, "bound %d" % n[0], "cex", 1.5)

    rec = median_time(record)
    floor = median_time(lambda: json_load(refs))
    report("record_refutation, 10,000 refutations", rec, floor)


def main():
    try:
        bench_store_core()
    finally:
        shutil.rmtree(HOME, ignore_errors=True)


if __name__ == "__main__":
    main()
