#!/usr/bin/env python3
"""Time one full bridge-invariant generation run and the share of it that is
our own work, outside the engine runs.

The run is `generate_invariant` on an iteration bundle of the clocked
example examples/seq/updown_* (miter written by the host's equivalence
check), with a scripted model that answers, in turn, prose without JSON, a
false bridge (the engine leaves the property open) and the true bridge
(closed): three attempts, two engine runs. Inside the run, every call of
the host's `orvane.ebmc.verify` and of the model client is timed; "own" is
the rest (bundle reads, prompts, parsing, injection, records, events).

A second side makes the same two engine calls directly (the very arguments
the run passed, recorded on its first call), on the miter copies that the run
wrote, so that the engine figure is checked from outside. Both sides run
interleaved in one loop; the ratio comes last.

    PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_induct_hints.py [--rounds N]
"""
import argparse
import json
import pathlib
import shutil
import statistics
import tempfile
import time

from benchlib import interleaved

REPO = pathlib.Path(__file__).resolve().parents[2]
SEQ = REPO / "examples" / "seq"
TARGET = "sec_miter.full_match"
TRUE_BRIDGE = "gold.up + gate.down == 4'd15"
FALSE_BRIDGE = "gold.up + gate.down == 4'd0"


def reply(label, expr):
    return "```json\n%s\n```\n" % json.dumps({"label": label, "sv_expression": expr, "rationale": "r"})


def make_bundle(root):
    from orvane.sec.sec_verify import verify_sec_fn
    b = root / "iter_0_bundle"
    b.mkdir()
    shutil.copy(SEQ / "updown_gold.v", b / "updown_gold.v")
    shutil.copy(SEQ / "updown_gate.v", b / "gate.v")
    ports = [{"name": "clk", "direction": "input"}, {"name": "rst_n", "direction": "input"},
             {"name": "tc", "direction": "output"}]
    res = verify_sec_fn(str(b / "updown_gold.v"), str(b / "gate.v"), "updown_gold", "updown_gate", ports,
                        mode="k_induction", bound=12, clock_port="clk", reset_port="rst_n",
                        work_dir=str(b / "_sec_work"))
    assert res.property_verdicts == {TARGET: "INCONCLUSIVE"}, res.property_verdicts
    (b / "signature.json").write_text(json.dumps({"gold_sv": "updown_gold.v", "gate_v": "gate.v",
                                                  "clock_port": "clk", "reset_port": "rst_n",
                                                  "reset_active_low": True}))
    return b


class Stopwatch:
    """Wraps a callable and adds up the seconds spent in it."""

    def __init__(self, fn):
        self.fn = fn
        self.seconds = 0.0
        self.calls = 0
        self.arguments = []

    def __call__(self, *a, **kw):
        self.arguments.append((a, kw))
        t0 = time.perf_counter()
        try:
            return self.fn(*a, **kw)
        finally:
            self.seconds += time.perf_counter() - t0
            self.calls += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=10)
    args = ap.parse_args()

    import orvane.ebmc
    import orvane.model_client
    from orvane.sec.closed_loop import _induct_hints as ih

    with tempfile.TemporaryDirectory(prefix="bench-induct-") as tmp:
        bundle = make_bundle(pathlib.Path(tmp))
        real_verify = orvane.ebmc.verify
        real_call = orvane.model_client.Client.call
        rows = []
        recorded = []

        def full_run():
            engine = Stopwatch(real_verify)
            model = Stopwatch(real_call)
            orvane.ebmc.verify = engine
            orvane.model_client.Client.call = lambda self, **kw: model(self, **kw)
            try:
                orvane.model_client.script(["Let me think about the counters first.",
                                            reply("inv_zero", FALSE_BRIDGE), reply("inv_sum", TRUE_BRIDGE)])
                t0 = time.perf_counter()
                r = ih.generate_invariant(bundle, TARGET)
                total = time.perf_counter() - t0
            finally:
                orvane.ebmc.verify = real_verify
                orvane.model_client.Client.call = real_call
            assert r.halt_reason == "closed" and len(r.attempts) == 3 and engine.calls == 2, r
            rows.append((total, engine.seconds, model.seconds))
            if not recorded:
                recorded.extend(engine.arguments)

        def engine_alone():
            for a, kw in recorded:
                real_verify(*a, **kw)

        full_run()  # writes the miter copies that the second side reads, and records the engine's arguments
        rows.clear()
        times = interleaved({"full run": full_run, "engine alone": engine_alone}, args.rounds)

    total = statistics.median(r[0] for r in rows)
    engine = statistics.median(r[1] for r in rows)
    model = statistics.median(r[2] for r in rows)
    own = [r[0] - r[1] - r[2] for r in rows]
    share = [(r[0] - r[1] - r[2]) / r[0] for r in rows]
    print("one generation run on updown (3 attempts, 2 engine runs), %d rounds, medians:" % args.rounds)
    print("  %-38s %8.1f ms" % ("whole run (generate_invariant)", total * 1e3))
    print("  %-38s %8.1f ms" % ("engine runs inside it (ebmc.verify)", engine * 1e3))
    print("  %-38s %8.3f ms" % ("scripted model calls inside it", model * 1e3))
    print("  %-38s %8.3f ms" % ("own time (whole - engine - model)", statistics.median(own) * 1e3))
    print("  %-38s %8.1f ms" % ("the same engine runs alone", statistics.median(times["engine alone"]) * 1e3))
    print()
    print("own time as a share of one full run: median %.2f %%, worst %.2f %% (goal: under 2 %%)"
          % (statistics.median(share) * 100, max(share) * 100))
    print("full run / engine runs alone: ratio %.3f"
          % (statistics.median(times["full run"]) / statistics.median(times["engine alone"])))


if __name__ == "__main__":
    main()
