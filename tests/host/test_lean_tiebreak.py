"""The Lean tie-breaker stand-in: a lossy arithmetic hint; without Lean it proves nothing."""
import os
import pathlib

import pytest

from orvane.lean_tiebreak import auto_theorem

GOLD = """module m(input [7:0] a, input [7:0] b, output [8:0] s, output [7:0] y);
  wire [7:0] t = a & b;   // a comment with * and /
  assign s = a + b;
  assign y = t;
endmodule
"""
SAME = """module m_opt(input [7:0] a, input [7:0] b, output [8:0] s, output [7:0] y);
  assign s = (b + a) << 0;
  assign y = ~(~a | ~b);
endmodule
"""


@pytest.fixture
def no_lean(monkeypatch):
    monkeypatch.setenv("PATH", os.pathsep.join(p for p in os.environ["PATH"].split(os.pathsep)
                                                if not (pathlib.Path(p) / "lean").exists()))


def test_without_lean_it_says_so(no_lean):
    r = auto_theorem(GOLD, SAME, 16)
    assert (r.proved, r.refuted, r.counterexample) == (False, False, None)
    assert "no lean on PATH" in r.detail
    assert "theorem orvane_hint_s (a b : BitVec 16)" in r.theorem_source


def test_with_lean_the_theorem_is_checked(fake_tool, tmp_path):
    seen = tmp_path / "seen.lean"
    fake_tool("lean", 'cp "$1" %s; exit 0\n' % seen)
    r = auto_theorem(GOLD, SAME, 16)
    assert r.proved is True and r.theorem_source == seen.read_text()
    fake_tool("lean", "echo 'error: unsolved goals'; exit 1\n")
    r = auto_theorem(GOLD, SAME, 16)
    assert (r.proved, r.refuted) == (False, False) and "unsolved goals" in r.detail


def test_a_difference_is_a_refutation_with_its_input(no_lean):
    r = auto_theorem(GOLD, SAME.replace("(b + a) << 0", "a * b"), 16)
    assert (r.proved, r.refuted) == (False, True)
    assert r.counterexample == "a=255, b=255: s is 510 in the gold and 1 in the gate"


@pytest.mark.parametrize("gate", [SAME.replace("~(~a | ~b)", "~|a ? a : b"),
                                  SAME.replace("assign s = (b + a) << 0;", "assign s = {1'b0, a} + b;"),
                                  SAME.replace("output [7:0] y", "output [7:0] z").replace("assign y", "assign z")])
def test_what_it_cannot_translate_is_no_answer(no_lean, gate):
    r = auto_theorem(GOLD, gate, 16)
    assert (r.proved, r.refuted) == (False, False)


def test_argument_types():
    with pytest.raises(TypeError):
        auto_theorem(b"x", "y", 16)
    with pytest.raises(ValueError):
        auto_theorem("x", "y", 0)
