// Miter of counter_gold and counter_gate (the same count kept inverted).
// Run:     ebmc counter_miter.sv counter_gold.v counter_gate.v --module counter_miter --reset '!rst_n' --k-induction
// Verdict: PROVED (exit status 0): equal in every cycle after the reset, for any bound
module counter_miter(input clk, input rst_n, input en);
  wire [3:0] q_gold, q_gate;
  counter_gold gold(.clk(clk), .rst_n(rst_n), .en(en), .q(q_gold));
  counter_gate gate(.clk(clk), .rst_n(rst_n), .en(en), .q(q_gate));
  // Not checked in cycle 0, where the reset is held and the registers are not
  // set yet; checked in every later cycle, the reset asserted or not.
  always @(*) if (!$initstate) same_q: assert (q_gold == q_gate);
endmodule
