"""Causal lessons derived from a refutation's reason."""
import pytest

from orvane.sec.closed_loop import lesson_store as ls


@pytest.mark.parametrize("cls,reason,cex,expected", [
    ("retime", "", "a=1", None),
    ("retime", "EQUIVALENCE check failed", "", "retime breaks functional equivalence"),
    ("retime", "timing met, equivalence not", "",
     "retime breaks functional equivalence; retime violates timing constraints"),
    ("retime", "bound 4", "", "retime refuted"),
    ("retime", "bound 4", "a=1 at 3", "formal counterexample exists. Evidence: a=1 at 3"),
    ("retime", "Counterexample found", "a=1", "formal counterexample exists. Evidence: a=1"),
    ("", "bound 4", "", " refuted"),
    ("x", "bound", "é" * 250, "formal counterexample exists. Evidence: " + "é" * 200),
    ("x", "bound", "b" * 200, "formal counterexample exists. Evidence: " + "b" * 200),
])
def test_rules(cls, reason, cex, expected):
    assert ls.extract_causal_lesson(cls, reason, cex) == expected


@pytest.mark.parametrize("args", [(None, "r", ""), ("c", None, ""), ("c", "r", None)])
def test_arguments_must_be_text(args):
    with pytest.raises(TypeError):
        ls.extract_causal_lesson(*args)
