"""Recording refutations and successes, the synthesis floor, outcome routing,
class tags and the purge of stored pipeline faults."""
import json
import time

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import NoTruth, block_dir, read_json

REF_KEYS = ["transformation_class", "claimed_delta_pct", "refutation_reason", "counterexample_summary",
            "timestamp", "elapsed_seconds", "causal_lesson"]
SUC_KEYS = ["transformation_class", "measured_delta_pct", "gold_cells", "gate_cells", "engine", "timestamp",
            "elapsed_seconds"]


def floor(path):
    return read_json(block_dir(path) / "synthesis_floor.json")


def test_first_refutation_writes_both_files(gold):
    p = gold()
    ls.record_refutation(p, "retime", -12, "property p failed at bound 3 — see trace", "a=1 é", 2)
    refs = read_json(block_dir(p) / "refutations.json")
    assert len(refs) == 1 and list(refs[0]) == REF_KEYS
    e = refs[0]
    assert (e["claimed_delta_pct"], e["elapsed_seconds"]) == (-12.0, 2.0)
    assert isinstance(e["claimed_delta_pct"], float)
    assert e["causal_lesson"] == "formal counterexample exists. Evidence: a=1 é"
    assert time.strptime(e["timestamp"], "%Y-%m-%dT%H:%M:%SZ")
    text = (block_dir(p) / "refutations.json").read_text()
    assert "\\u2014" in text and "\\u00e9" in text and not text.endswith("\n")
    f = floor(p)
    assert list(f) == ["consecutive_refutations", "confidence", "last_updated"]
    assert (f["consecutive_refutations"], f["confidence"]) == (1, 0.5)


def test_floor_sequence_and_floor_test(gold):
    p = gold()
    seen = []
    for i in range(7):
        ls.record_refutation(p, "c%d" % i, -1.0, "cex at %d" % i)
        seen.append(floor(p)["confidence"])
        assert ls.load_memory(p).is_at_floor() is (i >= 4)
    assert seen == [0.5, 0.75, 0.875, 0.9375, 0.96875, 0.984375, 0.992188]
    assert [r.refutation_reason for r in ls.load_memory(p).refutations] == ["cex at %d" % i for i in range(7)]


def test_count_runs_on_from_the_floor_file_and_a_success_resets_it(gold):
    p = gold()
    ls.record_refutation(p, "a", -1.0, "r1")
    (block_dir(p) / "synthesis_floor.json").write_text(json.dumps({"consecutive_refutations": 3}))
    ls.record_refutation(p, "a", -1.0, "r2")
    assert (floor(p)["consecutive_refutations"], floor(p)["confidence"]) == (4, 0.9375)
    ls.record_success(p, "share_xor", -12.345, 120.7, 98, "comb_prover", 1.5)
    assert (floor(p)["consecutive_refutations"], floor(p)["confidence"]) == (0, 0.0)
    assert len(read_json(block_dir(p) / "refutations.json")) == 2  # refutations stay on record
    ls.record_refutation(p, "a", -1.0, "r3")
    assert (floor(p)["consecutive_refutations"], floor(p)["confidence"]) == (1, 0.5)


def test_success_entry(gold):
    p = gold()
    ls.record_success(p, "share_xor", -12.345, 120.0, 98, "comb_prover")
    (e,) = read_json(block_dir(p) / "successes.json")
    assert list(e) == SUC_KEYS
    assert (e["measured_delta_pct"], e["gold_cells"], e["gate_cells"], e["elapsed_seconds"]) == (-12.345, 120, 98, 0.0)
    assert isinstance(e["gold_cells"], int)


def test_recorded_values_are_written_as_the_hosts_json_writes_them(gold):
    p = gold()
    texts = ["é 日本 😀", "tab\tnl\n\x00\x1f\x7f", 'quote " back \\', "\ud800 lone", "\u2028"]
    for i, t in enumerate(texts):
        ls.record_refutation(p, t, [1e16, -0.0, 5e-324, 1e300, 0.1][i], t, t, [2 ** 0.5, 1e-7, 0, 3, 1e22][i])
    for i, cells in enumerate([10 ** 30, 2 ** 63, -1, 0]):
        ls.record_success(p, texts[i], [1e-300, -1e16, 12.5, float(i)][i], cells, 7, texts[i], 0.25)
    for name in ("refutations.json", "successes.json", "synthesis_floor.json"):
        text = (block_dir(p) / name).read_text()
        assert text == json.dumps(json.loads(text), indent=2)
    refs = json.loads((block_dir(p) / "refutations.json").read_text())
    assert [r["claimed_delta_pct"] for r in refs] == [1e16, -0.0, 5e-324, 1e300, 0.1]
    assert str(refs[1]["claimed_delta_pct"]) == "-0.0"
    assert [r["refutation_reason"] for r in refs] == texts
    wins = json.loads((block_dir(p) / "successes.json").read_text())
    assert [w["gold_cells"] for w in wins] == [10 ** 30, 2 ** 63, -1, 0]


