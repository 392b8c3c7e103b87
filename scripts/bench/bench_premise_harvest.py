#!/usr/bin/env python3
"""Time assumption mining on the example bundle and find our own share of it.

One mining run of `premise_harvest` on examples/premise (gold fifo_ctrl)
asks the model once (the `claude` client is absent, so the scripted model
client answers with examples/premise/reply.md) and proves every proposal
with the engine stand-in. Two sides run interleaved in one loop:

  mining       the whole premise_harvest call; inside it the engine runs
               (orvane.ebmc.verify) and the client call are timed on their own
  tools alone  the same engine runs on the same injected files, and the same
               client call, made directly with nothing of ours around them

"own" is a mining run's time outside its engine runs and its client call:
reading the bundle, the prompt, the parse, injection, working files and
records, measured inside each mining run. The two sides' ratio comes last;
their difference is not taken for our share, as it is smaller than the
spread of the engine runs from round to round.

    PYTHONPATH=build/python ORVANE_BIN_DIR=build/bin /usr/bin/python3 scripts/bench/bench_premise_harvest.py [--rounds N]
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

from benchlib import interleaved, ratio_line

REPO = pathlib.Path(__file__).resolve().parents[2]
BUNDLE = REPO / "examples" / "premise"
REPLY = (BUNDLE / "reply.md").read_text()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--k-bound", type=int, default=32)
    opts = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench-premise-") as tmp:
        tmp = pathlib.Path(tmp)
        os.environ["TMPDIR"] = str(tmp / "sys")
        (tmp / "sys").mkdir()
        # No `claude` on the client's PATH: the scripted model client answers.
        os.environ["PATH"] = os.pathsep.join(
            p for p in os.environ.get("PATH", "").split(os.pathsep) if p and not (pathlib.Path(p) / "claude").exists())
        tempfile.tempdir = None

        import orvane.ebmc
        import orvane.model_client as mc
        import orvane.sec.closed_loop.premise_harvest as ph

        real_verify = orvane.ebmc.verify
        real_call = mc.Client.call
        spent = {"engine": 0.0, "client": 0.0}
        injected = []

        def timed(key, fn):
            def run(*args, **kw):
                t0 = time.perf_counter()
                try:
                    return fn(*args, **kw)
                finally:
                    spent[key] += time.perf_counter() - t0
                    if capture and key == "engine":
                        p = pathlib.Path(args[0][0])
                        injected.append((p.read_text(), p.name, kw))
            return run

        timed_verify = timed("engine", real_verify)
        timed_call = timed("client", real_call)

        orvane.ebmc.verify = timed_verify
        mc.Client.call = timed_call

        # One run to learn what the engine is given.
        capture = True
        mc.script(lambda messages, timeout, model: REPLY)
        first = ph.premise_harvest(BUNDLE, "fifo_ctrl", k_bound=opts.k_bound)
        capture = False
        messages = mc.calls[-1]["messages"]
        files = []
        for i, (text, name, kw) in enumerate(injected):
            d = tmp / ("direct%d" % i)
            d.mkdir()
            (d / name).write_text(text)
            files.append((str(d / name), kw))

        per_run = []

        def mining():
            spent["engine"] = spent["client"] = 0.0
            t0 = time.perf_counter()
            ph.premise_harvest(BUNDLE, "fifo_ctrl", k_bound=opts.k_bound)
            total = time.perf_counter() - t0
            per_run.append((total, spent["engine"], spent["client"]))

        def tools_alone():
            client = mc.get_client(ph.DEFAULT_SEC_REASONING_MODEL)
            real_call(client, messages=messages, timeout=60)
            for path, kw in files:
                real_verify([path], **kw)

        times = interleaved({"mining": mining, "tools alone": tools_alone}, opts.rounds)
        per_run = per_run[-opts.rounds:]
        left = list((tmp / "sys").iterdir())

    groups = {g: len(getattr(first, g)) for g in ("proved", "refuted", "inconclusive", "parse_errors")}
    print("mining run on %s (k_bound %d): %s; %d engine runs per mining run; %d rounds"
          % (BUNDLE.name, opts.k_bound, groups, len(files), opts.rounds))
    print("working files left behind: %d" % len(left))
    print()
    print("%-28s %10s %10s %10s %10s %9s" % ("per mining run (median)", "total s", "engine s", "client s", "own s",
                                             "own %"))
    tot = statistics.median(r[0] for r in per_run)
    eng = statistics.median(r[1] for r in per_run)
    cli = statistics.median(r[2] for r in per_run)
    own = [r[0] - r[1] - r[2] for r in per_run]
    share = [100.0 * o / r[0] for o, r in zip(own, per_run)]
    print("%-28s %10.4f %10.4f %10.6f %10.4f %8.2f%%" % ("premise_harvest", tot, eng, cli, statistics.median(own),
                                                          statistics.median(share)))
    print()
    print("own share measured inside mining runs: median %.2f%%, max %.2f%% (goal: under 2%%)"
          % (statistics.median(share), max(share)))
    print(ratio_line("mining vs tools alone (wall)", times, "mining", "tools alone"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
