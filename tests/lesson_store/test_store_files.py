"""Nothing stored is lost: damaged files are set aside before they are
replaced, writes are atomic, and concurrent recorders lose no entry."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import block_dir, read_json


def aside(d, name):
    return sorted(d.glob(name + ".corrupt-*"))


@pytest.mark.parametrize("name,damage,record", [
    ("refutations.json", b'[{"transformation_class": "old", "claimed_delta_pct"', "refutation"),
    ("refutations.json", b"\xff\xfe not text", "refutation"),
    ("refutations.json", json.dumps([{"transformation_class": "old", "claimed_delta_pct": 1,
                                      "refutation_reason": "r", "unknown_key": 1}]).encode(), "refutation"),
    ("refutations.json", b'{"not": "a list"}', "refutation"),
    ("successes.json", json.dumps([{"transformation_class": "old"}]).encode(), "success"),
    ("successes.json", b"[1, 2]", "success"),
    ("synthesis_floor.json", b"[]", "refutation"),
    ("synthesis_floor.json", b"{", "success"),
])
def test_damaged_file_is_set_aside_before_it_is_replaced(gold, name, damage, record):
    p = gold()
    d = block_dir(p)
    (d / name).write_bytes(damage)
    if record == "refutation":
        ls.record_refutation(p, "retime", -1.0, "bound 3")
    else:
        ls.record_success(p, "share", -1.0, 2, 1, "e")
    (kept,) = aside(d, name)
    assert kept.read_bytes() == damage
    read_json(d / name)  # the new file is whole and in the host's form


def test_damaged_tag_and_signature_files_are_set_aside_too(gold):
    p = gold()
    d = block_dir(p)
    (d / "block_class.json").write_text("{half")
    ls.save_block_class(p, "fifo")
    assert len(aside(d, "block_class.json")) == 1
    ls.save_block_class(p, "alu")  # a sound file is simply replaced
    assert len(aside(d, "block_class.json")) == 1


def test_a_failed_write_leaves_the_old_file(gold, monkeypatch):
    p = gold()
    ls.record_refutation(p, "first", -1.0, "bound 3")
    d = block_dir(p)
    before = (d / "refutations.json").read_bytes()
    monkeypatch.setattr(ls, "extract_causal_lesson", lambda *a: {1, 2})  # no JSON form
    with pytest.raises(TypeError):
        ls.record_refutation(p, "second", -1.0, "bound 4")
    assert (d / "refutations.json").read_bytes() == before


CHILD = textwrap.dedent("""
    import sys
    from orvane.sec.closed_loop import lesson_store as ls
    path, tag, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for i in range(count):
        ls.record_refutation(path, "c", -1.0, "%s-%d" % (tag, i))
        if i % 5 == 4:
            ls.record_success(path, "s", -1.0, 10, 9, "%s-%d" % (tag, i))
    print("done", flush=True)
""")


def child(path, tag, count):
    return subprocess.Popen([sys.executable, "-c", CHILD, path, tag, str(count)], stdout=subprocess.PIPE,
                            env=dict(os.environ))


def reasons(p):
    return [e["refutation_reason"] for e in read_json(block_dir(p) / "refutations.json")]


def test_writer_killed_mid_write_loses_nothing(gold):
    p = gold()
    d = block_dir(p)
    # A large file makes every rewrite take long enough to be caught.
    seed = [{"transformation_class": "c", "claimed_delta_pct": -1.0, "refutation_reason": "seed-%d" % i,
             "counterexample_summary": "x" * 100, "timestamp": "2024-01-01T00:00:00Z", "elapsed_seconds": 1.0,
             "causal_lesson": None} for i in range(4000)]
    (d / "refutations.json").write_text(json.dumps(seed, indent=2))
    known = [e["refutation_reason"] for e in seed]
    interrupted = 0
    for round_ in range(5):
        leftovers = set(d.glob("*.tmp-*"))
        proc = child(p, "kill%d" % round_, 1000)
        deadline = time.monotonic() + 60  # a cap for a loaded machine; the loop ends long before
        # Kill the writer the moment a rewrite is under way (its temporary
        # file exists), after it has completed at least one rewrite.
        writes_seen = 0
        while time.monotonic() < deadline:
            fresh = set(d.glob("refutations.json.tmp-*")) - leftovers
            if fresh:
                writes_seen += 1
                if writes_seen > 1:
                    proc.send_signal(signal.SIGKILL)
                    break
                leftovers |= fresh
        else:
            proc.send_signal(signal.SIGKILL)
        proc.wait()
        if set(d.glob("refutations.json.tmp-*")) - leftovers:
            interrupted += 1
        now = reasons(p)
        assert now[:len(known)] == known  # every earlier entry is still there, in order
        known = now
        assert ls.load_memory(p).refutations  # and the file still loads
    assert interrupted >= 1
    assert aside(d, "refutations.json") == []


def test_eight_concurrent_writers_lose_nothing(gold):
    p = gold()
    procs = [child(p, "proc%d" % i, 10) for i in range(4)]
    errors = []

    def run(tag):
        try:
            for i in range(10):
                ls.record_refutation(p, "c", -1.0, "%s-%d" % (tag, i))
                if i % 5 == 4:
                    ls.record_success(p, "s", -1.0, 10, 9, "%s-%d" % (tag, i))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=("thread%d" % i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for proc in procs:
        assert proc.wait() == 0 and proc.stdout.read().strip() == b"done"
    assert errors == []
    got = reasons(p)
    want = ["%s%d-%d" % (kind, w, i) for kind in ("proc", "thread") for w in range(4) for i in range(10)]
    assert sorted(got) == sorted(want)
    # Each writer's own entries keep their order.
    for kind in ("proc", "thread"):
        for w in range(4):
            mine = [r for r in got if r.startswith("%s%d-" % (kind, w))]
            assert mine == ["%s%d-%d" % (kind, w, i) for i in range(10)]
    assert len(read_json(block_dir(p) / "successes.json")) == 16
    assert aside(block_dir(p), "refutations.json") == []


FIRST_CALLS = textwrap.dedent("""
    import sys
    import threading
    sys.setswitchinterval(1e-6)
    from orvane.sec.closed_loop import lesson_store as ls
    paths = sys.argv[1:]
    start = threading.Barrier(len(paths))

    def run(p):
        start.wait()
        ls.record_refutation(p, "c", -1.0, "bound 1")

    threads = [threading.Thread(target=run, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("done", flush=True)
""")


def test_first_calls_from_many_threads_at_once_do_not_deadlock(gold):
    # Every thread's first call reads a file and sets a damaged one aside
    # (with a warning) at the same moment as the others; a few fresh
    # processes give the race its chances.
    for _ in range(4):
        paths = [gold() for _ in range(8)]
        for p in paths:
            (block_dir(p) / "refutations.json").write_text("[{")
        out = subprocess.run([sys.executable, "-c", FIRST_CALLS] + paths, capture_output=True, timeout=60,
                             env=dict(os.environ))
        assert out.returncode == 0, out.stderr
        assert out.stdout.strip() == b"done"
        for p in paths:
            assert len(aside(block_dir(p), "refutations.json")) == 1
            assert [e["refutation_reason"] for e in read_json(block_dir(p) / "refutations.json")] == ["bound 1"]
