"""Lessons proved on other designs of the same class."""
import json
import os

import pytest

from orvane.sec.closed_loop import lesson_store as ls


def block(key, cls, successes=None, agent=None):
    d = ls.MEMORY_ROOT / (("agent-" + agent) if agent else "") / key
    d.mkdir(parents=True, exist_ok=True)
    if cls is not None:
        (d / "block_class.json").write_text(cls if cls.startswith("{") else json.dumps({"block_class": cls}))
    if successes is not None:
        (d / "successes.json").write_text(successes if isinstance(successes, str) else json.dumps(successes))


def succ(cls, delta=-1.0, engine="e"):
    e = {"transformation_class": cls, "engine": engine}
    if delta is not None:
        e["measured_delta_pct"] = delta
    return e


def test_no_namespace():
    assert ls.cross_design_lessons("fifo") == []


def test_limit_listing_order_and_lesson_form():
    for i, key in enumerate(("aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc")):
        block(key, "fifo", [succ("k%d_a" % i), succ("k%d_b" % i)])
    order = os.listdir(ls.MEMORY_ROOT)  # the directory's own listing order
    got = ls.cross_design_lessons("fifo")
    first, second = order[0], order[1]
    idx = {"aaaaaaaaaaaaaaaa": 0, "bbbbbbbbbbbbbbbb": 1, "cccccccccccccccc": 2}
    assert [(l["transformation_class"], l["block_hash"]) for l in got] == [
        ("k%d_a" % idx[first], first), ("k%d_b" % idx[first], first), ("k%d_a" % idx[second], second)]
    assert list(got[0]) == ["transformation_class", "measured_delta_pct", "engine", "block_hash"]
    assert len(ls.cross_design_lessons("fifo", max_lessons=1)) == 1
    assert len(ls.cross_design_lessons("fifo", 2.9)) == 2
    assert len(ls.cross_design_lessons("fifo", 0)) == 1  # the limit is tested after a lesson is taken


@pytest.mark.parametrize("stored,asked", [("FIFO", "fifo"), ("fifo", "Fifo")])
def test_class_comparison_ignores_case(stored, asked):
    block("aaaaaaaaaaaaaaaa", stored, [succ("x")])
    assert [l["transformation_class"] for l in ls.cross_design_lessons(asked)] == ["x"]


def test_values_and_damaged_entries():
    block("aaaaaaaaaaaaaaaa", "alu", [succ("a", -12.5), succ("b", -12.0), succ("c", -12), succ("d", None),
                                      {"transformation_class": "e"}, 3, succ("after_bad")])
    block("bbbbbbbbbbbbbbbb", "alu")  # no successes
    block("cccccccccccccccc", None, [succ("no_class")])
    block("dddddddddddddddd", '{"block_class": 5}', [succ("bad_class")])
    block("eeeeeeeeeeeeeeee", "alu", [succ("gray\nnext line", engine="ebmc\r\nx")])
    got = ls.cross_design_lessons("alu", 20)
    by = {l["transformation_class"]: l for l in got}
    assert [by[k]["measured_delta_pct"] for k in "abcde"] == ["-12.5", "-12.0", "-12", "", ""]
    assert by["e"]["engine"] == "" and "after_bad" not in by and "no_class" not in by and "bad_class" not in by
    assert by["gray next line"]["engine"] == "ebmc x"


def test_namespace_scope(monkeypatch):
    block("aaaaaaaaaaaaaaaa", "fifo", [succ("root")])
    block("bbbbbbbbbbbbbbbb", "fifo", [succ("team")], agent="team_a")
    block("cccccccccccccccc", "fifo", [succ("other")], agent="other")
    assert [l["transformation_class"] for l in ls.cross_design_lessons("fifo")] == ["root"]
    monkeypatch.setenv("ORVANE_AGENT_ID", "team_a")
    assert [l["transformation_class"] for l in ls.cross_design_lessons("fifo")] == ["team"]
    monkeypatch.setenv("ORVANE_AGENT_ID", "bad/id")
    with pytest.raises(ValueError):
        ls.cross_design_lessons("fifo")


@pytest.mark.parametrize("args", [(None,), ("fifo", None), ("fifo", "3")])
def test_argument_errors(args):
    with pytest.raises(TypeError):
        ls.cross_design_lessons(*args)
