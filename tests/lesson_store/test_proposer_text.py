"""The proposer's memory text of one block and the orchestrator's memory check."""
import json
import os
import time

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import NoTruth, block_dir

HARD = "## PAST FAILURES ON THIS BLOCK (DO NOT REPEAT)"
STALE = "## OLDER FAILURES (may be worth retrying with different approach)"
SUCC = "## PAST SUCCESSES ON THIS BLOCK"


def ts(days_ago=0.0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - days_ago * 86400))


def ref(cls="retime", reason="cex at cycle 3", cex=None, when="", lesson=None):
    return ls.RefutationRecord(cls, -1.0, reason, cex, when, 0.0, lesson)


def store(refs=(), succs=(), **kw):
    return ls.LessonStore("p", "h", refutations=list(refs), successes=list(succs), **kw)


def test_empty_and_floor_only():
    assert store().format_for_proposer() == ""
    assert store(consecutive_refutations=5, synthesis_floor_confidence=0.96875).format_for_proposer() == (
        "WARNING: This block has 5 consecutive refutations (confidence 97% at synthesis floor). "
        "Consider moving to a different block.")


def test_one_fresh_refutation():
    assert store([ref(when=ts())]).format_for_proposer() == (
        HARD + "\n- retime: REFUTED (cex at cycle 3). Counterexample: \n")
    assert store([ref(when=ts(), lesson="retime refuted")]).format_for_proposer() == (
        HARD + "\n- retime: REFUTED (cex at cycle 3). Counterexample: \n  Lesson: retime refuted\n")


def test_window_of_eight_and_last_five_hard_blocks():
    refs = [ref(cls="c%d" % i, when=ts()) for i in range(1, 11)]
    lines = store(refs).format_for_proposer().split("\n")
    assert lines[0] == HARD and [l.split(":")[0] for l in lines[1:6]] == ["- c%d" % i for i in range(6, 11)]
    assert lines[6:] == [""]


def test_hard_and_stale_sections():
    refs = [ref(cls="c%d" % i, when=ts(20)) for i in range(1, 5)] + [ref(cls="c%d" % i, when=ts()) for i in range(5, 9)]
    lines = store(refs).format_for_proposer().split("\n")
    assert lines[0] == HARD and [l.split(":")[0] for l in lines[1:5]] == ["- c5", "- c6", "- c7", "- c8"]
    assert lines[5:7] == ["", STALE]
    assert lines[7:10] == ["- c%d: failed cex at cycle 3 (confidence: 37%%, may be stale)" % i for i in (2, 3, 4)]
    assert lines[10:] == [""]


@pytest.mark.parametrize("when,hard", [("", True), (None, True), ("not a time", True), (ts(-3), True),
                                       (ts(13.9), True), (ts(14.1), False)])
def test_recency_threshold(when, hard):
    text = store([ref(when=when)]).format_for_proposer()
    assert text.startswith(HARD if hard else STALE)


def test_stale_confidence_at_28_days():
    text = store([ref(when=ts(28))]).format_for_proposer()
    assert text == STALE + "\n- retime: failed cex at cycle 3 (confidence: 25%, may be stale)\n"


def test_counterexample_is_cut():
    text = store([ref(cex="é" * 250, when=ts())]).format_for_proposer()
    assert text.split("\n")[1] == "- retime: REFUTED (cex at cycle 3). Counterexample: " + "é" * 100


def test_successes_and_mixed_store():
    succs = [ls.SuccessRecord("s%d" % i, -float(i), 100 + i, 90, "e", ts()) for i in range(1, 6)]
    succs.append(ls.SuccessRecord("share_xor", -12.345, 120, 98, "comb_prover", ts()))
    text = store([ref(when=ts(30)), ref(cls="fresh", when=ts())], succs, consecutive_refutations=6,
                 synthesis_floor_confidence=0.984375).format_for_proposer()
    assert text == "\n".join([
        HARD, "- fresh: REFUTED (cex at cycle 3). Counterexample: ", "",
        STALE, "- retime: failed cex at cycle 3 (confidence: 23%, may be stale)", "",
        SUCC, "- s4: -4.0% (104->90) via e", "- s5: -5.0% (105->90) via e", "- share_xor: -12.3% (120->98) via comb_prover",
        "",
        "WARNING: This block has 6 consecutive refutations (confidence 98% at synthesis floor). "
        "Consider moving to a different block."])


def test_errors():
    with pytest.raises(TypeError):
        store().format_for_proposer(1)
    with pytest.raises(TypeError):
        store([ref(when=12345)]).format_for_proposer()  # a number is no time stamp


