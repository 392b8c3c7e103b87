"""Loading a block's memory by path and by content."""
import hashlib
import json

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import block_dir, read_json


def ref(reason, cls="c", **extra):
    e = {"transformation_class": cls, "claimed_delta_pct": -2, "refutation_reason": reason}
    e.update(extra)
    return e


def suc(cls="s", **extra):
    e = {"transformation_class": cls, "measured_delta_pct": -3.5, "gold_cells": 10, "gate_cells": 8,
         "engine": "e", "timestamp": "2024-01-01T00:00:00Z"}
    e.update(extra)
    return e


def put(d, name, doc):
    (d / name).write_text(doc if isinstance(doc, str) else json.dumps(doc, indent=2))


def test_block_without_memory(root, gold):
    p = gold()
    m = ls.load_memory(p)
    assert (m.block_path, m.block_hash) == (p, ls._block_hash(p))
    assert (m.refutations, m.successes, m.encoding_conventions, m.consecutive_refutations,
            m.synthesis_floor_confidence) == ([], [], {}, 0, 0.0)
    assert list(block_dir(p).iterdir()) == []


def test_files_are_read_as_stored(gold):
    p = gold()
    d = block_dir(p)
    put(d, "refutations.json", [ref("bound 3"), ref("bound 4", timestamp="t", causal_lesson=None)])
    put(d, "successes.json", [suc(), suc("t", elapsed_seconds=4)])
    put(d, "encoding_conventions.json", ["not", "a", "mapping"])
    put(d, "synthesis_floor.json", {"consecutive_refutations": 2, "confidence": 0.75, "last_updated": "x",
                                    "purged_stale": 9})
    m = ls.load_memory(p)
    assert [r.refutation_reason for r in m.refutations] == ["bound 3", "bound 4"]
    assert m.refutations[0].claimed_delta_pct == -2 and isinstance(m.refutations[0].claimed_delta_pct, int)
    assert m.refutations[0].timestamp == ""
    assert [s.elapsed_seconds for s in m.successes] == [0.0, 4]
    assert m.encoding_conventions == ["not", "a", "mapping"]
    assert (m.consecutive_refutations, m.synthesis_floor_confidence) == (2, 0.75)


def test_pipeline_artifacts_are_dropped_and_the_file_rewritten(gold):
    p = gold()
    d = block_dir(p)
    entries = [ref("bound 3", extra_key_kept=None), ref("syntax error near x"), ref("bound 5")]
    entries[0].pop("extra_key_kept")
    put(d, "refutations.json", entries)
    m = ls.load_memory(p)
    assert [r.refutation_reason for r in m.refutations] == ["bound 3", "bound 5"]
    assert read_json(d / "refutations.json") == [entries[0], entries[2]]
    before = (d / "refutations.json").stat().st_mtime_ns
    ls.load_memory(p)
    assert (d / "refutations.json").stat().st_mtime_ns == before


def test_one_ill_fitting_element_drops_its_file_only(gold):
    p = gold()
    d = block_dir(p)
    put(d, "refutations.json", [ref("bound 3"), ref("bound 4", bogus=1)])
    put(d, "successes.json", [suc(), {k: v for k, v in suc().items() if k != "timestamp"}])
    put(d, "synthesis_floor.json", [1, 2])
    put(d, "encoding_conventions.json", "{broken")
    m = ls.load_memory(p)
    assert (m.refutations, m.successes, m.encoding_conventions, m.consecutive_refutations,
            m.synthesis_floor_confidence) == ([], [], {}, 0, 0.0)


def test_ill_fitting_file_with_an_artifact_is_kept_aside_before_its_rewrite(gold):
    p = gold()
    d = block_dir(p)
    original = [ref("bound 3", bogus=1), ref("timeout")]
    put(d, "refutations.json", original)
    assert ls.load_memory(p).refutations == []
    assert read_json(d / "refutations.json") == [original[0]]
    (aside,) = d.glob("refutations.json.corrupt-*")
    assert json.loads(aside.read_text()) == original


