// Miter of late14_gold and late14_gate, which first differ in cycle 14 (the
// gate reads 0 where the gold's count is 13).
// Run:     ebmc late14_miter.sv late14_gold.v late14_gate.v --module late14_miter --reset '!rst_n' --bound 20
// Verdict: REFUTED (exit status 10), failing in cycle 14; with --bound 13: PROVED up to bound 13
module late14_miter(input clk, input rst_n);
  wire [4:0] q_gold, q_gate;
  late14_gold gold(.clk(clk), .rst_n(rst_n), .q(q_gold));
  late14_gate gate(.clk(clk), .rst_n(rst_n), .q(q_gate));
  // Not checked in cycle 0, where the reset is held and the registers are not
  // set yet; checked in every later cycle, the reset asserted or not.
  always @(*) if (!$initstate) same_q: assert (q_gold == q_gate);
endmodule
