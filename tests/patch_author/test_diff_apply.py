"""Diff mode, second half: the parsed hunks applied to the gold text."""
import difflib
import random

import pytest

from orvane.sec.closed_loop import patch_author as pa


def gold(n=20, end="\n"):
    return "".join("line %d%s" % (i, end) for i in range(1, n + 1))


def with_lines(text, changes):
    """The gold with 1-based lines replaced ({line: new text or None to drop})."""
    lines = text.splitlines(True)
    for k in sorted(changes, reverse=True):
        if changes[k] is None:
            del lines[k - 1]
        else:
            lines[k - 1:k] = [changes[k]]
    return "".join(lines)


def message(line, score, n, offset):
    return "hunk at gold line %d doesn't match gold text (best context-match score %d/%d at offset %d)" % (
        line, score, n, offset)


HUNK_AT_12 = " line 11\n-line 12\n+LINE 12\n line 13\n"


@pytest.mark.parametrize("stated", [10, 11, 12, 13, 14])
def test_a_hunk_is_found_up_to_two_lines_from_its_stated_line(stated):
    diff = "@@ -%d,3 +%d,3 @@\n%s" % (stated - 1, stated - 1, HUNK_AT_12)
    assert pa.apply_diff(gold(), diff) == with_lines(gold(), {12: "LINE 12\n"})


@pytest.mark.parametrize("stated,offset", [(9, 0), (15, 0)])
def test_three_lines_off_with_distinct_lines_fails(stated, offset):
    diff = "@@ -%d,3 +%d,3 @@\n%s" % (stated - 1, stated - 1, HUNK_AT_12)
    with pytest.raises(pa.DiffApplyError) as e:
        pa.apply_diff(gold(), diff)
    assert str(e.value) == message(stated - 1, 0, 3, -2)


def test_a_tie_takes_the_earliest_offset():
    text = "a\n" + "x\n" * 6 + "b\n"
    # Stated at gold line 4, equally good two lines higher: placed at line 2.
    assert pa.apply_diff(text, "@@ -4,1 +4,1 @@\n-x\n+y\n") == "a\ny\n" + "x\n" * 5 + "b\n"


def test_white_space_at_either_end_does_not_matter_and_the_diffs_version_stays():
    text = "a\n  b  \n\tc\u3000\nd\n"
    diff = "@@ -1,4 +1,4 @@\n a\n b\n-c\n+C\n d \n"
    assert pa.apply_diff(text, diff) == "a\nb\nC\nd \n"
    # U+200B is not white space to the host: no match.
    with pytest.raises(pa.DiffApplyError):
        pa.apply_diff("\u200bc\n", "@@ -1,1 +1,1 @@\n-c\n+C\n")


def test_too_few_matching_lines():
    diff = "@@ -12,3 +12,3 @@\n line 12\n-nowhere\n+x\n elsewhere\n"
    with pytest.raises(pa.DiffApplyError) as e:
        pa.apply_diff(gold(), diff)
    assert str(e.value) == message(12, 1, 3, 0)


def test_a_window_past_the_end_of_a_short_gold():
    with pytest.raises(pa.DiffApplyError) as e:
        pa.apply_diff("a\nb\nc\n", "@@ -10,2 +10,2 @@\n-a\n-b\n")
    assert str(e.value) == message(10, -1, 2, 0)


def test_a_stated_line_beyond_any_integer():
    big = 10 ** 30
    with pytest.raises(pa.DiffApplyError) as e:
        pa.apply_diff("a\n", "@@ -%d,1 +1 @@\n-a\n" % big)
    assert str(e.value) == "hunk at gold line %d doesn't match gold text (best context-match score -1/1 at offset 0)" % big
    assert pa.apply_diff("a\n", "@@ -%d,0 +1 @@\n+z\n" % big) == "a\nz\n"


# ---------------------------------------------------------------- gold lines the diff does not match

def test_a_context_line_that_does_not_match_leaves_the_gold_line_as_it_was():
    # Two of four old-side lines match: the hunk applies, but the two context
    # lines that say something else than the gold do not overwrite it.
    diff = "@@ -11,4 +11,4 @@\n line 11\n-line 12\n+LINE 12\n assign y = a & b;\n wire unused;\n"
    assert pa.apply_diff(gold(), diff) == with_lines(gold(), {12: "LINE 12\n"})


def test_a_removed_line_that_does_not_match_refuses_the_hunk():
    # Three of four match, enough for the placement; but the gold's line 13 is
    # not the line the diff removes, and it must not go silently.
    diff = "@@ -11,4 +11,4 @@\n line 11\n-line 12\n-assign y = a & b;\n+LINE\n line 14\n"
    with pytest.raises(pa.DiffApplyError) as e:
        pa.apply_diff(gold(), diff)
    assert str(e.value) == ("hunk at gold line 11 doesn't match gold text "
                            "(removed line 3/4 is not gold line 13 at offset 0)")


def test_a_kept_last_line_without_line_end_does_not_run_on():
    text = "a\nb\nlast"
    assert pa.apply_diff(text, "@@ -2,2 +2,3 @@\n b\n other\n+added\n") == "a\nb\nlast\nadded\n"


