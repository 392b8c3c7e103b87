#!/usr/bin/python3
"""Benchmarks of the learning store against the floor of reading the same
files with the host's json alone.

    PYTHONPATH=<build>/python /usr/bin/python3 scripts/bench/bench_lesson_store.py [--quick]

The store and its floor run interleaved in one loop (benchlib.interleaved),
so that both see the same machine load. Every figure is the median of the
measured rounds; a ratio is the store's median divided by the floor's, and
the ratios are printed last. The recorders are also set against a second
floor, the rewrite floor: reading and parsing the same file, then replacing
it and the small floor file durably, as every recorder must.
"""
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile

from benchlib import interleaved, ratio_line

HOME = pathlib.Path(tempfile.mkdtemp(prefix="orvane-bench-"))
os.environ["HOME"] = str(HOME)
for name in ("ORVANE_AGENT_ID", "ORVANE_COMPOUND_ORIGIN_HASH", "ORVANE_MEMORY_SYNC", "SUPABASE_URL",
             "MORWEND_SYNC_TOKEN"):
    os.environ.pop(name, None)

from orvane.sec.closed_loop import lesson_store as ls  # noqa: E402

QUICK = "--quick" in sys.argv
RUNS = 3 if QUICK else 9


RATIOS = []
LABEL = 52  # the longest case name ("format_for_proposer_scoped, ...") and a blank


def compare(name, store_fn, floor_fn, rewrite_fn=None, rounds=RUNS):
    """Times the store and its floor (and, for a recorder, the floor of its
    file writes) interleaved; prints the medians now and keeps the ratio
    lines for the end."""
    sides = {"store": store_fn, "floor": floor_fn}
    if rewrite_fn:
        sides["rewrite"] = rewrite_fn
    times = interleaved(sides, rounds)
    print("%-*s " % (LABEL, name) + "   ".join("%s %8.2f ms" % (k, statistics.median(v) * 1e3)
                                            for k, v in times.items()), flush=True)
    RATIOS.append(ratio_line(name, times, "store", "floor", width=LABEL))
    if rewrite_fn:
        RATIOS.append(ratio_line("  the same against the rewrite floor", times, "store", "rewrite", width=LABEL))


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


def durable_replace(path, data):
    """Replace a file the way the store does: a temporary file beside it,
    fsync, rename, fsync of the directory."""
    tmp = path.with_name(path.name + ".bench-tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(tmp, path)
    dfd = os.open(path.parent, os.O_RDONLY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)


def rewrite_floor(path):
    """The least a recorder does to its files: read and parse the record file,
    then replace it and the small floor file durably (the bytes read are
    written back, into copies beside them)."""
    with open(path, "rb") as f:
        data = f.read()
    json.loads(data.decode())
    durable_replace(path.with_name("bench-copy-" + path.name), data)
    durable_replace(path.with_name("bench-copy-synthesis_floor.json"), b'{"consecutive_refutations": 1}')


def bench_store_core():
    gold = gold_file("module big(input a, output y); assign y = a; endmodule\n")
    d = ls._memory_dir(gold)
    refs = d / "refutations.json"
    refs.write_text(json.dumps([refutation(i) for i in range(10000)], indent=2))
    (d / "synthesis_floor.json").write_text(json.dumps({"consecutive_refutations": 0, "confidence": 0.0,
                                                        "last_updated": "2024-03-01T12:00:00Z"}, indent=2))
    compare("load_memory, 10,000 refutations", lambda: ls.load_memory(gold), lambda: json_load(refs))
    n = [0]

    def record():
        n[0] += 1
        ls.record_refutation(gold, "retime", -3.0, "bound %d" % n[0], "cex", 1.5)

    compare("record_refutation, 10,000 refutations", record, lambda: json_load(refs), lambda: rewrite_floor(refs))

    gold = gold_file("module wins(input a, output y); assign y = ~a; endmodule\n")
    d = ls._memory_dir(gold)
    wins = d / "successes.json"
    wins.write_text(json.dumps([success(i) for i in range(10000)], indent=2))

    def record_win():
        n[0] += 1
        ls.record_success(gold, "share_xor", -4.5, 120, 100 - n[0] % 50, "comb_prover", 2.5)

    compare("record_success, 10,000 successes", record_win, lambda: json_load(wins), lambda: rewrite_floor(wins))


def signature_doc(i):
    ports = ["clk", "rst_n"] + ["in_%d" % (i % 13 + k) for k in range(3)] + ["out_%d" % (i % 7)]
    return {"port_names": ports, "module_class": ("fifo", "alu", "unknown", "counter")[i % 4],
            "register_count": i % 9, "always_block_count": i % 4, "width_tokens": ["w7", "w%d" % (i % 32), "w3"]}


def bench_prompt_half():
    root = ls.MEMORY_ROOT
    blocks = []
    for i in range(5000):
        d = root / ("%016x" % (0xB000000000000000 + i))
        d.mkdir(parents=True, exist_ok=True)
        (d / "structural_signature.json").write_text(json.dumps(signature_doc(i), indent=2))
        if i % 50 == 0:
            (d / "refutations.json").write_text(json.dumps([refutation(k) for k in range(5)], indent=2))
        blocks.append(d)
    query = ls.StructuralSignature(("clk", "rst_n", "in_3", "in_4", "in_5", "out_2"), "fifo", 2, 1,
                                   ("w7", "w7", "w3"))

    def floor_loop():
        out = []
        for name in os.listdir(root):
            p = root / name / "structural_signature.json"
            if p.is_file():
                out.append(json_load(p))
        return out

    compare("find_similar_blocks, 5,000 stored blocks", lambda: ls.find_similar_blocks(query, top_k=3), floor_loop)

    gold = gold_file("module scoped(input a, output y); endmodule\n")
    d = ls._memory_dir(gold)
    files = {"refutations.json": [refutation(i) for i in range(500)],
             "successes.json": [success(i) for i in range(500)],
             "synthesis_floor.json": {"consecutive_refutations": 2, "confidence": 0.75,
                                      "last_updated": "2024-03-01T12:00:00Z"},
             "encoding_conventions.json": {"state": "one-hot"}}
    for name, doc in files.items():
        (d / name).write_text(json.dumps(doc, indent=2))
    g = root / "_global"
    g.mkdir(exist_ok=True)
    for i in range(8):
        (g / ("g%d.json" % i)).write_text(json.dumps({"scope": "global", "provenance": {"content": {
            "transformation_class": "c%d" % i, "lesson": "lesson %d" % i}}}))

    def scoped_floor():
        for name in files:
            json_load(d / name)
        for p in sorted(g.glob("*.json")):
            json_load(p)

    compare("format_for_proposer_scoped, 1,000 entries, no class", lambda: ls.format_for_proposer_scoped(gold),
            scoped_floor)
    shutil.rmtree(root / "_global")
    for b in blocks:
        shutil.rmtree(b)


def main():
    print("medians of %d interleaved rounds; floor = the same files read with the host's json alone" % RUNS)
    try:
        bench_store_core()
        bench_prompt_half()
    finally:
        shutil.rmtree(HOME, ignore_errors=True)
    print()
    print("ratios (store / floor):")
    for line in RATIOS:
        print(line)


if __name__ == "__main__":
    main()
