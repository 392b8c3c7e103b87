"""Bounded checking: yosys's incremental search for the earliest failing
cycle, raced by one solve over every cycle up to the bound that may prove
them all first; the verdicts, shortest traces and replays they give."""
import pytest

import hostile_gates as H
from ebmc_helpers import FIXTURES, ROM_PORTS, CEX_HEAD, trace_rows, verdicts
from orvane.sec.sec_verify import verify_sec_fn

EXIT_PROVED, EXIT_REFUTED = 0, 10

ROM_IO = [("clk", 1), ("sel", 4)]
# rom_gate with one entry of the table wrong: 38 for 9.
ROM_GATE_BAD = (FIXTURES / "rom_gate.v").read_text().replace(
    "val <= 7'd10 + sel * 7'd3;", "val <= (sel == 4'd9) ? 7'd38 : 7'd10 + sel * 7'd3;")


def rom_values(tmp_path, gate):
    """val in cycles 1..16 after each sel in cycles 0..15, gold and gate."""
    stim = [{"sel": v} for v in range(16)] + [{"sel": 0}]
    g = H.simulate(tmp_path / "g", FIXTURES / "rom_gold.v", "rom_gold", ROM_IO, stim, clock="clk")["val"]
    t = H.simulate(tmp_path / "t", gate, "rom_gate", ROM_IO, stim, clock="clk")["val"]
    return [int(b, 2) for b in g[1:]], [int(b, 2) for b in t[1:]]


def rom_check(tmp_path, gate, mode, bound):
    return verify_sec_fn(FIXTURES / "rom_gold.v", gate, "rom_gold", "rom_gate", ROM_PORTS, mode=mode, bound=bound,
                         clock_port="clk", timeout_sec=60, work_dir=tmp_path / "w")


@pytest.mark.parametrize("mode, bound", [("bmc", 20), ("bmc", 32), ("k_induction", 20)])
def test_a_case_table_rom_against_its_arithmetic_is_proved_within_the_limit(tmp_path, mode, bound):
    # Every entry, independently of the engine: 10 + 3 * sel.
    gold, gate = rom_values(tmp_path, FIXTURES / "rom_gate.v")
    assert gold == gate == [10 + 3 * v for v in range(16)]
    # yosys's incremental search alone took minutes here from bound 18 on.
    r = rom_check(tmp_path, FIXTURES / "rom_gate.v", mode, bound)
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}, r.stdout


@pytest.mark.parametrize("mode, bound", [("bmc", 4), ("bmc", 20), ("k_induction", 20)])
def test_a_wrong_rom_entry_is_refuted_in_the_earliest_cycle(tmp_path, mode, bound):
    gate = tmp_path / "gate.v"
    gate.write_text(ROM_GATE_BAD)
    gold_values, gate_values = rom_values(tmp_path, gate)
    assert [v for v in range(16) if gold_values[v] != gate_values[v]] == [9]
    r = rom_check(tmp_path, gate, mode, bound)
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED"}, r.stdout
    # The output is compared from cycle 1 on (the gold's register is x in
    # cycle 0): the shortest trace loads entry 9 in cycle 0.
    assert CEX_HEAD.search(r.stdout).group("cycle") == "1"
    rows = trace_rows(r.stdout)
    assert max(c for c, _s, _b in rows) == 1
    assert (0, "sel", "1001") in rows
    assert ("Replayed in simulation from cycle 0: the assertion fails in cycle 1, where gold.val = 7'b0100101 and "
            "gate.val = 7'b0100110: bits 1 and 0, defined in the gold, differ") in r.stdout


COUNTER_PROPERTIES = """module m(input clk, input rst_n, input go);
  reg [3:0] n;
  always @(posedge clk) if (!rst_n) n <= 4'd0; else if (go) n <= n + 4'd1;
  always @(*) if (!$initstate) p_small: assert (n < 4'd5);
  always @(*) if (!$initstate) p_three: assert (n != 4'd3);
  always @(*) if (!$initstate) p_any: assert (n <= 4'd15);
endmodule
"""


@pytest.mark.parametrize("bound", [10, 40])
def test_each_property_fails_in_its_own_earliest_cycle(ebmc_cmd, tmp_path, bound):
    # Reset in cycle 0, n is 0 in cycle 1 and can first be k in cycle k+1.
    src = tmp_path / "m.sv"
    src.write_text(COUNTER_PROPERTIES)
    r = ebmc_cmd(src, "--module", "m", "--reset", "!rst_n", "--bound", str(bound))
    assert r.returncode == EXIT_REFUTED, r.stdout + r.stderr
    assert verdicts(r.stdout) == {"m.p_small": "REFUTED", "m.p_three": "REFUTED", "m.p_any": "PROVED"}
    assert [(m.group("name"), m.group("cycle")) for m in CEX_HEAD.finditer(r.stdout)] == [
        ("m.p_small", "6"), ("m.p_three", "4")]
    for name, cycle in (("p_small", 6), ("p_three", 4)):
        block = r.stdout[r.stdout.index("Counterexample for [m.%s]" % name):]
        block = block[:block.index("Replayed")]
        rows = trace_rows(block)
        assert max(c for c, _s, _b in rows) == cycle
        # The shortest trace counts in every cycle from the reset on.
        assert [b for c, s, b in rows if s == "go" and 1 <= c < cycle] == ["1"] * (cycle - 1)
        assert [b for c, s, b in rows if s == "rst_n" and c < cycle] == ["0"] + ["1"] * (cycle - 1)


