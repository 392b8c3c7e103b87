"""Fixtures of the verification-stages tests."""
import importlib
import logging
import pathlib
import textwrap

import pytest


@pytest.fixture
def ps():
    return importlib.import_module("orvane.sec.closed_loop.proof_stages")


@pytest.fixture
def fresh_cache(ps):
    ps._gold_synth_cache.clear()
    yield ps._gold_synth_cache
    ps._gold_synth_cache.clear()


@pytest.fixture
def stage_log(caplog):
    caplog.set_level(logging.WARNING, logger="orvane.proof_stages")
    return caplog


@pytest.fixture
def rtl(tmp_path):
    """Write a small design file; returns its path."""
    def write(name, text):
        p = pathlib.Path(tmp_path) / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(textwrap.dedent(text))
        return p
    return write


class Recorder:
    """A stand-in service that records its calls and answers from a list."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        a = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        if isinstance(a, BaseException):
            raise a
        return a


@pytest.fixture
def recorder():
    return Recorder


REPO = pathlib.Path(__file__).resolve().parents[2]
SEQ = REPO / "examples" / "seq"

MITER = """module sec_miter(input clk, input rst_n{extra_ports});
  wire [{msb}:0] q_gold, q_gate;
  {gold} gold(.clk(clk), .rst_n(rst_n){extra_conn}, .q(q_gold));
  {gate} gate(.clk(clk), .rst_n(rst_n){extra_conn}, .q(q_gate));
  always @(*) begin
    if (rst_n) full_match: assert (q_gold == q_gate);
  end
endmodule
"""


@pytest.fixture
def seq_miter(tmp_path):
    """A miter of two example counters; returns (miter, gold file, gate file)."""
    def make(gold, gate, msb, en=False):
        m = tmp_path / ("miter_%s_%s.sv" % (gold, gate))
        m.write_text(MITER.format(extra_ports=", input en" if en else "", extra_conn=", .en(en)" if en else "",
                                  msb=msb, gold=gold, gate=gate))
        return m, SEQ / (gold + ".v"), SEQ / (gate + ".v")
    return make
