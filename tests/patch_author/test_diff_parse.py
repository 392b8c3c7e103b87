"""Diff mode, first half: the constraint block, the fenced diff in a model
reply, and the hunks parsed from it."""
import dataclasses
import hashlib
import random
import re

import pytest

from orvane.sec.closed_loop import patch_author as pa
import diff_reference as ref

NO_HUNKS = "no hunks found in diff output \u2014 expected at least one @@ hunk header"


def hunks(text):
    return [(h.gold_start, h.gold_count, h.gate_start, h.gate_count, h.lines) for h in pa.parse_unified_diff(text)]


# ---------------------------------------------------------------- the module's surface

def test_exports_and_the_constraint_block():
    assert pa.__all__ == ["DIFF_MODE_SYSTEM_ADDENDUM", "DiffApplyError", "DiffParseError", "apply_diff",
                          "extract_diff_from_response", "parse_unified_diff"]
    text = pa.DIFF_MODE_SYSTEM_ADDENDUM
    assert text.startswith("\n## DIFF MODE \u2014 CRITICAL CONSTRAINT\n\n")
    assert text.endswith("applies your diff to produce the actual gate_sv.\n")
    assert "```diff\n--- gold\n+++ gate\n@@ -<start>,<count> +<start>,<count> @@\n <context line (unchanged)>\n" in text
    assert len(text.splitlines()) == 32 and text.count("\u2014") == 4
    # The whole text, to the letter.
    assert hashlib.sha256(text.encode()).hexdigest() == \
        "5da189d88d4fe6c4be14ffb52454c13d6800fb622660629f0112433c566173c4"


def test_hunk_header_pattern():
    pattern = pa._HUNK_HEADER_RE
    assert isinstance(pattern, re.Pattern) and "_HUNK_HEADER_RE" not in pa.__all__
    assert (pattern.pattern, pattern.flags) == (r"^@@\s+-(\d+)(?:,(\d+))?\s+\+(\d+)(?:,(\d+))?\s+@@", re.UNICODE)
    assert pattern.match("@@ -3,4 +3 @@ always_ff").groups() == ("3", "4", "3", None)
    assert pattern.match("@@-3,4 +3,4 @@") is None


def test_error_types():
    for cls, doc in ((pa.DiffParseError, "Raised when the LLM's diff output can't be parsed."),
                     (pa.DiffApplyError, "Raised when a parsed diff can't be applied to the gold text.")):
        assert issubclass(cls, ValueError) and cls.__bases__ == (ValueError,)
        assert cls.__doc__ == doc
        assert cls.__module__ == "orvane.sec.closed_loop.patch_author"
        assert str(cls("m")) == "m"
    assert not issubclass(pa.DiffParseError, pa.DiffApplyError)
    assert not issubclass(pa.DiffApplyError, pa.DiffParseError)


def test_hunk_record():
    [h] = pa.parse_unified_diff("@@ -3,4 +3,5 @@\n a\n-b\n+c\n")
    assert type(h) is pa.DiffHunk and "DiffHunk" not in pa.__all__
    assert [f.name for f in dataclasses.fields(h)] == ["gold_start", "gold_count", "gate_start", "gate_count", "lines"]
    assert h == pa.DiffHunk(3, 4, 3, 5, (" a", "-b", "+c")) and hash(h) == hash(pa.DiffHunk(3, 4, 3, 5, (" a", "-b", "+c")))
    assert type(h.lines) is tuple
    with pytest.raises(dataclasses.FrozenInstanceError):
        h.gold_start = 1
    assert pa.DiffHunk.__doc__ == "One hunk from a parsed unified diff."


@pytest.mark.parametrize("fn", [pa.extract_diff_from_response, pa.parse_unified_diff])
@pytest.mark.parametrize("bad", [None, b"@@ -1 +1 @@\n a\n", 3, ["x"]])
def test_a_value_that_is_not_text_is_a_type_error(fn, bad):
    with pytest.raises(TypeError):
        fn(bad)


def test_argument_names():
    assert pa.extract_diff_from_response(response_text="x") is None
    assert pa.parse_unified_diff(diff_text="@@ -1 +1 @@\n a\n")[0].lines == (" a",)
    with pytest.raises(TypeError):
        pa.parse_unified_diff(text="@@ -1 +1 @@\n a\n")
    with pytest.raises(TypeError):
        pa.extract_diff_from_response("x", "y")

    class Text(str):
        pass

    assert pa.extract_diff_from_response(Text("```diff\nx\n```")) == "x\n"


# ---------------------------------------------------------------- the fenced diff in a reply

FENCE = "```"


@pytest.mark.parametrize("reply,body", [
    # a diff-labelled fence anywhere wins over an unlabelled one before it
    ("a\n```\n--- gold\n-x\n```\nthen\n```diff\n-y\n```\n", "-y\n"),
    # the body starts after the last line feed of the run after the label
    ("```diff   \n\n  -a\n```", "  -a\n"),
    ("```diff\n```", ""),
    ("no fence at all", None),
    ("```DIFF\n-a\n```", None),
    ("```patch\n-a\n```", None),
    ("```diff --git\n-a\n```", None),
    # a labelled fence's closing fence followed by "---" text: the second pattern takes it
    ("```patch\n-a\n```\n  \n--- gold\n+++ gate\n```", "--- gold\n+++ gate\n"),
    ("```\n--- gold\n@@ -1 +1 @@\n-a\n```\n```\n--- other\n```", "--- gold\n@@ -1 +1 @@\n-a\n"),
    ("```\n+++ gate\n```", None),
    ("```diff\n-a\n```\n```diff\n-b\n```", "-a\n"),
    ("```diff\r\n-a\r\n```", "-a\r\n"),
    ("```diff\x1c\n-a\n```", "-a\n"),            # \x1c is white space to the host
    ("```diff\u00a0\n-\u00e9\u2014\n```", "-\u00e9\u2014\n"),
    ("```diff\u180e\n-a\n```", None),         # U+180E is not white space to the host
    ("```diff\n-a\n", None),                     # never closed
    ("\ud800```diff\n-\udfff\n```", "-\udfff\n"),  # lone surrogates are text like any other
])
def test_extract(reply, body):
    assert pa.extract_diff_from_response(reply) == body


