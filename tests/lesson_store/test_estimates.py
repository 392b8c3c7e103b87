"""Run-time estimates from history and from the cold-start table."""
import json

import pytest

from orvane.sec.closed_loop import lesson_store as ls


def block(key, cls, successes=None, refutations=None):
    d = ls.MEMORY_ROOT / key
    d.mkdir(parents=True, exist_ok=True)
    if cls is not None:
        (d / "block_class.json").write_text(json.dumps({"block_class": cls}))
    for name, doc in (("successes.json", successes), ("refutations.json", refutations)):
        if doc is not None:
            (d / name).write_text(doc if isinstance(doc, str) else json.dumps(doc))


def runs(*times, cells=None):
    return [{"elapsed_seconds": t, **({"gold_cells": cells} if cells is not None else {})} for t in times]


def est(seconds, confidence, basis, band):
    return {"estimated_seconds": seconds, "confidence": confidence, "basis": basis, "band": band}


@pytest.mark.parametrize("cls,cells,expected", [
    ("alu", None, est(120, "low", "cold-start domain-typical for alu", "medium")),
    ("fifo", 5000, est(900.0, "low", "cold-start domain-typical for fifo (5000 cells)", "very-long")),
    ("generic", 200, est(120.0, "low", "cold-start domain-typical for generic (200 cells)", "medium")),
    ("mux", None, est(240, "low", "cold-start domain-typical for mux", "medium")),
    ("ecc", 0, est(90.0, "low", "cold-start domain-typical for ecc", "medium")),
    ("ecc", -5, est(90.0, "low", "cold-start domain-typical for ecc (-5 cells)", "medium")),
    ("alu", 1500.9, est(180.0, "low", "cold-start domain-typical for alu (1500 cells)", "medium")),
    ("ALU", None, est(240, "low", "cold-start domain-typical for ALU", "medium")),
])
def test_cold_start(cls, cells, expected):
    block("aaaaaaaaaaaaaaaa", "alu", runs(50))
    if cls != "ALU":
        ls.MEMORY_ROOT.joinpath("aaaaaaaaaaaaaaaa", "block_class.json").write_text('{"block_class": "other"}')
    got = ls.timing_estimate_for_block(cls, cells)
    assert got == expected and list(got) == list(expected)
    assert type(got["estimated_seconds"]) is type(expected["estimated_seconds"])


def test_cold_start_table():
    assert ls._COLD_START_SECONDS == {"ecc": (45, 180), "alu": (30, 120), "fifo": (60, 300), "arbiter": (30, 150),
                                      "security": (60, 240), "compute": (60, 300), "flow_control": (30, 120),
                                      "generic": (45, 240)}
    assert list(ls._COLD_START_SECONDS) == ["ecc", "alu", "fifo", "arbiter", "security", "compute",
                                            "flow_control", "generic"]


def test_history():
    block("aaaaaaaaaaaaaaaa", "alu", runs(10, 20), runs(30))
    block("bbbbbbbbbbbbbbbb", "alu", runs(40, 0, -3))
    block("cccccccccccccccc", "fifo", runs(999))
    block("dddddddddddddddd", None, runs(999))
    block("eeeeeeeeeeeeeeee", "alu", "{broken", [{"elapsed_seconds": None}])
    assert ls.timing_estimate_for_block("alu") == est(40, "medium", "4 prior runs, mean=25s, p90=40s", "quick")
    block("ffffffffffffffff", "alu", runs(*range(41, 48)))
    assert ls.timing_estimate_for_block(block_class="alu")["confidence"] == "high"


@pytest.mark.parametrize("times,p90,confidence", [
    (range(1, 12), 10, "high"), ([7.5], 7.5, "low"), ([75.25], 75.2, "low"), ([59.96], 60.0, "low"),
    (range(1, 31), 28, "high")])
def test_percentile(times, p90, confidence):
    block("aaaaaaaaaaaaaaaa", "alu", runs(*times))
    got = ls.timing_estimate_for_block("alu")
    assert (got["estimated_seconds"], got["confidence"]) == (p90, confidence)
    if times == [59.96]:
        assert got["band"] == "quick"


def test_cell_count_window():
    block("aaaaaaaaaaaaaaaa", "alu", [{"elapsed_seconds": 10, "gold_cells": 800}, {"elapsed_seconds": 20, "gold_cells": 1200},
                                      {"elapsed_seconds": 30, "gold_cells": 0}, {"elapsed_seconds": 1000, "gold_cells": 1201}],
          runs(40))
    got = ls.timing_estimate_for_block("alu", 1000)
    assert got["basis"] == "4 prior runs, mean=25s, p90=40s"


def test_walking_errors_reach_the_caller():
    block("aaaaaaaaaaaaaaaa", "alu", [1])
    with pytest.raises(AttributeError):
        ls.timing_estimate_for_block("alu")
    block("aaaaaaaaaaaaaaaa", "alu", [{"elapsed_seconds": "10"}])
    with pytest.raises(TypeError):
        ls.timing_estimate_for_block("alu")


@pytest.mark.parametrize("args", [(None,), ("alu", "1000"), ("alu", [1])])
def test_argument_errors(args):
    with pytest.raises(TypeError):
        ls.timing_estimate_for_block(*args)


@pytest.mark.parametrize("seconds,band", [(59.99, "quick"), (60, "medium"), (299.9, "medium"), (300, "long"),
                                          (899.9, "long"), (900, "very-long"), (-1, "quick"),
                                          (float("nan"), "very-long")])
def test_time_band(seconds, band):
    assert ls._time_band(seconds) == band
    assert ls._time_band(seconds=seconds) == band


def test_time_band_needs_a_number():
    with pytest.raises(TypeError):
        ls._time_band("60")


def rec(t):
    return ls.RefutationRecord("c", 0.0, "r", elapsed_seconds=t)


@pytest.mark.parametrize("refs,succs,text", [
    ([45, 45, 45], [], "45s (based on 3 prior runs)"),
    ([150, 150, 150], [], "2.5min (based on 3 prior runs)"),
    ([59.7, 59.7, 59.7], [], "60s (based on 3 prior runs)"),
    ([0.0], [10.0, 20.0], "15s (based on 3 prior runs)"),
    ([0.0, None], [0.0], "no timing data"),
])
def test_store_timing_estimate(refs, succs, text):
    s = ls.LessonStore("p", "h", refutations=[rec(t) for t in refs],
                       successes=[ls.SuccessRecord("s", 1.0, 1, 1, "e", "t", t) for t in succs])
    assert s.timing_estimate() == text