# ---------------------------------------------------------------- insertions, line ends, several hunks

@pytest.mark.parametrize("header,expected_before", [
    ("@@ -10,0 +10,2 @@", 7),     # after gold line 7: the first offset in range wins
    ("@@ -0,0 +1,2 @@", 0),       # at the very top
    ("@@ -1,0 +1,2 @@", 0),
    ("@@ -23,0 +23,2 @@", 20),    # within two lines of the end: at the end
    ("@@ -40,0 +40,2 @@", 20),    # far past the end: appended
])
def test_pure_insertions(header, expected_before):
    lines = gold().splitlines(True)
    expected = "".join(lines[:expected_before] + ["new 1\n", "new 2\n"] + lines[expected_before:])
    assert pa.apply_diff(gold(), header + "\n+new 1\n+new 2\n") == expected


def test_an_insertion_after_a_last_line_without_line_end():
    assert pa.apply_diff("a\nb", "@@ -9,0 +9,1 @@\n+c\n") == "a\nb\nc\n"


def test_crlf_gold_keeps_its_line_ends_outside_the_windows():
    text = gold(end="\r\n")
    diff = "@@ -11,3 +11,3 @@\n%s" % HUNK_AT_12
    out = pa.apply_diff(text, diff)
    assert out == with_lines(text, {11: "line 11\n", 12: "LINE 12\n", 13: "line 13\n"})
    assert out.count("\r\n") == 17


def test_other_line_boundaries_of_the_gold_are_lines_too():
    text = "a\rb\u2028c\x0cd\n"
    assert pa.apply_diff(text, "@@ -2,2 +2,2 @@\n b\n-c\n+C\n") == "a\rb\nC\nd\n"


def test_a_last_line_without_line_end_in_a_window_gains_one():
    assert pa.apply_diff("a\nb\nc", "@@ -2,2 +2,2 @@\n b\n-c\n+C\n") == "a\nb\nC\n"
    assert pa.apply_diff("a\nb\nc", "@@ -1,1 +1,1 @@\n-a\n+A\n") == "A\nb\nc"


def test_hunks_are_applied_last_first():
    text = gold(60)
    first = "@@ -4,3 +4,5 @@\n line 4\n-line 5\n+five\n+five and a half\n+five and more\n line 6\n"
    second = "@@ -39,3 +41,3 @@\n line 39\n-line 40\n+forty\n line 41\n"
    expected = with_lines(text, {5: "five\nfive and a half\nfive and more\n", 40: "forty\n"})
    assert pa.apply_diff(text, first + second) == expected
    # Listed the other way round, the hunk at line 40 is placed after the
    # insertion above it moved it, two lines below its stated position.
    assert pa.apply_diff(text, second + first) == expected


def test_unicode_lines():
    text = "// caf\u00e9 \u2014 \U0001F600\nassign y = a\u00b7b;\n\ud800 odd\n"
    out = pa.apply_diff(text, "@@ -1,3 +1,3 @@\n // caf\u00e9 \u2014 \U0001F600\n-assign y = a\u00b7b;\n+assign y = b;\n \ud800 odd\n")
    assert out == "// caf\u00e9 \u2014 \U0001F600\nassign y = b;\n\ud800 odd\n"


def test_errors_and_arguments():
    for text in ("", gold()):
        with pytest.raises(pa.DiffParseError):
            pa.apply_diff(text, "just prose, no hunk\n")
    with pytest.raises(TypeError):
        pa.apply_diff(None, "@@ -1 +1 @@\n a\n")
    with pytest.raises(TypeError):
        pa.apply_diff("a\n", b"@@ -1 +1 @@\n a\n")
    assert pa.apply_diff(gold_text="a\n", diff_text="@@ -1 +1 @@\n-a\n+b\n") == "b\n"
    with pytest.raises(TypeError):
        pa.apply_diff("a\n")


def test_every_clean_diff_gives_back_the_gate():
    """A unified diff with context (here made by difflib) of a text of distinct
    lines gives back the other text, to the byte."""
    rnd = random.Random(7)
    words = ["assign", "y", "=", "a", "&", "b;", "\u00e9", "\u2014", "\t", "wire", "x", "// c"]
    for _ in range(300):
        a = ["%s %d\n" % (" ".join(rnd.choice(words) for _ in range(rnd.randrange(1, 5))), i)
             for i in range(rnd.randrange(1, 40))]
        b = list(a)
        for _ in range(rnd.randrange(1, 6)):
            k = rnd.randrange(len(b) + 1)
            op = rnd.random()
            if op < 0.4 and b:
                b[min(k, len(b) - 1)] = "changed %d\n" % k
            elif op < 0.7:
                b.insert(k, "inserted %d\n" % k)
            elif b:
                del b[min(k, len(b) - 1)]
        diff = "".join(difflib.unified_diff(a, b, "gold", "gate", n=rnd.randrange(1, 4)))
        if not diff:
            continue
        assert pa.apply_diff("".join(a), diff) == "".join(b), diff