def mutate(store):
    store.refutations[0].refutation_reason = "mutated"


def equal_value(store):
    r = store.refutations[1]
    r.claimed_delta_pct = float(repr(r.claimed_delta_pct))  # an equal value, another object


def extra_attribute(store):
    store.refutations[0].note = "not a field"


def drop_attribute(store):
    del store.refutations[0].causal_lesson  # the field's default shows through


def replace(store):
    store.refutations[0] = ls.RefutationRecord("replaced", 3.0, "bound 9")


def remove(store):
    del store.refutations[0]


def reorder(store):
    store.refutations.reverse()


def new_list(store):
    store.refutations = list(store.refutations)


def entry_dict_changed(store):
    vars(store.refutations[1])["timestamp"] = "2000-01-01T00:00:00Z"


@pytest.mark.parametrize("change", [mutate, equal_value, extra_attribute, drop_attribute, replace, remove, reorder,
                                    new_list, entry_dict_changed, None])
def test_the_store_as_loaded_and_changed_is_what_is_written(gold, monkeypatch, change):
    p = gold()
    for i in range(3):
        ls.record_refutation(p, "c%d" % i, -1.0 - i, "bound %d" % i)
    loader = ls.load_memory
    loaded = []

    def changing_loader(path):
        store = loader(path)
        if change:
            change(store)
        loaded.append(store)
        return store

    monkeypatch.setattr(ls, "load_memory", changing_loader)
    ls.record_refutation(p, "last", -9.0, "bound 9")
    (store,) = loaded
    want = [{k: getattr(r, k) for k in REF_KEYS} for r in store.refutations]
    assert want[-1]["transformation_class"] == "last"
    text = (block_dir(p) / "refutations.json").read_text()
    assert text == json.dumps(want, indent=2)
    # And the next recording, from the file as it now stands, goes on from it.
    monkeypatch.setattr(ls, "load_memory", loader)
    ls.record_refutation(p, "after", -1.0, "bound 10")
    assert json.loads((block_dir(p) / "refutations.json").read_text())[:-1] == json.loads(text)


def test_a_value_edited_in_place_after_loading_is_written_as_edited(gold, monkeypatch):
    # A field that holds a list (as a hand-edited or older file can) is the
    # same object before and after an edit in place: the rewrite must still
    # write what it now holds.
    p = gold()
    for i in range(2):
        ls.record_refutation(p, "c%d" % i, -1.0, "bound %d" % i)
    path = block_dir(p) / "refutations.json"
    entries = json.loads(path.read_text())
    entries[0]["causal_lesson"] = ["first"]
    path.write_text(json.dumps(entries, indent=2))
    ls.record_refutation(p, "c2", -1.0, "bound 2")  # the store writes the file itself
    loader = ls.load_memory
    loaded = []

    def editing_loader(block):
        store = loader(block)
        lesson = store.refutations[0].causal_lesson
        if isinstance(lesson, list):
            lesson.append("second")
        loaded.append(store)
        return store

    monkeypatch.setattr(ls, "load_memory", editing_loader)
    ls.record_refutation(p, "last", -9.0, "bound 9")
    (store,) = loaded
    want = [{k: getattr(r, k) for k in REF_KEYS} for r in store.refutations]
    assert want[0]["causal_lesson"] == ["first", "second"]
    assert path.read_text() == json.dumps(want, indent=2)


def test_a_file_changed_by_another_writer_is_read_again(gold):
    p = gold()
    for i in range(3):
        ls.record_refutation(p, "c%d" % i, -1.0, "bound %d" % i)
    d = block_dir(p)
    doc = json.loads((d / "refutations.json").read_text())
    doc[0]["refutation_reason"] = "changed elsewhere"
    (d / "refutations.json").write_text(json.dumps(doc, indent=2))
    ls.record_refutation(p, "next", -1.0, "bound 3")
    got = read_json(d / "refutations.json")
    assert [e["refutation_reason"] for e in got] == ["changed elsewhere", "bound 1", "bound 2", "bound 3"]


@pytest.mark.parametrize("reason", ["gate_elaborate_failed: x", "check timeout after 5s", "SETUP_ERROR"])
def test_pipeline_artifacts_are_never_recorded(remote, root, gold, reason):
    ls.record_refutation(gold(), "retime", -1.0, reason)
    assert not root.exists() and remote.requests == []


def test_empty_reason_is_recorded_without_lesson(gold):
    p = gold()
    ls.record_refutation(p, "retime", -1.0, "")
    (e,) = read_json(block_dir(p) / "refutations.json")
    assert e["refutation_reason"] == "" and e["causal_lesson"] is None


