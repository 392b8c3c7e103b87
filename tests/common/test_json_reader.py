"""The native JSON reader against the host's json.loads: the same objects
(types, key order, repeated keys, floats to the bit) for every text json
reads, and json's own error for every text it refuses."""
import json
import random
import sys

import pytest

import _orvane_probe as P
from json_cases import store_file


def outcome(load, text):
    """What a reader gives for a text: its result, exactly, or its error."""
    try:
        # repr tells int from float and from bool, -0.0 from 0.0, and shows
        # every key in order.
        return "ok", repr(load(text))
    except Exception as e:  # noqa: BLE001 - the error is what is compared
        return "error", type(e), str(e)


def same_as_host(text):
    want = outcome(json.loads, text)
    assert outcome(P.json_loads_str, text) == want, text[:200]
    return want


def text_forms(doc):
    """The forms a document's text takes: the store's own, one line, raw
    non-ASCII (every str kind, lone surrogates included), and odd spacing."""
    yield json.dumps(doc, indent=2)
    yield json.dumps(doc)
    yield json.dumps(doc, ensure_ascii=False)
    yield json.dumps(doc, ensure_ascii=False, indent="\t", separators=(" ,\r\n", " :\t "))
    yield " \n\t\r" + json.dumps(doc, indent=0) + "\r\n "


@pytest.mark.parametrize("seed", range(6))
def test_generated_texts_read_as_the_host_reads_them(seed):
    rng = random.Random(seed)
    for _ in range(120):
        doc = store_file(rng)
        for text in text_forms(doc):
            same_as_host(text)


JSON_CHARS = '{}[]:,"\\ \t\n-+.eE0123456789tfnulNaIy\x00\x1f\x7f\u00e9\ud800\U0001f600'


def mutated(rng, text):
    kind = rng.randrange(4)
    i = rng.randrange(len(text) + 1)
    if kind == 0:
        return text[:i]
    if kind == 1:
        return text[:i] + text[i + 1:]
    if kind == 2:
        return text[:i] + rng.choice(JSON_CHARS) + text[i:]
    return text[:i] + rng.choice(JSON_CHARS) + text[i + 1:]


@pytest.mark.parametrize("seed", range(6))
def test_damaged_texts_fail_as_the_host_fails(seed):
    # The reader must never take a text the host refuses, nor read one differently.
    rng = random.Random(1000 + seed)
    refused = 0
    for _ in range(300):
        text = rng.choice(list(text_forms(store_file(rng))))
        for _ in range(4):
            text = mutated(rng, text)
            refused += same_as_host(text)[0] == "error"
    assert refused > 100  # the damage did reach the error paths


@pytest.mark.parametrize("text", [
    "", " ", "[", "]", "[1,]", '{"a": 1,}', "{'a': 1}", '{"a" 1}', '{"a":}', "{1: 2}", '["a" "b"]',
    "[01]", "[1.]", "[.5]", "[1e]", "[1e+]", "[1E-2]", "[1e5]", "1e", "1.5e+", "[-]", "-", "[- 1]", "[+1]",
    "[-0]", "[-0.0]", "[0.1, 1e-7, 2.5E+3, 123456789012345678, 1234567890123456789, -999999999999999999]",
    "NaN", "[NaN, Infinity, -Infinity]", "nan", "[-Infinity", "Infinit", "[tru]", "nul", "[true, false, null]",
    "[1] [2]", "[1]\x00", "\ufeff[]", "\u00a0[]", "[\u00a0]", "  [ 1 , 2 ]  ", "\t\n\r[]\r\n",
    '["\x01"]', '["\x1f"]', '["\x7f"]', '["\\x"]', '["\\u12"]', '["\\u12g4"]', '["\\u12"', '"\\u0041"',
    '["\\ud800\\u12"]', '["\\ud800\\udc00"]', '["\\uD83D\\uDE00"]', '["\\udc00\\ud800"]', '["\\ud800"]',
    '["\\ud800\\n"]', '"\\ud800\\udc00', '"\\ud800\\udc00"', '["\\ud800\\ud800\\udc00"]', '"\\/\\b\\f\\n\\r\\t\\"\\\\"',
    '"é"', '["日本語", {"キー": "値"}]', '["😀", {"😀": 1}]', '"\ud800"', '{"\ud800": "\udfff"}',
    '{"a": 1, "b": 2, "a": 3}', '{"": 1, "": 2}', '{"a": {"a": {"a": []}}}',
    "[1e400, -1e400, 1e-400, -1e-400]", "[2.2250738585072011e-308, 4.9e-324, 1.7976931348623158e308]",
    "1" * 4300, "1" * 4301, "-" + "9" * 4300, "[" + "7" * 5000 + "]", "0." + "3" * 5000,
])
def test_edge_texts(text):
    same_as_host(text)


def test_non_text_is_refused_as_the_host_refuses_it():
    for value in (b"[]", 1, None):
        assert outcome(P.json_loads_str, value) == outcome(json.loads, value)


def test_nesting_near_the_recursion_limit():
    # Where the host runs out of levels, so does the reader, and at no other depth.
    limit = sys.getrecursionlimit()
    for depth in list(range(limit - 40, limit + 10, 3)) + [limit * 3]:
        same_as_host("[" * depth + "]" * depth)
        same_as_host('{"a": ' * depth + "1" + "}" * depth)
    assert P.json_loads_str("[[[]]]") == [[[]]]


def test_repeated_keys_are_one_object():
    doc = P.json_loads_str(json.dumps([{"key": 1}, {"key": 2}]))
    (a,), (b,) = doc[0], doc[1]
    assert a == b == "key" and a is b


def test_every_latin1_character_at_every_place_of_a_word():
    # Text is scanned eight bytes at a time where it can be.
    for c in range(256):
        for k in range(20):
            body = "abcdefghijklmnopqrs"[:k] + chr(c) + "tuvwxyz0123456789"[:19 - k]
            same_as_host('["%s", {"%s": 1}]' % (body, body))
