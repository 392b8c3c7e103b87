"""The native JSON file writer against the host's json.dumps(obj, indent=N),
byte for byte, over generated store records, and its errors against the
host's."""
import json
import random
import sys

import pytest

import _orvane_probe as P
from json_cases import (AlwaysEqual, Backwards, Level, NeverEqual, Ratio, Reordered, Text, refutation_entry,
                        store_file, success_entry)


@pytest.mark.parametrize("seed", range(8))
def test_generated_store_files_are_the_hosts_bytes(seed):
    rng = random.Random(seed)
    for _ in range(150):
        doc = store_file(rng)
        want = json.dumps(doc, indent=2)
        assert P.json_file_text(doc) == want


@pytest.mark.parametrize("doc", [
    [], {}, (), "", "top-level text é", 0, -0.0, True, None, float("nan"), Level.HIGH, Ratio(1.0),
    [[]], [{}], {"a": []}, {"a": {}}, [[[[1]]]], {"": ""}, Text("sub"),
    {7: "int key", 2.5: "float key", True: "bool", None: "none", 1e16: "big float key", -0.0: "negative zero"},
    Reordered(a=1, b=[1, 2]), Backwards([1, [2, 3], {"x": 4}]),
    [AlwaysEqual(1.0), NeverEqual(2.0), {AlwaysEqual(1.0): 1}],
])
def test_edge_documents(doc):
    assert P.json_file_text(doc) == json.dumps(doc, indent=2)


@pytest.mark.parametrize("indent", [0, 1, 4])
def test_other_indents(indent):
    rng = random.Random(indent)
    for _ in range(40):
        doc = store_file(rng)
        assert P.json_indented(doc, indent) == json.dumps(doc, indent=indent)


def test_a_large_file_is_the_hosts_bytes():
    rng = random.Random(99)
    doc = [refutation_entry(rng) for _ in range(3000)] + [success_entry(rng) for _ in range(3000)]
    assert P.json_file_text(doc) == json.dumps(doc, indent=2)


class Opaque:
    pass


class ClaimsInt:
    """isinstance() believes it is an int; int.__repr__ does not."""

    @property
    def __class__(self):
        return int


class BadItems(dict):
    def items(self):
        raise KeyError("no items")


class BadEq(float):
    def __ne__(self, other):
        raise ArithmeticError("cannot compare")

    __hash__ = float.__hash__


def circular_list():
    a = [1]
    a.append([2, a])
    return a


def circular_dict():
    d = {"a": 1}
    d["self"] = {"inner": [d]}
    return d


def shared_but_not_circular():
    x = [1, 2]
    return {"a": x, "b": x, "c": [x, x]}


@pytest.mark.parametrize("make", [
    lambda: {1, 2},
    lambda: [1, Opaque()],
    lambda: {"k": b"bytes"},
    lambda: {(1, 2): "tuple key"},
    lambda: {"a": {Opaque(): 1}},
    lambda: [complex(1, 2)],
    circular_list,
    circular_dict,
    lambda: [10 ** 5000],
    lambda: {10 ** 5000: 1},
    lambda: [ClaimsInt()],
    lambda: BadItems(a=1),
    lambda: [BadEq(1.0)],
    lambda: {"a": 1, "b": [1, 2, {3, 4}]},
])
def test_errors_are_the_hosts(make):
    with pytest.raises(Exception) as want:
        json.dumps(make(), indent=2)
    with pytest.raises(Exception) as got:
        P.json_file_text(make())
    assert type(got.value) is type(want.value)
    assert str(got.value) == str(want.value)


def test_a_value_shared_by_two_places_is_no_cycle():
    doc = shared_but_not_circular()
    assert P.json_file_text(doc) == json.dumps(doc, indent=2)


def test_too_deep_nesting_is_a_recursion_error():
    doc = []
    for _ in range(sys.getrecursionlimit() * 2):
        doc = [doc]
    with pytest.raises(RecursionError):
        json.dumps(doc, indent=2)
    with pytest.raises(RecursionError):
        P.json_file_text(doc)
    # The level count is given back: a shallow document still writes.
    assert P.json_file_text([[1]]) == json.dumps([[1]], indent=2)


def test_a_mapping_changed_while_written_is_refused():
    def grown():
        d = {}

        class Grows(float):
            def __ne__(self, other):
                d["added"] = 1
                return False

            __hash__ = float.__hash__

        d["a"] = Grows(1.0)
        return d

    with pytest.raises(RuntimeError) as want:
        json.dumps(grown(), indent=2)
    with pytest.raises(RuntimeError) as got:
        P.json_file_text(grown())
    assert str(got.value) == str(want.value) == "dictionary changed size during iteration"


def test_every_latin1_character_at_every_place_of_a_word():
    # Text is copied eight bytes at a time where it can be: every character
    # below U+0100, at every place of two such blocks and the tail after them.
    texts = ["abcdefghijklmnopqrs"[:k] + chr(c) + "tuvwxyz0123456789"[:19 - k] for c in range(256) for k in range(20)]
    assert P.json_file_text(texts) == json.dumps(texts, indent=2)
    assert P.json_file_text({t: t for t in texts}) == json.dumps({t: t for t in texts}, indent=2)


@pytest.mark.parametrize("doc", [{"a": [1, {"b": None}], "c": "é"}, [], {}, [[1, 2], "x"], 2.5, "text"])
def test_a_value_written_where_it_stands_inside_a_list(doc):
    whole = json.dumps([doc], indent=2)
    assert "[\n  " + P.json_indented(doc, 2, 1) + "\n]" == whole