DEAD_END_PAIR = """module g(input clk, input d, output [2:0] y);
  reg [2:0] q = 3'd0;
  always @(posedge clk) q <= q + 3'd1;
  assign y = q;
endmodule
module t(input clk, input d, output [2:0] y);
  reg [2:0] q = 3'd0;
  always @(posedge clk) q <= q + 3'd1;
  assign y = (q == 3'd3 && d) ? 3'd0 : q;
endmodule
"""
DEAD_END_MITER = """module m(input clk, input d);
  wire [2:0] gy, ty;
  g gold(.clk(clk), .d(d), .y(gy));
  t gate(.clk(clk), .d(d), .y(ty));
  reg d_prev = 1'b0;
  reg [2:0] n = 3'd0;
  always @(posedge clk) begin d_prev <= d; n <= n + 3'd1; end
  // A trace in which the gate fails (d in cycle 3) cannot go on past cycle 4.
  always @(*) dead_end: assume (!(n == 3'd4 && d_prev));
  always @(*) same: assert (gy == ty);
endmodule
"""


def test_a_failure_that_the_assumptions_end_soon_after_is_still_a_refutation(ebmc_cmd, tmp_path):
    pair, miter = tmp_path / "pair.v", tmp_path / "m.sv"
    pair.write_text(DEAD_END_PAIR)
    miter.write_text(DEAD_END_MITER)
    stim = [{"d": 1}] * 4
    io = [("clk", 1), ("d", 1)]
    gold = H.simulate(tmp_path / "g", pair, "g", io, stim, clock="clk")["y"]
    gate = H.simulate(tmp_path / "t", pair, "t", io, stim, clock="clk")["y"]
    assert (gold[3], gate[3]) == ("011", "000") and gold[:3] == gate[:3]
    # The assumptions hold up to cycle 3, where the gate fails: refuted at
    # every bound from 3 on, though no such trace reaches the bound (a solve
    # that asked them of every cycle up to the bound would prove it).
    for bound in (3, 4, 6, 10) * 3:
        r = ebmc_cmd(miter, pair, "--module", "m", "--bound", str(bound))
        assert r.returncode == EXIT_REFUTED, r.stdout + r.stderr
        assert CEX_HEAD.search(r.stdout).group("cycle") == "3"


# The first cycle of a miter of two modules: the gold's registers without an
# initial value are x (unknown) there, the gate's are the solver's choice
# (defined), and initial values hold. Each case says what that model gives,
# and the bounded check (its one solve, its search and the question whether
# anything was compared) must give it as k-induction does.
FIRST_CYCLE_GOLD = """module fc_gold(input clk, input [1:0] d, output [1:0] y);
  reg [1:0] q%s;
  always @(posedge clk) q <= %s;
  assign y = q;
endmodule
"""
FIRST_CYCLE_GATE = """module fc_gate(input clk, input [1:0] d, output reg [1:0] y);
  reg [1:0] r;
  always @(posedge clk) begin r <= r; y <= %s; end
endmodule
"""
FIRST_CYCLE_PORTS = [{"name": "clk", "direction": "input", "width": 1}, {"name": "d", "direction": "input", "width": 2},
                     {"name": "y", "direction": "output", "width": 2}]


@pytest.mark.parametrize("gold_init, gold_next, gate_next, verdict, why", [
    # Cycle 0 is a don't-care (the gold is x there), then both follow d.
    ("", "d", "d", "PROVED", "the gold is x in cycle 0"),
    # The gate's own register is defined: r ^ r is 0, whatever it starts at.
    ("", "d", "d ^ r ^ r", "PROVED", "the gate's registers start defined"),
    # ... and free: the solver picks r = 1 and the output differs from cycle 1.
    ("", "d", "d ^ r", "REFUTED", "the gate's registers start free"),
    ("", "d", "{d[0], d[1]}", "REFUTED", "a plainly wrong gate"),
    # The gold holds its x for ever: a proof would compare nothing.
    ("", "q", "r", "INCONCLUSIVE", "no cycle was compared"),
    # An initial value of the gold holds in cycle 0 (the gate starts free).
    (" = 2'd1", "d", "d", "REFUTED", "the gold's initial value holds"),
    (" = 2'd1", "q", "2'd1", "REFUTED", "the gold's initial value holds"),
])
@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
def test_the_first_cycle_of_a_miter_is_modelled_alike_in_every_check(tmp_path, mode, gold_init, gold_next,
                                                                        gate_next, verdict, why):
    gold, gate = tmp_path / "gold.v", tmp_path / "gate.v"
    gold.write_text(FIRST_CYCLE_GOLD % (gold_init, gold_next))
    gate.write_text(FIRST_CYCLE_GATE % gate_next)
    r = verify_sec_fn(gold, gate, "fc_gold", "fc_gate", FIRST_CYCLE_PORTS, mode=mode, bound=6, clock_port="clk",
                      timeout_sec=60, work_dir=tmp_path / "w")
    assert r.property_verdicts == {"sec_miter.full_match": verdict}, (why, r.stdout)
    if verdict == "INCONCLUSIVE":
        assert "no cycle was compared" in r.stdout
    if verdict == "REFUTED":
        assert "Replayed in simulation from cycle 0" in r.stdout
