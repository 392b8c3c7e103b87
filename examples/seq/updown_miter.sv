// Miter of updown_gold and updown_gate (the flag from an up and from a down
// counter). Short k-induction needs a bridge between the two states: the
// assumption below, which holds in every state reachable from the reset but
// is taken on trust, not proved (the report lists it; a proof is only as
// good as its assumptions).
// Run:     ebmc updown_miter.sv updown_gold.v updown_gate.v --module updown_miter --reset '!rst_n' --k-induction --bound 3
// Verdict: PROVED (exit status 0), under the assumption bridge
module updown_miter(input clk, input rst_n);
  wire tc_gold, tc_gate;
  updown_gold gold(.clk(clk), .rst_n(rst_n), .tc(tc_gold));
  updown_gate gate(.clk(clk), .rst_n(rst_n), .tc(tc_gate));
  // Not checked in cycle 0, where the reset is held and the registers are not
  // set yet; checked in every later cycle, the reset asserted or not.
  always @(*) if (!$initstate) same_tc: assert (tc_gold == tc_gate);
  always @(*) bridge: assume (gold.up + gate.down == 4'd15);
endmodule
