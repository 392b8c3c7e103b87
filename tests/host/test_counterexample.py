"""The counterexample reader and explainer stand-in, on the report format of the ebmc stand-in."""
import types

import pytest

from orvane.sv import counterexample as cx

REPORT = """EBMC stand-in: yosys sat (yosys), top module sec_miter
Reset: rst_n held at 0 in cycle 0
** Results:
[sec_miter.full_match] assert (miter.sv:12): REFUTED
Counterexample for [sec_miter.full_match], failing in cycle 2:
  cycle 0: a = 4'b0000 (0)
  cycle 0: gate.y = 4'b0110 (6)
  cycle 0: gold.y = 4'b0000 (0)
  cycle 0: rst_n = 1'b0 (0)
  cycle 1: a = 4'b0011 (3)
  cycle 1: gate.q = 1'b1 (1)
  cycle 1: gate.y = 4'b0011 (3)
  cycle 1: gold.q = 1'b0 (0)
  cycle 1: gold.y = 4'b0011 (3)
  cycle 2: a = 4'b0011 (3)
  cycle 2: gate.y = 4'b0010 (2)
  cycle 2: gold.y = 4'b0011 (3)
[sec_miter.other] assert (miter.sv:13): REFUTED
Counterexample for [sec_miter.other], failing in cycle 0:
  cycle 0: a = 4'bxx01 (x)

VERIFICATION FAILED
"""


@pytest.fixture
def client():
    calls = []

    def answer(reply):
        def c(prompt, timeout_sec):
            calls.append((prompt, timeout_sec))
            if isinstance(reply, BaseException):
                raise reply
            return reply
        cx.set_model_client(c)
        return calls
    yield answer
    cx.set_model_client(None)


def test_parse_blocks_and_first_divergence():
    blocks = cx.parse_counterexamples(REPORT)
    assert [(b.property, b.failing_cycle, len(b.rows)) for b in blocks] == [
        ("sec_miter.full_match", 2, 12), ("sec_miter.other", 0, 1)]
    assert blocks[1].rows[0].bits == "xx01" and blocks[1].rows[0].decimal == "x"
    d = cx.first_divergence(blocks[0], cx.reset_of(REPORT))
    assert cx.reset_of(REPORT) == ("rst_n", "0")
    assert (d.signal, d.cycle, d.gold.decimal, d.gate.decimal) == ("q", 1, "0", "1")
    d = cx.first_divergence(blocks[0])  # without the reset, the free initial state counts
    assert (d.signal, d.cycle) == ("y", 0)
    assert cx.first_divergence(blocks[1]) is None
    # A cycle after cycle 0 in which the reset is asserted again is compared.
    again = REPORT.replace("  cycle 1: a = 4'b0011 (3)\n", "  cycle 1: a = 4'b0011 (3)\n  cycle 1: rst_n = 1'b0 (0)\n")
    d = cx.first_divergence(cx.parse_counterexamples(again)[0], cx.reset_of(again))
    assert (d.signal, d.cycle) == ("q", 1)


def test_trace_text_prefers_the_counterexample_field():
    r = types.SimpleNamespace(counterexample=REPORT, stdout="nothing")
    assert cx.trace_text(r) == REPORT
    assert cx.trace_text(types.SimpleNamespace(counterexample=None, stdout=REPORT)) == REPORT
    assert cx.trace_text(object()) == ""


def test_explain_grounded_only_when_it_names_the_divergence(client):
    calls = client("Register q of the gate toggles in cycle 1 while gold.q stays 0.")
    e = cx.explain(ebmc_stdout=REPORT, ebmc_stderr="", counterexample="", spec_context="ctx", timeout_sec=30)
    assert e.grounded is True and (e.first_divergent_signal, e.first_divergent_cycle) == ("q", 1)
    assert calls[0][1] == 30 and "Context: ctx" in calls[0][0] and "first differ on q in cycle 1" in calls[0][0]
    client("The output y is wrong.")
    assert cx.explain(ebmc_stdout=REPORT).grounded is False
    client("qq changes")
    assert cx.explain(counterexample=REPORT).grounded is False


def test_explain_without_client_trace_or_working_model(client):
    assert cx.explain(ebmc_stdout=REPORT) == cx.CexExplanation("", False, "q", 1)
    client("q differs")
    assert cx.explain(ebmc_stdout="VERIFICATION SUCCESSFUL") == cx.CexExplanation("", False)
    client(RuntimeError("offline"))
    e = cx.explain(ebmc_stdout=REPORT)
    assert (e.explanation, e.grounded, e.error) == ("", False, "RuntimeError: offline")
