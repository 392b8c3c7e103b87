"""A caller that runs other checks beside the equivalence run (the
combinational run's fallbacks) is asked while it runs and can stop it:
`_poll`, called once the gate is admitted and then at intervals; a text
answer ends the run inconclusive with that text as its reason."""
import pytest

from child_processes import our_children
from comb_helpers import example


class Poll:
    """Answers None `quiet` times, then `answer` (or raises it)."""

    def __init__(self, quiet, answer):
        self.quiet, self.answer, self.calls = quiet, answer, 0

    def __call__(self):
        self.calls += 1
        if self.calls <= self.quiet:
            return None
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


def mul8(cp, **kw):
    # Yosys needs many seconds to prove this pair.
    return cp.verify_combo_equiv(gold_path=example("mul8_gold"), gate_path=example("mul8_gate"),
                                 gold_module="mul8_gold", gate_module="mul8_gate", **kw)


def test_a_caller_beside_the_run_stops_it(cp):
    before = our_children()
    poll = Poll(5, "ABC decided first")
    r = mul8(cp, _poll=poll)
    assert (r.proved, r.refuted, r.method) == (False, False, "comb_prover")
    assert r.detail.startswith("yosys stopped after ") and r.detail.endswith("s: ABC decided first")
    assert poll.calls == 6
    assert our_children() == before  # the yosys child is gone, reaped


def test_an_answer_before_the_run_starts_it_never_starts(cp, fake_yosys, gold_file):
    argv = fake_yosys(out="never printed")
    g = gold_file(1)
    r = cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate",
                              _poll=Poll(0, "decided"))
    assert r.detail.startswith("yosys stopped after ") and r.detail.endswith("s: decided")
    assert not argv.exists()  # the admission ran, the equivalence run did not


def test_a_refused_gate_is_never_polled(cp, pair_files):
    g, t = pair_files("module gold(input a, output y); assign y = a; endmodule\n",
                      "module gate(input a, input b, output y); assign y = a; endmodule\n")
    poll = Poll(0, "decided")
    r = cp.verify_combo_equiv(gold_path=g, gate_path=t, gold_module="gold", gate_module="gate", _poll=poll)
    assert r.detail.startswith("gate refused before any proof: ")
    assert poll.calls == 0


def test_an_error_of_the_caller_stops_the_run_and_reaches_the_caller(cp):
    before = our_children()
    with pytest.raises(ZeroDivisionError):
        mul8(cp, _poll=Poll(3, ZeroDivisionError("x")))
    assert our_children() == before


def test_a_caller_that_never_answers_changes_nothing(cp, prove):
    poll = Poll(10 ** 6, "never")
    r = prove("add8_gold", "add8_gate", _poll=poll)
    assert r.proved and poll.calls >= 1