@pytest.mark.parametrize("make", [
    lambda: store([ref(cex=NoTruth(), when=ts())]),
    lambda: store([ref(lesson=NoTruth(), when=ts())]),
    lambda: ls.LessonStore("p", "h", refutations=NoTruth()),
])
def test_a_failing_truth_test_reaches_the_caller(make):
    with pytest.raises(ValueError, match="no truth value"):
        make().format_for_proposer()


def test_a_failing_truth_test_of_the_gold_entry_reaches_the_caller(tmp_path):
    with pytest.raises(ValueError, match="no truth value"):
        ls.load_and_validate_memory(tmp_path, {"gold_sv": NoTruth()})


# ---- load_and_validate_memory ---------------------------------------------

EMPTY = ("", 0, False)


@pytest.fixture
def bundle(tmp_path):
    b = tmp_path / "bundle"
    (b / "rtl").mkdir(parents=True)
    (b / "gold.sv").write_text("module g(input a, output y); assign y = a; endmodule\n")
    return b


@pytest.mark.parametrize("sig", [{}, {"gold_sv": ""}, {"gold_sv": None}, {"gold_sv": 0}])
def test_nothing_to_load(root, bundle, sig):
    assert ls.load_and_validate_memory(bundle, sig) == EMPTY
    assert not root.exists()


def test_paths_leaving_the_bundle_are_refused(root, tmp_path, bundle):
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "gold.sv").write_text("x")
    os.symlink(tmp_path / "other" / "gold.sv", bundle / "link.sv")
    for gold_sv in ("../other/gold.sv", str(tmp_path / "other" / "gold.sv"), "link.sv"):
        assert ls.load_and_validate_memory(bundle, {"gold_sv": gold_sv}) == EMPTY
    assert not root.exists()


def test_joined_path_reaches_the_loader(monkeypatch, bundle):
    seen = []
    real = ls.load_memory
    monkeypatch.setattr(ls, "load_memory", lambda p: (seen.append(p), real(p))[1])
    assert ls.load_and_validate_memory(bundle, {"gold_sv": "rtl/../gold.sv"}) == EMPTY
    assert ls.load_and_validate_memory(bundle, {"gold_sv": "."}) == EMPTY
    assert seen == [str(bundle / "rtl/../gold.sv"), str(bundle)]


def test_memory_of_the_gold(bundle):
    gold = str(bundle / "gold.sv")
    d = block_dir(gold)
    (d / "synthesis_floor.json").write_text(json.dumps({"consecutive_refutations": 5, "confidence": 0.96875}))
    assert ls.load_and_validate_memory(bundle, {"gold_sv": "gold.sv"}) == EMPTY
    ls.record_refutation(gold, "retime", -1.0, "bound 3")
    ls.record_refutation(gold, "retime", -1.0, "bound 4")
    ls.record_success(gold, "share", -2.0, 10, 9, "e")
    text, count, at_floor = ls.load_and_validate_memory(bundle_path=bundle, sig={"gold_sv": "gold.sv"})
    assert (count, at_floor) == (3, False) and text == ls.load_memory(gold).format_for_proposer()
    (d / "synthesis_floor.json").write_text(json.dumps({"consecutive_refutations": 5, "confidence": 0.96875}))
    assert ls.load_and_validate_memory(bundle, {"gold_sv": "gold.sv"})[2] is True


def test_pulled_rows_count_unless_already_known(monkeypatch, remote, bundle):
    gold = str(bundle / "gold.sv")
    ls.record_success(gold, "share", -2.0, 10, 9, "e")
    local = ls.load_memory(gold).successes[0].timestamp
    monkeypatch.setenv("ORVANE_MEMORY_SYNC", "1")
    rows = [{"provenance": {"entry_type": "success", "content": {"transformation_class": "x"}}, "added_at": local},
            {"provenance": {"entry_type": "success", "content": {"transformation_class": "y"}}, "added_at": "new"}]
    remote.default["GET"] = (200, json.dumps(rows).encode(), 0)
    assert ls.load_and_validate_memory(bundle, {"gold_sv": "gold.sv"})[1] == 2


def test_argument_errors(bundle):
    with pytest.raises(TypeError):
        ls.load_and_validate_memory(bundle, [("gold_sv", "gold.sv")])
    with pytest.raises(TypeError):
        ls.load_and_validate_memory(str(bundle), {"gold_sv": "gold.sv"})
    with pytest.raises(TypeError):
        ls.load_and_validate_memory(bundle)