@pytest.mark.parametrize("call", [
    lambda p: ls.record_refutation(p, None, -1.0, "r"),
    lambda p: ls.record_refutation(p, "a", "-1", "r"),
    lambda p: ls.record_refutation(p, "a", -1.0, "r", None),
    lambda p: ls.record_refutation(p, "a", -1.0),
    lambda p: ls.record_success(p, "a", -1.0, None, 1, "e"),
    lambda p: ls.record_success(p, "a", -1.0, 1, "1", "e"),
    lambda p: ls.record_success(p, "a", -1.0, 1, 1, "e", bogus=1),
    lambda p: ls.save_block_class(p, None),
])
def test_argument_errors_come_before_anything_is_written(root, gold, call):
    with pytest.raises(TypeError):
        call(gold())
    assert not root.exists()


@pytest.fixture
def calls(monkeypatch):
    seen = []
    monkeypatch.setattr(ls, "record_success", lambda **k: seen.append(("success", k)))
    monkeypatch.setattr(ls, "record_refutation", lambda **k: seen.append(("refutation", k)))
    return seen


@pytest.mark.parametrize("outcome,gold_cells,gate_cells,expected", [
    ("accepted", 120, 100, -16.67), ("accepted", 200, 150, -25.0), ("accepted_single_engine", 800, 801, 0.12),
    ("accepted", 120, None, None), ("accepted", 0, 10, None), ("accepted", 10, 0, None),
    ("errored", 1, 1, None), ("rejected", 1, 1, None), ("Accepted", 1, 1, None),
])
def test_outcome_routing_of_accepted_and_other_outcomes(calls, outcome, gold_cells, gate_cells, expected):
    ls.record_iteration_outcome("g.sv", outcome, "why", "share_xor", -5, gold_cells, gate_cells, "ebmc", 3)
    if expected is None:
        assert calls == []
        return
    assert calls == [("success", {"block_path": "g.sv", "transformation_class": "share_xor",
                                  "measured_delta_pct": expected, "gold_cells": gold_cells,
                                  "gate_cells": gate_cells, "engine": "ebmc", "elapsed_seconds": 3.0})]


def test_outcome_routing_of_refutations(calls):
    ls.record_iteration_outcome("g.sv", "inconclusive", "r" * 600, "retime", -5, None, None, "ebmc",
                                counterexample_summary="c" * 300)
    ls.record_iteration_outcome("", "refuted", "r", "retime", -5, 1, 1, "ebmc")
    assert calls == [("refutation", {"block_path": "g.sv", "transformation_class": "retime",
                                     "claimed_delta_pct": -5.0, "refutation_reason": "r" * 500,
                                     "counterexample_summary": "c" * 200, "elapsed_seconds": 0.0})]


def test_outcome_routing_end_to_end(remote, gold):
    p = gold()
    ls.record_iteration_outcome(p, "inconclusive", "x" * 490 + " timeout", "retime", -5, 1, 1, "ebmc")
    assert not (ls.MEMORY_ROOT).exists()
    ls.record_iteration_outcome(p, "refuted", "x" * 500 + " timeout", "retime", -5, 1, 1, "ebmc")
    ls.record_iteration_outcome(p, "accepted", "", "share", 0, 120.9, 100, "ebmc")
    m = ls.load_memory(p)
    assert [r.refutation_reason for r in m.refutations] == ["x" * 500]
    assert [(s.gold_cells, s.measured_delta_pct) for s in m.successes] == [(120, -16.67)]
    with pytest.raises(TypeError):
        ls.record_iteration_outcome(p, "accepted", "", "share", 0, "120", 100, "ebmc")


def test_class_tag_is_replaced(gold):
    p = gold()
    ls.save_block_class(p, "fifo")
    first = read_json(block_dir(p) / "block_class.json")
    assert list(first) == ["block_class", "tagged_at"] and first["block_class"] == "fifo"
    ls.save_block_class(block_path=p, block_class="alu")
    assert read_json(block_dir(p) / "block_class.json")["block_class"] == "alu"
    assert sorted(x.name for x in block_dir(p).iterdir() if not x.name.startswith(".")) == ["block_class.json"]


# ---- purge ---------------------------------------------------------------

def entry(reason, cls="c"):
    return {"transformation_class": cls, "claimed_delta_pct": -1.0, "refutation_reason": reason,
            "counterexample_summary": None, "timestamp": "", "elapsed_seconds": 0.0, "causal_lesson": None}


def stored(p, entries, count=None):
    d = block_dir(p)
    (d / "refutations.json").write_text(json.dumps(entries, indent=2))
    if count is not None:
        (d / "synthesis_floor.json").write_text(json.dumps({"consecutive_refutations": count, "confidence": 0.1,
                                                            "last_updated": "2020-01-01T00:00:00Z"}, indent=2))
    return d


