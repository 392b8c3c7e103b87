// Miter of counter_hi_gold and counter_hi_gate (the increment as a ripple of
// toggles), both with an active-high reset.
// Run:     ebmc counter_hi_miter.sv counter_hi_gold.v counter_hi_gate.v --module counter_hi_miter --reset rst --k-induction
// Verdict: PROVED (exit status 0)
module counter_hi_miter(input clk, input rst, input en);
  wire [3:0] q_gold, q_gate;
  counter_hi_gold gold(.clk(clk), .rst(rst), .en(en), .q(q_gold));
  counter_hi_gate gate(.clk(clk), .rst(rst), .en(en), .q(q_gate));
  // Not checked in cycle 0, where the reset is held and the registers are not
  // set yet; checked in every later cycle, the reset asserted or not.
  always @(*) if (!$initstate) same_q: assert (q_gold == q_gate);
endmodule