def test_load_by_content(monkeypatch, root):
    content = "module a; endmodule"
    key = hashlib.sha256(content.encode()).hexdigest()[:16]
    m = ls.load_memory_by_content(content)
    assert (m.block_path, m.block_hash, m.refutations) == ("<content>", key, [])
    assert not root.exists()
    d = root / key
    d.mkdir(parents=True)
    put(d, "refutations.json", [ref("timeout"), ref("bound")])
    put(d, "successes.json", [suc()])
    put(d, "synthesis_floor.json", {"consecutive_refutations": 5, "confidence": 0.96875})
    monkeypatch.setenv("ORVANE_AGENT_ID", "team_a")  # ignored: always the root
    m = ls.load_memory_by_content(content=content)
    assert [r.refutation_reason for r in m.refutations] == ["timeout", "bound"]  # taken whole
    assert len(m.successes) == 1 and m.is_at_floor()
    assert len(json.loads((d / "refutations.json").read_text())) == 2  # nothing rewritten
    assert ls.load_memory_by_content(content + " ").block_hash != key
    monkeypatch.setenv("ORVANE_COMPOUND_ORIGIN_HASH", "  origin  ")
    (root / "origin").mkdir()
    put(root / "origin", "successes.json", [suc("from_origin")])
    m = ls.load_memory_by_content("anything")
    assert m.block_hash == "origin" and [s.transformation_class for s in m.successes] == ["from_origin"]


@pytest.mark.parametrize("override", ["../outside", "/etc", "x/../../outside"])
def test_load_by_content_stays_inside_the_store(monkeypatch, root, override):
    outside = root.parent / "outside"
    outside.mkdir(parents=True)
    put(outside, "successes.json", [suc("leaked")])
    monkeypatch.setenv("ORVANE_COMPOUND_ORIGIN_HASH", override)
    with pytest.raises(ValueError):
        ls.load_memory_by_content("x")


@pytest.mark.parametrize("fn", [ls.load_memory, ls.load_memory_by_content])
def test_argument_must_be_text(fn):
    with pytest.raises(TypeError):
        fn(None)
    with pytest.raises(TypeError):
        fn("a", "b")


FULL_REF = {"transformation_class": "retime", "claimed_delta_pct": -2.5, "refutation_reason": "bound 3",
            "counterexample_summary": None, "timestamp": "2024-01-01T00:00:00Z", "elapsed_seconds": 1.5,
            "causal_lesson": "lesson"}


@pytest.mark.parametrize("text", [
    json.dumps([FULL_REF], indent=2),
    json.dumps([FULL_REF]),
    json.dumps([dict(FULL_REF, claimed_delta_pct=float("nan"), elapsed_seconds=float("inf"))], indent=2),
    json.dumps([dict(FULL_REF, refutation_reason="é 日本 😀 \ud800")], ensure_ascii=False),
    json.dumps([dict(reversed(list(FULL_REF.items())))], indent=2),
    '[{"transformation_class": "a", "claimed_delta_pct": 1, "refutation_reason": "r", "claimed_delta_pct": 2}]',
    "\r\n\t[ " + json.dumps(FULL_REF, indent="\t") + " ]  ",
])
def test_refutations_are_read_as_the_hosts_json_reads_them(gold, text):
    p = gold()
    d = block_dir(p)
    (d / "refutations.json").write_text(text, errors="surrogatepass")
    try:
        file_text = (d / "refutations.json").read_text()
    except UnicodeDecodeError:
        # Not UTF-8: no memory, as the host's json would give none.
        assert ls.load_memory(p).refutations == []
        return
    want = [ls.RefutationRecord(**e) for e in json.loads(file_text)]
    got = ls.load_memory(p).refutations
    assert repr(got) == repr(want)
    assert [list(vars(r)) for r in got] == [list(vars(r)) for r in want]


def test_a_patched_record_constructor_is_used(gold, monkeypatch):
    p = gold()
    put(block_dir(p), "refutations.json", [FULL_REF, FULL_REF])
    put(block_dir(p), "successes.json", [suc(elapsed_seconds=2.0)])
    calls = []
    for cls in (ls.RefutationRecord, ls.SuccessRecord):
        original = cls.__init__

        def counting(self, *a, _original=original, **k):
            calls.append(type(self).__name__)
            _original(self, *a, **k)

        monkeypatch.setattr(cls, "__init__", counting)
    m = ls.load_memory(p)
    assert calls == ["RefutationRecord", "RefutationRecord", "SuccessRecord"]
    assert [r.refutation_reason for r in m.refutations] == ["bound 3", "bound 3"]


def test_loaded_records_are_their_own(gold):
    p = gold()
    put(block_dir(p), "refutations.json", [FULL_REF, FULL_REF])
    a, b = ls.load_memory(p).refutations
    assert a == b == ls.RefutationRecord(**FULL_REF)
    a.refutation_reason = "changed"
    assert b.refutation_reason == "bound 3"
    assert vars(a) is not vars(b)