def test_purge_without_memory(root, gold):
    p = gold()
    assert ls.purge_stale_refutations(p) == 0
    assert sorted(x.name for x in block_dir(p).iterdir()) == []


def test_purge_of_genuine_entries_touches_nothing(gold):
    p = gold()
    d = stored(p, [entry("bound 3"), entry("bound 4")], count=2)
    before = {n: (d / n).read_text() for n in ("refutations.json", "synthesis_floor.json")}
    assert ls.purge_stale_refutations(p) == 0
    assert {n: (d / n).read_text() for n in before} == before


def test_purge_rewrites_both_files(gold):
    p = gold()
    d = stored(p, [entry("syntax error at 3"), entry("bound 4", "keep"), {**entry("timeout"), "extra": 1}], count=3)
    assert ls.purge_stale_refutations(block_path=p) == 2
    assert read_json(d / "refutations.json") == [entry("bound 4", "keep")]
    f = read_json(d / "synthesis_floor.json")
    assert list(f) == ["consecutive_refutations", "confidence", "last_updated", "purged_stale"]
    assert (f["consecutive_refutations"], f["confidence"], f["purged_stale"]) == (1, 0.5, 2)
    assert f["last_updated"] != "2020-01-01T00:00:00Z"
    assert ls.purge_stale_refutations(p) == 0


def test_purge_of_only_artifacts_and_without_floor_file(gold):
    p = gold()
    d = stored(p, [entry("SVA"), entry("No such file")], count=2)
    assert ls.purge_stale_refutations(p) == 2
    assert read_json(d / "refutations.json") == []
    assert (read_json(d / "synthesis_floor.json")["consecutive_refutations"],
            read_json(d / "synthesis_floor.json")["confidence"]) == (0, 0.0)
    q = gold()
    d = stored(q, [entry("SVA"), entry("bound"), entry(None), {k: v for k, v in entry("x").items()
                                                               if k != "refutation_reason"}])
    assert ls.purge_stale_refutations(q) == 1
    assert len(read_json(d / "refutations.json")) == 3 and not (d / "synthesis_floor.json").exists()


def test_purge_counts_only_refutations_since_the_last_success(gold):
    # Six genuine refutations and one artifact, the last success recorded after
    # the fourth genuine one: the floor file counts the three entries after it.
    p = gold()
    entries = [entry("bound %d" % i) for i in range(4)] + [entry("bound 4"), entry("timeout"), entry("bound 5")]
    d = stored(p, entries, count=3)
    assert ls.purge_stale_refutations(p) == 1
    f = read_json(d / "synthesis_floor.json")
    assert (f["consecutive_refutations"], f["confidence"]) == (2, 0.75)
    assert not ls.load_memory(p).is_at_floor()
    # With every stored refutation in the run, all survivors count.
    q = gold()
    d = stored(q, entries, count=7)
    ls.purge_stale_refutations(q)
    f = read_json(d / "synthesis_floor.json")
    assert (f["consecutive_refutations"], f["confidence"]) == (6, 0.984375)


def test_purge_of_unreadable_or_ill_typed_files(gold):
    p = gold()
    d = block_dir(p)
    (d / "refutations.json").write_text("[{")
    assert ls.purge_stale_refutations(p) == 0 and (d / "refutations.json").read_text() == "[{"
    (d / "refutations.json").write_bytes(b'["\xff"]')
    with pytest.raises(ValueError):
        ls.purge_stale_refutations(p)
    for doc in ("5", "[1]", '[{"refutation_reason": 5}]'):
        (d / "refutations.json").write_text(doc)
        with pytest.raises((TypeError, AttributeError)):
            ls.purge_stale_refutations(p)
        assert (d / "refutations.json").read_text() == doc


def test_successes_as_loaded_and_changed_are_what_is_written(gold, monkeypatch):
    p = gold()
    for i in range(3):
        ls.record_success(p, "s%d" % i, -1.0, 10 + i, 9, "e")
    loader = ls.load_memory
    loaded = []

    def changing_loader(path):
        store = loader(path)
        store.successes[1].gate_cells = 2 ** 70
        loaded.append(store)
        return store

    monkeypatch.setattr(ls, "load_memory", changing_loader)
    ls.record_success(p, "last", -2.0, 20, 10, "e")
    want = [{k: getattr(r, k) for k in SUC_KEYS} for r in loaded[0].successes]
    assert (block_dir(p) / "successes.json").read_text() == json.dumps(want, indent=2)
    assert want[1]["gate_cells"] == 2 ** 70


def test_a_failing_truth_test_reaches_the_caller(monkeypatch, root, gold):
    monkeypatch.setattr(ls, "_is_pipeline_artifact", lambda reason: NoTruth())
    with pytest.raises(ValueError, match="no truth value"):
        ls.record_refutation(gold(), "retime", -1.0, "bound 3")
    assert not root.exists()