# ---------------------------------------------------------------- the parser

@pytest.mark.parametrize("text,expected", [
    ("--- gold\n+++ gate\n@@ -2,3 +2,3 @@\n a\n-b\n+B\n c\n", [(2, 3, 2, 3, (" a", "-b", "+B", " c"))]),
    ("@@ -2,3 +2,3 @@\n a\n-b\n+B\n c\n", [(2, 3, 2, 3, (" a", "-b", "+B", " c"))]),
    ("@@ -5 +5 @@\n-a\n+b\n", [(5, 1, 5, 1, ("-a", "+b"))]),
    ("@@ -3,4 +3,5 @@ always_ff @(posedge clk)\n a\n", [(3, 4, 3, 5, (" a",))]),
    ("@@ -0,0 +1,2 @@\n+a\n+b\n", [(0, 0, 1, 2, ("+a", "+b"))]),
    ("@@ -1 +1 @@\n@@ -7,2 +7,2 @@\n x\n", [(7, 2, 7, 2, (" x",))]),        # an empty hunk is no hunk
    ("@@ -1,2 +1,2 @@\n a\n--- old comment\n+++ new\n b\n", [(1, 2, 1, 2, (" a", " b"))]),
    ("@@ -1,4 +1,4 @@\n a\n\n\t\n   \n", [(1, 4, 1, 4, (" a", " ", " ", "   "))]),
    ("@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+b\n", [(1, 1, 1, 1, ("-a", "+b"))]),
    ("@@ -1,1 +1,1 @@\n-a\n@@ bad header @@\n+b\n@@-3,4 +3,4 @@\n+c\n", [(1, 1, 1, 1, ("-a", "+b", "+c"))]),
    ("@@ -1,10 +1,10 @@\n a\n b\n c\n", [(1, 10, 1, 10, (" a", " b", " c"))]),
    ("diff --git a b\nindex 1..2\nprose\n@@ -4,1 +4,1 @@\nnote\n-a\n", [(4, 1, 4, 1, ("-a",))]),
    ("@@ -1 +1 @@\r\n-a\r\n+b\r-c\x0b+d\x0c e\u2028 f\u2029 g\x85 h\x1c i\x1d j\x1e k",
     [(1, 1, 1, 1, ("-a", "+b", "-c", "+d", " e", " f", " g", " h", " i", " j", " k"))]),
    ("@@ -1,2 +1,2 @@\n a\n\x1f\n\u3000\n\u200b\n", [(1, 2, 1, 2, (" a", " ", " "))]),  # U+200B is no white space
    ("@@\t-\u0667,\u0662 +\uff13 @@@\n a\n", [(7, 2, 3, 1, (" a",))]),  # the host's digits and white space
    ("@@\u180e-1 +1 @@\n a\n@@ -2 +2 @@\n b\n", [(2, 1, 2, 1, (" b",))]),  # U+180E is no white space
    ("@@ -99999999999999999999999,1 +1 @@\n a\n", [(99999999999999999999999, 1, 1, 1, (" a",))]),
    ("@@ -1 +1 @@\n -\ud800\n", [(1, 1, 1, 1, (" -\ud800",))]),
])
def test_parse(text, expected):
    assert hunks(text) == expected


@pytest.mark.parametrize("text", ["", " a\n-b\n+c\n", "@@ -1,1 +1,1 @@\n", "@@ -1 +1 @@\n@@ -2 +2 @@\n",
                                  "@@ -1,1 +1,1@@\n-a\n", "@@ -1 +1 @@\nprose only\n\\ marker\n"])
def test_no_hunks(text):
    with pytest.raises(pa.DiffParseError) as e:
        pa.parse_unified_diff(text)
    assert str(e.value) == NO_HUNKS


PIECES = ["```", "```diff", "```diff\n", "```\n---", "```DIFF", "```\n", "diff", "\n", "\r\n", "\r", " ", "\t", "\u2028", "\x1c", "\x85",
          "--- gold", "+++ gate", "---", "@@ -3,2 +3,2 @@", "@@ -1 +1 @@ x", "@@ -\u0663 +1 @@", "@@-1 +1 @@",
          "-a", "+b", " c", "\\ No newline", "{\"gate_sv\": \"DIFF_MODE\"}", "\u00e9", "\u2014", "\ud800", "x"]


def test_search_and_parse_agree_with_the_hosts_re_on_generated_texts():
    rnd = random.Random(17)
    for _ in range(3000):
        text = "".join(rnd.choice(PIECES) for _ in range(rnd.randrange(1, 30)))
        assert pa.extract_diff_from_response(text) == ref.extract(text), repr(text)
        expected = ref.parse(text)
        if expected:
            assert hunks(text) == expected, repr(text)
        else:
            with pytest.raises(pa.DiffParseError):
                pa.parse_unified_diff(text)


def test_a_long_reply_is_searched_to_its_end():
    # Longer than a regex engine's default step budget: still an answer, never an error.
    body = "+" + "a" * 12_000_000 + "\n"
    assert pa.extract_diff_from_response("```diff\n" + body) is None
    assert pa.extract_diff_from_response("```diff\n" + body + "```") == body
    assert pa.extract_diff_from_response("```\n---" + body + "```") == "---" + body
